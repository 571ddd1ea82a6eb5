# Cross build for Windows x86-64 with MinGW-w64 (GCC, POSIX threads, so std::thread works).
# The libraries come from scripts/windows/deps.sh: QUORVANE_WINDOWS_PREFIX names its folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT QUORVANE_WINDOWS_PREFIX AND DEFINED ENV{QUORVANE_WINDOWS_PREFIX})
  set(QUORVANE_WINDOWS_PREFIX $ENV{QUORVANE_WINDOWS_PREFIX})
endif()
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVANE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUORVANE_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# Files (headers, fonts, data) are looked for in the prefix first, then on the build
# machine, where the fonts and Unicode tables are; libraries only ever in the prefix.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One program file: the C and C++ runtimes and the thread library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# pkg-config sees only the Windows libraries, with what static linking needs.
if(QUORVANE_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${QUORVANE_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(PKG_CONFIG_EXECUTABLE ${CMAKE_CURRENT_LIST_DIR}/pkg-config-static CACHE FILEPATH "" FORCE)
endif()

# Header-only libraries (stb, concurrentqueue) are found as <stb/...> under the prefix.
if(QUORVANE_WINDOWS_PREFIX)
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${QUORVANE_WINDOWS_PREFIX}/include)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${QUORVANE_WINDOWS_PREFIX}/include)
endif()
