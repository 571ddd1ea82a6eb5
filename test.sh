#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, and a ThreadSanitizer build of
# the concurrency tests. Ends with the names of the tests that failed, a line each, and one
# line "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")"
# Each stage ends with a line "== stage NAME: N s wall, N CPU-s" (CPU: user + system time
# of every program the stage ran and waited for).
stage_clock=$(mktemp)
children_cpu() { # in this shell, not in a $(...) subshell: the times of its own children
  times >"$stage_clock"
  stage_cpu=$(tail -1 "$stage_clock" | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); s += a[1] * 60 + a[2] } printf "%d", s }')
}
stage_name=""
stage() {
  local now cpu
  now=$SECONDS
  children_cpu
  cpu=$stage_cpu
  [ -z "$stage_name" ] || echo "== stage $stage_name: $((now - stage_t0)) s wall, $((cpu - stage_cpu0)) CPU-s"
  stage_name=$1 stage_t0=$now stage_cpu0=$cpu
  [ -z "$stage_name" ] || echo "== $stage_name"
}
stage "install-deps"
./scripts/install-deps.sh
source scripts/test-services.sh
jobs=$(nproc)
# The Windows libraries (scripts/windows/deps.sh: mostly configure scripts, one process long,
# two libraries at once). With four cores or more they build from here on at idle priority,
# on what the Linux builds and tests leave of the cores, and the Windows build's stage counts
# the time it still waits for them. With fewer, the Linux builds leave no core free: sharing
# each core with them cost the libraries a third more processor time (two cores: 2 630 CPU-s
# against 1 960 alone, and the Linux build as much longer), so they then build in a stage of
# their own, before the Windows build.
deps_log=$(mktemp)
deps_pid=""
build_windows_libraries() { # [chrt options...]
  setsid ${1:+chrt "$@"} scripts/windows/deps.sh >"$deps_log" 2>&1 &
  deps_pid=$!
}
windows_libraries_built() {
  wait "$deps_pid" || { cat "$deps_log" >&2; exit 1; }
  deps_pid=""
  grep -v '^/' "$deps_log" >&2 || true
}
[ "$jobs" -lt 4 ] || build_windows_libraries --idle 0
wine_tmp="" wine_prefix="" wine_server_pid=""
stop_wine_server() {
  [ -n "$wine_server_pid" ] || return 0
  TMPDIR=$wine_tmp WINEPREFIX=$wine_prefix "$(command -v wineserver || echo /usr/lib/wine/wineserver64)" -k 2>/dev/null || true
  wait "$wine_server_pid" 2>/dev/null || true
  wine_server_pid=""
}
# What the libraries the tests load keep per user (PulseAudio's client runtime folder, which it
# otherwise makes in /tmp and links from the home folder, and its cookie; Mesa's shader cache;
# GStreamer's registry under Wine) goes to a folder of this run, removed at the end, instead of
# the home folder. Only the tests and the benchmarks get it: the builds keep the compiler cache.
user_dirs=$(mktemp -d)
mkdir -m 700 "$user_dirs/runtime"
test_env=(XDG_RUNTIME_DIR="$user_dirs/runtime" XDG_CONFIG_HOME="$user_dirs/config" XDG_CACHE_HOME="$user_dirs/cache")
trap '[ -z "$deps_pid" ] || kill -- -"$deps_pid" 2>/dev/null || true; stop_wine_server; stop_services; rm -f "$stage_clock" "$deps_log"; [ -z "$wine_tmp" ] || rm -rf "$wine_tmp"; rm -rf "$user_dirs"' EXIT
start_services

