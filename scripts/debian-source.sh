#!/usr/bin/env bash
# Fetches Debian source packages into a cache outside the work tree.
#   debian-source.sh NAME [VERSION]   prints the unpacked source folder
#   debian-source.sh --files NAME VERSION   prints the folder of the package's own files
# or, sourced, the function fetch_source NAME [VERSION] does the same. The package's own
# files (.dsc, upstream and Debian archives) are kept beside it, for the sources archive that
# goes with a program built from them: debian_files NAME VERSION prints their folder.
# The deb-src lines are made from the URIs of the machine's own apt sources, and a
# private lists folder leaves the system's apt state alone. apt checks every file it
# downloads against the signed index, and a package is taken only whole: its .dsc and every
# file the .dsc lists, each of the size and SHA-256 the .dsc gives (a tarball alone would
# build without Debian's patches and leave the sources archive short). The wanted version
# (the one the Linux build uses) is taken or nothing is; only when the index no longer offers
# it (a superseded security update) is the next whole version taken, and said. The only
# exceptions are the packages the mirror does not serve whole, each named with the version
# taken and the files it lacks in windows/incomplete-sources.txt: of those, the files that are
# there, each of the size and SHA-256 the signed Sources index gives.
QV_DEPS_CACHE=${QUORVANE_DEPS_CACHE:-/var/cache/quorvane-windows}
QV_APT_DIR=$QV_DEPS_CACHE/apt
QV_INCOMPLETE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/windows/incomplete-sources.txt

qv_apt() {
  local tool=apt-get
  [ "$1" = showsrc ] && tool=apt-cache
  "$tool" -o Dir::Etc::sourcelist="$QV_APT_DIR/sources.list" -o Dir::Etc::sourceparts=- \
    -o Dir::State::Lists="$QV_APT_DIR/lists" -o Dir::Cache="$QV_APT_DIR/cache" -q "$@"
}

qv_apt_update() {
  [ -e "$QV_APT_DIR/updated" ] && return 0
  mkdir -p "$QV_APT_DIR/lists/partial" "$QV_APT_DIR/cache/archives/partial"
  local uris
  uris=$( { grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | sed 's/^URIs:[[:space:]]*//' | tr ' ' '\n' || true
            grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2}' || true; } |
          grep -E '/debian(-security)?/?$' | sort -u)
  [ -n "$uris" ] || { echo "Aucune source Debian dans /etc/apt" >&2; return 1; }
  : >"$QV_APT_DIR/sources.list"
  local u
  for u in $uris; do
    case "$u" in
      *security*) echo "deb-src $u bookworm-security main" >>"$QV_APT_DIR/sources.list" ;;
      *) printf 'deb-src %s bookworm main\ndeb-src %s bookworm-updates main\ndeb-src %s trixie main\n' \
           "$u" "$u" "$u" >>"$QV_APT_DIR/sources.list" ;;
    esac
  done
  qv_apt update >/dev/null
  touch "$QV_APT_DIR/updated"
}

# Installed source version of a Linux package, so that both builds use the same one.
qv_linux_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true
}

qv_debian_dir() { echo "$QV_DEPS_CACHE/debian/${1}_${2//:/%3a}"; }

# Checks the files of folder DIR against the lines "SHA-256 size file" read from the input;
# prints the problems, a line each ending in ";", and each file absent that ALLOWED names
# as "-file".
qv_check_files() { # dir allowed what
  local dir=$1 allowed=" $2 " sum size file n=0
  while read -r sum size file; do
    n=$((n + 1))
    if [ ! -f "$dir/$file" ]; then
      if [[ $allowed == *" $file "* ]]; then echo "-$file"; else echo "$file absent;"; fi
    elif [ "$(stat -c %s "$dir/$file")" != "$size" ] || [ "$(sha256sum <"$dir/$file" | cut -d' ' -f1)" != "$sum" ]; then
      echo "$file : taille ou SHA-256 autres que ceux $3;"
    fi
  done
  [ "$n" -gt 0 ] || echo "aucun fichier dans la liste $3;"
}

