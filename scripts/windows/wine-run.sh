#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine in PREFIX,
# which is made once (wineboot) and then shared by every test program.
set -euo pipefail
# A step of this script that fails says where, rather than ending the test without a word.
trap 'echo "wine-run.sh: line $LINENO failed with status $?" >&2' ERR
export WINEPREFIX=$1; shift
# No debugger on a crash: Wine's own would keep the program waiting, or end it with status 0.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# A test may leave out more of Windows, as an edition that lacks it would:
# QUORVANE_WINE_ABSENT_DLLS=mfplat,mf leaves out Media Foundation (Windows N and KN editions).
if [ -n "${QUORVANE_WINE_ABSENT_DLLS:-}" ]; then
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$QUORVANE_WINE_ABSENT_DLLS=d"
fi
# Sound goes only to the programs that play (QUORVANE_WINE_SOUND=1, set by the sound tests),
# on the test script's PulseAudio server (scripts/test-services.sh). Every other program runs
# with Wine's PulseAudio driver left out, so it sees no sound device: Wine 8 can crash a process
# as it ends while one of that driver's threads waits inside the sound library (signal 11 in
# the thread's teardown, after the program has finished).
if [ -n "${QUORVANE_WINE_SOUND:-}" ] && [ -n "${QUORVANE_TEST_PULSE_SERVER:-}" ]; then
  export PULSE_SERVER=$QUORVANE_TEST_PULSE_SERVER
  # A program that plays lists no device at all when the server does not answer: that is said
  # here, with the server's own log, rather than left to be guessed from the device lists.
  if command -v pactl >/dev/null && ! answer=$(timeout -s KILL 10 pactl info 2>&1 >/dev/null); then
    echo "wine-run.sh: the PulseAudio server $PULSE_SERVER does not answer: ${answer:-no reply within 10 s}" >&2
    if [ -r "${QUORVANE_TEST_PULSE_LOG:-}" ]; then tail -n 20 "$QUORVANE_TEST_PULSE_LOG" | sed 's/^/wine-run.sh: | /' >&2; fi
  fi
else
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winepulse.drv=d"
fi
# Wine's processes run with the address space laid out without randomisation (setarch -R;
# Wine's own children inherit it). Debian's Wine 8 has no preloader, which elsewhere reserves
# Wine's fixed addresses before anything else is mapped: its loader, linked at 0x7d000000, gets
# its heap wherever Linux puts it, and the kernels here put it anywhere in the gigabyte above the
# loader (older ones within 32 MB). A few starts in 10 000, the heap then covers 0x7ffe0000,
# where Wine must map its shared user data, and the process dies before any of its code runs
# ("failed to map the shared user data: c0000018", status 1); each test program starts several
# (its own and Wine's services). Without randomisation the heap follows the loader, 47 MB below
# that page (tests/windows/wine_layout_test.sh).
wine=(setarch "$(uname -m)" -R "$(command -v wine64 || echo /usr/lib/wine/wine64)")
# The prefix's user folders are its own: Wine makes Desktop, Documents, Music... links to the
# caller's home folders, through which a program under test would write into the real home.
user_links() { find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -type l 2>/dev/null || true; }
# A Windows machine has fonts for the scripts the program's built-in faces lack, which the
# program looks for by file name in the Windows fonts folder (src/platform/gui_glyphs.cpp);
# Wine's prefix has none. A CJK face, with Hangul, stands for Microsoft YaHei.
cjk_font=$WINEPREFIX/drive_c/windows/Fonts/msyh.ttc
cjk_source=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc  # fonts-wqy-microhei
# The tests that need it may count on it (tests/support/system_fonts.h).
export QUORVANE_TEST_CJK_FONT=1
if [ ! -e "$WINEPREFIX/.qv-ready" ] || [ -n "$(user_links)" ] || [ ! -s "$cjk_font" ]; then
  mkdir -p "$WINEPREFIX"
  exec 7>"$WINEPREFIX.lock"
  flock 7
  if [ ! -e "$WINEPREFIX/.qv-ready" ]; then
    "${wine[@]}" wineboot --init >/dev/null 2>&1
    # Wine's sound goes to the PulseAudio server when the tests have one.
    "${wine[@]}" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
  fi
  user_links | while read -r link; do rm -f "$link" && mkdir -p "$link"; done
  if [ ! -s "$cjk_font" ]; then
    mkdir -p "$(dirname "$cjk_font")"
    cp "$cjk_source" "$cjk_font.new" && mv "$cjk_font.new" "$cjk_font"
  fi
  touch "$WINEPREFIX/.qv-ready"
  exec 7>&-
fi
# A test program writes its verdict once every test has run (tests/program_end.cpp). Wine 8
# can die of a signal as the process ends, while it tears down a thread that waits inside a
# Unix library (its ntdll calls pthread_exit from a switched stack): when the verdict was
# written before that death, the verdict stands, and the crash is said.
end_file=$(mktemp)
# The program writes to a file that is shown as it grows, until the program ends: the Wine
# processes it may start (the wineserver, its services, the desktop) inherit that file, not the
# caller's output, which they would otherwise hold open long after the program has ended.
# Wine's own messages of what went wrong, and of the libraries and processes it loads and
# starts, go to that file too, and are left out of what is shown (the test listing is read
# from it): they are shown only for a program that ends in failure without a word before its
# verdict, which then says what Wine saw of its end.
out_file=$(mktemp)
trap 'rm -f "$end_file" "$out_file"' EXIT
export QUORVANE_TEST_END_FILE="Z:${end_file//\//\\}"
export WINEDEBUG=err+all,warn+module,+loaddll,+process
wine_line='^[0-9a-f]{4,8}:(err|warn|fixme|trace):'
status=0
"${wine[@]}" "$@" <&0 >"$out_file" 2>&1 &
wine_pid=$!
tail -s 0.05 -n +1 -f --pid="$wine_pid" "$out_file" | grep --line-buffered -Ev "$wine_line" &
tail_pid=$!
wait "$wine_pid" || status=$?
wait "$tail_pid" || true
if [ "$status" -ne 0 ] && ! grep -qEv "$wine_line" "$out_file" && [ ! -s "$end_file" ]; then
  echo "wine-run.sh: Wine ended $* with status $status, without a line of output; Wine's messages (WINEDEBUG=$WINEDEBUG):" >&2
  grep -E "$wine_line" "$out_file" | tail -n 400 | sed 's/^/wine-run.sh: | /' >&2 || true
fi
if [ "$status" -gt 128 ] && [ -s "$end_file" ]; then
  verdict=$(tr -d '\r\n' <"$end_file")
  echo "wine-run.sh: Wine died of signal $((status - 128)) after the program had ended ($verdict)" >&2
  if [ "$verdict" = passed ]; then status=0; else status=1; fi
fi
exit "$status"
