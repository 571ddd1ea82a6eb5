#!/usr/bin/env bash
# zip_contents.sh ZIP SOURCES_ZIP LINK_MAP PREFIX VERSION: what the Windows zip holds, read as a
# user who unpacks it (and hands it on) would find it. The libraries the program holds are read
# from the linker's map, each static library traced back to the library built for Windows that
# owns it (scripts/windows/deps.sh's folders), independently of the packaging's own list.
set -euo pipefail
zip=$1 sources_zip=$2 link_map=$3 prefix=$4 version=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "ÉCHEC : $1"; failures=$((failures + 1)); }
unzip -q "$zip" -d "$work/zip"
top=$work/zip/quorvane
exe=$top/quorvane.exe

# Only the program and its licences: no DLL beside it.
[ "$(cd "$top" && ls | tr '\n' ' ')" = "licences quorvane.exe " ] || fail "le zip contient : $(cd "$top" && ls | tr '\n' ' ')"

# It imports only DLLs that every edition of Windows 10 and 11 has (N and KN editions lack Media
# Foundation and the Windows Media components: MFPlat, MF, MFReadWrite, WMVCore, EVR...).
every_edition="advapi32.dll bcrypt.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll
oleaut32.dll opengl32.dll secur32.dll shell32.dll shlwapi.dll user32.dll version.dll winmm.dll ws2_32.dll"
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$imports" ] || fail "aucune DLL importée lue"
for dll in $imports; do
  grep -qw -- "$dll" <<<"$every_edition" || fail "quorvane.exe importe $dll, qu'une édition de Windows peut ne pas avoir"
done

# Nothing of the build machine: no path of its folders (the work tree, the build folder, the
# libraries' cache, the home folders) in the program's texts, in 8 or 16 bits.
here=$(cd "$(dirname "$0")/../.." && pwd)
machine="$here|${link_map%/*}|${prefix%/*}|$HOME/|(^|[^A-Za-z0-9_.-])/(var|work|home|root|build|usr|opt|srv|mnt)/"
paths=$( { strings -a "$exe"; strings -a -el "$exe"; } | grep -E "$machine" | sort -u | head -20 || true)
[ -z "$paths" ] || fail "chemins de la machine de construction dans quorvane.exe :"$'\n'"$paths"

# Its icon and its version, as Explorer reads them.
resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null || true)
grep -q 'RT_GROUP_ICON' <<<"$resources" && grep -q 'RT_ICON' <<<"$resources" || fail "quorvane.exe n'a pas d'icône"
IFS=. read -r major minor patch <<<"$version"
grep -q "FILEVERSION $major, *$minor, *${patch:-0}, *0" <<<"$resources" || fail "pas de FILEVERSION $version"
grep -q "VALUE \"ProductVersion\", \"$version\"" <<<"$resources" || fail "pas de ProductVersion $version"

# The libraries in the program: each static library of the link traced to its owner.
cache=${prefix%/*}
declare -A expected=([quorvane]=1 [imgui]=1 [fonts-dejavu]=1 [libstb]=1 [concurrentqueue]=1 [mingw-w64]=1 [gcc-mingw-w64]=1)
while read -r archive; do
  case $archive in
    */libquorvane_*) continue ;;  # the program's own, Dear ImGui and the fonts (expected above)
    /usr/x86_64-w64-mingw32/*|/usr/lib/gcc/x86_64-w64-mingw32/*) continue ;;
  esac
  owner=$(find "$cache/built" -samefile "$archive" 2>/dev/null | head -1)
  [ -n "$owner" ] || { fail "$archive n'appartient à aucune bibliothèque construite"; continue; }
  owner=${owner#"$cache/built/"}
  case $owner in */fixtures/*) fail "le FFmpeg des tests est dans le programme"; continue ;; esac
  owner=${owner%%/*}; owner=${owner%-*}
  expected[$owner]=1
done < <(awk '/^Archive member included/ { on = 1; next } on && /^[A-Z]/ { exit }
              on && /^[^ ].*\.a\(/ { sub(/\(.*/, ""); print }' "$link_map" | xargs -r realpath -m | sort -u)
