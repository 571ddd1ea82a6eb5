# XML reader under the property-list reader of the library import.
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::PUGIXML)
