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
# it (a superseded security update) is the next whole version taken, and said.
QV_DEPS_CACHE=${QUORVANE_DEPS_CACHE:-/var/cache/quorvane-windows}
QV_APT_DIR=$QV_DEPS_CACHE/apt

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

# Whether folder DIR holds source package NAME at VERSION whole: its .dsc and every file in
# the .dsc's SHA-256 list, of that size and sum. Says what is missing.
qv_package_whole() { # dir name version
  local dir=$1 name=$2 version=$3 dsc sum size file n=0 bad=""
  dsc=$dir/${name}_${version#*:}.dsc
  if [ ! -f "$dsc" ]; then echo "$name $version : pas de ${dsc##*/}" >&2; return 1; fi
  while read -r sum size file; do
    n=$((n + 1))
    if [ ! -f "$dir/$file" ]; then bad+=" $file absent;"
    elif [ "$(stat -c %s "$dir/$file")" != "$size" ] || [ "$(sha256sum <"$dir/$file" | cut -d' ' -f1)" != "$sum" ]; then
      bad+=" $file ne correspond pas au .dsc;"
    fi
  done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc")
  [ "$n" -gt 0 ] || bad=" le .dsc ne liste aucun fichier;"
  if [ -n "$bad" ]; then echo "$name $version :${bad%;}" >&2; return 1; fi
}

# Downloads source package NAME at VERSION into the empty folder DIR; fails unless it is whole.
qv_download() { # dir name version
  if ! (cd "$1" && qv_apt source --download-only "$2=$3" >.qv-apt.log 2>&1); then
    grep -E '^(E|W):' "$1/.qv-apt.log" | grep -v unsandboxed | sed "s/^/$2 $3 : /" >&2 || true
    echo "Le paquet source $2 $3 n'a pas été téléchargé en entier" >&2
    return 1
  fi
  rm -f "$1/.qv-apt.log"
  qv_package_whole "$1" "$2" "$3"
}

# The files of source package NAME at VERSION, fetched once (checked by apt against the
# signed index) into their own folder, which is printed.
debian_files() {
  local name=$1 version=$2 dir
  dir=$(qv_debian_dir "$name" "$version")
  if [ ! -e "$dir/.qv-done" ] || ! qv_package_whole "$dir" "$name" "$version" 2>/dev/null; then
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
  if [ -e "$dir/.qv-whole" ]; then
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
  tmp=$(mktemp -d "$QV_DEPS_CACHE/fetch.XXXXXX")
  for v in $versions; do
    rm -rf "${tmp:?}"/* "$tmp"/.qv-apt.log
    if qv_download "$tmp" "$name" "$v"; then got=$v; break; fi
  done
  if [ -z "$got" ]; then
    echo "Impossible de télécharger en entier le paquet source $name${want:+ $want}" >&2; rm -rf "$tmp"; return 1
  fi
  [ -n "$want" ] && [ "$got" != "$want" ] && echo "$name : $want introuvable, $got pris à la place" >&2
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
  touch "$dir.new/.qv-whole"
  mv "$dir.new" "$dir"
  # The downloaded package is kept as debian_files would have fetched it.
  local kept
  kept=$(qv_debian_dir "$name" "$got")
  if [ ! -e "$kept/.qv-done" ] || ! qv_package_whole "$kept" "$name" "$got" 2>/dev/null; then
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
