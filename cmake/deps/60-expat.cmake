# Streaming XML reader under the property-list reader of the library import.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::EXPAT)
