// Tag reading: any bytes (after the first, which names the file) as a file the library scans.
#include "library/tags.h"
#include "fuzz_support.h"
#include "media_name.h"

#include "core/utf8.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string path = fuzz::write_scratch_file(fuzz::media_file_name(data, size),
                                                      fuzz::as_text(data + 1, size - 1));
    const Track track = read_track_tags(path);
    fuzz::require(is_valid_utf8(track.title) && is_valid_utf8(track.artist) && is_valid_utf8(track.album));
    return 0;
}
