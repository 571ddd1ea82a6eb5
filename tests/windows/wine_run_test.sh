#!/usr/bin/env bash
# wine_run_test.sh: how scripts/windows/wine-run.sh judges a program that Wine ends. A stand-in
# for wine64 plays each case: it writes the verdict file the test programs write (or not), then
# ends with a status or dies of a signal, as Wine does when it crashes in its own teardown. And
# the prefix's user folders, which Wine makes links to the home folder's.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/.qv-ready"
cat >"$work/bin/wine64" <<'WINE'
#!/usr/bin/env bash
# $1: the verdict to write ("" for none); $2: "signal N" or "status N"; $3: a line the program
# prints, if any. Wine's own messages (those of its error channel, when WINEDEBUG has it) say why.
case ,$WINEDEBUG, in *,err+all,*) echo "0024:err:module:import_dll Library qv-stand-in.dll not found" >&2 ;; esac
[ -z "${3:-}" ] || printf '%s\r\n' "$3"
path=${QUORVANE_TEST_END_FILE#Z:}
path=${path//\\//}
[ -z "$1" ] || [ -z "$path" ] || printf '%s\r\n' "$1" >"$path"
case $2 in
  signal*) kill -s "${2#signal }" $$ ;;
  status*) exit "${2#status }" ;;
esac
WINE
chmod +x "$work/bin/wine64"
failures=0
cases=0
# verdict written | how the stand-in ends | the program's line | status expected | a line about
# the crash expected | Wine's messages shown (only for a program that fails without a word
# before its verdict; otherwise they stay out of the output, which the test listing is read from)
while IFS='|' read -r verdict ending printed expected said debug; do
  PATH="$work/bin:$PATH" "$here/../../scripts/windows/wine-run.sh" "$work/prefix" "$verdict" "$ending" "$printed" \
    >"$work/out" 2>&1
  status=$?
  cases=$((cases + 1))
  line=no
  grep -q 'Wine died of signal' "$work/out" && line=yes
  shown=no
  grep -q "Wine ended $verdict $ending $printed *with status $status, without a line of output" "$work/out" &&
    grep -q '| 0024:err:module:import_dll Library qv-stand-in.dll not found' "$work/out" && shown=yes
  wrong=""
  [ -z "$printed" ] || grep -qF "$printed" "$work/out" || wrong="la ligne du programme manque"
  grep -q '^0024:err:' "$work/out" && wrong="les messages de Wine sont mêlés à la sortie"
  if [ "$status" != "$expected" ] || [ "$line" != "$said" ] || [ "$shown" != "$debug" ] || [ -n "$wrong" ]; then
    echo "ÉCHEC : verdict '$verdict', $ending : statut $status (attendu $expected), ligne $line (attendu $said), messages de Wine $shown (attendu $debug) $wrong"
    cat "$work/out"
    failures=$((failures + 1))
  fi
done <<'CASES'
passed|signal SEGV||0|yes|no
failed|signal SEGV||1|yes|no
|signal SEGV||139|no|yes
|signal ABRT||134|no|yes
passed|status 0||0|no|no
failed|status 1||1|no|no
passed|status 3||3|no|no
|status 5||5|no|yes
|status 0||0|no|no
|status 1|[ RUN      ] Un.Test|1|no|no
passed|status 0|[  PASSED  ] 1 test.|0|no|no
CASES
# The prefix's user folders become its own: a link Wine made to a folder of the home folder is
# replaced by an empty folder of the prefix, and what it pointed to is left as it was.
mkdir -p "$work/home/Music" "$work/prefix/drive_c/users/qv"
touch "$work/home/Music/kept"
ln -s "$work/home/Music" "$work/prefix/drive_c/users/qv/Music"
PATH="$work/bin:$PATH" "$here/../../scripts/windows/wine-run.sh" "$work/prefix" passed "status 0" >"$work/out" 2>&1
cases=$((cases + 1))
if [ -L "$work/prefix/drive_c/users/qv/Music" ] || [ ! -d "$work/prefix/drive_c/users/qv/Music" ] ||
   [ ! -e "$work/home/Music/kept" ]; then
  echo "ÉCHEC : le dossier Music du préfixe reste un lien vers le dossier personnel"
  ls -la "$work/prefix/drive_c/users/qv"
  failures=$((failures + 1))
fi
# A program that plays, when the sound server does not answer: that is said, with the server's
# log, and the program runs as before.
cat >"$work/bin/pactl" <<'PACTL'
#!/usr/bin/env bash
echo "Connection failure: Timeout" >&2
exit 1
PACTL
chmod +x "$work/bin/pactl"
echo "E: [pulseaudio] the server's last line" >"$work/pulse.log"
QUORVANE_WINE_SOUND=1 QUORVANE_TEST_PULSE_SERVER=unix:$work/native QUORVANE_TEST_PULSE_LOG=$work/pulse.log \
  PATH="$work/bin:$PATH" "$here/../../scripts/windows/wine-run.sh" "$work/prefix" passed "status 0" >"$work/out" 2>&1
status=$?
cases=$((cases + 1))
if [ "$status" -ne 0 ] ||
   ! grep -qF "the PulseAudio server unix:$work/native does not answer: Connection failure: Timeout" "$work/out" ||
   ! grep -qF "| E: [pulseaudio] the server's last line" "$work/out"; then
  echo "ÉCHEC : un serveur de son qui ne répond pas n'est pas signalé (statut $status)"
  cat "$work/out"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "wine-run.sh : $cases cas conformes"
exit $(( failures > 0 ))
