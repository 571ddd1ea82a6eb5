# The window and its drawing: Dear ImGui with its GLFW and OpenGL 3 back ends (both inside
# Debian's static libimgui), GLFW, OpenGL, librsvg for the built-in SVG images, and X11
# for the display tests. The interface typefaces are built into the program.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(OPENGL REQUIRED IMPORTED_TARGET gl)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
list(APPEND QUORVANE_LINK_LIBS PkgConfig::IMGUI PkgConfig::GLFW PkgConfig::OPENGL PkgConfig::RSVG)
if(NOT WIN32)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  list(APPEND QUORVANE_LINK_LIBS PkgConfig::X11 ${CMAKE_DL_LIBS})
endif()

find_file(QUORVANE_FONT_REGULAR DejaVuSans.ttf
  PATHS /usr/share/fonts/truetype/dejavu ${CMAKE_SOURCE_DIR}/third_party/fonts REQUIRED)
find_file(QUORVANE_FONT_BOLD DejaVuSans-Bold.ttf
  PATHS /usr/share/fonts/truetype/dejavu ${CMAKE_SOURCE_DIR}/third_party/fonts REQUIRED)
set(QUORVANE_FONTS_C ${CMAKE_BINARY_DIR}/generated/gui_fonts.c)
add_custom_command(
  OUTPUT ${QUORVANE_FONTS_C}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DOUT=${QUORVANE_FONTS_C} -DREGULAR=${QUORVANE_FONT_REGULAR}
          -DBOLD=${QUORVANE_FONT_BOLD} -P ${CMAKE_SOURCE_DIR}/cmake/embed_fonts.cmake
  DEPENDS ${QUORVANE_FONT_REGULAR} ${QUORVANE_FONT_BOLD} ${CMAKE_SOURCE_DIR}/cmake/embed_fonts.cmake
  COMMENT "Embedding the interface fonts")
add_library(quorvane_gui_fonts STATIC ${QUORVANE_FONTS_C})
# No sanitizer instrumentation is needed on a table of bytes, and -O0 keeps it quick.
set_source_files_properties(${QUORVANE_FONTS_C} PROPERTIES COMPILE_OPTIONS "-O0")
list(APPEND QUORVANE_LINK_LIBS quorvane_gui_fonts)
