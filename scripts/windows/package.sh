#!/usr/bin/env bash
# package.sh EXE PREFIX IMGUI_SOURCES FOLDER ZIP SOURCES_ZIP LINK_MAP VERSION SOURCE_DIR
# Lays out the Windows distributable and zips it: quorvane.exe, and in licences/ the program's
# own licence (the GPL) and the full licence texts of exactly the libraries the link put into it (read from the linker's map,
# named in scripts/windows/program-libraries.txt) with a notice naming each one, its version
# and its licence. Beside it, SOURCES_ZIP: the Debian source packages of those libraries as
# the build took them, the project's changes to them and the program's own sources.
set -euo pipefail
exe=$1 prefix=$2 imgui=$3 dir=$4 zip=$5 sources_zip=$6 link_map=$7 version=$8 source_dir=$9
here=$(cd "$(dirname "$0")" && pwd)
export QUORVANE_DEPS_CACHE=${prefix%/*}
fail() { echo "package.sh : $1" >&2; exit 1; }
source_tree() { "$here/../debian-source.sh" "$1" "$2"; }
manifest=$prefix/share/quorvane/libraries.txt
[ -f "$manifest" ] || fail "$manifest absent (scripts/windows/deps.sh le écrit)"

# The static libraries the link used, one path each.
archives=$(awk '/^Archive member included/ { on = 1; next }
                on && /^[A-Z]/ { exit }
                on && /^[^ ].*\.a\(/ { sub(/\(.*/, ""); print }' "$link_map" | sort -u)
