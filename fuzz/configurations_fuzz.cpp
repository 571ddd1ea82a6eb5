// Saved configurations: any bytes parsed; what parses is written and read back the same.
#include "app/configurations.h"
#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = parse_configuration(fuzz::as_text(data, size));
    const auto* config = std::get_if<ParsedConfiguration>(&parsed);
    if (!config) return 0;
    const auto again = parse_configuration(write_configuration(config->settings, config->midi));
    const auto* round = std::get_if<ParsedConfiguration>(&again);
    fuzz::require(round && round->settings == config->settings && round->midi == config->midi);
    return 0;
}
