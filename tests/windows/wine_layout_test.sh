#!/usr/bin/env bash
# wine_layout_test.sh PREFIX: the address space that scripts/windows/wine-run.sh gives Wine's
# processes. A real program (cmd waiting for a line) runs through the runner; while it waits,
# every Wine process of the prefix (it, the program it starts, and Wine's own services) must have
# its heap right after the loader's image, far below the page where Wine maps its shared user
# data at 0x7ffe0000. A heap placed at random in the gigabyte above the loader covered that page
# a few times in 10 000 starts, and the process died before its code ran.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
work=$(mktemp -d)
runner_pid=""
finish() {
  exec 5>&- 2>/dev/null
  [ -z "$runner_pid" ] || wait "$runner_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
mkfifo "$work/line"
"$here/../../scripts/windows/wine-run.sh" "$prefix" cmd /c "set /p x=" <"$work/line" >"$work/out" 2>&1 &
runner_pid=$!
exec 5>"$work/line"
wine_loader=$(readlink -f "$(command -v wine64 || echo /usr/lib/wine/wine64)")
# The Wine processes of this prefix: pid, then the command line.
wine_processes() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$wine_loader" ] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" || continue
    echo "${p#/proc/} $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)"
  done
}
seen=""
for _ in $(seq 300); do
  seen=$(wine_processes)
  grep -q 'cmd\.exe' <<<"$seen" && break
  sleep 0.1
done
if ! grep -q 'cmd\.exe' <<<"$seen"; then
  echo "the program's Wine process was not seen within 30 s:"
  cat "$work/out"
  exit 1
fi
failures=0
checked=0
while read -r pid command; do
  # The loader's image ends with its last mapping; the heap's place is the kernel's choice.
  layout=$(awk -v loader="$(readlink "/proc/$pid/exe")" '
    { split($1, r, "-") }
    $6 == loader { loader_end = r[2] }
    $6 == "[heap]" && heap_start == "" { heap_start = r[1]; heap_end = r[2] }
    END { if (loader_end != "" && heap_start != "") print loader_end, heap_start, heap_end }' "/proc/$pid/maps" 2>/dev/null)
  [ -n "$layout" ] || continue  # ended meanwhile
  read -r loader_end heap_start heap_end <<<"$layout"
  loader_end=$((16#$loader_end)) heap_start=$((16#$heap_start)) heap_end=$((16#$heap_end))
  checked=$((checked + 1))
  if [ $((heap_start - loader_end)) -ge $((1 << 20)) ] || [ "$heap_end" -gt $((0x7ffe0000)) ]; then
    printf 'heap of %s at %x-%x, %d MB after the loader (%x)\n' "$command" "$heap_start" "$heap_end" \
      $(((heap_start - loader_end) >> 20)) "$loader_end"
    failures=$((failures + 1))
  fi
done <<<"$seen"
exec 5>&-
wait "$runner_pid"
status=$?
runner_pid=""
if [ "$status" -ne 0 ]; then
  echo "the program ended with status $status:"
  cat "$work/out"
  failures=$((failures + 1))
fi
if [ "$checked" -lt 2 ]; then
  echo "only $checked Wine processes checked:"
  echo "$seen"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "wine-run.sh : le tas de $checked processus Wine suit le chargeur"
[ "$failures" -eq 0 ]
