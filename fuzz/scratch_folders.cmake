# The replays' temporary folders, one per target under ROOT:
#   cmake -DROOT=<folder> -DTARGETS=<a,b,...> -DMODE=make -P scratch_folders.cmake  makes them empty;
#   cmake -DROOT=<folder> -DMODE=check -P scratch_folders.cmake  fails, naming it, on anything
#   the replays left in them.
if(MODE STREQUAL "make")
  file(REMOVE_RECURSE ${ROOT})
  string(REPLACE "," ";" targets "${TARGETS}")
  foreach(t ${targets})
    file(MAKE_DIRECTORY ${ROOT}/${t})
  endforeach()
elseif(MODE STREQUAL "check")
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*/*)
  if(left)
    list(JOIN left "\n  " shown)
    message(FATAL_ERROR "les rejeux ont laissé dans leur dossier temporaire :\n  ${shown}")
  endif()
else()
  message(FATAL_ERROR "MODE make ou check")
endif()
