# The window and its drawing: Dear ImGui with its GLFW and OpenGL 3 back ends, GLFW,
# OpenGL, librsvg for the built-in SVG images (drawn at build time for Windows, see
# 51-icons.cmake), and X11 for the display tests. The interface typefaces are built in.
#
# Dear ImGui is built here from Debian's source package, on every platform, with 32-bit
# characters so that the interface shows characters beyond U+FFFF (emoji among them).
set(QUORVANE_IMGUI_VERSION 1.86+ds-1)
set(QUORVANE_IMGUI_SOURCE_DIR "" CACHE PATH "Dear ImGui's sources (fetched from Debian when empty)")
if(NOT QUORVANE_IMGUI_SOURCE_DIR)
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/debian-source.sh imgui ${QUORVANE_IMGUI_VERSION}
    OUTPUT_VARIABLE imgui_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE imgui_rc)
  if(NOT imgui_rc EQUAL 0 OR NOT EXISTS ${imgui_dir}/imgui.cpp)
    message(FATAL_ERROR "Dear ImGui's Debian sources could not be fetched")
  endif()
  set(QUORVANE_IMGUI_SOURCE_DIR ${imgui_dir} CACHE PATH "" FORCE)
endif()
set(imgui_dir ${QUORVANE_IMGUI_SOURCE_DIR})
add_library(quorvane_imgui STATIC
  ${imgui_dir}/imgui.cpp ${imgui_dir}/imgui_draw.cpp ${imgui_dir}/imgui_tables.cpp
  ${imgui_dir}/imgui_widgets.cpp ${imgui_dir}/misc/cpp/imgui_stdlib.cpp
  ${imgui_dir}/backends/imgui_impl_glfw.cpp ${imgui_dir}/backends/imgui_impl_opengl3.cpp)
target_include_directories(quorvane_imgui SYSTEM PUBLIC ${imgui_dir} ${imgui_dir}/misc/cpp)
target_compile_definitions(quorvane_imgui PUBLIC IMGUI_USE_WCHAR32)
# A third-party library, built as Debian's was: no warnings, and no sanitizer checks (its
# bundled OpenGL loader of 1.86 indexes one past its table of names, in its own code).
target_compile_options(quorvane_imgui PRIVATE -w -fno-sanitize=all)
# Its files are not made to be compiled as one (the OpenGL loader's names collide).
set_target_properties(quorvane_imgui PROPERTIES UNITY_BUILD OFF)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
target_link_libraries(quorvane_imgui PUBLIC PkgConfig::GLFW)
if(WIN32)
  target_link_libraries(quorvane_imgui PUBLIC opengl32)
else()
  pkg_check_modules(OPENGL REQUIRED IMPORTED_TARGET gl)
  target_link_libraries(quorvane_imgui PUBLIC PkgConfig::OPENGL ${CMAKE_DL_LIBS})
endif()
list(APPEND QUORVANE_LINK_LIBS quorvane_imgui)
if(NOT WIN32)
  pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  # The system fonts that hold the characters the built-in faces lack.
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  list(APPEND QUORVANE_LINK_LIBS PkgConfig::RSVG PkgConfig::X11 PkgConfig::FONTCONFIG ${CMAKE_DL_LIBS})
endif()

find_file(QUORVANE_FONT_REGULAR DejaVuSans.ttf NO_CMAKE_FIND_ROOT_PATH
  PATHS /usr/share/fonts/truetype/dejavu ${CMAKE_SOURCE_DIR}/third_party/fonts REQUIRED)
find_file(QUORVANE_FONT_BOLD DejaVuSans-Bold.ttf NO_CMAKE_FIND_ROOT_PATH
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
