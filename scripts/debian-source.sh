#!/usr/bin/env bash
# Fetches Debian source packages into a cache outside the work tree.
#   debian-source.sh NAME [VERSION]   prints the unpacked source folder
#   debian-source.sh --files NAME VERSION   prints the folder of the package's own files
# or, sourced, the function fetch_source NAME [VERSION] does the same. The package's own
# files (.dsc, upstream and Debian archives) are kept beside it, for the sources archive that
# goes with a program built from them: debian_files NAME VERSION prints their folder.
# The deb-src lines are made from the URIs of the machine's own apt sources, and a
# private lists folder leaves the system's apt state alone. apt checks every file it
# downloads against the signed index. When the wanted version (the one the Linux
# build uses) cannot be fetched, the next version the index offers is taken and said.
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

# The files of source package NAME at VERSION, fetched once (checked by apt against the
# signed index) into their own folder, which is printed.
debian_files() {
  local name=$1 version=$2 dir
  dir=$(qv_debian_dir "$name" "$version")
  if [ ! -e "$dir/.qv-done" ]; then
    qv_apt_update
    rm -rf "$dir.new"; mkdir -p "$dir.new"
    (cd "$dir.new" && qv_apt source --download-only "$name=$version" >/dev/null 2>&1) ||
      { echo "Impossible de télécharger le paquet source $name $version" >&2; rm -rf "$dir.new"; return 1; }
    touch "$dir.new/.qv-done"
    rm -rf "$dir"; mv "$dir.new" "$dir"
  fi
  echo "$dir"
}

fetch_source() {
  local name=$1 want=${2:-}
  local dir=$QV_DEPS_CACHE/sources/$name
  if [ -e "$dir/.qv-version" ]; then
    if [ -z "$want" ] || [ "$(cat "$dir/.qv-version")" = "$want" ] || [ -e "$dir/.qv-fallback-$want" ]; then
      echo "$dir"; return 0
    fi
  fi
  qv_apt_update
  local versions v tmp got=""
  versions=$( { [ -n "$want" ] && echo "$want"; qv_apt showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' || true; } | awk '!seen[$0]++')
  tmp=$(mktemp -d "$QV_DEPS_CACHE/fetch.XXXXXX")
  for v in $versions; do
    rm -rf "${tmp:?}"/*
    (cd "$tmp" && qv_apt source --download-only "$name=$v" >/dev/null 2>&1) || true
    local upstream=${v#*:}; upstream=${upstream%-*}
    if ls "$tmp"/"${name}_${upstream}".orig.tar.* >/dev/null 2>&1; then got=$v; break; fi
  done
  if [ -z "$got" ]; then
    echo "Impossible de télécharger les sources de $name" >&2; rm -rf "$tmp"; return 1
  fi
  [ -n "$want" ] && [ "$got" != "$want" ] && echo "$name : $want introuvable, $got pris à la place" >&2
  rm -rf "$dir" "$dir.new"; mkdir -p "$dir.new"
  local orig
  orig=$(ls "$tmp"/"${name}_"*.orig.tar.* | grep -v '\.asc$' | head -1)
  tar xf "$orig" -C "$dir.new" --strip-components=1
  local deb
  deb=$(ls "$tmp"/"${name}_"*.debian.tar.* 2>/dev/null | head -1 || true)
  if [ -n "$deb" ]; then
    tar xf "$deb" -C "$dir.new"
    if [ -f "$dir.new/debian/patches/series" ]; then
      local p
      while read -r p _; do
        case "$p" in ''|'#'*) continue ;; esac
        patch -d "$dir.new" -p1 -s -N <"$dir.new/debian/patches/$p" >/dev/null
      done <"$dir.new/debian/patches/series"
    fi
  fi
  echo "$got" >"$dir.new/.qv-version"
  [ -n "$want" ] && [ "$got" != "$want" ] && touch "$dir.new/.qv-fallback-$want"
  mv "$dir.new" "$dir"
  # The downloaded package is kept as debian_files would have fetched it.
  local kept
  kept=$(qv_debian_dir "$name" "$got")
  if [ ! -e "$kept/.qv-done" ]; then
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
