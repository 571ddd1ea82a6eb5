# JPEG cover pictures: libjpeg-turbo through the libjpeg API, for its reduced decoding.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::JPEG)
