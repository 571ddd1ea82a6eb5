#pragma once
// Names that lead to something other than a regular file, given where a track is expected:
// a reader must turn them down at once instead of waiting on them for ever. On Linux, a named
// pipe in the folder and a link to a device. A Windows folder cannot hold a pipe: there, a pipe
// of the system's own pipe space (\\.\pipe\...) and the null device, which the name "NUL"
// means in every folder.
#include "support/utf8_path.h"

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane::testing {

class SpecialFiles {
public:
    SpecialFiles(const std::filesystem::path& dir, const std::string& stem) {
#ifdef _WIN32
        pipe_ = "\\\\.\\pipe\\quorvane-" + stem + "-" + std::to_string(GetCurrentProcessId());
        server_ = CreateNamedPipeA(pipe_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                   0, nullptr);
        if (server_ != INVALID_HANDLE_VALUE) paths_.push_back(pipe_);
        paths_.push_back(utf8_text(dir / "NUL"));
#else
        pipe_ = utf8_text(dir / (stem + ".wav"));
        if (::mkfifo(pipe_.c_str(), 0600) == 0) paths_.push_back(pipe_);
        const std::filesystem::path device = dir / (stem + "-zero.wav");
        std::filesystem::create_symlink("/dev/zero", device);
        paths_.push_back(utf8_text(device));
#endif
    }
    ~SpecialFiles() {
#ifdef _WIN32
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
#endif
    }
    SpecialFiles(const SpecialFiles&) = delete;
    SpecialFiles& operator=(const SpecialFiles&) = delete;

    // Every name, the pipe first; the pipe is missing when it could not be made.
    const std::vector<std::string>& paths() const { return paths_; }
    bool has_pipe() const { return !paths_.empty() && paths_.front() == pipe_; }

    // Lets a reader that waits on the pipe go on.
    void release() {
#ifdef _WIN32
        if (server_ != INVALID_HANDLE_VALUE) {
            CloseHandle(server_);
            server_ = INVALID_HANDLE_VALUE;
        }
#else
        const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
#endif
    }

private:
    std::string pipe_;
    std::vector<std::string> paths_;
#ifdef _WIN32
    HANDLE server_ = INVALID_HANDLE_VALUE;
#endif
};

}  // namespace quorvane::testing
