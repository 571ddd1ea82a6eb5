# Header-only; Debian puts it in /usr/include/concurrentqueue.
find_path(CONCURRENTQUEUE_INCLUDE_DIR NAMES concurrentqueue.h
  PATHS /usr/include/concurrentqueue /usr/local/include/concurrentqueue REQUIRED)
list(APPEND QUORVANE_INCLUDE_DIRS ${CONCURRENTQUEUE_INCLUDE_DIR})
