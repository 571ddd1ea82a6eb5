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
recipe_ffmpeg() {
  local pcm=pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,pcm_f32le,pcm_f32be
  pcm=$pcm,pcm_f64le,pcm_f64be,pcm_u8,pcm_s8,pcm_alaw,pcm_mulaw,pcm_s16le_planar,pcm_s24daud
  "$1/configure" --prefix="$2" --target-os=mingw32 --arch=x86_64 --cross-prefix=$host- \
    --cc="$CC" --cxx="$CXX" --enable-cross-compile --pkg-config=false \
    --disable-everything --disable-programs --disable-doc --disable-network --disable-autodetect \
    --disable-debug --enable-static --disable-shared --enable-swresample --enable-swscale \
    --enable-protocol=file --enable-zlib --extra-cflags="-I${out_of[zlib]}/include $flags" \
    --extra-ldflags="-L${out_of[zlib]}/lib" \
    --enable-demuxer=wav,aiff,ogg,matroska,mov,caf,aac,flac,mp3,mpegps,image2,image_jpeg_pipe,image_png_pipe,image_bmp_pipe \
    --enable-decoder=$pcm,adpcm_ms,adpcm_ima_wav,alac,aac,flac,mp1,mp2,mp3,mp3float,vorbis,opus,mjpeg,png,bmp \
    --enable-parser=aac,flac,mpegaudio,vorbis,opus,mjpeg,png,bmp >configure.log
  make -j"$jobs" >build.log
  make install >install.log
}
# The test fixtures' own FFmpeg: only the encoders and muxers the tests write their media
# with, into "fixtures/" of the prefix, for the writer library beside the test programs (the
# program's FFmpeg stays as it is). Opus through FFmpeg's own encoder.
recipe_ffmpeg_fixtures() {
  local lame=${out_of[lame]}
  # libvorbis is found through its own pkg-config files only.
  PKG_CONFIG_LIBDIR="${out_of[libogg]}/lib/pkgconfig:${out_of[libvorbis]}/lib/pkgconfig" PKG_CONFIG_PATH= \
  "$1/configure" --prefix="$2/fixtures" --target-os=mingw32 --arch=x86_64 --cross-prefix=$host- \
    --cc="$CC" --cxx="$CXX" --enable-cross-compile --pkg-config=pkg-config --pkg-config-flags=--static \
    --disable-everything --disable-programs --disable-doc --disable-network --disable-autodetect \
    --disable-debug --enable-static --disable-shared --enable-swresample --disable-swscale \
    --disable-avdevice --disable-avfilter --enable-protocol=file --enable-libmp3lame --enable-libvorbis \
    --extra-cflags="-I$lame/include $flags" --extra-ldflags="-L$lame/lib" \
    --enable-muxer=wav,aiff,ogg,matroska,webm,ipod,mp4,caf,adts,flac,mp3,mp2 \
    --enable-encoder=pcm_s16le,pcm_s16be,pcm_s24le,pcm_f32le,pcm_f64le,pcm_u8,adpcm_ima_wav,adpcm_ms,flac,aac,alac,mp2,libmp3lame,libvorbis,opus >configure.log
  make -j"$jobs" >build.log
  make install >install.log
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
  cmake_build "$1" "$2" -DCMAKE_CXX_FLAGS="$flags -I$PWD/include" -DWITH_ZLIB=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF
}
recipe_rubberband() { # the library's own single-file build, with its built-in FFT and resampler
  mkdir -p "$2/lib" "$2/include/rubberband"
  $CXX -std=c++14 -O2 $flags -c "$1/single/RubberBandSingle.cpp" -o rubberband.o
  $AR rcs "$2/lib/librubberband.a" rubberband.o
  cp "$1"/rubberband/*.h "$2/include/rubberband/"
  write_pc "$2" rubberband "-lrubberband"
}
recipe_fftw3() { # single precision with its SSE2 kernels (every x86-64 processor has them); the
  # AVX kernel set would double the largest part of the build for the key detection's FFTs
  "$1/configure" --host=$host --prefix="$2" --enable-float --enable-static --disable-shared \
    --disable-fortran --disable-doc --enable-sse2 --with-our-malloc >configure.log
  make -j"$jobs" >build.log
  make install >install.log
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
recipe_benchmark() {
  cmake_build "$1" "$2" -DGIT_VERSION=0.0.0 -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON
}
recipe_headers() { # header-only libraries, as the Linux build uses them
  mkdir -p "$2/include"
  cp -r /usr/include/stb /usr/include/concurrentqueue "$2/include/"
}

# source package, Linux package that fixes the version[, Debian source package when the name differs]
deps=(
  "zlib zlib1g-dev" "ffmpeg libavcodec-dev" "taglib libtag1-dev" "rubberband librubberband-dev" "fftw3 libfftw3-dev"
  "lame libmp3lame-dev" "glfw3 libglfw3-dev" "rtaudio librtaudio-dev" "rtmidi librtmidi-dev"
  "pugixml libpugixml-dev" "expat libexpat1-dev" "uriparser liburiparser-dev" "utf8proc libutf8proc-dev"
  "fmtlib libfmt-dev" "libjpeg-turbo libjpeg62-turbo-dev" "googletest libgtest-dev" "benchmark libbenchmark-dev"
  "libogg libogg0" "libvorbis libvorbis0a" "ffmpeg_fixtures libavcodec-dev ffmpeg"
)
common=$(declare -f cmake_build write_pc library_flags apply_patches; cat "$toolchain"; echo "$compiler_id")
built=()
manifest=()        # name, Debian source package, version of each library, for the zip's notice
declare -A out_of  # a library's folder, for the recipes that build on it
libraries_used() { # the folders of the libraries a recipe builds on, which are part of its key
  local used
  for used in $(declare -f "recipe_$1" | grep -o 'out_of\[[a-z]*\]' | sort -u); do
    used=${used#out_of[}; echo "${out_of[${used%]}]}"
  done
}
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
  if [ ! -e "$out/.qv-done" ]; then
    echo "Construction de $name $version pour Windows" >&2
    rm -rf "$out" "$QV_DEPS_CACHE/work/$name"
    mkdir -p "$QV_DEPS_CACHE/work/$name"
    start=$(date +%s.%N)
    times_before=$(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
    # In the background so that `set -e` holds inside the recipe; its output goes to a log.
    flags=$(library_flags "$name" "$version" "$src")
    ( cd "$QV_DEPS_CACHE/work/$name"; export CPPFLAGS="$flags"; "recipe_$name" "$src" "$out" ) >"$QV_DEPS_CACHE/work/$name.log" 2>&1 &
    wait $! || { tail -20 "$QV_DEPS_CACHE/work/$name.log" >&2; echo "Échec de $name : journaux dans $QV_DEPS_CACHE/work/$name" >&2; exit 1; }
    end=$(date +%s.%N)
    times_after=$(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
    cpu=$(( (times_after - times_before) / $(getconf CLK_TCK) ))
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.0f", b-a}')
    printf '%s\t%s\twall %ss\tcpu %ss\n' "$name" "$version" "$wall" "$cpu" | tee -a "$QV_DEPS_CACHE/timings.txt" >&2
    for f in COPYING COPYING.LGPLv2.1 COPYING.LGPLv3 COPYING.GPLv2 COPYING.GPLv3 COPYING.LIB LICENSE LICENSE.txt LICENSE.md LICENCE readme.txt; do
      [ -n "$src" ] && [ -f "$src/$f" ] && install -D -m644 "$src/$f" "$out/share/licenses/$name/$f"
    done
    [ -n "$src" ] && [ -f "$src/debian/copyright" ] && install -D -m644 "$src/debian/copyright" "$out/share/licenses/$name/debian-copyright"
    rm -rf "$QV_DEPS_CACHE/work/$name" "$QV_DEPS_CACHE/work/$name.log"
    touch "$out/.qv-done"
  fi
  built+=("$out")
  out_of[$name]=$out
  [ -z "$src" ] || manifest+=("$name	${package:-$name}	$version")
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
