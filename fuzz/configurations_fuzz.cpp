// Saved configurations: any bytes parsed; what parses is written and read back the same.
// The CRs that end a line are not content: a line ending in a CR without an LF after it (the
// text's last line) comes back without that CR, and a line ending in several CRs loses one at
// each reading, as the reader drops the CR before an LF. The comparison leaves them out.
#include "app/configurations.h"
#include "fuzz_support.h"

#include <string>

using namespace quorvane;

namespace {

std::string without_line_end_crs(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            while (!out.empty() && out.back() == '\r') out.pop_back();
        out.push_back(c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = parse_configuration(fuzz::as_text(data, size));
    const auto* config = std::get_if<ParsedConfiguration>(&parsed);
    if (!config) return 0;
    const auto again = parse_configuration(write_configuration(config->settings, config->midi));
    const auto* round = std::get_if<ParsedConfiguration>(&again);
    fuzz::require(round && without_line_end_crs(round->settings) == without_line_end_crs(config->settings) &&
                  without_line_end_crs(round->midi) == without_line_end_crs(config->midi));
    return 0;
}
