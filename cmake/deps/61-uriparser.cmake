# Percent-decoding of the file URLs of the library import.
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::URIPARSER)
if(WIN32)
  # The Windows library is static: no DLL imports.
  target_compile_definitions(PkgConfig::URIPARSER INTERFACE URI_STATIC_BUILD)
endif()
