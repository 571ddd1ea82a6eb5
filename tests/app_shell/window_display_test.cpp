// The real window on an X display (test.sh starts one; under Wine on Windows too): title,
// sizes, icon, drawing and a screenshot through the run loop.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/gui.h"
#include "platform/gui_glyphs.h"
#include "support/display.h"
#include "support/system_fonts.h"
#include "ui/window/icon.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

// The software OpenGL driver of the display keeps a few small blocks until the process
// ends; once unloaded its frames cannot be named, so it stays loaded (see SetUp) and its
// blocks are not reported as leaks of ours. Fontconfig keeps a few blocks of its first
// lookup for the whole process too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:kms_swrast_dri.so\nleak:libgallium\nleak:libLLVM\n"
           "leak:libGLX_mesa.so\nleak:libfontconfig.so\n";
}

namespace quorvane {
namespace {

class WindowDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::display_ready()) GTEST_SKIP() << "no X display";
    }
};

// What the X server knows of the program's window.
struct XWindowFacts {
    bool found = false;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    std::string wm_class;
    long icon_width = 0, icon_height = 0;
    unsigned long icon_first_pixel = 0;
};

#ifdef _WIN32
// The top-level window of this process with that title.
HWND find_named(const char* title) {
    struct Search {
        std::wstring title;
        HWND found = nullptr;
    } search;
    const int n = MultiByteToWideChar(CP_UTF8, 0, title, -1, nullptr, 0);
    search.title.resize(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
    MultiByteToWideChar(CP_UTF8, 0, title, -1, search.title.data(), n);
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            wchar_t text[256] = L"";
            GetWindowTextW(w, text, 256);
            if (pid != GetCurrentProcessId() || s->title != text) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What the system knows of the window: its client area, its smallest client area (the
// frame taken off the smallest window the window procedure allows) and its large icon.
XWindowFacts query_window(const char* title) {
    XWindowFacts facts;
    HWND w = find_named(title);
    if (!w) return facts;
    facts.found = true;
    RECT client{};
    GetClientRect(w, &client);
    facts.width = client.right - client.left;
    facts.height = client.bottom - client.top;
    MINMAXINFO limits{};
    SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(w, GWL_EXSTYLE)));
    facts.min_width = limits.ptMinTrackSize.x - (frame.right - frame.left);
    facts.min_height = limits.ptMinTrackSize.y - (frame.bottom - frame.top);
    wchar_t cls[64] = L"";
    GetClassNameW(w, cls, 64);
    facts.wm_class = std::string(cls, cls + wcslen(cls));
    auto icon = reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_BIG, 0));
    ICONINFO info{};
    if (icon && GetIconInfo(icon, &info)) {
        BITMAP bm{};
        GetObjectW(info.hbmColor, sizeof bm, &bm);
        facts.icon_width = bm.bmWidth;
        facts.icon_height = bm.bmHeight;
        // The top-left pixel, as 0xAARRGGBB like the X property.
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = bm.bmWidth;
        bi.bmiHeader.biHeight = -bm.bmHeight;  // top row first
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight);
        HDC dc = GetDC(nullptr);
        if (GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bm.bmHeight), pixels.data(), &bi, DIB_RGB_COLORS) &&
            !pixels.empty())
            facts.icon_first_pixel = pixels[0];
        ReleaseDC(nullptr, dc);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    return facts;
}
#else
long window_pid(Display* dpy, Window w) {
    Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success && data && items == 1)
        pid = *reinterpret_cast<const long*>(data);
    if (data) XFree(data);
    return pid;
}

// The window of this process with that title (other tests may show windows too).
bool find_named(Display* dpy, Window w, const char* name, Window* out) {
    char* title = nullptr;
    if (XFetchName(dpy, w, &title) && title) {
        bool same = std::string(title) == name && window_pid(dpy, w) == long(getpid());
        XFree(title);
        if (same) {
            *out = w;
            return true;
        }
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) found = find_named(dpy, children[i], name, out);
    if (children) XFree(children);
    return found;
}

