# MIDI ports: WinMM on Windows; ALSA and JACK here.
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::RTMIDI)
