#pragma once
// The window tests need the X display test.sh starts (Wine draws the Windows program's
// windows on it too). On Linux the software OpenGL driver is loaded once and kept: its few
// blocks live until the process ends, and once unloaded its frames could not be named, so
// they stay out of the sanitizer's leak report.
#include <cstdlib>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace quorvane::testing {

inline bool display_ready() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
#ifndef _WIN32
    for (const char* lib : {"libGLX_mesa.so.0", "swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(lib, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
#endif
    return true;
}

}  // namespace quorvane::testing
