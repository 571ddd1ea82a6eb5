// Saved configurations: any bytes parsed; what parses is written and read back the same.
// A line that ended in a CR without an LF after it (the text's last line) comes back without
// the CR, as the reader drops a CR before an LF: the comparison leaves such CRs out.
#include "app/configurations.h"
#include "fuzz_support.h"

#include <string>

using namespace quorvane;

namespace {

std::string without_cr_before_lf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = parse_configuration(fuzz::as_text(data, size));
    const auto* config = std::get_if<ParsedConfiguration>(&parsed);
    if (!config) return 0;
    const auto again = parse_configuration(write_configuration(config->settings, config->midi));
    const auto* round = std::get_if<ParsedConfiguration>(&again);
    fuzz::require(round && round->settings == without_cr_before_lf(config->settings) &&
                  round->midi == without_cr_before_lf(config->midi));
    return 0;
}
