# What the interface needs beyond the two DejaVu faces: the monospace face, an emoji
# subset of Symbola (monochrome; "free for any use", Debian's fonts-symbola) cut down
# with fonttools to the pictographs, emoticons and transport symbols, and the table of
# multi-character upper-case mappings from Debian's unicode-data. Both generated files
# join the program's sources.
find_file(QUORVANE_FONT_MONO DejaVuSansMono.ttf
  PATHS /usr/share/fonts/truetype/dejavu ${CMAKE_SOURCE_DIR}/third_party/fonts REQUIRED)
find_file(QUORVANE_FONT_SYMBOLA NAMES Symbola_hint.ttf Symbola.ttf
  PATHS /usr/share/fonts/truetype/ancient-scripts /usr/share/fonts/truetype/symbola ${CMAKE_SOURCE_DIR}/third_party/fonts)
find_program(QUORVANE_PYFTSUBSET pyftsubset PATHS /usr/bin NO_DEFAULT_PATH)
set(generated ${CMAKE_BINARY_DIR}/generated)
set(emoji_font "")
set(emoji_depends "")
if(QUORVANE_FONT_SYMBOLA AND QUORVANE_PYFTSUBSET)
  set(emoji_font ${generated}/emoji.ttf)
  add_custom_command(
    OUTPUT ${emoji_font}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
    COMMAND ${QUORVANE_PYFTSUBSET} ${QUORVANE_FONT_SYMBOLA} --unicodes=U+1F300-1F64F,U+1F680-1F6FF
            --no-hinting --output-file=${emoji_font}
    DEPENDS ${QUORVANE_FONT_SYMBOLA}
    COMMENT "Cutting the emoji out of Symbola")
  set(emoji_depends ${emoji_font})
else()
  message(STATUS "No Symbola font or no pyftsubset: the interface draws no emoji")
endif()
set(QUORVANE_MORE_FONTS_C ${generated}/gui_fonts_more.c)
add_custom_command(
  OUTPUT ${QUORVANE_MORE_FONTS_C}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
  COMMAND ${CMAKE_COMMAND} -DOUT=${QUORVANE_MORE_FONTS_C}
          "-DFONTS=quorvane_font_mono=${QUORVANE_FONT_MONO}\\;quorvane_font_emoji=${emoji_font}"
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_fonts.cmake
  DEPENDS ${QUORVANE_FONT_MONO} ${emoji_depends} ${CMAKE_SOURCE_DIR}/cmake/embed_fonts.cmake
  COMMENT "Embedding the monospace and emoji fonts")
set_source_files_properties(${QUORVANE_MORE_FONTS_C} PROPERTIES COMPILE_OPTIONS "-O0")

find_file(QUORVANE_SPECIAL_CASING SpecialCasing.txt PATHS /usr/share/unicode /usr/share/unicode-data REQUIRED)
set(QUORVANE_SPECIAL_CASING_CPP ${generated}/special_casing.cpp)
add_custom_command(
  OUTPUT ${QUORVANE_SPECIAL_CASING_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
  COMMAND ${CMAKE_COMMAND} -DIN=${QUORVANE_SPECIAL_CASING} -DOUT=${QUORVANE_SPECIAL_CASING_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/special_casing.cmake
  DEPENDS ${QUORVANE_SPECIAL_CASING} ${CMAKE_SOURCE_DIR}/cmake/special_casing.cmake
  COMMENT "Generating the special upper-case table")
list(APPEND QUORVANE_SOURCES ${QUORVANE_MORE_FONTS_C} ${QUORVANE_SPECIAL_CASING_CPP})
