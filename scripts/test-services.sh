# Sourced by test.sh: starts the real servers the tests talk to and stops them again.
# - Xvfb gives the window tests a display (skipped when one is already there);
# - jackd with its dummy driver is an audio and MIDI server that needs no sound card;
# - PulseAudio with null sinks gives the Windows program under Wine its WASAPI devices (its
#   socket goes to Wine only, through scripts/windows/wine-run.sh, not to the Linux tests).
QV_SERVICE_PIDS=()
QV_PULSE_DIR=""
QV_OWN_DISPLAY=""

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
    QV_OWN_DISPLAY=$DISPLAY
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
  start_pulse
}

# A private PulseAudio server: a 4-channel output "Carte Été" (the default), a 2-channel
# output "Casque Ω", "Casque perdu" that plays on "Casque Ω" (a test unplugs it; Wine lists
# only the devices there when the program starts), and as the default input "Ligne 700 Hz"
# a sine of 700 Hz and amplitude 0.5 on both channels (the monitor of a third output that
# plays it; Wine records nothing from PulseAudio's own sine source). Each output's monitor
# records what is played on it.
# The socket is in a folder of this user only.
start_pulse() {
  command -v pulseaudio >/dev/null || return 0
  QV_PULSE_DIR=$(mktemp -d /tmp/quorvane-pulse.XXXXXX)
  cat >"$QV_PULSE_DIR/default.pa" <<EOF
load-module module-null-sink sink_name=qv_carte rate=48000 channels=4 format=float32le sink_properties='device.description="Carte Été"'
load-module module-null-sink sink_name=qv_casque rate=48000 channels=2 format=float32le sink_properties='device.description="Casque Ω"'
load-module module-remap-sink sink_name=qv_perdu master=qv_casque sink_properties='device.description="Casque perdu"'
load-module module-null-sink sink_name=qv_generateur rate=48000 channels=2 format=float32le sink_properties='device.description="Générateur"'
load-module module-sine sink=qv_generateur frequency=700
update-source-proplist qv_generateur.monitor device.description="Ligne 700 Hz"
set-default-sink qv_carte
set-default-source qv_generateur.monitor
load-module module-native-protocol-unix socket=$QV_PULSE_DIR/native auth-anonymous=1
EOF
  HOME=$QV_PULSE_DIR XDG_RUNTIME_DIR=$QV_PULSE_DIR XDG_CONFIG_HOME=$QV_PULSE_DIR \
    pulseaudio -n -F "$QV_PULSE_DIR/default.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --disable-shm=yes --log-target="file:$QV_PULSE_DIR/log" &
  QV_SERVICE_PIDS+=($!)
  for _ in $(seq 50); do [ -S "$QV_PULSE_DIR/native" ] && break; sleep 0.1; done
  if [ ! -S "$QV_PULSE_DIR/native" ]; then
    echo "Le serveur PulseAudio ne démarre pas :" >&2
    cat "$QV_PULSE_DIR/log" >&2
    return 1
  fi
  export QUORVANE_TEST_PULSE_SERVER="unix:$QV_PULSE_DIR/native"
  export QUORVANE_TEST_PULSE_LOG="$QV_PULSE_DIR/log"
}

stop_services() {
  local pid
  for pid in "${QV_SERVICE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${QV_SERVICE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  QV_SERVICE_PIDS=()
  rm -f /tmp/quorvane-jackd-$$.log
  if [ -n "$QV_PULSE_DIR" ]; then rm -rf "$QV_PULSE_DIR"; fi
  QV_PULSE_DIR=""
  unset QUORVANE_TEST_PULSE_SERVER QUORVANE_TEST_PULSE_LOG
  # The display was ours and is gone: a later start_services makes a new one.
  if [ -n "$QV_OWN_DISPLAY" ] && [ "${DISPLAY:-}" = "$QV_OWN_DISPLAY" ]; then unset DISPLAY; fi
  QV_OWN_DISPLAY=""
}
