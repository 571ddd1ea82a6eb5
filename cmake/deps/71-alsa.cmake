# The ALSA library, where RtMidi and RtAudio use it (not on Windows): the MIDI layer asks
# it whether a sequencer is there and keeps it from writing errors on standard error.
if(NOT WIN32)
  pkg_check_modules(ALSA IMPORTED_TARGET alsa)
  if(ALSA_FOUND)
    add_library(quorvane_alsa INTERFACE)
    target_link_libraries(quorvane_alsa INTERFACE PkgConfig::ALSA)
    target_compile_definitions(quorvane_alsa INTERFACE QUORVANE_ALSA=1)
    list(APPEND QUORVANE_LINK_LIBS quorvane_alsa)
  endif()
endif()
