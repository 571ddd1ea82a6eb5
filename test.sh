#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, and a ThreadSanitizer build of
# the concurrency tests. Ends with one line "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
source scripts/test-services.sh
trap stop_services EXIT
start_services

jobs=$(nproc)
passed=0
failed=0
status=0
run_ctest() {
  local dir=$1; shift
  local j=$jobs
  if [ "${1:-}" = "--serial" ]; then j=1; shift; fi
  local log
  log=$(mktemp)
  # No second try: a test that fails or hangs once shows a fault (a hang prints every
  # thread's backtrace, tests/watchdog.cpp).
  if ctest --test-dir "build/$dir" --output-on-failure -j"$j" "$@" 2>&1 | tee "$log"; then :; fi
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
  fi
  rm -f "$log"
}

# The programs that talk to the JACK server run on their own, one test at a time, once the
# rest is done; the rest runs in parallel with no JACK server in reach (the program's start-up
# would otherwise probe the shared server from every test at once, and libjack can deadlock
# in jack_client_close when clients come and go under load).
run_split() {
  local dir=$1
  local jack_re
  jack_re=$(sed '/^$/d' "build/$dir/jack-programs.txt" | sort -u | paste -sd'|')
  if [ -z "$jack_re" ]; then run_ctest "$dir"; return; fi
  JACK_DEFAULT_SERVER="quorvane-absent-$$" run_ctest "$dir" -LE "^($jack_re)\$"
  # libjack names a client's socket after the client only (/dev/shm/jack_<client>_<uid>_0), not
  # after its server, and RtAudio probes with fixed names: two test runs on one machine, each
  # with its own server, would take each other's sockets. One run's JACK programs at a time.
  exec {jack_lock}>>"/tmp/quorvane-jack-clients-$(id -u).lock"
  flock "$jack_lock"
  run_ctest "$dir" --serial -L "^($jack_re)\$"
  flock -u "$jack_lock"
  exec {jack_lock}>&-
}

echo "== build normal"
./scripts/build.sh release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_split release
if [ -x build/release/bench/quorvane_bench ]; then
  echo "== benchmarks (smoke run)"
  build/release/bench/quorvane_bench --benchmark_min_time=0.001 >/dev/null || status=1
fi

echo "== build AddressSanitizer + UndefinedBehaviorSanitizer"
./scripts/build.sh asan -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=address -DCMAKE_CXX_FLAGS=-O1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_split asan

echo "== build ThreadSanitizer (concurrency tests)"
./scripts/build.sh tsan -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=thread -DCMAKE_CXX_FLAGS=-O1
TSAN_OPTIONS=halt_on_error=1 run_ctest tsan

echo "== build Windows x86-64 (MinGW-w64), its tests under Wine"
# The Windows libraries are built once into QUORVANE_DEPS_CACHE; no sanitizer build here.
./scripts/windows/build.sh
windows_skip=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' scripts/windows/not-yet-passing.txt | paste -sd'|')
run_ctest windows ${windows_skip:+-E "^($windows_skip)\$"}

echo "tests: $passed passed, $failed failed"
exit $status
