# Audio decoding and format probing, and the decoding and scaling of cover pictures; stb
# (header only) writes the capture screenshots.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libswscale libavutil)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::FFMPEG)
find_path(STB_INCLUDE_DIR NAMES stb_image.h PATH_SUFFIXES stb REQUIRED)
list(APPEND QUORVANE_INCLUDE_DIRS ${STB_INCLUDE_DIR})
