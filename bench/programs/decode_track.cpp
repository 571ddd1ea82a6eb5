// The whole-process decode of one track, as a user's load: `quorvane_decode FILE [N]` decodes
// the file N times (1 by default) with a stored analysis (no detection), keeps each track
// whole in memory until the next, and prints each decode's wall time in milliseconds on one
// line. The benchmarks run it beside the ffmpeg command line, both as whole processes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "analysis/decode.h"

int main(int argc, char** argv) {
    using namespace quorvane;
    if (argc < 2) {
        std::fprintf(stderr, "usage: quorvane_decode FILE [COUNT]\n");
        return 2;
    }
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::string times;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        DecodeResult r = decode_track(argv[1], CachedAnalysis{});
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!std::holds_alternative<DecodedTrack>(r)) {
            std::fprintf(stderr, "%s\n", std::get<std::string>(r).c_str());
            return 1;
        }
        times += (i ? " " : "") + std::to_string(ms);
    }
    std::printf("%s\n", times.c_str());
    return 0;
}
