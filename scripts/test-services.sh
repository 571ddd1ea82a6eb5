# Sourced by test.sh: starts the real servers the tests talk to and stops them again.
# - Xvfb gives the window tests a display (skipped when one is already there);
# - jackd with its dummy driver is an audio and MIDI server that needs no sound card.
QV_SERVICE_PIDS=()

start_services() {
  if [ -z "${DISPLAY:-}" ]; then
    local n=99
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    QV_SERVICE_PIDS+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
  export JACK_NO_AUDIO_RESERVATION=1
  export JACK_NO_START_SERVER=1
  export JACK_DEFAULT_SERVER="quorvane-test-$$"
  # Synchronous mode with a long client time-out: each cycle waits for every client, so on a
  # loaded machine a client that is late plays late instead of leaving a gap in what the tests
  # record (with the default asynchronous mode it misses the cycle).
  jackd --no-realtime --sync --timeout 2000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 -C 2 -P 4 >/tmp/quorvane-jackd-$$.log 2>&1 &
  QV_SERVICE_PIDS+=($!)
  if ! timeout 10 jack_wait -w >/dev/null 2>&1; then
    echo "Le serveur JACK ne démarre pas :" >&2
    cat /tmp/quorvane-jackd-$$.log >&2
    return 1
  fi
  export QUORVANE_TEST_JACK=1
}

stop_services() {
  local pid
  for pid in "${QV_SERVICE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${QV_SERVICE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  QV_SERVICE_PIDS=()
  rm -f /tmp/quorvane-jackd-$$.log
}
