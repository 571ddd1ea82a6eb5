# LAME ships no pkg-config file: find its header and library directly.
find_path(LAME_INCLUDE_DIR NAMES lame/lame.h REQUIRED)
find_library(LAME_LIBRARY NAMES mp3lame libmp3lame REQUIRED)
add_library(quorvane_lame UNKNOWN IMPORTED)
set_target_properties(quorvane_lame PROPERTIES
  IMPORTED_LOCATION ${LAME_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LAME_INCLUDE_DIR})
list(APPEND QUORVANE_LINK_LIBS quorvane_lame)
