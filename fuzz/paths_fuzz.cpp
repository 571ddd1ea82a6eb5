// Path text: two paths (split at the first NUL) through every path routine, with the
// promises between them checked.
#include "core/paths.h"
#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::size_t cut = text.find('\0');
    const std::string_view a = text.substr(0, cut);
    // The npos test comes first because npos + 1 wraps to 0, which would make b a copy of a.
    // Without a NUL, b is empty; "x\0y\0z" gives a = "x" and b = "y\0z".
    const std::string_view b = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    for (std::string_view p : {a, b}) {
        (void)parse_path(p);
        (void)path_file_name(p);
        (void)path_parent(p);
        (void)path_extension(p);
        (void)path_with_extension(p, "tmp");
        (void)path_with_file_name(p, "reglages.txt");
        (void)path_is_absolute(p);
        (void)path_sort_key(p);
        (void)native_path(p);
        fuzz::require(paths_equal(p, p));
    }
    (void)path_join(a, b);
    (void)path_starts_with(a, b);
    // Holds one way only: equal paths must share a hash, but different paths may collide.
    if (paths_equal(a, b)) fuzz::require(path_hash(a) == path_hash(b));
    const auto ab = compare_paths(a, b);
    const auto ba = compare_paths(b, a);
    // Swapping the arguments must mirror the result, or a sort could depend on input order.
    fuzz::require((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
    (void)sort_step_by_path(a, b);
    return 0;
}
