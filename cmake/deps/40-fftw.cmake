# Single-precision FFT for key detection.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::FFTW3F)
