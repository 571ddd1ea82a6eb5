#pragma once
// A music file that the program cannot read for a while, as a user meets it: on Windows
// another program holds it open and shares it with no one (or, with `Sharing::read`, shares
// it for reading only, which must not stop a reader); elsewhere its read permission is taken
// away. Root reads a file without permission anyway: then the calling thread, and the threads
// it starts from then on, give up that power until the file is released.
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quorvane::testing {

class HeldFile {
public:
    enum class Sharing { none, read };

    explicit HeldFile(const std::filesystem::path& file, Sharing sharing = Sharing::none) {
#ifdef _WIN32
        handle_ = CreateFileW(file.c_str(), GENERIC_READ, sharing == Sharing::read ? FILE_SHARE_READ : 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        held_ = handle_ != INVALID_HANDLE_VALUE;
#else
        (void)sharing;
        file_ = file;
        std::error_code ec;
        was_ = std::filesystem::status(file, ec).permissions();
        std::filesystem::permissions(file, std::filesystem::perms::none, ec);
        held_ = !ec && drop_override();
#endif
    }
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Whether the file is held (a test that cannot hold it has nothing to show).
    bool held() const { return held_; }

    void release() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (file_.empty()) return;
        std::error_code ec;
        std::filesystem::permissions(file_, was_, ec);
        if (dropped_) set_caps(saved_);
        dropped_ = false;
        file_.clear();
#endif
        held_ = false;
    }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    using Caps = __user_cap_data_struct[2];
    static bool get_caps(Caps& caps) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capget, &header, caps) == 0;
    }
    static bool set_caps(Caps& caps) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capset, &header, caps) == 0;
    }
    // Takes the powers to read any file out of this thread's effective set (kept permitted,
    // so that they come back on release).
    bool drop_override() {
        if (::geteuid() != 0) return true;
        if (!get_caps(saved_)) return false;
        Caps reduced;
        get_caps(reduced);
        const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        reduced[0].effective &= ~mask;
        dropped_ = set_caps(reduced);
        return dropped_;
    }

    std::filesystem::path file_;
    std::filesystem::perms was_ = std::filesystem::perms::none;
    Caps saved_{};
    bool dropped_ = false;
#endif
    bool held_ = false;
};

}  // namespace quorvane::testing
