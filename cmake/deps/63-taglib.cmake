# Tag reading of the folder scan.
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::TAGLIB)
