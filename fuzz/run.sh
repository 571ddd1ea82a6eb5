#!/usr/bin/env bash
# fuzz/run.sh SECONDS [TARGET...]: builds the libFuzzer programs with clang (AddressSanitizer
# and UndefinedBehaviorSanitizer) in build/fuzz, writes the seed corpora, and runs each target
# for SECONDS, JOBS at a time (default 3). Each target's growing corpus is kept in
# build/fuzz/corpus/<target>, its findings (crash-*, leak-*, timeout-*) and log in
# build/fuzz/out/<target>. Copy a finding into fuzz/regressions/<target>/ once it is mended:
# the AddressSanitizer build's tests replay it.
# Every target runs under a memory limit of RSS_MB (default 512) and a time limit of
# INPUT_SECONDS per input (default 10): a file that makes the program hold gigabytes, or hold a
# deck or the scan for seconds, is a finding, not a pass under libFuzzer's 2 GB and 20 min.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
jobs=${JOBS:-3}
rss_mb=${RSS_MB:-512}
input_seconds=${INPUT_SECONDS:-10}
all=(settings analysis_memory mapping scan_cache configurations itunes_xml paths text midi_bytes cover decode tags)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

# libjpeg-turbo, the cover target's JPEG decoder, is built here from Debian's source package at
# the version the program links, with the sanitizers and the fuzzer's coverage, so that the
# inputs are guided through the decoder itself and not only through the code around it: its
# C code alone (its SIMD code is out of the sanitizers' sight).
jpeg=$PWD/build/fuzz/libjpeg-turbo
if [ ! -e "$jpeg/lib/pkgconfig/libjpeg.pc" ]; then
  jpeg_src=$(scripts/debian-source.sh libjpeg-turbo "$(dpkg-query -W -f='${source:Version}' libjpeg62-turbo-dev)")
  CC=clang cmake -S "$jpeg_src" -B "$jpeg/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_SHARED=OFF \
    -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer" >/dev/null
  cmake --build "$jpeg/build" -j"$jobs" --target jpeg-static >/dev/null
  mkdir -p "$jpeg/include" "$jpeg/lib/pkgconfig"
  cp "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" "$jpeg/build/jconfig.h" "$jpeg/include/"
  cp "$jpeg/build/libjpeg.a" "$jpeg/lib/"
  printf 'prefix=%s\nName: libjpeg\nDescription: libjpeg-turbo for the fuzzers\nVersion: 0\nLibs: -L${prefix}/lib -ljpeg\nCflags: -I${prefix}/include\n' \
    "$jpeg" >"$jpeg/lib/pkgconfig/libjpeg.pc"
fi
# (-U: a folder configured before this libjpeg existed looks for it again.)
PKG_CONFIG_PATH=$jpeg/lib/pkgconfig CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja \
  -U 'JPEG_*' -U '__pkg_config_checked_JPEG' -U 'pkgcfg_lib_JPEG_*' -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_SANITIZE=address -DQUORVANE_FUZZ=ON -DBUILD_TESTING=OFF -DQUORVANE_BENCH=OFF >/dev/null
cmake --build build/fuzz -j"$jobs" --target fuzz_seeds "${targets[@]/#/fuzz_}"
build/fuzz/fuzz/fuzz_seeds build/fuzz/seeds

run_one() {
  local t=$1 seconds=$2 rss_mb=$3 input_seconds=$4
  local corpus=build/fuzz/corpus/$t out=build/fuzz/out/$t
  mkdir -p "$corpus" "$out"
  local inputs=("$corpus" "build/fuzz/seeds/$t")
  [ -d "fuzz/regressions/$t" ] && inputs+=("fuzz/regressions/$t")
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=32 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout="$input_seconds" -rss_limit_mb="$rss_mb" -malloc_limit_mb="$rss_mb" -max_len=262144 \
    -print_final_stats=1 -artifact_prefix="$out/" "${inputs[@]}" >"$out/log.txt" 2>&1 || true
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log.txt" | grep -o '[0-9]*$' | tail -1)
  echo "$t: ${runs:-?} executions, $(find "$out" -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' | wc -l) findings"
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c "run_one {} $seconds $rss_mb $input_seconds"