XWindowFacts query_window(const char* title) {
    XWindowFacts facts;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return facts;
    Window w;
    if (find_named(dpy, DefaultRootWindow(dpy), title, &w)) {
        facts.found = true;
        XWindowAttributes attrs;
        XGetWindowAttributes(dpy, w, &attrs);
        facts.width = attrs.width;
        facts.height = attrs.height;
        XSizeHints hints;
        long supplied = 0;
        if (XGetWMNormalHints(dpy, w, &hints, &supplied) && (hints.flags & PMinSize)) {
            facts.min_width = hints.min_width;
            facts.min_height = hints.min_height;
        }
        XClassHint cls;
        if (XGetClassHint(dpy, w, &cls)) {
            facts.wm_class = cls.res_class ? cls.res_class : "";
            XFree(cls.res_name);
            XFree(cls.res_class);
        }
        Atom icon_atom = XInternAtom(dpy, "_NET_WM_ICON", False);
        Atom type;
        int format;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, icon_atom, 0, 3, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success && data && items >= 3) {
            const long* longs = reinterpret_cast<const long*>(data);
            facts.icon_width = longs[0];
            facts.icon_height = longs[1];
            facts.icon_first_pixel = static_cast<unsigned long>(longs[2]);
        }
        if (data) XFree(data);
    }
    XCloseDisplay(dpy);
    return facts;
}
#endif

// The program's own application object, with test steps after its frame.
class ProbeApp final : public GuiApp {
public:
    ProbeApp(Gui& gui, std::function<void(Gui&, int)> step)
        : app_(App::create(gui, {})),
          logo_(logo_texture(gui)),
          icon_(gui.create_texture(unpremultiplied(render_svg_icon(EMBEDDED_ICON_SVG, 128)))),
          step_(std::move(step)) {}
    void frame(Gui& gui) override {
        app_->frame(gui);
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 200, 0, 255));
        ImGui::Begin("sonde", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("Réglages son… ● «Été» −3 dB");
        ImGui::SetCursorScreenPos(ImVec2(110, 130));
        ImGui::Image(logo_.imgui_id(), ImVec2(126, 128));
        ImGui::SetCursorScreenPos(ImVec2(250, 130));
        ImGui::Image(icon_.imgui_id(), ImVec2(128, 128));
        ImGui::End();
        ImGui::PopStyleColor();
        step_(gui, frames_++);
        // Keep frames coming while the test runs.
        gui.request_redraw();
    }

private:
    std::unique_ptr<App> app_;
    Texture logo_, icon_;
    std::function<void(Gui&, int)> step_;
    int frames_ = 0;
};

