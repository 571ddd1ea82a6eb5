#!/usr/bin/env bash
# deps.sh: builds every library of the Windows program with MinGW-w64 from Debian's own
# source packages (the versions the Linux build uses), static, into a cache outside the
# work tree. Each library is kept under a key made of its recipe, its source version and
# the compiler, so a second run skips it. Prints the merged prefix folder on its last line.
# The time each build took goes to $QUORVANE_DEPS_CACHE/timings.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/scripts/debian-source.sh"
mkdir -p "$QV_DEPS_CACHE"
exec 9>"$QV_DEPS_CACHE/.build-lock"
flock 9

host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
export STRIP=$host-strip WINDRES=$host-windres RC=$host-windres
toolchain=$root/cmake/windows/toolchain.cmake
jobs=${QUORVANE_JOBS:-$(nproc)}
compiler_id=$($CXX --version | head -1)

# Every library is a release build (NDEBUG) whose file names (in assertion texts and debug
# information) say nothing of this machine: its own sources are named after it, the cache's
# other folders (scratch folder, other libraries' headers) after the cache. The recipes give
# $flags to the compiler; the configure scripts take them from CPPFLAGS.
library_flags() { # name version source-folder
  local upstream=${2#*:}; upstream=${upstream%-*}
  echo "-DNDEBUG -ffile-prefix-map=$QV_DEPS_CACHE=quorvane-windows${3:+ -ffile-prefix-map=$3=$1-$upstream}"
}
# The project's own changes to a library (scripts/windows/patches/NAME/*.patch, in order),
# applied in the current folder; they are part of the library's key.
apply_patches() { # name
  local p
  for p in "$here/patches/$1"/*.patch; do
    [ -e "$p" ] || continue
    patch -s -p1 -N <"$p" || { echo "$(basename "$p") ne s'applique pas" >&2; return 1; }
  done
}

cmake_build() { # src out [cmake options...]
  local src=$1 out=$2; shift 2
  cmake -S "$src" -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= "$@" >cmake.log
  cmake --build build -j"$jobs" >build.log
  cmake --install build >install.log
}

write_pc() { # out name libs [cflags]
  mkdir -p "$1/lib/pkgconfig"
  cat >"$1/lib/pkgconfig/$2.pc" <<PC
prefix=$1
Name: $2
Description: $2 (built for Windows)
Version: 0
Libs: -L\${prefix}/lib $3
Cflags: -I\${prefix}/include ${4:-}
PC
}

# --- recipes: each gets the source folder and the install folder, runs in a scratch folder.
# FFmpeg is built once with what the program decodes and what the test fixtures are written
# with (encoders, muxers, LAME and libvorbis), and installed twice: whole into "fixtures/" of
# its folder, for the writer library beside the test programs, then for the program with its
# lists of components cut down to the decoders, demuxers and parsers. A static link takes an
# object only when something refers to it, and nothing but those lists refers to an encoder or
# a muxer: no object of theirs is in the program (tests/windows/zip_contents.sh reads the link
# map). What is, unregistered and never called, is the code that shares a file with a decoder:
# the PCM encoders (pcm.c holds both sides), the Opus encoder's vector search, the teardown of
# encoder threads.
recipe_ffmpeg() {
  local pcm=pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,pcm_f32le,pcm_f32be lame=${out_of[lame]}
  pcm=$pcm,pcm_f64le,pcm_f64be,pcm_u8,pcm_s8,pcm_alaw,pcm_mulaw,pcm_s16le_planar,pcm_s24daud
  local parsers=aac,flac,mpegaudio,vorbis,opus,mjpeg,png,bmp
  # libvorbis is found through its own pkg-config files only.
  PKG_CONFIG_LIBDIR="${out_of[libogg]}/lib/pkgconfig:${out_of[libvorbis]}/lib/pkgconfig" PKG_CONFIG_PATH= \
  "$1/configure" --prefix="$2" --target-os=mingw32 --arch=x86_64 --cross-prefix=$host- \
    --cc="$CC" --cxx="$CXX" --enable-cross-compile --pkg-config=pkg-config --pkg-config-flags=--static \
    --disable-everything --disable-programs --disable-doc --disable-network --disable-autodetect \
    --disable-debug --enable-static --disable-shared --enable-swresample --enable-swscale \
    --disable-avdevice --disable-avfilter --enable-protocol=file --enable-zlib --enable-libmp3lame --enable-libvorbis \
    --extra-cflags="-I${out_of[zlib]}/include -I$lame/include $flags" \
    --extra-ldflags="-L${out_of[zlib]}/lib -L$lame/lib" \
    --enable-demuxer=wav,aiff,ogg,matroska,mov,caf,aac,flac,mp3,mpegps,image2,image_jpeg_pipe,image_png_pipe,image_bmp_pipe \
    --enable-decoder=$pcm,adpcm_ms,adpcm_ima_wav,adpcm_ima_qt,alac,aac,flac,mp1,mp2,mp3,mp3float,vorbis,opus,mjpeg,png,bmp \
    --enable-parser=$parsers \
    --enable-muxer=wav,aiff,ogg,matroska,webm,ipod,mp4,caf,adts,flac,mp3,mp2 \
    --enable-encoder=pcm_s16le,pcm_s16be,pcm_s24le,pcm_f32le,pcm_f64le,pcm_u8,adpcm_ima_wav,adpcm_ima_qt,adpcm_ms,flac,aac,alac,mp2,libmp3lame,libvorbis,opus >configure.log
  make -j"$jobs" >build.log
  make install >install.log
  mkdir -p "$2/fixtures"
  mv "$2/lib" "$2/include" "$2/fixtures/"
  # The program's lists, as a configure script given only its components would write them:
  # the decoders of the codec list, its own parsers (the muxers ask for one more), no muxer and
  # no bitstream filter (only the muxers ask for them).
  keep() { # file pattern: the entries that match it, in their order
    awk -v keep="^    &ff_($2),\$" '!/^    &ff_/ || $0 ~ keep' "$1" >list.new
    mv list.new "$1"
  }
  keep libavcodec/codec_list.c '[a-z0-9_]+_decoder'
  keep libavcodec/parser_list.c "(${parsers//,/|})_parser"
  keep libavformat/muxer_list.c 'none'
  keep libavcodec/bsf_list.c 'none'
  [ "$(grep -c '^    &ff_' libavcodec/codec_list.c)" -ge 30 ] && ! grep -q '_encoder,$' libavcodec/codec_list.c ||
    { echo "liste des codecs de FFmpeg non réduite" >&2; return 1; }
  make -j"$jobs" >>build.log
  make install >>install.log
}
recipe_zlib() { # Debian's sources have no Windows makefile: the library's files, compiled as they are
  local f
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
    trees uncompr zutil; do
    $CC -O2 $flags -c "$1/$f.c" -o $f.o
  done
  mkdir -p "$2/lib" "$2/include"
  $AR rcs "$2/lib/libz.a" ./*.o
  cp "$1/zlib.h" "$1/zconf.h" "$2/include/"
}
recipe_libogg() {
  "$1/configure" --host=$host --prefix="$2" --enable-static --disable-shared >configure.log
  make -j"$jobs" >build.log
  make install >install.log
}
recipe_libvorbis() {
  "$1/configure" --host=$host --prefix="$2" --enable-static --disable-shared --disable-docs \
    --disable-examples --disable-oggtest --with-ogg="${out_of[libogg]}" >configure.log
  make -j"$jobs" >build.log
  make install >install.log
}
recipe_taglib() { # Debian's patch wants utf8-cpp as <utf8/...>: the copy it ships serves
  mkdir -p include/utf8 && cp "$1"/3rdparty/utf8-cpp/*.h include/utf8/
  # A unity build, in a quarter of the time. Five of its files name a class that another
  # file's `using namespace` makes ambiguous: they are compiled on their own.
  local f own=""
  for f in fileref.cpp mpeg/mpegheader.cpp mpeg/id3v2/id3v2tag.cpp mp4/mp4atom.cpp mp4/mp4tag.cpp; do
    own="$own \"$1/taglib/$f\""
  done
  echo "cmake_language(DEFER CALL set_source_files_properties$own DIRECTORY \"$1/taglib\" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)" >own-files.cmake
  cmake_build "$1" "$2" -DCMAKE_CXX_FLAGS="$flags -I$PWD/include" -DWITH_ZLIB=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_PROJECT_taglib_INCLUDE="$PWD/own-files.cmake"
}
recipe_rubberband() { # the library's own single-file build, with its built-in FFT and resampler
  mkdir -p "$2/lib" "$2/include/rubberband"
  $CXX -std=c++14 -O2 $flags -c "$1/single/RubberBandSingle.cpp" -o rubberband.o
  $AR rcs "$2/lib/librubberband.a" rubberband.o
  cp "$1"/rubberband/*.h "$2/include/rubberband/"
  write_pc "$2" rubberband "-lrubberband"
}
recipe_fftw3() { # single precision with its SSE2 kernels (every x86-64 processor has them); the
  # AVX kernel set would double the largest part of the build for the key detection's FFTs.
  # Its CMake build compiles the same files as its configure script at half the cost (no libtool
  # around each of its many codelets), but names itself 3.3.9 and has no switch for FFTW's own
  # aligned allocator (which Windows needs): both set in its config.h before the build.
  local major minor
  major=$(sed -n 's/^define(FFTW_MAJOR_VERSION, *\([0-9.]*\)).*/\1/p' "$1/configure.ac")
  minor=$(sed -n 's/^define(FFTW_MINOR_VERSION, *\([0-9.]*\)).*/\1/p' "$1/configure.ac")
  [ -n "$major" ] && [ -n "$minor" ] || { echo "version de FFTW introuvable" >&2; return 1; }
  cmake -S "$1" -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$2" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DENABLE_FLOAT=ON \
    -DENABLE_SSE2=ON -DDISABLE_FORTRAN=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_C_COMPILER_LAUNCHER= >cmake.log
  sed -i -e "s/\"3\.3\.9\"/\"$major.$minor\"/; s/\"fftw 3\.3\.9\"/\"fftw $major.$minor\"/" \
    -e 's|^/\* #undef WITH_OUR_MALLOC \*/$|#define WITH_OUR_MALLOC 1|' build/config.h
  [ "$(grep -c "\"$major.$minor\"\|\"fftw $major.$minor\"\|^#define WITH_OUR_MALLOC 1" build/config.h)" -eq 4 ] ||
    { echo "config.h de FFTW non corrigé" >&2; return 1; }
  sed -i "s/^Version: .*/Version: $major.$minor/" build/fftw3f.pc
  cmake --build build -j"$jobs" >build.log
  cmake --install build >install.log
}
recipe_lame() {
  "$1/configure" --host=$host --prefix="$2" --enable-static --disable-shared --disable-frontend \
    --disable-gtktest >configure.log
  make -j"$jobs" >build.log
  make install >install.log
}
recipe_libjpeg-turbo() { # the libjpeg API only (no TurboJPEG), with its SIMD code assembled by nasm
  cmake_build "$1" "$2" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON \
    -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm -DCMAKE_INSTALL_DOCDIR="$PWD/doc" \
    -DCMAKE_INSTALL_MANDIR="$PWD/man"
}
recipe_glfw3() {
  cmake_build "$1" "$2" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
}
recipe_rtaudio() { # WASAPI only
  mkdir -p "$2/lib" "$2/include/rtaudio"
  # The low-latency shared mode (IAudioClient3) is optional in Windows: where it is refused
  # (Wine answers E_NOTIMPL, some drivers refuse some formats) RtAudio 5.2's stream thread
  # stops before its first buffer and no sound ever plays. Fall back on the standard shared
  # mode there, as other WASAPI libraries do.
  cp "$1/RtAudio.cpp" RtAudio.cpp
  perl -0pi -e 's/if \( FAILED\( hr \) \) \{\n\s*errorText = "RtApiWasapi::wasapiThread: Unable to initialize (render|capture) audio client\.";\n\s*goto Exit;\n\s*\}\s*\n(\s*)hr = (\w+)3->InitializeSharedAudioStream\(([^;]*)\);/if ( SUCCEEDED( hr ) )\n$2  hr = ${3}3->InitializeSharedAudioStream($4);\n$2if ( FAILED( hr ) )\n$2  hr = $3->Initialize( AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, ${1}Format, NULL );/g' RtAudio.cpp
  [ "$(grep -c 'if ( SUCCEEDED( hr ) )$' RtAudio.cpp)" -ge 2 ] || { echo "RtAudio.cpp : correctif IAudioClient3 non appliqué" >&2; return 1; }
  # When its device goes away (or anything else fails while it plays), the stream thread ends
  # through error(), which aborts the stream: abortStream() waits for the stream thread, that
  # is for itself, so the error callback is never called and the thread hangs for good, which
  # leaves a lost device silent and unreported. The ending thread gives its text to the error
  # callback itself; the stream stays as it was until stopStream() or closeStream() joins the
  # ended thread, and then stopped (the thread no longer marks it so).
  perl -0pi -e 's/  if \( !errorText\.empty\(\) \)\n  \{\n    errorText_ = errorText;\n    error\( errorType \);\n  \}\n\n  \/\/ update stream state\n  stream_\.state = STREAM_STOPPED;\n\}/  if ( errorText.empty() ) {\n    stream_.state = STREAM_STOPPED;\n    return;\n  }\n  RtAudioErrorCallback errorCallback = ( RtAudioErrorCallback ) stream_.callbackInfo.errorCallback;\n  if ( errorCallback )\n    errorCallback( errorType, errorText );\n  else\n    std::cerr << "\\n" << errorText << "\\n\\n";\n}/' RtAudio.cpp
  perl -0pi -e 's/(  stream_\.callbackInfo\.thread = \(ThreadHandle\) NULL;\n)\}/$1  stream_.state = STREAM_STOPPED;\n}/g' RtAudio.cpp
  grep -q 'errorCallback( errorType, errorText );' RtAudio.cpp &&
    [ "$(grep -A1 'stream_.callbackInfo.thread = (ThreadHandle) NULL;$' RtAudio.cpp | grep -c 'state = STREAM_STOPPED')" -eq 2 ] ||
    { echo "RtAudio.cpp : correctif de fin du fil WASAPI non appliqué" >&2; return 1; }
  # Media Foundation is loaded at run time (patches/rtaudio): the program imports no DLL that
  # an edition of Windows can lack.
  apply_patches rtaudio
  $CXX -std=c++17 -O2 $flags -D__WINDOWS_WASAPI__ -I"$1" -c RtAudio.cpp -o RtAudio.o
  $AR rcs "$2/lib/librtaudio.a" RtAudio.o
  cp "$1/RtAudio.h" "$2/include/rtaudio/"
  write_pc "$2" rtaudio "-lrtaudio -lole32 -lwinmm -lksuser -lmfuuid -lwmcodecdspuuid -luuid" \
    "-I\${prefix}/include/rtaudio"
}
recipe_rtmidi() { # WinMM only
  mkdir -p "$2/lib" "$2/include/rtmidi"
  $CXX -std=c++17 -O2 $flags -D__WINDOWS_MM__ -c "$1/RtMidi.cpp" -o RtMidi.o
  $AR rcs "$2/lib/librtmidi.a" RtMidi.o
  cp "$1/RtMidi.h" "$2/include/rtmidi/"
  write_pc "$2" rtmidi "-lrtmidi -lwinmm" "-I\${prefix}/include/rtmidi"
}
recipe_pugixml() { cmake_build "$1" "$2" -DPUGIXML_BUILD_TESTS=OFF; }
recipe_expat() { # Debian's security patches test `XML_DTD == 1`, the CMake header says only `XML_DTD`
  cmake -S "$1/expat" -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$2" -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >cmake.log
  sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' build/expat_config.h
  cmake --build build -j"$jobs" >build.log
  cmake --install build >install.log
}
recipe_uriparser() {
  cmake_build "$1" "$2" -DURIPARSER_BUILD_DOCS=OFF -DURIPARSER_BUILD_TESTS=OFF \
    -DURIPARSER_BUILD_TOOLS=OFF -DURIPARSER_BUILD_WCHAR_T=ON
}
recipe_utf8proc() { cmake_build "$1" "$2" -DUTF8PROC_ENABLE_TESTING=OFF; }
recipe_fmtlib() { cmake_build "$1" "$2" -DFMT_TEST=OFF -DFMT_DOC=OFF; }
recipe_googletest() { cmake_build "$1" "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON; }
recipe_headers() { # header-only libraries, as the Linux build uses them
  mkdir -p "$2/include"
  cp -r /usr/include/stb /usr/include/concurrentqueue "$2/include/"
}

# source package, Linux package that fixes the version[, Debian source package when the name differs]
# (the libraries others build on, and the longest builds, first: see the builds below)
deps=(
  "zlib zlib1g-dev" "libogg libogg0" "libvorbis libvorbis0a" "lame libmp3lame-dev" "ffmpeg libavcodec-dev"
  "fftw3 libfftw3-dev" "taglib libtag1-dev" "rubberband librubberband-dev"
  "glfw3 libglfw3-dev" "rtaudio librtaudio-dev" "rtmidi librtmidi-dev"
  "pugixml libpugixml-dev" "expat libexpat1-dev" "uriparser liburiparser-dev" "utf8proc libutf8proc-dev"
  "fmtlib libfmt-dev" "libjpeg-turbo libjpeg62-turbo-dev" "googletest libgtest-dev"
)
common=$(declare -f cmake_build write_pc library_flags apply_patches; cat "$toolchain"; echo "$compiler_id")
built=()
manifest=()        # name, Debian source package, version of each library, for the zip's notice
declare -A out_of  # a library's folder, for the recipes that build on it
declare -A src_of version_of
libraries_named() { # the libraries a recipe builds on
  local used
  for used in $(declare -f "recipe_$1" | grep -o 'out_of\[[a-z_-]*\]' | sort -u); do
    used=${used#out_of[}; echo "${used%]}"
  done
}
libraries_used() { # the folders of the libraries a recipe builds on, which are part of its key
  local used
  for used in $(libraries_named "$1"); do echo "${out_of[$used]}"; done
}
to_build=()
# The sources are fetched under the lock the other users of debian-source.sh take (the Linux
# build fetches Dear ImGui's while the test script builds these).
exec 8>"$QV_DEPS_CACHE/.source-lock"
flock 8
for entry in "${deps[@]}" "headers -"; do
  read -r name linux package <<<"$entry"
  if [ "$name" = headers ]; then
    version=$(dpkg-query -W -f='${Version} ' libstb-dev libconcurrentqueue-dev)
    src=""
  else
    src=$(fetch_source "${package:-$name}" "$(qv_linux_version "$linux")")
    version=$(cat "$src/.qv-version")
  fi
  key=$( { echo "$common"; declare -f "recipe_$name"; echo "$version"; libraries_used "$name"
           cat "$here/patches/$name"/*.patch 2>/dev/null || true; } | sha256sum | cut -c1-16)
  out=$QV_DEPS_CACHE/built/$name-$key
  [ -e "$out/.qv-done" ] || to_build+=("$name")
  built+=("$out")
  out_of[$name]=$out src_of[$name]=$src version_of[$name]=$version
  [ -z "$src" ] || manifest+=("$name	${package:-$name}	$version")
done
exec 8>&-

# Builds one library into its folder; its output goes to a log, the time it took (its own
# processes' CPU time) to the timings.
build_library() { # name
  local name=$1 src=${src_of[$1]} version=${version_of[$1]} out=${out_of[$1]} start f
  rm -rf "$out" "$QV_DEPS_CACHE/work/$name"
  mkdir -p "$QV_DEPS_CACHE/work/$name"
  start=$SECONDS
  flags=$(library_flags "$name" "$version" "$src")
  ( cd "$QV_DEPS_CACHE/work/$name"; export CPPFLAGS="$flags"; "recipe_$name" "$src" "$out" ) >"$QV_DEPS_CACHE/work/$name.log" 2>&1
  times >"$QV_DEPS_CACHE/work/$name.times"
  local cpu
  cpu=$(tail -1 "$QV_DEPS_CACHE/work/$name.times" | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); s += a[1] * 60 + a[2] } printf "%d", s }')
  printf '%s\t%s\twall %ss\tcpu %ss\n' "$name" "$version" "$((SECONDS - start))" "$cpu" | tee -a "$QV_DEPS_CACHE/timings.txt" >&2
  for f in COPYING COPYING.LGPLv2.1 COPYING.LGPLv3 COPYING.GPLv2 COPYING.GPLv3 COPYING.LIB LICENSE LICENSE.txt LICENSE.md LICENCE readme.txt; do
    if [ -n "$src" ] && [ -f "$src/$f" ]; then install -D -m644 "$src/$f" "$out/share/licenses/$name/$f"; fi
  done
  if [ -n "$src" ] && [ -f "$src/debian/copyright" ]; then
    install -D -m644 "$src/debian/copyright" "$out/share/licenses/$name/debian-copyright"
  fi
  rm -rf "$QV_DEPS_CACHE/work/$name" "$QV_DEPS_CACHE/work/$name.log" "$QV_DEPS_CACHE/work/$name.times"
  touch "$out/.qv-done"
}

# Two libraries build at once (each with every core): most of a library's build is a
# configure script, one process long, during which the other library compiles. A library
# starts once those it builds on are built.
parallel=${QUORVANE_DEPS_PARALLEL:-2}
declare -A running=()  # process -> library
ready() { local used; for used in $(libraries_named "$1"); do [ -e "${out_of[$used]}/.qv-done" ] || return 1; done; }
while [ "${#to_build[@]}" -gt 0 ] || [ "${#running[@]}" -gt 0 ]; do
  waiting=()
  for name in "${to_build[@]}"; do
    if [ "${#running[@]}" -lt "$parallel" ] && ready "$name"; then
      echo "Construction de $name ${version_of[$name]} pour Windows" >&2
      # In the background, so that `set -e` holds inside it.
      build_library "$name" &
      running[$!]=$name
    else
      waiting+=("$name")
    fi
  done
  to_build=("${waiting[@]}")
  [ "${#running[@]}" -gt 0 ] || { echo "deps.sh : ${to_build[*]} attendent une bibliothèque qui n'est pas construite" >&2; exit 1; }
  finished=""
  if wait -n -p finished; then
    unset "running[$finished]"
  else
    name=${running[$finished]}
    tail -20 "$QV_DEPS_CACHE/work/$name.log" >&2
    echo "Échec de $name : journaux dans $QV_DEPS_CACHE/work/$name" >&2
    wait  # the other builds end as they would
    exit 1
  fi
done

# One prefix made of hard links to every library's own folder, named after their keys, with
# share/quorvane/libraries.txt: each library's name, source package and version, a line each.
write_manifest() { mkdir -p "$1/share/quorvane"; printf '%s\n' "${manifest[@]}" >"$1/share/quorvane/libraries.txt"; }
pkey=$( { printf '%s\n' "${built[@]}"; declare -f write_manifest; } | sha256sum | cut -c1-16)
prefix=$QV_DEPS_CACHE/prefix-$pkey
if [ ! -e "$prefix/.qv-done" ]; then
  rm -rf "$prefix.new"; mkdir -p "$prefix.new"
  for d in "${built[@]}"; do cp -rlf "$d/." "$prefix.new/"; done
  rm -f "$prefix.new/.qv-done"
  write_manifest "$prefix.new"
  mv "$prefix.new" "$prefix"; touch "$prefix/.qv-done"
  # Older prefixes are only links to the libraries' own folders. One made in the last day
  # may be in use by a build of another work tree on this machine.
  find "$QV_DEPS_CACHE" -maxdepth 1 -name 'prefix-*' ! -path "$prefix" -mmin +1440 -exec rm -rf {} +
fi
echo "$prefix"
