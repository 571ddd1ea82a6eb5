#!/usr/bin/env bash
# zip_starts.sh ZIP: unpacks the Windows zip as a user would and starts the program from it
# under Wine (on the test display), in a Wine prefix of its own inside the test's folder and
# without Media Foundation, as on Windows N editions; it must still be running, with its
# window open, ten seconds later. The test then ends the program (and every Wine process of
# its prefix) and waits for them before it removes its folder.
set -euo pipefail
zip=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
prefix=$work/wine
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
pid=""
finish() {
  if [ -e "$prefix" ]; then WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true; fi
  if [ -n "$pid" ]; then wait "$pid" 2>/dev/null || true; fi
  if [ -e "$prefix" ]; then WINEPREFIX=$prefix "$wineserver" -w 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
unzip -q "$zip" -d "$work"
[ -f "$work/quorvane/quorvane.exe" ] || { echo "quorvane.exe absent du zip"; exit 1; }
: "${DISPLAY:?un écran X est nécessaire}"
# The prefix is made first, so that the ten seconds are the program's own.
"$here/../../scripts/windows/wine-run.sh" "$prefix" wineboot >/dev/null 2>&1
# As on Windows N and KN editions, which have no Media Foundation.
QUORVANE_WINE_ABSENT_DLLS=mfplat,mf,mfreadwrite \
  "$here/../../scripts/windows/wine-run.sh" "$prefix" "$work/quorvane/quorvane.exe" >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do
  sleep 0.1
  kill -0 "$pid" 2>/dev/null || { echo "le programme s'est arrêté :"; cat "$work/out.txt"; exit 1; }
done
echo "quorvane.exe tourne depuis le zip"