TEST_F(WindowDisplayTest, OpensTheProgramWindowAndTakesAScreenshot) {
    XWindowFacts facts;
    std::pair<int, int> size;
    std::optional<ColorImage> shot;
    bool asked = false;
    auto error = run_native("Quorvane", main_window_options(), [&](Gui& gui) {
        return std::make_unique<ProbeApp>(gui, [&](Gui& g, int frame) {
            if (frame == 2) {
                size = g.window_size();
                facts = query_window("Quorvane");
            }
            if (frame == 3 && !asked) {
                asked = true;
                g.request_screenshot([&](const ColorImage& image) { shot = image; });
            }
            if (shot || frame > 200) g.request_exit();
        });
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(size, (std::pair<int, int>{1600, 940}));
    ASSERT_TRUE(facts.found);
    EXPECT_EQ(facts.width, 1600);
    EXPECT_EQ(facts.height, 940);
    EXPECT_EQ(facts.min_width, 1100);
    EXPECT_EQ(facts.min_height, 680);
#ifndef _WIN32  // a Windows window's class is the toolkit's own
    EXPECT_EQ(facts.wm_class, "Quorvane");
#endif
    EXPECT_EQ(facts.icon_width, 256);
    EXPECT_EQ(facts.icon_height, 256);
    EXPECT_EQ(facts.icon_first_pixel, 0u);  // a transparent corner

    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 1600u);
    ASSERT_EQ(shot->height, 940u);
    auto at = [&](int x, int y) {
        const std::uint8_t* p = &shot->rgba[(std::size_t(y) * shot->width + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // The probe panel (top-left origin, not flipped), the window's clear colour elsewhere.
    EXPECT_EQ(at(380, 280), (std::array<int, 4>{0, 200, 0, 255}));
    EXPECT_EQ(at(1500, 900)[3], 255);
    EXPECT_LT(at(1500, 900)[1], 40);
    // Some text was drawn in the panel.
    int light = 0;
    for (int y = 100; y < 130; ++y)
        for (int x = 100; x < 400; ++x)
            if (at(x, y)[0] > 150) ++light;
    EXPECT_GT(light, 50);
    // The logo texture: an eye of the robot in the logo's light colour, the green ground
    // showing through its transparent parts.
    EXPECT_EQ(at(110 + 42, 130 + 70), (std::array<int, 4>{0xe9, 0xe7, 0xe0, 255}));
    EXPECT_EQ(at(112, 132), (std::array<int, 4>{0, 200, 0, 255}));
    // The icon texture: its dark square.
    EXPECT_EQ(at(250 + 16, 130 + 64), (std::array<int, 4>{0x0b, 0x07, 0x07, 255}));
    const char* dir = std::getenv("QUORVANE_TEST_SCREENSHOT_DIR");
    if (dir) {
        std::string path = (std::filesystem::path(dir) / "fenetre.png").string();
        stbi_write_png(path.c_str(), int(shot->width), int(shot->height), 4, shot->rgba.data(),
                       int(shot->width) * 4);
    }
}

TEST_F(WindowDisplayTest, RedrawRequestsFromAnotherThreadWakeTheLoop) {
    // Nothing asks for frames but a worker: each request must produce a frame.
    int frames = 0;
    std::thread worker;
    WindowOptions options;
    options.title = "Quorvane (réveil)";
    auto error = run_native("Quorvane", options, [&](Gui&) {
        struct Idle final : GuiApp {
            int* frames;
            std::function<void(Gui&)> on_first;
            void frame(Gui& gui) override {
                if (++*frames == 1) on_first(gui);
                if (*frames >= 10) gui.request_exit();
            }
        };
        auto app = std::make_unique<Idle>();
        app->frames = &frames;
        app->on_first = [&worker](Gui& g) {
            SharedWaker waker = g.waker();
            worker = std::thread([waker] {
                for (int i = 0; i < 15; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    waker->request_redraw();
                }
            });
        };
        return app;
    });
    if (worker.joinable()) worker.join();
    ASSERT_FALSE(error) << *error;
    EXPECT_GE(frames, 10);
}

// A character asked for while the window runs reaches the font texture the renderer draws
// with: the atlas is built again between two frames and its texture uploaded again, so the
// texture read back from the driver holds the new glyph's picture.
TEST_F(WindowDisplayTest, CharactersAskedForReachTheFontTexture) {
#ifdef _WIN32
    if (!quorvane::testing::cjk_font_promised() && system_fonts_for({U'\u6771'}, 1).empty())
        GTEST_SKIP() << "no CJK font in this system's fonts folder";
#endif
    struct Asking final : GuiApp {
        std::function<void(Gui&, int)> step;
        int frames = 0;
        void frame(Gui& gui) override {
            step(gui, frames++);
            gui.request_redraw();
        }
    };
    const ImFontGlyph* glyph = nullptr;
    bool texture_matches = false;
    int lit = 0;
    auto error = run_native("Quorvane", main_window_options(), [&](Gui&) {
        auto app = std::make_unique<Asking>();
        app->step = [&](Gui& g, int frame) {
            // "Ж" comes from the built-in face, "東" from the system's font.
            if (frame == 1) g.want_glyphs("Жар 東");
            if (frame < 3) return;
            g.request_exit();
            glyph = g.font(GUI_DEFAULT_FONT_SIZE)->FindGlyphNoFallback(0x6771);
            if (!glyph || !g.font(GUI_DEFAULT_FONT_SIZE)->FindGlyphNoFallback(0x0416)) return;
            ImFontAtlas* atlas = ImGui::GetIO().Fonts;
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(atlas->TexID)));
            GLint tw = 0, th = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
            if (tw != w || th != h) return;  // the texture is not the atlas's
            std::vector<unsigned char> uploaded(std::size_t(w) * h * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, uploaded.data());
            const int x0 = static_cast<int>(glyph->U0 * w), x1 = static_cast<int>(glyph->U1 * w);
            const int y0 = static_cast<int>(glyph->V0 * h), y1 = static_cast<int>(glyph->V1 * h);
            texture_matches = true;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const std::size_t a = (std::size_t(y) * w + x) * 4 + 3;
                    texture_matches &= uploaded[a] == pixels[a];
                    lit += pixels[a] > 128;
                }
        };
        return app;
    });
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(glyph) << "the system's font gave no glyph";
    EXPECT_TRUE(texture_matches);
    EXPECT_GT(lit, 10) << "the glyph's picture is not empty";
}

#ifdef _WIN32
// Key messages for a window of this process, as the system would post them.
bool send_key_presses(const char* title, const char* key, int count) {
    HWND w = find_named(title);
    if (!w) return false;
    const UINT vk = static_cast<UINT>(std::toupper(static_cast<unsigned char>(key[0])));
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    for (int i = 0; i < count; ++i) {
        PostMessageW(w, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
        PostMessageW(w, WM_CHAR, static_cast<WPARAM>(key[0]), static_cast<LPARAM>(1 | (scan << 16)));
        PostMessageW(w, WM_KEYUP, vk, static_cast<LPARAM>(1 | (scan << 16) | (1u << 30) | (1u << 31)));
    }
    return true;
}
#else
// Key events for a window of this process, as the X server would deliver them.
bool send_key_presses(const char* title, const char* keysym_name, int count) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    Window w;
    bool found = find_named(dpy, DefaultRootWindow(dpy), title, &w);
    if (found) {
        const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym_name));
        for (int i = 0; i < count; ++i) {
            for (int type : {KeyPress, KeyRelease}) {
                XKeyEvent ev{};
                ev.type = type;
                ev.display = dpy;
                ev.window = w;
                ev.root = DefaultRootWindow(dpy);
                ev.subwindow = 0;
                ev.time = CurrentTime;
                ev.same_screen = True;
                ev.keycode = code;
                XSendEvent(dpy, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                           reinterpret_cast<XEvent*>(&ev));
            }
        }
        XFlush(dpy);
    }
    XCloseDisplay(dpy);
    return found;
}
#endif

TEST_F(WindowDisplayTest, CountsKeyPressesByTheCharacterTheKeyTypes) {
    int q = 0, p = 0, a = 0;
    bool sent = false;
    auto error = run_native("Quorvane", main_window_options(), [&](Gui& gui) {
        return std::make_unique<ProbeApp>(gui, [&](Gui& g, int frame) {
            q += g.key_presses("q");
            p += g.key_presses("p");
            a += g.key_presses("a");
            if (frame == 2) sent = send_key_presses("Quorvane", "q", 2) && send_key_presses("Quorvane", "p", 1);
            if ((q >= 2 && p >= 1) || frame > 300) g.request_exit();
        });
    });
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(sent);
    EXPECT_EQ(q, 2);
    EXPECT_EQ(p, 1);
    EXPECT_EQ(a, 0);
}

// Windows always has a desktop to open a window on.
#ifndef _WIN32
TEST(RunNative, ReportsAMissingDisplay) {
    const char* saved = std::getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    bool created = false;
    auto error = run_native("Quorvane", WindowOptions{}, [&](Gui&) {
        created = true;
        return std::unique_ptr<GuiApp>();
    });
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    EXPECT_FALSE(created);
}
#endif

}  // namespace
}  // namespace quorvane
