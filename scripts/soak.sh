#!/usr/bin/env bash
# scripts/soak.sh [SECONDS]: two decks playing through the JACK dummy server (default 30
# minutes) with key lock, effects, loops and the recorder on; prints the xruns, the record
# frames lost and the memory once a minute and at the end. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
./scripts/build.sh release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
source scripts/test-services.sh
trap stop_services EXIT
start_services
out=$(mktemp -d)
build/release/soak/quorvane_soak "$seconds" "$out"
rm -rf "$out"
