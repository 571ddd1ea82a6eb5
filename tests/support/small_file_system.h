#pragma once
// A small file system of its own (a tmpfs) mounted on a folder for the life of the object:
// a disk that fills up (ENOSPC) and one that turns read-only (EROFS), which stop root as
// much as anyone. Mounting needs the right to mount (root on Linux); without it, and on
// Windows, `why_not` says why and the tests that need it are skipped.
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace quorvane::testing {

class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes) : folder_(folder) {
        std::filesystem::create_directories(folder_);
#ifdef _WIN32
        (void)bytes;
        why_not_ = "no file system of our own can be mounted on Windows";
#else
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_not_ = std::string("cannot mount a small file system: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
#endif
    }
    ~SmallFileSystem() {
#ifndef _WIN32
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
#endif
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }

    // Fills what is left with one file, until the system says the disk is full.
    void fill() {
#ifndef _WIN32
        const std::string filler = (folder_ / "remplissage").string();
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return;
        static const char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        // The last bytes that fit.
        while (::write(fd, block, 1) > 0) {
        }
        ::close(fd);
#endif
    }
    void free_space() {
        std::error_code ec;
        std::filesystem::remove(folder_ / "remplissage", ec);
    }
    bool set_read_only(bool read_only) {
#ifdef _WIN32
        (void)read_only;
        return false;
#else
        return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | (read_only ? MS_RDONLY : 0), nullptr) == 0;
#endif
    }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace quorvane::testing
