#pragma once
// The interface's typefaces, built into the program (generated at build time).
#include <cstddef>

extern "C" {
extern const unsigned char quorvane_font_regular[];
extern const std::size_t quorvane_font_regular_size;
extern const unsigned char quorvane_font_bold[];
extern const std::size_t quorvane_font_bold_size;
}
