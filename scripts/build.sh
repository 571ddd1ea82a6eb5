#!/usr/bin/env bash
# build.sh NAME [cmake options...]: configures and builds build/NAME with Ninja. "release"
# is a Release build unless the options name another build type (the test script builds it
# with debugging information).
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1; shift
type=()
if [ "$name" = release ] && ! printf '%s\n' "$@" | grep -q '^-DCMAKE_BUILD_TYPE='; then
  type=(-DCMAKE_BUILD_TYPE=Release)
fi
cmake -S . -B "build/$name" -G Ninja "${type[@]}" "$@" >/dev/null
cmake --build "build/$name" -j"$(nproc)"