[ -n "$archives" ] || fail "aucune bibliothèque dans $link_map"
prefix_lib=$(realpath "$prefix/lib")
declare -A linked=()
trim() { local v=$1; v=${v#"${v%%[![:space:]]*}"}; echo "${v%"${v##*[![:space:]]}"}"; }
while read -r archive; do
  base=${archive##*/}
  case $base in libquorvane_core.a|libquorvane_prerendered_icons.a) continue ;; esac  # the program's own
  real=$(realpath -m "$archive")
  if [ "${real%/*}" = "$prefix_lib" ] || [[ $base == libquorvane_* ]]; then want=$base
  elif [[ $real == /usr/x86_64-w64-mingw32/lib/* ]]; then want=mingw
  elif [[ $real == /usr/lib/gcc/x86_64-w64-mingw32/* ]]; then want=gcc
  else fail "bibliothèque liée hors des dossiers connus : $archive"; fi
  found=""
  while IFS='|' read -r name package _ _ _ links; do
    [[ $name == \#* || -z $name ]] && continue
    for l in $links; do [ "$l" = "$want" ] && found=$(trim "$package"); done
  done <"$here/program-libraries.txt"
  [ -n "$found" ] || fail "$archive est liée mais scripts/windows/program-libraries.txt ne la nomme pas"
  linked[$found]=1
done <<<"$archives"

rm -rf "$dir" "$zip.tmp" "$sources_zip.tmp"; mkdir -p "$dir/licences"
x86_64-w64-mingw32-strip -o "$dir/quorvane.exe" "$exe"
stage=$(mktemp -d); trap 'rm -rf "$stage"' EXIT
src_name=$(basename "${sources_zip%.zip}")
mkdir -p "$stage/$src_name/debian"
notice_rows="" versions="" toolchain=""
# The program itself, under the GPL version 2 or later, as the GPL libraries it links require.
mkdir -p "$dir/licences/quorvane"
install -m644 "$source_dir/COPYING" "$dir/licences/quorvane/COPYING"
notice_rows+=$(printf '  %-27s %-26s %-25s %s' "Quorvane" "$version" "licences/quorvane" "GPL-2.0-or-later")$'\n'
while IFS='|' read -r name package version_from licence texts links; do
  [[ $name == \#* || -z $name ]] && continue
  name=$(trim "$name") package=$(trim "$package") version_from=$(trim "$version_from")
  licence=$(trim "$licence") links=$(trim "$links")
  [ "$links" = headers ] || [ -n "${linked[$package]:-}" ] || continue
  case $version_from in
    deps) v=$(awk -F'\t' -v p="$package" '$1 == p { print $3 }' "$manifest")
          [ -n "$v" ] || fail "$package n'est pas dans $manifest" ;;
    tree) v=$(cat "$imgui/.qv-version") ;;
    pkg:*) v=$(dpkg-query -W -f='${source:Version}' "${version_from#pkg:}") ;;
  esac
  tree=""
  [ "$version_from" = tree ] && tree=$imgui
  out=$dir/licences/$package
  mkdir -p "$out"
  for t in $texts; do
    case $t in
      common:*) install -m644 "/usr/share/common-licenses/${t#common:}" "$out/${t#common:}.txt" ;;
      gcc-exception)
        sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/requirements of the license of GCC\.$/p' \
          "/usr/share/doc/${version_from#pkg:}/copyright" >"$out/RUNTIME-LIBRARY-EXCEPTION.txt"
        [ -s "$out/RUNTIME-LIBRARY-EXCEPTION.txt" ] || fail "exception de GCC introuvable" ;;
      *) [ -n "$tree" ] || tree=$(source_tree "$package" "$v")
         [ -f "$tree/$t" ] || fail "$package : $t absent des sources"
         install -m644 "$tree/$t" "$out/${t##*/}" ;;
    esac
  done
  notice_rows+=$(printf '  %-27s %-26s %-25s %s' "$name" "$v" "licences/$package" "$licence")$'\n'
  if [ "$links" = mingw ] || [ "$links" = gcc ]; then
    toolchain+="${toolchain:+ et }$package $v"
  elif [ "$version_from" = deps ] || [ "$version_from" = tree ]; then
    # Built from its Debian source package: that package, as fetched.
    files=$("$here/../debian-source.sh" --files "$package" "$v")
    mkdir -p "$stage/$src_name/debian/$(basename "$files")"
    cp "$files"/* "$stage/$src_name/debian/$(basename "$files")/"
    versions+="$package $v debian/$(basename "$files")/"$'\n'
  else
    # Headers and the font, compiled in as this machine's package has them: its own files (the
    # archive may no longer offer that version's source package).
    installed=installed/${package}_${v//:/%3a}
    mkdir -p "$stage/$src_name/$installed"
    dpkg -L "${version_from#pkg:}" | while read -r f; do [ -f "$f" ] && printf '%s\0' "$f"; done |
      xargs -0 cp --parents -t "$stage/$src_name/$installed"
    versions+="$package $v $installed/"$'\n'
  fi
done <"$here/program-libraries.txt"

cat >"$dir/licences/NOTICE.txt" <<NOTICE
Quorvane $version pour Windows x86-64

Quorvane est un logiciel libre : vous pouvez le redistribuer et le modifier selon les termes
de la GNU General Public License, version 2 ou (à votre choix) toute version ultérieure.
quorvane.exe contient les bibliothèques suivantes. Chacune est sous sa licence, dont le texte
complet est dans le dossier indiqué :

  Bibliothèque                Version                    Textes                    Licence
$notice_rows
Les sources correspondantes sont dans $src_name.zip, faite par la même
construction et distribuée avec ce zip : les paquets sources Debian des bibliothèques, tels que
la construction les a pris (debian/), les fichiers des paquets des en-têtes et de la police,
tels que compilés (installed/), les modifications que le projet leur apporte
(quorvane/scripts/windows/deps.sh et quorvane/scripts/windows/patches/) et les sources du
programme lui-même (quorvane/). Les bibliothèques d'exécution du compilateur viennent des
paquets Debian $toolchain.
NOTICE

# The program's own sources: the files of its work tree that git follows, as they are.
mkdir -p "$stage/$src_name/quorvane"
(cd "$source_dir" && git ls-files -z | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  xargs -0 cp --parents -t "$stage/$src_name/quorvane")
printf '%s' "$versions" >"$stage/$src_name/VERSIONS.txt"
(cd "$stage" && zip -qr -n .gz:.xz:.bz2:.zip "$sources_zip.tmp" "$src_name")
mv "$sources_zip.tmp" "$sources_zip"
(cd "$(dirname "$dir")" && zip -qr "$zip.tmp" "$(basename "$dir")")
mv "$zip.tmp" "$zip"
