#pragma once
// Whether the system's fonts folder must hold a CJK face. A Windows machine may have none,
// and a test of those characters is then skipped; the Wine runner puts one in its prefix and
// says so (scripts/windows/wine-run.sh), and there the lookup must find it.
#include <cstdlib>

namespace quorvane::testing {

inline bool cjk_font_promised() {
    const char* value = std::getenv("QUORVANE_TEST_CJK_FONT");
    return value && *value;
}

}  // namespace quorvane::testing
