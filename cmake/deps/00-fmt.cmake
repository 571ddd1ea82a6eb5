find_package(fmt REQUIRED)
list(APPEND QUORVANE_LINK_LIBS fmt::fmt)
