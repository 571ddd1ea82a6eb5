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
  local log
  log=$(mktemp)
  # No second try: a test that fails or hangs once shows a fault (a hang prints every
  # thread's backtrace, tests/watchdog.cpp).
  if ctest --test-dir "build/$dir" --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$log"; then :; fi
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

echo "== build normal"
./scripts/build.sh release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest release
if [ -x build/release/bench/quorvane_bench ]; then
  echo "== benchmarks (smoke run)"
  build/release/bench/quorvane_bench --benchmark_min_time=0.001 >/dev/null || status=1
fi

echo "== build AddressSanitizer + UndefinedBehaviorSanitizer"
./scripts/build.sh asan -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=address -DCMAKE_CXX_FLAGS=-O1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan

echo "== build ThreadSanitizer (concurrency tests)"
./scripts/build.sh tsan -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=thread -DCMAKE_CXX_FLAGS=-O1
TSAN_OPTIONS=halt_on_error=1 run_ctest tsan

echo "tests: $passed passed, $failed failed"
exit $status
