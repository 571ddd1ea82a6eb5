// The folder-scan cache file: loading any bytes, then looking up every record's path.
#include "library/scan_cache.h"
#include "fuzz_support.h"

#include "core/text_fields.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string path = fuzz::write_scratch_file("cache-dossier.tsv", text);
    const ScanCache cache = load_scan_cache(path);
    for (std::string_view line : split_text_lines(text)) {
        const auto fields = split_tab_fields(line);
        if (!fields.empty()) (void)cache.find(fields[0]);
    }
    (void)parse_signed_decimal(text);
    return 0;
}
