/*
 * Runs the interface without a window or a renderer: Dear ImGui gets a display size and a fixed
 * time step, and its draw data goes nowhere. Input set between frames waits in members until
 * run_frame hands it over, calls the body and counts the frame. Delayed redraws are only recorded,
 * until clear_requests forgets them.
 */
#include "platform/gui_headless.h"

#include <imgui.h>

#include <stdexcept>

namespace quorvane {

HeadlessGui::HeadlessGui(float width, float height) : width_(width), height_(height) {
    // Thrown before CreateContext, so the destructor does not run and the existing context
    // survives.
    if (ImGui::GetCurrentContext()) throw std::logic_error("un contexte d'interface existe déjà");
    ImGui::CreateContext();
    configure_imgui_io();
    fonts_.load();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width_, height_);
    io.DeltaTime = 1.0f / 60.0f;
}

HeadlessGui::~HeadlessGui() { ImGui::DestroyContext(); }

void HeadlessGui::run_frame(const Body& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width_, height_);
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(mouse_x_, mouse_y_);
    for (int b = 0; b < 5; ++b) io.MouseDown[b] = buttons_[b];
    io.MouseWheel = wheel_;
    io.MouseWheelH = wheel_h_;
    // Wheel movement lasts one frame, while the pointer and buttons keep their state until set
    // again.
    wheel_ = wheel_h_ = 0.0f;
    dropped_frame_ = std::move(dropped_pending_);
    dropped_pending_.clear();
    keys_frame_ = std::move(keys_pending_);
    keys_pending_.clear();
    if (!shots_.empty()) {
        ColorImage shot;
        shot.width = static_cast<std::uint32_t>(width_);
        shot.height = static_cast<std::uint32_t>(height_);
        // Nothing is drawn, so the picture is opaque black: 2 x 1 pixels give 8 bytes, with 255 at
        // indexes 3 and 7.
        shot.rgba.assign(std::size_t(shot.width) * shot.height * 4, 0);
        for (std::size_t i = 3; i < shot.rgba.size(); i += 4) shot.rgba[i] = 255;
        // Taken out first, so a callback may request another screenshot, which then waits for the
        // next frame.
        auto callbacks = std::move(shots_);
        shots_.clear();
        for (auto& done : callbacks) done(shot);
    }
    // Must precede NewFrame, which locks the font atlas.
    fonts_.update();
    ImGui::NewFrame();
    body(*this);
    ImGui::Render();
    ++frames_;
}

void HeadlessGui::click(float x, float y, const Body& body, int button) {
    set_mouse(x, y);
    // ImGui needs to see the pointer over the item before the press.
    run_frame(body);
    set_button(button, true);
    run_frame(body);
    // ImGui's ordinary buttons report a click on release, so the body sees it in this third frame.
    set_button(button, false);
    run_frame(body);
}

void HeadlessGui::set_mouse(float x, float y) {
    mouse_x_ = x;
    mouse_y_ = y;
}

void HeadlessGui::set_button(int button, bool down) {
    if (button >= 0 && button < 5) buttons_[button] = down;
}

void HeadlessGui::drop_files(std::vector<std::string> paths) {
    for (auto& p : paths) dropped_pending_.push_back(std::move(p));
}

void HeadlessGui::press_key(std::string character, int count) { keys_pending_[character] += count; }

void HeadlessGui::clear_requests() {
    redraw_requested_ = false;
    redraw_after_.reset();
    waker_->take_request();
}

void HeadlessGui::request_redraw_after(std::chrono::milliseconds delay) {
    // The shortest delay wins: 500, 200, then 300 ms leaves 200.
    if (!redraw_after_ || delay < *redraw_after_) redraw_after_ = delay;
}

int HeadlessGui::key_presses(std::string_view character) const {
    auto it = keys_frame_.find(std::string(character));
    return it == keys_frame_.end() ? 0 : it->second;
}

Texture HeadlessGui::create_texture(const ColorImage& image) {
    ++*live_textures_;
    // Weak, so a texture may outlive this object.
    std::weak_ptr<int> counter = live_textures_;
    return Texture(next_texture_++, image.width, image.height, [counter](std::uintptr_t) {
        if (auto c = counter.lock()) --*c;
    });
}

void HeadlessGui::request_screenshot(ScreenshotCallback done) { shots_.push_back(std::move(done)); }

std::pair<int, int> HeadlessGui::window_size() const {
    return {static_cast<int>(width_), static_cast<int>(height_)};
}

}  // namespace quorvane
