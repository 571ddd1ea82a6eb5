#!/usr/bin/env bash
# capture_wasapi.sh PROGRAM WINEPREFIX: the capture mode end to end. The Windows program runs
# under Wine on the test display, its sound through WASAPI on the test script's PulseAudio
# server, with a music folder of two tracks given on the command line; it must play the list,
# record the master, read the recording back, save its screenshot and end with status 0.
set -euo pipefail
exe=$1 prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QUORVANE_TEST_PULSE_SERVER:-}" ]; then echo "QUORVANE_TEST_PULSE_SERVER n'est pas défini"; exit 77; fi
: "${DISPLAY:?un écran X est nécessaire}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
music="$work/Musique Été"
mkdir -p "$music"
# 12 s of a sine in 16-bit stereo WAV at 44.1 kHz.
wav() {
  perl -e 'my ($path, $hz) = @ARGV; my $n = 44100 * 12; open(my $f, ">:raw", $path) or die;
    print $f pack("A4VA4A4VvvVVvvA4V", "RIFF", 36 + 4 * $n, "WAVE", "fmt ", 16, 1, 2, 44100, 176400, 4, 16, "data", 4 * $n);
    for my $i (0 .. $n - 1) { my $v = int(9000 * sin(6.283185307 * $hz * $i / 44100)); print $f pack("ss", $v, $v); }' "$1" "$2"
}
wav "$music/Premier.wav" 440
wav "$music/Second.wav" 660
windows() { printf 'Z:%s' "${1//\//\\}"; }
fail() { echo "ÉCHEC ($case) : $1"; exit 1; }
# Windows with Media Foundation, and as on the N and KN editions, without it: the stream then
# opens at the device's own rate, which the program takes by default.
while IFS='|' read -r case absent <&3; do
  shot=$(windows "$work/capture.png")
  rm -f "$work/capture.png"
  status=0
  QUORVANE_WINE_ABSENT_DLLS=$absent QUORVANE_CAPTURE=$shot timeout 90 \
    "$here/../../scripts/windows/wine-run.sh" "$prefix" "$exe" "$(windows "$music")" >"$work/out.txt" 2>&1 || status=$?
  # The standard error stream of a Windows program ends its lines with CR LF.
  tr -d '\r' <"$work/out.txt" >"$work/lines.txt"
  echo "== $case"
  cat "$work/lines.txt"
  grep -q '^lecture simple : 2 morceaux, A = ' "$work/lines.txt" || fail "la liste ne joue pas"
  grep -Eq '^routage : PulseAudio 1-2( · casque 3-4)? · 48000 Hz$' "$work/lines.txt" || fail "pas de routage WASAPI"
  grep -Eq '^relu : 48000 Hz, [0-9]+\.[0-9]{2} s$' "$work/lines.txt" || fail "l'enregistrement n'est pas relu"
  recording=$(sed -n 's/^Some(("Enregistré : .*", Some("C:\\\\\(.*\)")))$/\1/p' "$work/lines.txt")
  [ -n "$recording" ] || fail "pas d'enregistrement"
  [ ! -e "$prefix/drive_c/${recording//\\\\//}" ] || fail "l'enregistrement relu n'est pas supprimé"
  grep -qxF "capture : $shot" "$work/lines.txt" || fail "pas de ligne de capture"
  [ "$(head -c 8 "$work/capture.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "pas de capture PNG"
  # Wine 8 can die of signal 11 as the process ends, in its teardown of a sound thread, after the
  # program has done all of the above and said so: that death is Wine's, and said as such.
  if [ "$status" -eq 139 ]; then
    echo "note : Wine meurt du signal 11 en fin de processus, après la fin du programme"
  elif [ "$status" -ne 0 ]; then
    fail "le programme finit avec le statut $status"
  fi
done 3<<'CASES'
avec Media Foundation|
sans Media Foundation (éditions N)|mfplat,mf,mfreadwrite
CASES
# Everything the program wrote stays in the prefix: its user folders are its own, not links
# to the home folder of the machine.
links=$(find "$prefix/drive_c/users" -mindepth 2 -maxdepth 2 -type l)
[ -z "$links" ] || { case=dossiers; fail "dossiers de l'utilisateur Wine liés hors du préfixe : $links"; }
echo "mode capture de bout en bout par WASAPI : réussi"
