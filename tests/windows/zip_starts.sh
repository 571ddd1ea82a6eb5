#!/usr/bin/env bash
# zip_starts.sh ZIP WINEPREFIX: unpacks the Windows zip as a user would and starts the
# program from it under Wine (on the test display); it must still be running, with its
# window open, ten seconds later.
set -euo pipefail
zip=$1 prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=""
unzip -q "$zip" -d "$work"
[ -f "$work/quorvane/quorvane.exe" ] || { echo "quorvane.exe absent du zip"; exit 1; }
[ -n "$(ls "$work/quorvane/licences")" ] || { echo "licences absentes du zip"; exit 1; }
ls "$work/quorvane"/*.dll >/dev/null 2>&1 && { echo "le zip contient des DLL"; exit 1; }
: "${DISPLAY:?un écran X est nécessaire}"
"$here/../../scripts/windows/wine-run.sh" "$prefix" "$work/quorvane/quorvane.exe" >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do
  sleep 0.1
  kill -0 "$pid" 2>/dev/null || { echo "le programme s'est arrêté :"; cat "$work/out.txt"; exit 1; }
done
echo "quorvane.exe tourne depuis le zip"
