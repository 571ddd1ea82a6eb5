// Runs a fuzz entry point once over every file of the folders (or files) given: the seed
// corpora and the inputs kept from earlier findings, as an ordinary test of any build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A single allocation beyond the fuzzers' memory limit (fuzz/run.sh) is a finding here too:
// AddressSanitizer reports it instead of granting it.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=512"; }

namespace {

void run_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the file's size, so a read past its end is caught.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path target(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(target, ec)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(target, ec)) {
                if (!entry.is_regular_file()) continue;
                run_file(entry.path());
                ++runs;
            }
        } else if (std::filesystem::is_regular_file(target, ec)) {
            run_file(target);
            ++runs;
        } else {
            std::fprintf(stderr, "introuvable : %s\n", argv[i]);
            return 2;
        }
    }
    std::printf("%zu entrées rejouées\n", runs);
    return runs == 0 ? 1 : 0;
}
