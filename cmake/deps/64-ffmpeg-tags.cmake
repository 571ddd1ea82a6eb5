# Container probing and metadata for the formats the tag reader does not cover.
pkg_check_modules(FFMPEG_TAGS REQUIRED IMPORTED_TARGET libavformat libavutil)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::FFMPEG_TAGS)
