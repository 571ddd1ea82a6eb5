# cmake -DIN=SpecialCasing.txt -DOUT=file.cpp -P special_casing.cmake
# Writes the unconditional multi-character upper-case mappings of the Unicode
# SpecialCasing.txt ("ß" -> "SS", "ﬁ" -> "FI", "ŉ" -> "ʼN") as a table sorted by code
# point, for upper_case. The conditional ones (language or context) are left out.
file(READ "${IN}" text)
# Semicolons would split CMake lists: the fields are cut at "|" instead.
string(REPLACE ";" "|" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(entries "")
foreach(line ${lines})
  string(REGEX REPLACE "#.*$" "" data "${line}")
  string(STRIP "${data}" data)
  if(data STREQUAL "")
    continue()
  endif()
  # code| lower| title| upper| [conditions|]
  string(REGEX MATCHALL "[^|]*\\|" fields "${data}|")
  list(LENGTH fields count)
  list(GET fields 4 conditions)
  string(REGEX REPLACE "[| ]" "" conditions "${conditions}")
  if(NOT conditions STREQUAL "")
    continue()
  endif()
  list(GET fields 0 code)
  list(GET fields 3 upper)
  string(REGEX REPLACE "[| ]" "" code "${code}")
  string(REPLACE "|" "" upper "${upper}")
  string(STRIP "${upper}" upper)
  if(upper STREQUAL code)
    continue()
  endif()
  string(REPLACE " " ";" parts "${upper}")
  set(to "")
  foreach(part ${parts})
    string(APPEND to "0x${part}, ")
  endforeach()
  string(LENGTH "${code}" width)
  while(width LESS 6)
    set(code "0${code}")
    math(EXPR width "${width} + 1")
  endwhile()
  list(APPEND entries "    {0x${code}, {${to}}},")
endforeach()
list(SORT entries)
list(JOIN entries "\n" body)
list(LENGTH entries n)
file(WRITE "${OUT}.tmp" "// Generated from SpecialCasing.txt at build time.
#include \"ui/special_casing.h\"

namespace quorvane {

const SpecialUpper SPECIAL_UPPER[] = {
${body}
};
const std::size_t SPECIAL_UPPER_COUNT = ${n};

}  // namespace quorvane
")
file(RENAME "${OUT}.tmp" "${OUT}")
