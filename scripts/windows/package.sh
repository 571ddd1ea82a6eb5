#!/usr/bin/env bash
# package.sh EXE PREFIX IMGUI_SOURCES FOLDER ZIP: lays out the Windows distributable and zips it.
set -euo pipefail
exe=$1 prefix=$2 imgui=$3 dir=$4 zip=$5
rm -rf "$dir" "$zip.tmp"; mkdir -p "$dir/licences"
x86_64-w64-mingw32-strip -o "$dir/quorvane.exe" "$exe"
cp -r "$prefix/share/licenses/." "$dir/licences/"
lic() { [ -f "$2" ] && install -D -m644 "$2" "$dir/licences/$1/$(basename "$2")"; }
lic imgui "$imgui/LICENSE.txt"
lic imgui "$imgui/debian/copyright"
lic fonts-dejavu /usr/share/doc/fonts-dejavu-core/copyright
lic stb /usr/share/doc/libstb-dev/copyright
lic concurrentqueue /usr/share/doc/libconcurrentqueue-dev/copyright
lic mingw-w64-runtime /usr/share/doc/mingw-w64-common/copyright
lic gcc-runtime /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
(cd "$(dirname "$dir")" && zip -qr "$zip.tmp" "$(basename "$dir")")
mv "$zip.tmp" "$zip"
