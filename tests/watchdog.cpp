// Linked into every test program: when the program still runs after its time limit
// (QUORVANE_TEST_WATCHDOG seconds, 110 by default, under the test runner's 120), every
// thread's backtrace is written to the standard error stream by gdb, and the program
// aborts, so a hang shows where each thread waits instead of a bare time-out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

struct Watchdog {
    Watchdog() {
        const char* text = std::getenv("QUORVANE_TEST_WATCHDOG");
        const long seconds = text && *text ? std::atol(text) : 110;
        if (seconds <= 0) return;
        std::thread([seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            std::fprintf(stderr, "\n=== watchdog: still running after %ld s; every thread's backtrace ===\n", seconds);
            std::fflush(stderr);
            const std::string command = "gdb -batch -nx -p " + std::to_string(::getpid()) +
                                        " -ex 'set pagination off' -ex 'thread apply all bt' 1>&2";
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "watchdog: gdb could not attach\n");
            std::abort();
        }).detach();
    }
};

const Watchdog watchdog;

}  // namespace
