#!/usr/bin/env bash
# build.sh [cmake options...]: builds the Windows x86-64 program and its tests in
# build/windows with MinGW-w64, after the Windows libraries (scripts/windows/deps.sh).
# The tests then run under Wine: ctest --test-dir build/windows.
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix=$(scripts/windows/deps.sh | tail -1)
# Libraries found in another prefix are looked for again.
cache=build/windows/CMakeCache.txt
if [ -f "$cache" ] && ! grep -qx "QUORVANE_WINDOWS_PREFIX:[A-Z]*=$prefix" "$cache"; then rm -f "$cache"; fi
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows/toolchain.cmake" \
  -DQUORVANE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build/windows -j"${QUORVANE_JOBS:-$(nproc)}"