passed=0
failed=0
failed_names=()
status=0
run_ctest() {
  local dir=$1; shift
  local j=$jobs
  if [ "${1:-}" = "--serial" ]; then j=1; shift; fi
  local log
  log=$(mktemp)
  # No second try: a test that fails or hangs once shows a fault (a hang prints every
  # thread's backtrace, tests/watchdog.cpp).
  if env "${test_env[@]}" ctest --test-dir "build/$dir" --output-on-failure -j"$j" "$@" 2>&1 | tee "$log"; then :; fi
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$line" ] && grep -q 'No tests were found' "$log"; then
    :
  elif [ -z "$line" ]; then
    echo "ctest ($dir) n'a rien rapporté" >&2
    status=1
  else
    local f total
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - f))
    failed=$((failed + f))
    [ "$f" -eq 0 ] || status=1
    # ctest names them far up a long log; they are repeated at the very end.
    local name
    while IFS= read -r name; do failed_names+=("$dir: $name"); done < <(
      sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$log" |
        grep -E '^[[:space:]]+[0-9]+ - ' | sed -E 's/^[[:space:]]+//')
  fi
  rm -f "$log"
}

# The programs that talk to the JACK server run on their own, one test at a time, once the
# rest is done; the rest runs in parallel with no JACK server in reach (the program's start-up
# would otherwise probe the shared server from every test at once, and libjack can deadlock
# in jack_client_close when clients come and go under load).
# BESIDE, when given, is a command run in the background while the JACK programs run: one test
# at a time leaves the other cores free. Its exit status is left in beside_status.
beside_status=0
# What runs beside them writes to a log: its warnings are shown, and when it fails, a message
# and the log's last lines.
logged() { # message lines command...
  local message=$1 lines=$2 log
  shift 2
  log=$(mktemp)
  if "$@" >"$log" 2>&1; then
    grep -A3 'warning:' "$log" >&2 || true
    rm -f "$log"
  else
    echo "$message :" >&2
    tail -n "$lines" "$log" >&2
    rm -f "$log"
    return 1
  fi
}
run_split() { # dir [beside...]
  local dir=$1; shift
  local jack_re beside_pid=""
  beside_status=0
  jack_re=$(sed '/^$/d' "build/$dir/jack-programs.txt" | sort -u | paste -sd'|')
  if [ -z "$jack_re" ]; then
    run_ctest "$dir"
    [ $# -eq 0 ] || "$@" || { beside_status=$?; status=1; }
    return
  fi
  JACK_DEFAULT_SERVER="quorvane-absent-$$" run_ctest "$dir" -LE "^($jack_re)\$"
  if [ $# -gt 0 ]; then
    "$@" &
    beside_pid=$!
  fi
  # libjack names a client's socket after the client only (/dev/shm/jack_<client>_<uid>_0), not
  # after its server, and RtAudio probes with fixed names: two test runs on one machine, each
  # with its own server, would take each other's sockets. One run's JACK programs at a time.
  exec {jack_lock}>>"/tmp/quorvane-jack-clients-$(id -u).lock"
  flock "$jack_lock"
  run_ctest "$dir" --serial -L "^($jack_re)\$"
  flock -u "$jack_lock"
  exec {jack_lock}>&-
  [ -z "$beside_pid" ] || wait "$beside_pid" || { beside_status=$?; status=1; }
}

stage "layers"
# Each folder of src/ is one layer and includes only the layers below it.
scripts/check-layers.sh || status=1

# The test builds carry line tables only (-g1): enough for the sanitizers' and the watchdog's
# backtraces (functions, files and lines), at two thirds of the compile time of full debugging
# information.
lines_release=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
lines_debug=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

stage "build normal"
./scripts/build.sh release -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lines_release[@]}"
# Each benchmark once, to show it runs (QUORVANE_BENCH_SMOKE: a single iteration of those whose
# work is fixed); the comparisons of whole processes (tens of fresh decodes, imports and program
# starts each, minutes in all) are left to a full run. One process on one core: it runs beside
# the JACK programs' tests. It keeps away from the JACK server (bench/app_startup_bench.cpp).
# It runs with a temporary folder of its own, which must be empty again when it ends.
bench_smoke() {
  local tmp left
  tmp=$(mktemp -d)
  logged "les benchmarks ont échoué" 40 env "${test_env[@]}" TMPDIR="$tmp" QUORVANE_BENCH_SMOKE=1 build/release/bench/quorvane_bench \
    --benchmark_min_time=0.001 \
    --benchmark_filter='-(BM_DecodeProcess|BM_FfmpegCommand|BM_ImportAgainstExpat|BM_ImportLargeExport|BM_StartupToFirstFrame|BM_DeckLoadLyingCover|BM_IdleWindow)' ||
    { rm -rf "$tmp"; return 1; }
  left=$(cd "$tmp" && find . -mindepth 1 -maxdepth 2 | head -20)
  rm -rf "$tmp"
  if [ -n "$left" ]; then
    echo "les benchmarks ont laissé dans leur dossier temporaire :" >&2
    echo "$left" >&2
    return 1
  fi
}
if [ -x build/release/bench/quorvane_bench ]; then
  stage "tests normal, benchmarks (smoke run)"
  run_split release bench_smoke
else
  stage "tests normal"
  run_split release
fi

stage "build AddressSanitizer + UndefinedBehaviorSanitizer"
./scripts/build.sh asan -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=address -DCMAKE_CXX_FLAGS=-O1 \
  "${lines_debug[@]}"
# The ThreadSanitizer build (of the concurrency tests) runs beside the JACK programs' tests of
# this build, a step below them in priority; what it prints is shown when it fails, its
# warnings always.
build_tsan() {
  logged "la construction ThreadSanitizer a échoué" 60 nice -n 10 ./scripts/build.sh tsan \
    -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=thread -DCMAKE_CXX_FLAGS=-O1 "${lines_debug[@]}"
}
stage "tests AddressSanitizer + UndefinedBehaviorSanitizer, build ThreadSanitizer (concurrency tests)"
# Freed memory waits in a quarantine of 64 MB, not the default 256, before it is used again: a
# read after free is still caught for the last 64 MB freed, and a test that builds the
# window's fonts no longer touches 350 MB while they are rasterised (a sixth of the stage's
# processor time on two cores).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1 run_split asan build_tsan
[ "$beside_status" -eq 0 ] || exit 1
stage "tests ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 run_ctest tsan

# The Windows libraries are built once into QUORVANE_DEPS_CACHE; no sanitizer build here.
if [ -z "$deps_pid" ]; then
  stage "build Windows libraries"
  build_windows_libraries
  windows_libraries_built
  stage "build Windows x86-64 (MinGW-w64)"
else
  stage "build Windows x86-64 (MinGW-w64)"
  windows_libraries_built
fi
./scripts/windows/build.sh
stage "tests Windows (under Wine)"
windows_skip=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' scripts/windows/not-yet-passing.txt | paste -sd'|')
# Wine's server makes the folder of its socket under TMPDIR and leaves it there: this run's own
# temporary folder, removed at the end.
wine_tmp=$(mktemp -d)
# One wineserver serves the prefix for the whole stage. Left to itself, Wine starts a server
# with a program and ends it a few seconds after the last program has ended; with tests
# starting one after the other, a program would now and then connect to a server already on
# its way out and die at its start ("wine client error:0: recvmsg: Connection reset by peer",
# status 1). A child of this script, so that its processor time counts in the stage's.
wine_prefix=$PWD/build/windows/wine
mkdir -p "$wine_prefix"
TMPDIR=$wine_tmp WINEPREFIX=$wine_prefix "$(command -v wineserver || echo /usr/lib/wine/wineserver64)" -f -p >/dev/null 2>&1 &
wine_server_pid=$!
for _ in $(seq 100); do [ -z "$(find "$wine_tmp" -name socket -type s 2>/dev/null)" ] || break; sleep 0.1; done
TMPDIR=$wine_tmp run_ctest windows ${windows_skip:+-E "^($windows_skip)\$"}
stop_wine_server
rm -rf "$wine_tmp"
wine_tmp=""

stage ""
children_cpu
echo "== total: $SECONDS s wall, $stage_cpu CPU-s"
for name in "${failed_names[@]}"; do echo "failed: $name"; done
echo "tests: $passed passed, $failed failed"
exit $status
