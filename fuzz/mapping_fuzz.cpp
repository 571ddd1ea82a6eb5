// The MIDI mapping text: any bytes, and the entries read back from their own text.
#include "midi/midi_mapping.h"
#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MidiMapping mapping = parse_mapping_text(fuzz::as_text(data, size));
    fuzz::require(parse_mapping_text(format_midi_mapping(mapping)) == mapping);
    const std::string path = fuzz::write_scratch_file("midi.tsv", fuzz::as_text(data, size));
    (void)read_mapping_file(path);
    return 0;
}
