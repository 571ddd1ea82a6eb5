# Unicode normalisation and case mapping of the library search.
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::UTF8PROC)
if(WIN32)
  target_compile_definitions(PkgConfig::UTF8PROC INTERFACE UTF8PROC_STATIC)
endif()
