# Sourced by test.sh: starts the real servers the tests talk to and stops them again.
# - Xvfb gives the window tests a display (skipped when one is already there);
# - jackd with its dummy driver is an audio and MIDI server that needs no sound card.
QV_SERVICE_PIDS=()

start_services() {
  if [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display number itself and writes it once it accepts clients:
    # choosing the number here raced with other test runs starting at the same time (both
    # took the same number, one server failed, and its tests lost the display when the
    # other run stopped its server). -noreset: by default the server resets itself when its
    # last client leaves and refuses connections meanwhile, so a window test opening the
    # display right after the previous one closed it failed with "Failed to open display".
    local number_file n=""
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
    QV_SERVICE_PIDS+=($!)
    for _ in $(seq 100); do
      n=$(tr -dc 0-9 <"$number_file")
      [ -n "$n" ] && break
      sleep 0.1
    done
    rm -f "$number_file"
    if [ -z "$n" ]; then
      echo "Xvfb ne démarre pas" >&2
      return 1
    fi
    export DISPLAY=":$n"
  fi
  export JACK_NO_AUDIO_RESERVATION=1
  export JACK_NO_START_SERVER=1
  export JACK_DEFAULT_SERVER="quorvane-test-$$"
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 -C 2 -P 4 >/tmp/quorvane-jackd-$$.log 2>&1 &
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
