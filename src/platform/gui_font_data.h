#pragma once
// The interface's typefaces, built into the program (generated at build time).
#include <cstddef>

extern "C" {
extern const unsigned char quorvane_font_regular[];
extern const std::size_t quorvane_font_regular_size;
extern const unsigned char quorvane_font_bold[];
extern const std::size_t quorvane_font_bold_size;
extern const unsigned char quorvane_font_mono[];
extern const std::size_t quorvane_font_mono_size;
// The emoji subset; empty when the build found no emoji font.
extern const unsigned char quorvane_font_emoji[];
extern const std::size_t quorvane_font_emoji_size;
}