# Whether folder DIR holds source package NAME at VERSION whole: its .dsc and every file in
# the .dsc's SHA-256 list, of that size and sum. Says what is missing.
qv_package_whole() { # dir name version
  local dir=$1 name=$2 version=$3 dsc bad
  dsc=$dir/${name}_${version#*:}.dsc
  if [ ! -f "$dsc" ]; then echo "$name $version : pas de ${dsc##*/}" >&2; return 1; fi
  bad=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc" | qv_check_files "$dir" "" "du .dsc" | tr '\n' ' ')
  if [ -n "$bad" ]; then echo "$name $version : ${bad%; }" >&2; return 1; fi
}

# The files the mirror lacks of source package NAME at VERSION, when incomplete-sources.txt
# names that package (at that version, or at any when VERSION is empty: then "version|files").
qv_listed() { # name [version]
  [ -f "$QV_INCOMPLETE" ] || return 1
  awk -F'|' -v n="$1" -v v="${2:-}" '/^[[:space:]]*(#|$)/ { next }
    { for (i = 1; i <= 3; i++) gsub(/^[[:space:]]+|[[:space:]]+$/, "", $i) }
    $1 == n && (v == "" || $2 == v) { print (v == "" ? $2 "|" : "") $3; found = 1 }
    END { exit !found }' "$QV_INCOMPLETE"
}

# "SHA-256 size file" of each file of source package NAME at VERSION, from the Sources index
# apt downloaded (checked against the signed Release file).
qv_index_files() { # name version
  qv_apt showsrc "$1" 2>/dev/null | awk -v v="$2" 'BEGIN { RS = "" }
    { n = split($0, l, "\n"); ver = ""
      for (i = 1; i <= n; i++) if (l[i] ~ /^Version: /) ver = substr(l[i], 10)
      if (ver != v) next
      on = 0
      for (i = 1; i <= n; i++) {
        if (l[i] ~ /^Checksums-Sha256:/) { on = 1; continue }
        if (l[i] !~ /^ /) on = 0
        else if (on) { split(l[i], f, " "); print f[1], f[2], f[3] }
      } }' | sort -u
}

# Whether folder DIR holds source package NAME at VERSION as it may be taken: whole, or, for a
# package incomplete-sources.txt names at that version, every file the index lists but those
# the list says the mirror lacks, each of the index's size and sum. Says what is missing, and
# says loudly when a listed package is there whole (its line is then to be removed).
qv_package_ok() { # dir name version
  local lacking found bad
  lacking=$(qv_listed "$2" "$3") || { qv_package_whole "$@"; return; }
  found=$(qv_index_files "$2" "$3" | qv_check_files "$1" "$lacking" "de l'index")
  bad=$(printf '%s' "$found" | grep -v '^-' | tr '\n' ' ' || true)
  if [ -n "$bad" ]; then echo "$2 $3 : ${bad%; }" >&2; return 1; fi
  if [ -z "$found" ]; then
    echo "ATTENTION : $2 $3 est là en entier ; sa ligne de scripts/${QV_INCOMPLETE##*/scripts/} est à retirer" >&2
  fi
}

# Downloads source package NAME at VERSION into the empty folder DIR; fails unless it is whole,
# or, for a package incomplete-sources.txt names, as that list allows.
qv_download() { # dir name version
  if ! (cd "$1" && qv_apt source --download-only "$2=$3" >.qv-apt.log 2>&1); then
    if ! qv_listed "$2" "$3" >/dev/null; then
      grep -E '^(E|W):' "$1/.qv-apt.log" | grep -v unsandboxed | sed "s/^/$2 $3 : /" >&2 || true
      echo "Le paquet source $2 $3 n'a pas été téléchargé en entier" >&2
      rm -f "$1/.qv-apt.log"
      return 1
    fi
    echo "$2 $3 : le miroir ne sert pas tout le paquet (scripts/${QV_INCOMPLETE##*/scripts/}) ; ce qu'il sert est vérifié sur l'index" >&2
  fi
  rm -f "$1/.qv-apt.log"
  qv_package_ok "$1" "$2" "$3"
}

# The files of source package NAME at VERSION, fetched once (checked by apt against the
# signed index) into their own folder, which is printed.
debian_files() {
  local name=$1 version=$2 dir
  dir=$(qv_debian_dir "$name" "$version")
  if [ ! -e "$dir/.qv-done" ] || ! qv_package_ok "$dir" "$name" "$version" 2>/dev/null; then
    qv_apt_update
    rm -rf "$dir.new"; mkdir -p "$dir.new"
    qv_download "$dir.new" "$name" "$version" ||
      { echo "Impossible de télécharger le paquet source $name $version" >&2; rm -rf "$dir.new"; return 1; }
    touch "$dir.new/.qv-done"
    rm -rf "$dir"; mv "$dir.new" "$dir"
  fi
  echo "$dir"
}

fetch_source() {
  local name=$1 want=${2:-}
  local dir=$QV_DEPS_CACHE/sources/$name
  if [ -e "$dir/.qv-whole" ] || { [ -e "$dir/.qv-listed" ] && qv_listed "$name" "$(cat "$dir/.qv-version")" >/dev/null; }; then
    local have
    have=$(cat "$dir/.qv-version")
    if [ -z "$want" ] || [ "$have" = "$want" ] || [ -e "$dir/.qv-fallback-$want" ]; then
      echo "$dir"; return 0
    fi
  fi
  qv_apt_update
  local offered versions v tmp got=""
  offered=$(qv_apt showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | awk '!seen[$0]++' || true)
  if [ -n "$want" ] && grep -qxF -- "$want" <<<"$offered"; then
    versions=$want
  else
    [ -n "$want" ] && echo "$name : l'index n'offre plus $want" >&2
    versions=$offered
  fi
  # A package the mirror does not serve whole: the version the list names, after the wanted one.
  local listed
  listed=$(qv_listed "$name") && versions+=" ${listed%%|*}"
  tmp=$(mktemp -d "$QV_DEPS_CACHE/fetch.XXXXXX")
  for v in $versions; do
    rm -rf "${tmp:?}"/* "$tmp"/.qv-apt.log
    if qv_download "$tmp" "$name" "$v"; then got=$v; break; fi
  done
  if [ -z "$got" ]; then
    echo "Impossible de télécharger en entier le paquet source $name${want:+ $want}" >&2; rm -rf "$tmp"; return 1
  fi
  [ -n "$want" ] && [ "$got" != "$want" ] && echo "$name : $want introuvable, $got pris à la place" >&2
  [ -n "$listed" ] && [ "$got" != "${listed%%|*}" ] &&
    echo "ATTENTION : $name $got est là en entier ; sa ligne de scripts/${QV_INCOMPLETE##*/scripts/} est à retirer" >&2
  rm -rf "$dir" "$dir.new"; mkdir -p "$dir.new"
  local upstream=${got#*:}; upstream=${upstream%-*}
  local orig
  orig=$(ls "$tmp"/"${name}_${upstream}".orig.tar.* | grep -v '\.asc$' | head -1)
  tar xf "$orig" -C "$dir.new" --strip-components=1
  local deb
  deb=$(ls "$tmp"/"${name}_${got#*:}".debian.tar.* 2>/dev/null | head -1 || true)
  if [ -n "$deb" ]; then
    tar xf "$deb" -C "$dir.new"
    if [ -f "$dir.new/debian/patches/series" ]; then
      local p
      while read -r p _; do
        case "$p" in ''|'#'*) continue ;; esac
        patch -d "$dir.new" -p1 -s -N <"$dir.new/debian/patches/$p" >/dev/null ||
          { echo "$name $got : le correctif Debian $p ne s'applique pas" >&2; rm -rf "$tmp" "$dir.new"; return 1; }
      done <"$dir.new/debian/patches/series"
    fi
  fi
  echo "$got" >"$dir.new/.qv-version"
  [ -n "$want" ] && [ "$got" != "$want" ] && touch "$dir.new/.qv-fallback-$want"
  if qv_package_whole "$tmp" "$name" "$got" 2>/dev/null; then touch "$dir.new/.qv-whole"; else touch "$dir.new/.qv-listed"; fi
  mv "$dir.new" "$dir"
  # The downloaded package is kept as debian_files would have fetched it.
  local kept
  kept=$(qv_debian_dir "$name" "$got")
  if [ ! -e "$kept/.qv-done" ] || ! qv_package_ok "$kept" "$name" "$got" 2>/dev/null; then
    rm -rf "$kept"; mkdir -p "$(dirname "$kept")"
    touch "$tmp/.qv-done"; mv "$tmp" "$kept"
  else
    rm -rf "$tmp"
  fi
  echo "$dir"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  mkdir -p "$QV_DEPS_CACHE"
  exec 8>"$QV_DEPS_CACHE/.source-lock"
  flock 8
  if [ "${1:-}" = --files ]; then shift; debian_files "$@"; else fetch_source "$@"; fi
fi
