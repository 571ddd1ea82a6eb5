# The Windows program carries no SVG renderer: its built-in images are drawn at build time
# by librsvg on the build machine, through the Linux program's own drawing code, so both
# programs show the same pixels.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  find_program(QUORVANE_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  execute_process(
    COMMAND env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH pkg-config --cflags --libs librsvg-2.0
    OUTPUT_VARIABLE rsvg_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rsvg_rc)
  if(NOT rsvg_rc EQUAL 0)
    message(FATAL_ERROR "librsvg (librsvg2-dev) is needed on the build machine")
  endif()
  separate_arguments(rsvg_flags UNIX_COMMAND "${rsvg_flags}")
  set(tool ${CMAKE_BINARY_DIR}/generated/prerender_icons)
  set(out ${CMAKE_BINARY_DIR}/generated/icon_prerendered.cpp)
  # The program's icon in its resources (cmake/windows/package.cmake), from the same image.
  set(QUORVANE_WINDOWS_ICON ${CMAKE_BINARY_DIR}/generated/quorvane.ico)
  add_custom_command(
    OUTPUT ${out} ${QUORVANE_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${QUORVANE_HOST_CXX} -std=c++20 -O1 -I${CMAKE_SOURCE_DIR}/src
            ${CMAKE_SOURCE_DIR}/cmake/windows/prerender_icons.cpp ${CMAKE_SOURCE_DIR}/src/ui/window/icon.cpp
            ${rsvg_flags} -o ${tool}
    COMMAND ${tool} ${out} ${QUORVANE_WINDOWS_ICON}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/windows/prerender_icons.cpp ${CMAKE_SOURCE_DIR}/src/ui/window/icon.cpp
            ${CMAKE_SOURCE_DIR}/src/ui/window/icon.h ${CMAKE_SOURCE_DIR}/src/ui/window/icon_svg.h
            ${CMAKE_SOURCE_DIR}/src/ui/window/icon_prerendered.h ${CMAKE_SOURCE_DIR}/src/platform/gui.h
    COMMENT "Drawing the built-in images for Windows")
  add_library(quorvane_prerendered_icons STATIC ${out})
  target_include_directories(quorvane_prerendered_icons PRIVATE ${CMAKE_SOURCE_DIR}/src)
  set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS "-O0")
  list(APPEND QUORVANE_LINK_LIBS quorvane_prerendered_icons)
endif()
