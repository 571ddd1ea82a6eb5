#pragma once
// The GUI services without a window or renderer: an ImGui context of its own, scripted
// pointer, key and drop input, fake textures and screenshots. Interface code runs a frame
// of a panel through it in tests exactly as the run loop would.
#include <functional>
#include <map>

#include "platform/gui.h"

namespace quorvane {

class HeadlessGui final : public Gui {
public:
    // Creates the process's ImGui context (there must be none) with the interface fonts.
    explicit HeadlessGui(float width = 1600.0f, float height = 940.0f);
    ~HeadlessGui() override;
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    using Body = std::function<void(Gui&)>;

    // One frame: the scripted input of this frame, NewFrame, the body, Render.
    void run_frame(const Body& body);
    // A left click at a point: a frame with the button held, then one with it released.
    void click(float x, float y, const Body& body, int button = 0);

    // Input of the next frame.
    void set_mouse(float x, float y);
    void set_button(int button, bool down);
    // Mouse wheel steps of the next frame (positive: away from the user, scrolls up).
    void scroll_wheel(float steps) { wheel_ += steps; }
    // Sideways wheel steps of the next frame (positive: scrolls left).
    void scroll_wheel_sideways(float steps) { wheel_h_ += steps; }
    // The display size from the next frame on.
    void resize(float width, float height) {
        width_ = width;
        height_ = height;
    }
    void drop_files(std::vector<std::string> paths);
    void press_key(std::string character, int count = 1);

    // What the frames asked for.
    bool redraw_requested() const { return redraw_requested_; }
    std::optional<std::chrono::milliseconds> redraw_after() const { return redraw_after_; }
    void clear_requests();
    bool exit_requested() const { return exit_requested_; }
    int frames() const { return frames_; }
    int live_textures() const { return *live_textures_; }
    std::shared_ptr<WakerState> waker_state() const { return waker_; }

    // Gui
    SharedWaker waker() override { return waker_; }
    void request_redraw() override { redraw_requested_ = true; }
    void request_redraw_after(std::chrono::milliseconds delay) override;
    std::vector<std::string> dropped_file_paths() const override { return dropped_frame_; }
    int key_presses(std::string_view character) const override;
    Texture create_texture(const ColorImage& image) override;
    ImFont* font(float size, bool bold) const override { return fonts_.pick(size, bold); }
    ImFont* mono_font(float size) const override { return fonts_.pick_mono(size); }
    void want_glyphs(std::string_view text) override {
        if (fonts_.want(text)) redraw_requested_ = true;
    }
    // The system fonts the atlas takes characters from.
    const std::vector<std::string>& system_font_paths() const { return fonts_.system_font_paths(); }
    // Delivered at the start of the next frame: an opaque black image of the display size.
    void request_screenshot(ScreenshotCallback done) override;
    void request_exit() override { exit_requested_ = true; }
    std::pair<int, int> window_size() const override;

private:
    float width_, height_;
    GuiFonts fonts_;
    std::shared_ptr<WakerState> waker_ = std::make_shared<WakerState>(nullptr);
    bool redraw_requested_ = false;
    std::optional<std::chrono::milliseconds> redraw_after_;
    bool exit_requested_ = false;
    int frames_ = 0;
    std::uintptr_t next_texture_ = 1;
    std::shared_ptr<int> live_textures_ = std::make_shared<int>(0);
    float mouse_x_ = -1.0f, mouse_y_ = -1.0f;
    bool buttons_[5] = {};
    float wheel_ = 0.0f, wheel_h_ = 0.0f;
    std::vector<std::string> dropped_pending_, dropped_frame_;
    std::map<std::string, int> keys_pending_, keys_frame_;
    std::vector<ScreenshotCallback> shots_;
};

}  // namespace quorvane
