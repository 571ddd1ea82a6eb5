#pragma once
// Line and field splitting for the per-user text files (UTF-8 lines of TAB-separated
// fields ending in LF).
#include <string_view>
#include <vector>

namespace quorvane {

// The fields of one line in order, split at every TAB. Empty fields count: two adjacent
// TABs give an empty field, a line ending in a TAB ends with an empty field, and a line
// without TAB (the empty line too) is one field.
std::vector<std::string_view> split_tab_fields(std::string_view line);

// The lines of a text, split at LF, a CR right before an LF removed. A last line without
// LF is a line too; an empty text has no lines ("a\n" is one line, "a\n\n" two).
std::vector<std::string_view> split_text_lines(std::string_view text);

}  // namespace quorvane
