#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine in PREFIX,
# which is made once (wineboot) and then shared by every test program.
set -euo pipefail
export WINEPREFIX=$1; shift
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The test script's PulseAudio server (scripts/test-services.sh), when it runs one.
if [ -n "${QUORVANE_TEST_PULSE_SERVER:-}" ]; then export PULSE_SERVER=$QUORVANE_TEST_PULSE_SERVER; fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -e "$WINEPREFIX/.qv-ready" ]; then
  mkdir -p "$WINEPREFIX"
  exec 7>"$WINEPREFIX.lock"
  flock 7
  if [ ! -e "$WINEPREFIX/.qv-ready" ]; then
    "$wine" wineboot --init >/dev/null 2>&1
    # Wine's sound goes to the PulseAudio server when the tests have one.
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
    touch "$WINEPREFIX/.qv-ready"
  fi
  exec 7>&-
fi
exec "$wine" "$@"
