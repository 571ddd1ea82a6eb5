# Tag reading of the folder scan.
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::TAGLIB)
if(WIN32)
  target_compile_definitions(PkgConfig::TAGLIB INTERFACE TAGLIB_STATIC)
endif()
