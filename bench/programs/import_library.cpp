// The whole-process import of an XML library export: `quorvane_import FILE` reads it as the
// import thread does and prints the number of tracks and the process's peak resident memory
// in bytes (its own: the rusage of a spawned child starts from its parent's peak).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "library/itunes_import.h"

namespace {

long peak_resident_bytes() {
    long kb = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
        std::fclose(f);
    }
    return kb * 1024;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvane;
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvane_import FILE\n");
        return 2;
    }
    LibraryLoad load = import_itunes_library(argv[1]);
    if (!std::holds_alternative<Library>(load)) return 1;
    std::printf("%zu %ld\n", std::get<Library>(load).tracks.size(), peak_resident_bytes());
    return 0;
}
