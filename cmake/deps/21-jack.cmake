# The JACK client library: the device tests record the program's output ports through it.
pkg_check_modules(JACK IMPORTED_TARGET jack)
if(JACK_FOUND)
  list(APPEND QUORVANE_LINK_LIBS PkgConfig::JACK)
endif()
