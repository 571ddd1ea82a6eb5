# Header-only; Debian puts it in /usr/include/concurrentqueue (the Windows prefix holds a copy).
find_path(CONCURRENTQUEUE_INCLUDE_DIR NAMES concurrentqueue.h PATH_SUFFIXES concurrentqueue REQUIRED)
list(APPEND QUORVANE_INCLUDE_DIRS ${CONCURRENTQUEUE_INCLUDE_DIR})
