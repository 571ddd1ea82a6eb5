/*
 * Holds two SVG documents as compile-time text, which render_svg_icon takes as input and the
 * prerendered table uses as its key. Editing either text therefore means drawing that table again
 * for Windows. Neither root element has a width or height, so the proportions come from the view
 * box alone.
 */
#pragma once
// The two images built into the program: the window icon and the logo of the header.
#include <string_view>

namespace quorvane {

// The `svg` delimiter is needed: the group's transform ends in a parenthesis followed by a quote,
// which would close a plain raw string. That transform scales first and shifts second, so the
// front's corner 9,17 lands at 17.28,22.64.
inline constexpr std::string_view EMBEDDED_ICON_SVG = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<!-- Quorvane window icon, 64 x 64 user units: a dark rounded square with a red outline; on it the robot, a box seen in perspective with its two arms, two round eyes and two small lights, all in one file. -->
<rect x="2" y="2" width="60" height="60" rx="13" fill="#0b0707" stroke="#e31e24" stroke-width="2.5"/>
<g transform="translate(9 7) scale(0.92)">
  <g fill="none" stroke="#ff4548" stroke-width="1.2" stroke-linejoin="round">
    <path id="front" d="M9 17H35V49H9Z"/>
    <path id="side" d="M35 17L43 9V41L35 49Z"/>
    <path id="top" d="M9 17L17 9H43L35 17Z"/>
  </g>
  <g fill="#f2e9e7">
    <path id="left-arm" d="M2 27a2 2 0 0 1 2-2h3v15H4a2 2 0 0 1-2-2Z"/>
    <path id="right-arm" d="M44 19h3a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2h-3Z"/>
    <circle cx="17" cy="28" r="1.7"/>
    <circle cx="27" cy="28" r="1.7"/>
    <ellipse cx="22" cy="37" rx="3.2" ry="1.3"/>
    <ellipse cx="22" cy="42" rx="3.2" ry="1.3"/>
  </g>
</g>
</svg>
)svg";

// The XML declaration must be the very first characters, so nothing, not even a line break, may
// come before it. Colours and strokes reach the shapes through the class names in the style block;
// there is no background shape, so the rest stays transparent.
inline constexpr std::string_view EMBEDDED_LOGO_SVG = R"svg(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<svg xmlns="http://www.w3.org/2000/svg" version="1.1" aria-label="Quorvane: robot" viewBox="0 0 50.1 51">
  <style>
    .robot-face { fill: none; stroke: #e9e7e0; stroke-width: 0.5px; stroke-linejoin: round; stroke-linecap: round; }
    .robot-part { fill: #e9e7e0; stroke: none; }
    .robot-eye { fill: #e9e7e0; fill-opacity: 1; stroke: none; }
  </style>
  <g id="robot">
    <path id="front" class="robot-face" d="M9 17H35V49H9Z"/>
    <path id="side" class="robot-face" d="M35 17L43 9V41L35 49Z"/>
    <path id="top" class="robot-face" d="M9 17L17 9H43L35 17Z"/>
    <path id="left-arm" class="robot-part" d="M2 27a2 2 0 0 1 2-2h3v15H4a2 2 0 0 1-2-2Z"/>
    <path id="right-arm" class="robot-part" d="M44 19h3a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2h-3Z"/>
    <circle id="eye-1" class="robot-eye" cx="17" cy="28" r="1.7"/>
    <circle id="eye-2" class="robot-eye" cx="27" cy="28" r="1.7"/>
    <ellipse id="light-1" class="robot-part" cx="22" cy="37" rx="3.2" ry="1.3"/>
    <ellipse id="light-2" class="robot-part" cx="22" cy="42" rx="3.2" ry="1.3"/>
  </g>
</svg>
)svg";

}  // namespace quorvane
