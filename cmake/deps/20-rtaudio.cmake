# Audio devices: WASAPI on Windows; JACK, PulseAudio and ALSA elsewhere.
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::RTAUDIO)
