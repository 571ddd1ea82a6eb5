// The built-in images and the window icon's pixels.
#include <gtest/gtest.h>

#include <string>

#include "ui/window/icon.h"

namespace quorvane {
namespace {

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

Rgba pixel(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x,
           std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
}

void PrintTo(const Rgba& p, std::ostream* os) {
    *os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// Any SVG through librsvg: the Windows program carries only its own images, drawn at build
// time by the same code (BuiltInImagesAreDrawn checks their pixels there).
#ifndef _WIN32
TEST(RenderSvgIcon, SizeFollowsTheLongerSideOfTheViewBox) {
    struct Case {
        std::string svg;
        std::uint32_t size, width, height;
    } cases[] = {
        {std::string(EMBEDDED_ICON_SVG), 256, 256, 256},
        // 50.1 x 51 at 128: ceil(50.1 x 128 / 51) = 126.
        {std::string(EMBEDDED_LOGO_SVG), 128, 126, 128},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 20"/>)", 100, 50, 100},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="10"/>)", 60, 60, 20},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3 1"/>)", 10, 10, 4},
    };
    for (const Case& c : cases) {
        ColorImage image = render_svg_icon(c.svg, c.size);
        EXPECT_EQ(image.width, c.width) << c.svg.substr(0, 60);
        EXPECT_EQ(image.height, c.height) << c.svg.substr(0, 60);
        EXPECT_EQ(image.rgba.size(), std::size_t(c.width) * c.height * 4);
    }
}

TEST(RenderSvgIcon, PixelsArePremultipliedInRgbaOrder) {
    // Half-transparent pure red over the whole image: cairo stores 0x80800000 words, which
    // must come out as R, G, B, A = 128, 0, 0, 128 (not B, G, R, A).
    const char* svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4">
        <rect width="4" height="4" fill="#ff0000" fill-opacity="0.5"/>
        <rect x="2" width="2" height="2" fill="#0000ff"/></svg>)";
    ColorImage image = render_svg_icon(svg, 4);
    ASSERT_EQ(image.width, 4u);
    Rgba red = pixel(image.rgba, 4, 0, 3);
    EXPECT_NEAR(red.r, 128, 1);
    EXPECT_EQ(red.g, 0);
    EXPECT_EQ(red.b, 0);
    EXPECT_NEAR(red.a, 128, 1);
    EXPECT_EQ(pixel(image.rgba, 4, 3, 0), (Rgba{0, 0, 255, 255}));
}
#endif

TEST(RenderSvgIcon, BuiltInImagesAreDrawn) {
    // The window icon: transparent corners, the red outline, the dark square, the robot.
    ColorImage icon = render_svg_icon(EMBEDDED_ICON_SVG, 256);
    auto rgba = icon_from_rgba(icon);
    EXPECT_EQ(pixel(rgba, 256, 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(rgba, 256, 255, 255), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(rgba, 256, 8, 128), (Rgba{0xe3, 0x1e, 0x24, 255}));
    EXPECT_EQ(pixel(rgba, 256, 32, 128), (Rgba{0x0b, 0x07, 0x07, 255}));
    // An eye of the robot: centre (17, 28) moved by (9, 7) and scaled by 0.92, times 4.
    EXPECT_EQ(pixel(rgba, 256, 99, 131), (Rgba{0xf2, 0xe9, 0xe7, 255}));

    // The logo: the same robot alone on a transparent ground.
    ColorImage logo = render_svg_icon(EMBEDDED_LOGO_SVG, 128);
    auto logo_rgba = icon_from_rgba(logo);
    EXPECT_EQ(pixel(logo_rgba, 126, 2, 2), (Rgba{0, 0, 0, 0}));
    const std::uint32_t eye_x = 17 * 128 / 51, eye_y = 28 * 128 / 51;
    EXPECT_EQ(pixel(logo_rgba, 126, eye_x, eye_y), (Rgba{0xe9, 0xe7, 0xe0, 255}));
}

TEST(RenderSvgIconDeathTest, BrokenImagesStopTheProgram) {
    EXPECT_DEATH(render_svg_icon("<svg", 64), "SVG intégré");
    EXPECT_DEATH(render_svg_icon(EMBEDDED_ICON_SVG, 0), "taille");
}

TEST(IconFromRgba, UndoesPremultiplicationRoundingHalfUp) {
    struct Case {
        Rgba in, out;
    } cases[] = {
        {{64, 32, 0, 128}, {128, 64, 0, 128}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{200, 10, 99, 255}, {200, 10, 99, 255}},
        // Colour channels above alpha (not valid premultiplied data) clamp to 255.
        {{1, 0, 0, 1}, {255, 0, 0, 1}},
        {{200, 100, 50, 100}, {255, 255, 128, 100}},
        // 1 x 255 / 2 + 0.5 = 128.0 exactly: half rounds up.
        {{1, 0, 0, 2}, {128, 0, 0, 2}},
        // A transparent pixel keeps whatever colour it carries.
        {{5, 6, 7, 0}, {5, 6, 7, 0}},
    };
    ColorImage image;
    image.width = std::size(cases);
    image.height = 1;
    for (const Case& c : cases)
        for (int v : {c.in.r, c.in.g, c.in.b, c.in.a}) image.rgba.push_back(std::uint8_t(v));
    auto out = icon_from_rgba(image);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(pixel(out, image.width, i, 0), cases[i].out) << "case " << i;
}

TEST(MainWindowOptions, DescribeTheProgramWindow) {
    WindowOptions options = main_window_options();
    EXPECT_EQ(options.title, "Quorvane");
    EXPECT_EQ(options.inner_width, 1600);
    EXPECT_EQ(options.inner_height, 940);
    EXPECT_EQ(options.min_width, 1100);
    EXPECT_EQ(options.min_height, 680);
    EXPECT_TRUE(options.drag_and_drop);
    ASSERT_TRUE(options.icon);
    EXPECT_EQ(options.icon->width, 256u);
    EXPECT_EQ(options.icon->height, 256u);
    EXPECT_EQ(options.icon->rgba, icon_from_rgba(render_svg_icon(EMBEDDED_ICON_SVG, 256)));
}

}  // namespace
}  // namespace quorvane
