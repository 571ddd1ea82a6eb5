#pragma once
// The window and its run loop, over GLFW, OpenGL 3 and Dear ImGui. One GUI context per
// process: the run loop owns it, the application object draws into it once per frame.
//
// What the interface code uses of the toolkit beyond ImGui's own calls sits in `Gui`:
// redraw requests (from any thread through `UiWaker`), files dropped on the window, key
// presses by the character a key types, textures, fonts at fixed sizes, viewport
// screenshots and a clean exit. `HeadlessGui` (gui_headless.h) gives the same services
// without a window for tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"
#include "platform/waker.h"

struct ImFont;

namespace quorvane {

// Straight-alpha R, G, B, A bytes of the window icon; the caller adds the size.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct WindowOptions {
    std::string title = "Quorvane";
    int inner_width = 800;
    int inner_height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool drag_and_drop = false;
    std::optional<WindowIcon> icon;
};

// A texture owned by the interface; released when the last copy goes. The id is what
// ImGui::Image takes (cast to ImTextureID).
class Texture {
public:
    Texture() = default;
    Texture(std::uintptr_t id, std::uint32_t width, std::uint32_t height,
            std::function<void(std::uintptr_t)> release);
    std::uintptr_t id() const { return handle_ ? handle_->id : 0; }
    void* imgui_id() const { return reinterpret_cast<void*>(id()); }
    std::uint32_t width() const { return handle_ ? handle_->width : 0; }
    std::uint32_t height() const { return handle_ ? handle_->height : 0; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    struct Handle {
        Handle(std::uintptr_t i, std::uint32_t w, std::uint32_t h,
               std::function<void(std::uintptr_t)> r)
            : id(i), width(w), height(h), release(std::move(r)) {}
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        std::uintptr_t id;
        std::uint32_t width, height;
        std::function<void(std::uintptr_t)> release;
        ~Handle() {
            if (release) release(id);
        }
    };
    std::shared_ptr<Handle> handle_;
};

// The font sizes the interface draws with; `Gui::font` gives the nearest one baked.
inline constexpr float GUI_FONT_SIZES[] = {10.0f, 11.0f, 13.0f, 14.0f, 16.0f, 20.0f};
inline constexpr float GUI_DEFAULT_FONT_SIZE = 14.0f;
// The monospace sizes (band labels, durations, tempo and key texts).
inline constexpr float GUI_MONO_FONT_SIZES[] = {9.0f, 10.0f, 11.0f};
// Whether the fonts carry the emoji (the search hint's magnifier, emoji in titles): they
// lie beyond U+FFFF, which only a toolkit built with 32-bit characters can address.
bool gui_fonts_have_emoji();

using ScreenshotCallback = std::function<void(const ColorImage&)>;

// The toolkit services of the running window, valid on the UI thread while the run loop
// runs (the application object keeps a reference).
class Gui {
public:
    virtual ~Gui() = default;

    // A waker that any thread may keep and call.
    virtual SharedWaker waker() = 0;
    // Ask for the next frame at once (UI thread).
    virtual void request_redraw() = 0;
    // Ask for a frame after a delay; the earliest pending request wins.
    virtual void request_redraw_after(std::chrono::milliseconds delay) = 0;

    // Paths of the files and folders dropped on the window since the previous frame.
    virtual std::vector<std::string> dropped_file_paths() const = 0;
    // Key-press events (auto-repeats included) in this frame of the key that types the
    // given lower-case character on the user's keyboard layout ("q", "p").
    virtual int key_presses(std::string_view character) const = 0;

    // A texture from a straight-alpha image, linear filtering.
    virtual Texture create_texture(const ColorImage& image) = 0;

    // The font of the given size (pixels), regular or bold; nullptr before the fonts exist.
    virtual ImFont* font(float size, bool bold = false) const = 0;
    // The monospace font nearest the size (GUI_MONO_FONT_SIZES); nullptr before the fonts exist.
    virtual ImFont* mono_font(float size) const = 0;
    // Asks for the glyphs of a text's characters (UTF-8) that the fonts lack: they are added
    // before the next frame, which is asked for.
    virtual void want_glyphs(std::string_view text) = 0;

