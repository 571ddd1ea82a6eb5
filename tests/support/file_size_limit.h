#pragma once
// Makes every write of this process that would grow a file past `bytes` fail (EFBIG), for
// as long as the guard lives: a disk that fills up, which stops root as much as anyone.
//
// Windows has no such limit for one process (and a full volume cannot be made without the
// rights to make one): the cases that need a full disk start with
// QUORVANE_SKIP_WITHOUT_FULL_DISK() and are skipped there, saying why.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <cstdint>

#define QUORVANE_SKIP_WITHOUT_FULL_DISK() \
    GTEST_SKIP() << "a Windows process cannot limit the size of its files: no full disk to write to"

namespace quorvane::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t) { ADD_FAILURE() << "no file size limit on Windows"; }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

}  // namespace quorvane::testing
#else
#include <csignal>

#include <sys/resource.h>

#define QUORVANE_SKIP_WITHOUT_FULL_DISK() static_cast<void>(0)

namespace quorvane::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace quorvane::testing
#endif
