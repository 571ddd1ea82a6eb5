#pragma once
// Helpers shared by the fuzz entry points: a private scratch folder per process and the
// fuzzer's bytes as text or as a file in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace quorvane::fuzz {

// A folder of this process's own, made once.
inline const std::string& scratch_folder() {
    static const std::string folder = [] {
        std::string pattern = "/tmp/quorvane-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Writes the bytes to `name` in the scratch folder and returns its path.
inline std::string write_scratch_file(std::string_view name, std::string_view bytes) {
    const std::string path = scratch_folder() + "/" + std::string(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A property the code promises; a broken one is a finding like a crash.
inline void require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace quorvane::fuzz
