# Percent-decoding of the file URLs of the library import.
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::URIPARSER)
