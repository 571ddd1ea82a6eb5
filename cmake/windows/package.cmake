# The Windows distributable: quorvane.exe (static: no DLLs) and the licence texts of every
# library in it, zipped as quorvane-windows-x86_64.zip in the build folder.
set(zip_dir ${CMAKE_BINARY_DIR}/package/quorvane)
set(zip_file ${CMAKE_BINARY_DIR}/quorvane-windows-x86_64.zip)
add_custom_command(
  OUTPUT ${zip_file}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows/package.sh $<TARGET_FILE:quorvane> ${QUORVANE_WINDOWS_PREFIX}
          ${QUORVANE_IMGUI_SOURCE_DIR} ${zip_dir} ${zip_file}
  DEPENDS quorvane ${CMAKE_SOURCE_DIR}/scripts/windows/package.sh
  COMMENT "Making the Windows zip")
add_custom_target(quorvane_zip ALL DEPENDS ${zip_file})
