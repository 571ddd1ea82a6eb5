/*
 * Cuts text into views without copying, so the caller's text must outlive the returned pieces.
 * Each function walks once from left to right, with `start` at the first character not yet handed
 * out.
 */
#include "core/text_fields.h"

namespace quorvane {

std::vector<std::string_view> split_tab_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        // May equal the line's length: "a\t" then yields "a" and an empty last field.
        start = tab + 1;
    }
}

std::vector<std::string_view> split_text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = lf;
        // "\r\n" gives an empty line; the check against `start` keeps the index from going below
        // zero.
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

}  // namespace quorvane
