#!/usr/bin/env bash
# check-layers.sh [ROOT]: fails when a source file includes against the layering of src/.
# Each folder is one layer and may include only the layers below it:
#   core < platform < engine, analysis, recorder < library, midi < app < ui < main.cpp
# - core, engine, analysis, recorder, library, midi: nothing of app/ or ui/, and no ImGui;
# - app: nothing of ui/, and no ImGui;
# - only ui/ and platform/ include ImGui (platform/ is the window's own layer), and only ui/
#   and app/ the window's platform layer (platform/gui*.h): below them a thread that wakes
#   the window holds a platform/waker.h, a picture is a platform/image.h.
# Prints every include that breaks the rule, as "file:line: include", and exits 1 if any.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src"
status=0
# rule FOLDER PATTERN: no file below FOLDER includes a header matching PATTERN.
rule() {
  local folder=$1 pattern=$2 hits
  hits=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" "$folder" || true)
  if [ -n "$hits" ]; then
    echo "$hits" | sed 's/^/couche enfreinte : /'
    status=1
  fi
}
imgui='imgui|backends/imgui'
for folder in core engine analysis recorder library midi; do
  rule "$folder" "app/|ui/|platform/gui|$imgui"
done
rule app "ui/|$imgui"
rule platform "app/|ui/|library/|midi/"
rule core "platform/|engine/|analysis/|recorder/|library/|midi/"
for folder in engine analysis recorder; do
  rule "$folder" "library/|midi/"
done
rule library "midi/"
[ "$status" -eq 0 ] && echo "couches : chaque inclusion va vers le bas"
exit "$status"
