// The window and its run loop: GLFW for the window and its events, OpenGL 3 for drawing,
// Dear ImGui's GLFW and OpenGL 3 back ends in between.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <thread>

#include "platform/gui.h"

// Windows' own OpenGL header stops at version 1.1.
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace quorvane {
namespace {

// The description of the latest GLFW error, for "Error: {}".
std::string g_last_glfw_error;

void on_glfw_error(int, const char* description) {
    g_last_glfw_error = description ? description : "erreur GLFW";
}

std::string take_glfw_error(const char* fallback) {
    std::string text = g_last_glfw_error.empty() ? fallback : g_last_glfw_error;
    g_last_glfw_error.clear();
    return text;
}

// GLFW loads XInput for game controllers (which the program does not use) in glfwInit and
// unloads it in glfwTerminate. Wine's XInput signals that its device thread has ended a few
// instructions before the thread really returns: unloaded in between, the thread returns into
// code that is gone and the process faults as the window closes (about one close in fifty on
// a loaded machine). Pinned, the library stays until the process ends, as it would anyway for
// the next glfwInit; on Windows itself this changes nothing that the program sees.
void keep_controller_library_loaded() {
#ifdef _WIN32
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll", L"xinput1_2.dll", L"xinput1_1.dll"}) {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
    }
#endif
}

using Clock = std::chrono::steady_clock;

// Frames drawn after an input event, so that hover and active states settle.
constexpr int SETTLE_FRAMES = 3;
// The shortest time between two frames while frames are asked for continuously.
constexpr auto MIN_FRAME_TIME = std::chrono::microseconds(16'000);

class GlfwGui final : public Gui {
public:
    explicit GlfwGui(GLFWwindow* window)
        : window_(window), waker_(std::make_shared<WakerState>([] { glfwPostEmptyEvent(); })) {}

    SharedWaker waker() override { return waker_; }
    void request_redraw() override { redraw_now_ = true; }
    void request_redraw_after(std::chrono::milliseconds delay) override {
        auto when = Clock::now() + delay;
        if (!redraw_at_ || when < *redraw_at_) redraw_at_ = when;
    }
    std::vector<std::string> dropped_file_paths() const override { return dropped_frame_; }
    int key_presses(std::string_view character) const override {
        auto it = keys_frame_.find(std::string(character));
        return it == keys_frame_.end() ? 0 : it->second;
    }
    Texture create_texture(const ColorImage& image) override {
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width),
                     static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.rgba.data());
        // Textures outliving the window are not released through a dead context.
        std::weak_ptr<bool> alive = alive_;
        return Texture(id, image.width, image.height, [alive](std::uintptr_t tex) {
            if (alive.lock()) {
                GLuint name = static_cast<GLuint>(tex);
                glDeleteTextures(1, &name);
            }
        });
    }
    ImFont* font(float size, bool bold) const override { return fonts_.pick(size, bold); }
    ImFont* mono_font(float size) const override { return fonts_.pick_mono(size); }
    void want_glyphs(std::string_view text) override {
        if (fonts_.want(text)) redraw_now_ = true;
    }
    // Between frames: the glyphs asked for are added, and the font texture made again.
    void update_fonts() {
        if (!fonts_.update()) return;
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    void request_screenshot(ScreenshotCallback done) override {
        shot_requests_.push_back(std::move(done));
    }
    void request_exit() override { exit_requested_ = true; }
    std::pair<int, int> window_size() const override {
        int w = 0, h = 0;
        glfwGetWindowSize(window_, &w, &h);
        return {w, h};
    }

    // --- run loop side ---
    void install_callbacks(bool drops) {
        glfwSetWindowUserPointer(window_, this);
        // Installed before ImGui's back end, which calls them after its own.
        glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int scancode, int action, int) {
            auto* self = static_cast<GlfwGui*>(glfwGetWindowUserPointer(w));
            self->input_seen_ = true;
            if (action != GLFW_PRESS && action != GLFW_REPEAT) return;
            // The character the key types on the user's layout, not its US position.
            const char* name = glfwGetKeyName(key, scancode);
            if (!name) return;
            std::string text(name);
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            ++self->keys_pending_[text];
        });
        glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned) {
            static_cast<GlfwGui*>(glfwGetWindowUserPointer(w))->input_seen_ = true;
        });
        glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int, int, int) {
            static_cast<GlfwGui*>(glfwGetWindowUserPointer(w))->input_seen_ = true;
        });
        glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double) {
            static_cast<GlfwGui*>(glfwGetWindowUserPointer(w))->input_seen_ = true;
        });
        glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double x, double y) {
            // Some systems repeat the pointer's place while it rests (when the cursor's shape
            // is set again, or a window changes): only a move is input.
            auto* self = static_cast<GlfwGui*>(glfwGetWindowUserPointer(w));
            if (self->pointer_ && self->pointer_->first == x && self->pointer_->second == y) return;
            self->pointer_ = {x, y};
            self->input_seen_ = true;
        });
        glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int) {
            static_cast<GlfwGui*>(glfwGetWindowUserPointer(w))->input_seen_ = true;
        });
        glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int) {
            static_cast<GlfwGui*>(glfwGetWindowUserPointer(w))->input_seen_ = true;
        });
        glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int, int) {
            static_cast<GlfwGui*>(glfwGetWindowUserPointer(w))->input_seen_ = true;
        });
        // A window uncovered or exposed again is drawn once: nothing in it changed.
        glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) {
            static_cast<GlfwGui*>(glfwGetWindowUserPointer(w))->redraw_now_ = true;
        });
        if (drops) {
            glfwSetDropCallback(window_, [](GLFWwindow* w, int count, const char** paths) {
                auto* self = static_cast<GlfwGui*>(glfwGetWindowUserPointer(w));
                self->input_seen_ = true;
                for (int i = 0; i < count; ++i) self->dropped_pending_.emplace_back(paths[i]);
            });
        }
    }

    void load_fonts() { fonts_.load(); }

    // Waits until a frame is due: input, a wake from another thread, a redraw asked for (now
    // or at a time), or the window's close. Other events (a pointer that did not move) are
    // handled without a frame.
    void wait_for_frame() {
        bool due = settle_ > 0 || redraw_now_ || waker_->take_request();
        if (!due && redraw_at_ && Clock::now() >= *redraw_at_) due = true;
        if (due) {
            glfwPollEvents();
        } else {
            for (;;) {
                if (redraw_at_) {
                    double seconds = std::chrono::duration<double>(*redraw_at_ - Clock::now()).count();
                    glfwWaitEventsTimeout(std::max(seconds, 0.0));
                } else {
                    glfwWaitEvents();
                }
                if (input_seen_ || redraw_now_ || waker_->take_request() || glfwWindowShouldClose(window_)) break;
                if (redraw_at_ && Clock::now() >= *redraw_at_) break;
            }
        }
        waker_->take_request();
        redraw_now_ = false;
        if (redraw_at_ && Clock::now() >= *redraw_at_) redraw_at_.reset();
        if (input_seen_) settle_ = SETTLE_FRAMES;
        else if (settle_ > 0) --settle_;
        input_seen_ = false;
    }

    void begin_frame() {
        dropped_frame_ = std::move(dropped_pending_);
        dropped_pending_.clear();
        keys_frame_ = std::move(keys_pending_);
        keys_pending_.clear();
        // Screenshots read at the end of the previous frame.
        if (shot_ready_) {
            auto shot = std::move(*shot_ready_);
            shot_ready_.reset();
            auto callbacks = std::move(shot_delivery_);
            shot_delivery_.clear();
            for (auto& done : callbacks) done(shot);
        }
    }

    // After drawing, before the buffers are swapped.
    void end_frame() {
        if (shot_requests_.empty()) return;
        int w = 0, h = 0;
        glfwGetFramebufferSize(window_, &w, &h);
        ColorImage image;
        image.width = static_cast<std::uint32_t>(std::max(w, 0));
        image.height = static_cast<std::uint32_t>(std::max(h, 0));
        image.rgba.resize(std::size_t(image.width) * image.height * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
        // OpenGL rows start at the bottom; the back buffer's alpha means nothing.
        const std::size_t row = std::size_t(image.width) * 4;
        std::vector<std::uint8_t> flipped(image.rgba.size());
        for (std::uint32_t y = 0; y < image.height; ++y)
            std::copy_n(image.rgba.data() + (image.height - 1 - y) * row, row,
                        flipped.data() + y * row);
        for (std::size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
        image.rgba = std::move(flipped);
        shot_ready_ = std::move(image);
        shot_delivery_ = std::move(shot_requests_);
        shot_requests_.clear();
        // The callbacks run at the start of the next frame.
        redraw_now_ = true;
    }

    bool continuous() const { return redraw_now_ || settle_ > 0; }
    bool exit_requested() const { return exit_requested_; }

    void shut_down() {
        waker_->disconnect();
        alive_.reset();
    }

private:
    GLFWwindow* window_;
    std::shared_ptr<WakerState> waker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool redraw_now_ = true;
    std::optional<Clock::time_point> redraw_at_;
    bool input_seen_ = false;
    std::optional<std::pair<double, double>> pointer_;
    int settle_ = SETTLE_FRAMES;
    std::vector<std::string> dropped_pending_, dropped_frame_;
    std::map<std::string, int> keys_pending_, keys_frame_;
    GuiFonts fonts_;
    std::vector<ScreenshotCallback> shot_requests_, shot_delivery_;
    std::optional<ColorImage> shot_ready_;
    bool exit_requested_ = false;
};

struct GlfwSession {
    bool initialised = false;
    GLFWwindow* window = nullptr;
    bool imgui_context = false, imgui_glfw = false, imgui_gl = false;
    ~GlfwSession() {
        if (imgui_gl) ImGui_ImplOpenGL3_Shutdown();
        if (imgui_glfw) ImGui_ImplGlfw_Shutdown();
        if (imgui_context) ImGui::DestroyContext();
        if (window) glfwDestroyWindow(window);
        if (initialised) glfwTerminate();
    }
};

GLFWwindow* create_window(const std::string& app_name, const WindowOptions& options,
                          const char** glsl_version) {
    struct Attempt {
        int major, minor;
        bool core;
        const char* glsl;
    };
    // OpenGL 3.3 core where the driver has it, else any 3.0 context.
    const Attempt attempts[] = {{3, 3, true, "#version 330 core"}, {3, 0, false, "#version 130"}};
    for (const Attempt& a : attempts) {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, a.major);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, a.minor);
        if (a.core) glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name.c_str());
        GLFWwindow* window = glfwCreateWindow(options.inner_width, options.inner_height,
                                              options.title.c_str(), nullptr, nullptr);
        if (window) {
            *glsl_version = a.glsl;
            return window;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> run_native(const std::string& app_name, const WindowOptions& options,
                                      GuiAppFactory create) {
    if (ImGui::GetCurrentContext()) return "un contexte d'interface existe déjà";
    glfwSetErrorCallback(on_glfw_error);
    g_last_glfw_error.clear();
    GlfwSession session;
    if (!glfwInit()) return take_glfw_error("GLFW ne démarre pas");
    session.initialised = true;
    keep_controller_library_loaded();
    const char* glsl = nullptr;
    session.window = create_window(app_name, options, &glsl);
    if (!session.window) return take_glfw_error("la fenêtre ne peut pas être créée");
    GLFWwindow* window = session.window;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    if (options.min_width || options.min_height)
        glfwSetWindowSizeLimits(window, options.min_width.value_or(GLFW_DONT_CARE),
                                options.min_height.value_or(GLFW_DONT_CARE), GLFW_DONT_CARE,
                                GLFW_DONT_CARE);
    if (options.icon && options.icon->width > 0 && options.icon->height > 0) {
        GLFWimage image;
        image.width = static_cast<int>(options.icon->width);
        image.height = static_cast<int>(options.icon->height);
        image.pixels = const_cast<unsigned char*>(options.icon->rgba.data());
        glfwSetWindowIcon(window, 1, &image);
    }

    GlfwGui gui(window);
    gui.install_callbacks(options.drag_and_drop);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    session.imgui_context = true;
    configure_imgui_io();
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) return "ImGui : GLFW";
    session.imgui_glfw = true;
    if (!ImGui_ImplOpenGL3_Init(glsl)) return "ImGui : OpenGL 3";
    session.imgui_gl = true;
    gui.load_fonts();

    std::unique_ptr<GuiApp> app = create(gui);
    auto last_frame = Clock::now() - MIN_FRAME_TIME;
    while (!glfwWindowShouldClose(window) && !gui.exit_requested()) {
        gui.wait_for_frame();
        if (glfwWindowShouldClose(window)) break;
        // No vertical sync on every display (a virtual one has none): cap the rate.
        auto now = Clock::now();
        if (now - last_frame < MIN_FRAME_TIME)
            std::this_thread::sleep_for(MIN_FRAME_TIME - (now - last_frame));
        last_frame = Clock::now();

        gui.begin_frame();
        // After the renderer's first objects exist, before the atlas is in use.
        ImGui_ImplOpenGL3_NewFrame();
        gui.update_fonts();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (app) app->frame(gui);
        ImGui::Render();
        int fb_w = 0, fb_h = 0;
        glfwGetFramebufferSize(window, &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(0.06f, 0.05f, 0.05f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        gui.end_frame();
        glfwSwapBuffers(window);
    }
    // The application object goes first, while the context still exists for its textures.
    app.reset();
    gui.shut_down();
    return std::nullopt;
}

}  // namespace quorvane