# The program's FFmpeg is built with the fixtures' encoders and muxers too: no object of the
# link is there for one of them.
encoders=$(grep -oE '\(_?ff_[a-z0-9_]+_(encoder|muxer)\)' "$link_map" | sort -u | head -5 || true)
[ -z "$encoders" ] || fail "codeurs ou formats d'écriture de FFmpeg dans le programme : $(tr '\n' ' ' <<<"$encoders")"
grep -qE '\(_?ff_[a-z0-9_]+_decoder\)' "$link_map" || fail "le plan de l'édition des liens ne nomme aucun décodeur de FFmpeg"
shipped=$(cd "$top/licences" && find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
wanted=$(printf '%s\n' "${!expected[@]}" | sort)
[ "$shipped" = "$wanted" ] || fail "licences/ : $(tr '\n' ' ' <<<"$shipped"), attendu : $(tr '\n' ' ' <<<"$wanted")"
for absent in googletest benchmark libogg libvorbis pugixml; do
  [ ! -e "$top/licences/$absent" ] || fail "licence de $absent, qui n'est pas dans le programme"
done

# Each licence in full: the notice names its licence, whose own text is in its folder.
notice=$top/licences/NOTICE.txt
[ -f "$notice" ] || fail "pas de licences/NOTICE.txt"
grep -rl 'common-licenses' "$top/licences" && fail "un texte renvoie à /usr/share/common-licenses au lieu de la licence"
# (the texts are compared with their white space folded)
# licence named in the notice ; a sentence of its full text
while IFS=';' read -r licence sentence; do
  while read -r folder; do
    cat "$top/licences/$folder"/* | tr -s '[:space:]' ' ' | grep -qF "$sentence" ||
      fail "$folder ($licence) : le texte de la licence manque"
  done < <(grep -F "licences/" "$notice" | grep -E -- "$licence" | sed 's|.*licences/\([^ ]*\).*|\1|')
done <<'LICENCES'
(^| )LGPL-2\.1;GNU LESSER GENERAL PUBLIC LICENSE Version 2.1
LGPL-2\.0;GNU LIBRARY GENERAL PUBLIC LICENSE Version 2
(^| )GPL-2;GNU GENERAL PUBLIC LICENSE Version 2
(^| )GPL-3;GNU GENERAL PUBLIC LICENSE Version 3
MPL-1\.1;MOZILLA PUBLIC LICENSE Version 1.1
Runtime Library Exception;GCC RUNTIME LIBRARY EXCEPTION Version 3.1
MIT;Permission is hereby granted
Zlib;This software is provided 'as-is'
BSD-[23]-Clause;Redistribution and use in source and binary forms
Bitstream;Bitstream Vera
MinGW-w64 runtime licence;MinGW-w64 runtime licensing
LICENCES
for folder in $wanted; do
  line=$(grep -F " licences/$folder " "$notice" || true)
  [ -n "$line" ] || { fail "la notice ne nomme pas $folder"; continue; }
  awk -F'\t' -v n="$folder" '$1 == n { print $3 }' "$prefix/share/quorvane/libraries.txt" | while read -r v; do
    grep -qF "$v" <<<"$line" || echo "ÉCHEC : la notice ne donne pas la version $v de $folder"
  done | grep . && failures=$((failures + 1))
done
grep -qF "$(basename "$sources_zip")" "$notice" || fail "la notice ne dit pas où sont les sources"
[ "$(wc -l <"$notice")" -le 60 ] || fail "la notice dépasse une page"

# The corresponding sources: each library's Debian source package at the version the notice gives.
export QUORVANE_DEPS_CACHE=$cache
source "$here/scripts/debian-source.sh"
[ -f "$sources_zip" ] || { fail "$sources_zip absente"; sources_zip=""; }
if [ -n "$sources_zip" ]; then
  unzip -q "$sources_zip" -d "$work/src"
  root=$work/src/$(basename "${sources_zip%.zip}")
  for folder in $wanted; do
    case $folder in mingw-w64|gcc-mingw-w64|quorvane) continue ;; esac  # the program's: quorvane/ below
    v=$(grep -F " licences/$folder " "$notice" | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^licences\//) print $(i - 1) }')
    where=$(awk -v n="$folder" -v v="$v" '$1 == n && $2 == v { print $3 }' "$root/VERSIONS.txt")
    [ -n "$where" ] || { fail "VERSIONS.txt ne donne pas $folder $v"; continue; }
    case $where in
      debian/*) # The whole source package of that version: its .dsc and every file it lists,
                # of the size and SHA-256 the .dsc gives; for a package the mirror does not serve
                # whole (scripts/windows/incomplete-sources.txt), the files of it the list says
                # are there, of the size and SHA-256 of the signed index.
                if ! qv_listed "$folder" "$v" >/dev/null; then
                  dsc=$root/$where${folder}_${v#*:}.dsc
                  if [ ! -f "$dsc" ]; then fail "pas de .dsc de $folder $v"; continue; fi
                  grep -qx "Version: ${v#*:}\|Version: $v" "$dsc" || fail "$dsc n'est pas de la version $v"
                fi
                problems=$(qv_package_ok "$root/$where" "$folder" "$v" 2>&1) || fail "$problems"
                [ -z "$problems" ] || echo "$problems" ;;
      installed/*) [ -n "$(find "$root/$where" -type f -path '*/usr/*' | head -1)" ] || fail "pas de fichiers de $folder $v" ;;
      *) fail "VERSIONS.txt : $where" ;;
    esac
  done
  ls "$root/quorvane/scripts/windows/patches/rtaudio/"*.patch >/dev/null 2>&1 || fail "les modifications du projet manquent"
  [ -f "$root/quorvane/src/main.cpp" ] || fail "les sources du programme manquent"
fi

[ "$failures" -eq 0 ] && echo "zip Windows conforme : $(wc -w <<<"$wanted") bibliothèques, $(wc -w <<<"$imports") DLL système"
exit $(( failures > 0 ))
