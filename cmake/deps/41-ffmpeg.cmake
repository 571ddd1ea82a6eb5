# Audio decoding and format probing, image decoding and scaling; stb is header only.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libswresample libavutil)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::FFMPEG)
find_path(STB_INCLUDE_DIR NAMES stb_image.h PATH_SUFFIXES stb REQUIRED)
list(APPEND QUORVANE_INCLUDE_DIRS ${STB_INCLUDE_DIR})