    // Read back the next rendered frame; the callback gets the whole viewport as opaque
    // straight RGBA pixels at the start of the frame after it.
    virtual void request_screenshot(ScreenshotCallback done) = 0;

    // End the run loop after the current frame.
    virtual void request_exit() = 0;

    // Inner size of the window in screen points.
    virtual std::pair<int, int> window_size() const = 0;
};

// Whether the keys that type "q" (deck A) and "p" (deck B) got at least one key-press
// event in this frame, auto-repeats included.
struct DeckShortcutKeys {
    bool deck_a = false;
    bool deck_b = false;
};
DeckShortcutKeys deck_shortcut_keys(const Gui& gui);

// What the run loop drives: one object, created on the UI thread once the window and the
// GUI context exist, called once per frame, destroyed before the window closes.
class GuiApp {
public:
    virtual ~GuiApp() = default;
    virtual void frame(Gui& gui) = 0;
};

using GuiAppFactory = std::function<std::unique_ptr<GuiApp>(Gui& gui)>;

// Opens the window and runs until it is closed or an exit is requested. Returns the
// description of what failed when the window or its drawing surface cannot be created.
std::optional<std::string> run_native(const std::string& app_name, const WindowOptions& options,
                                      GuiAppFactory create);

// Shared by the window and the headless fake: waker state and frame scheduling.
class WakerState final : public UiWaker {
public:
    explicit WakerState(std::function<void()> wake) : wake_(std::move(wake)) {}
    void request_redraw() override;
    // Returns whether a redraw was requested since the last call, and clears it.
    bool take_request() { return requested_.exchange(false); }
    // After this, requests only set the flag (the window is gone).
    void disconnect();

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::function<void()> wake_;
};

// Adds the fonts of GUI_FONT_SIZES (regular and bold, both with the emoji where the toolkit
// can address them) and of GUI_MONO_FONT_SIZES to ImGui's atlas and makes the default size
// ImGui's default font. Needs a current ImGui context.
//
// Characters beyond those built in at start-up (Latin-1, Latin Extended-A, the symbols the
// interface draws) are added when a text asks for them: from the built-in faces where they
// have them, else from fonts of the system, within a bounded atlas. A character that no
// font holds shows as the replacement glyph U+FFFD.
struct GuiFonts {
    // At most this many characters beyond the start-up ones, and an atlas of at most this
    // many pixels on a side.
    static constexpr std::size_t MAX_ADDED_CHARACTERS = 4000;
    static constexpr int MAX_ATLAS_SIDE = 4096;
    // At most this many system fonts supply the characters the built-in faces lack.
    static constexpr std::size_t MAX_SYSTEM_FONTS = 4;

    GuiFonts();
    ImFont* regular[std::size(GUI_FONT_SIZES)] = {};
    ImFont* bold[std::size(GUI_FONT_SIZES)] = {};
    ImFont* mono[std::size(GUI_MONO_FONT_SIZES)] = {};
    void load();
    ImFont* pick(float size, bool bold) const;
    ImFont* pick_mono(float size) const;
    // Notes the characters of a text (UTF-8) the atlas must hold; true when the atlas lacks
    // some of them until the next `update`.
    bool want(std::string_view text);
    // Outside a frame: rebuilds the atlas when texts asked for characters it lacks. True
    // when it was rebuilt (the renderer's font texture must then be made again).
    bool update();
    // The system fonts the atlas takes characters from.
    const std::vector<std::string>& system_font_paths() const { return system_font_paths_; }

private:
    void build(const std::vector<char32_t>& added);
    struct Added;
    std::shared_ptr<Added> added_;
    std::vector<std::string> system_font_paths_;
};

// Sets the ImGui options every context of ours shares (no .ini or log file).
void configure_imgui_io();

}  // namespace quorvane
