#!/usr/bin/env bash
# Installs what is needed, builds, and starts Quorvane.
# ./run.sh [library.xml | music folder]
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh app -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DQUORVANE_BENCH=OFF
exec build/app/quorvane "$@"
