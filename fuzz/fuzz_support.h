#pragma once
// Helpers shared by the fuzz entry points: a private scratch folder per process and the
// fuzzer's bytes as text or as a file in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvane::fuzz {

// A folder of this process's own in the temporary folder ($TMPDIR, else /tmp), made once and
// removed with what it holds when the process ends normally (a crash leaves it, for the finding).
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/quorvane-fuzz-XXXXXX";
        if (!mkdtemp(path.data())) std::abort();
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

inline const std::string& scratch_folder() {
    static const ScratchFolder folder;
    return folder.path;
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
