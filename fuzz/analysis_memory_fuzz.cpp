// The analysis memory file: loading any bytes, and its text read back unchanged.
#include "analysis/memory.h"
#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::write_scratch_file("analyses.tsv", fuzz::as_text(data, size));
    AnalysisMemory memory = AnalysisMemory::load(path);
    const std::string text = memory.file_text();
    for (const auto& [name, entry] : memory.collect_memory_entries()) {
        (void)memory.lookup(*name);
        (void)entry;
    }
    // What the memory writes, it reads back as the same text.
    const std::string again = fuzz::write_scratch_file("analyses.tsv", text);
    fuzz::require(AnalysisMemory::load(again).file_text() == text);
    return 0;
}
