# The Windows distributable: quorvane.exe (static: no DLLs), the licence texts of exactly the
# libraries in it and their notice, zipped as quorvane-windows-x86_64.zip in the build folder,
# and beside it the corresponding sources, quorvane-windows-x86_64-sources.zip. The linker's
# map tells which libraries are in the program.
# Its resources: the built-in icon (drawn at build time, cmake/deps/51-icons.cmake), the
# project's version and the manifest (cmake/windows/quorvane.manifest).
enable_language(RC)
set(rc_version ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0)
if(PROJECT_VERSION_PATCH)
  set(rc_version ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/quorvane.rc.in ${CMAKE_BINARY_DIR}/generated/quorvane.rc @ONLY)
target_sources(quorvane PRIVATE ${CMAKE_BINARY_DIR}/generated/quorvane.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/quorvane.rc PROPERTIES OBJECT_DEPENDS
  "${QUORVANE_WINDOWS_ICON};${CMAKE_SOURCE_DIR}/cmake/windows/quorvane.manifest")

set(zip_dir ${CMAKE_BINARY_DIR}/package/quorvane)
set(zip_file ${CMAKE_BINARY_DIR}/quorvane-windows-x86_64.zip)
set(sources_zip_file ${CMAKE_BINARY_DIR}/quorvane-windows-x86_64-sources.zip)
set(link_map ${CMAKE_BINARY_DIR}/quorvane.map)
target_link_options(quorvane PRIVATE -Wl,-Map=${link_map})
add_custom_command(
  OUTPUT ${zip_file} ${sources_zip_file}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows/package.sh $<TARGET_FILE:quorvane> ${QUORVANE_WINDOWS_PREFIX}
          ${QUORVANE_IMGUI_SOURCE_DIR} ${zip_dir} ${zip_file} ${sources_zip_file} ${link_map}
          ${PROJECT_VERSION} ${CMAKE_SOURCE_DIR}
  DEPENDS quorvane ${CMAKE_SOURCE_DIR}/scripts/windows/package.sh
          ${CMAKE_SOURCE_DIR}/scripts/windows/program-libraries.txt ${CMAKE_SOURCE_DIR}/scripts/debian-source.sh
          ${CMAKE_SOURCE_DIR}/scripts/windows/incomplete-sources.txt
  COMMENT "Making the Windows zip and its sources")
add_custom_target(quorvane_zip ALL DEPENDS ${zip_file} ${sources_zip_file})
