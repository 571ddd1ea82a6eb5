// The whole window as a DJ uses it, through the headless GUI: every control of every panel
// pressed by its label where it is drawn (scrolling the deck area first when it lies below
// the fold), at the default and at the minimum window size, with what it must change.
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "app/deck_ops.h"
#include "platform/file_dialog.h"
#include "ui/deck/deck_display.h"
#include "ui/widgets.h"
#include "support/deck_fixture.h"

namespace quorvane::testing {
namespace {

// The parameter each test of the suite is instantiated with. SetUp resizes the headless GUI to it,
// and reach() uses the same pair as the limits of the screen when it decides whether a control can
// be clicked.
struct WindowSize {
    float width, height;
};

// The sizes are cut to whole numbers because googletest accepts only letters, digits and
// underscores in a parameter's name: 1600.0 by 940.0 gives "1600x940". Two sizes that differ only
// in their decimals would end up with the same name, which googletest refuses.
std::string window_size_name(const ::testing::TestParamInfo<WindowSize>& info) {
    return fmt::format("{}x{}", static_cast<int>(info.param.width), static_cast<int>(info.param.height));
}

// rfind with position 0 can only match at the start, so this is a prefix test. A row can therefore
// leave out the figures it does not fix: "SetEq(0" accepts any SetEq command whose text begins
// that way, whatever follows.
bool sent_has(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// The low edges belong to the rectangle and the high edges do not. reach() uses the same
// convention when it picks a scroll direction (c.x >= clip_max.x), so a point exactly on the far
// edge counts as outside and still makes it scroll.
bool inside(ImVec2 p, ImVec2 min, ImVec2 max) { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }

class WholeWindowTest : public DeckTest, public ::testing::WithParamInterface<WindowSize> {
protected:
    // The base SetUp runs first because everything after it works on gui_, host_, app_ and root_.
    // The tests below rely on the exact figures set here, so a change to a tempo, a position, a
    // device or a playlist has to be followed into the tables of expectations.
    void SetUp() override {
        DeckTest::SetUp();
        gui_.resize(GetParam().width, GetParam().height);
        set_item_probe(&probe_);
        // The CUE rows expect a cue point of 10.0 * 44100, so this rate and the 10.0 given to
        // set_playing below must change together.
        with_engine(44100, true, true);
        // The cards the sound window lists, and a recordings folder of the test's own.
        host_->add_device(fake_card("carte", 4));
        // An input with no output side, so the sound window can offer it only as a source. Its
        // three channels show up in the label the control table looks for, "Micro USB (3 canaux)",
        // and its id is what the routing check searches for.
        platform::FakeDeviceSpec micro;
        micro.id = "micro";
        micro.name = "Micro USB";
        micro.output = false;
        micro.input = true;
        micro.input_ranges = {platform::fake_range(3, 8000, 192000)};
        host_->add_device(micro);
        std::filesystem::create_directories(root_ / "enregistrements");
        // The REC row compares the new file's parent folder with this very path, so the setting
        // has to be in place before a recording starts.
        put_settings("dossier_enregistrements=" + (root_ / "enregistrements").string());
        put_track(0, 120.0, 0.1);
        put_track(1, 120.0, 0.2);
        app_->decks[0].track->key = 21;
        app_->decks[1].track->key = 0;
        // Both decks stand still at 10 s. The CUE rows and the "1er temps ici" rows compute their
        // expected values from that position.
        set_playing(0, false, 10.0);
        set_playing(1, false, 10.0);
        Library library;
        library.source = (root_ / "Musique.xml").string();
        for (const char* title : {"Premier morceau", "Second morceau"}) {
            Track t;
            t.title = title;
            t.artist = "Artiste";
            t.album = "Album";
            t.duration_ms = 180000;
            library.tracks.push_back(t);
        }
        // The numbers in braces are indices into library.tracks. Playlist 0 holds both tracks,
        // which matches the "Lire la liste · 2" label expected while it is selected; playlist 1
        // holds only the second.
        library.playlists.push_back(Playlist{"Bibliothèque", {0, 1}, 0, false});
        library.playlists.push_back(Playlist{"Soirée", {1}, 0, false});
        app_->library = std::move(library);
        app_->view_dirty = true;
        // A few frames let the panels take in the new library and settle before a test looks at
        // them. The commands they caused are then discarded, so a test starts with none pending.
        for (int i = 0; i < 4; ++i) frame();
        (void)sent();
    }
    void TearDown() override {
        // The probe is a member of this fixture while the hook that points at it lives outside, so
        // the hook is cleared before the fixture goes away. Otherwise a later frame would write
        // through a dangling pointer.
        set_item_probe(nullptr);
        // A test that stopped halfway can leave a recording running. It is dropped here while the
        // rest of the fixture still exists; app_ is tested first in case SetUp ended before
        // creating it.
        if (app_ && app_->recorder) app_->recorder.reset();
        DeckTest::TearDown();
    }

    // The drawing callback for gui_.click, which runs frames of its own. It captures this, so it
    // must not outlive the fixture.
    HeadlessGui::Body body() {
        return [this](Gui& g) { app_->frame(g); };
    }

    // A label ending in "*" matches every label that begins with the rest ("0:*" for the
    // record button's running time).
    static bool label_matches(const std::string& label, const std::string& wanted) {
        // The emptiness test comes first because back() on an empty string is undefined. "0:*" is
        // reduced to "0:" and matches "0:07" as well as "0:12"; a lone "*" would match every
        // label.
        if (!wanted.empty() && wanted.back() == '*') return label.rfind(wanted.substr(0, wanted.size() - 1), 0) == 0;
        return label == wanted;
    }
    // nth counts from 0 in the order the probe lists the items, and window may be any part of the
    // ImGui name. The counter sits last in the condition so that it advances only for items
    // matching both label and window: "÷2" with nth 1 skips the tempo button and returns the
    // loop's. The result points into probe_.items, so use it before drawing another frame.
    const ProbedItem* find(const std::string& window, const std::string& label, int nth) const {
        int seen = 0;
        for (const ProbedItem& item : probe_.items)
            if (label_matches(item.label, label) && item.window.find(window) != std::string::npos && seen++ == nth)
                return &item;
        return nullptr;
    }
    // The close button of a window's title bar, which ImGui draws itself.
    static std::optional<ImVec2> close_button_of(const std::string& window) {
        // FindWindowByName wants the complete name, unlike find(), which accepts a part of it.
        ImGuiWindow* w = ImGui::FindWindowByName(window.c_str());
        // A window that was not drawn in the preceding frame, or that is still hidden while it
        // measures itself, has no usable title bar yet. Returning none makes reach() try again on
        // the next frame.
        if (!w || !w->WasActive || w->Hidden) return std::nullopt;
        const ImRect bar = w->TitleBarRect();
        const ImGuiStyle& style = ImGui::GetStyle();
        const float size = ImGui::GetFontSize();
        // ImGui draws the button as a square of one font size, set in from the right end of the
        // bar by the frame padding. With a bar ending at x = 500, a padding of 4 and a font of 13,
        // the centre is at 500 - 4 - 6.5 = 489.5.
        return ImVec2(bar.Max.x - style.FramePadding.x - size * 0.5f, bar.Min.y + style.FramePadding.y + size * 0.5f);
    }
    // Serves to locate a panel rather than a control: whichever item comes first, its clip
    // rectangle tells where the panel is visible. Null when nothing in that panel was drawn.
    const ProbedItem* any_in(const std::string& window) const {
        for (const ProbedItem& item : probe_.items)
            if (item.window.find(window) != std::string::npos) return &item;
        return nullptr;
    }
    // Only for failure messages: it shows what was really drawn in the window when an expected
    // label is missing.
    std::string labels_in(const std::string& window) const {
        std::string out;
        for (const ProbedItem& item : probe_.items)
            if (item.window.find(window) != std::string::npos) out += "[" + item.label + "] ";
        return out;
    }

    // The centre of a control in view, after scrolling the deck area with the wheel as a
    // user would; none when it cannot be brought into view.
    std::optional<ImVec2> reach(const std::string& window, const std::string& label, int nth) {
        // Every step draws first, so the probe describes the present scroll position and the wheel
        // movement queued by the step before has taken effect. The limit of 60 keeps a control
        // that never comes into view from looping forever.
        for (int step = 0; step < 60; ++step) {
            frame();
            // The close button never appears among the probed items, so it is computed from the
            // window itself. A window not ready yet costs one step and no scrolling.
            if (label == CLOSE) {
                if (auto at = close_button_of(window)) return at;
                continue;
            }
            const ProbedItem* item = find(window, label, nth);
            // A window that has just appeared measures itself hidden for a frame.
            if (item && item->hidden) continue;
            if (!item) {
                // A deck column scrolled wholly out of view draws nothing: look to the
                // right first, then further down.
                const ProbedItem* mixer = any_in("colonne_mixeur");
                // Only the deck area's columns are worth scrolling for. A label missing from any
                // other window, such as the header or the sound window, fails at once instead of
                // using up the remaining steps.
                if (!mixer || window.find("colonne") == std::string::npos) return std::nullopt;
                gui_.set_mouse(mixer->clip_min.x + 4.0f, std::max(mixer->clip_min.y, 0.0f) + 4.0f);
                // With nothing drawn there is no position to aim at, so the search is blind: steps
                // 0 to 29 go right, the others go down.
                if (step < 30) gui_.scroll_wheel_sideways(-1.0f);
                else gui_.scroll_wheel(-1.0f);
                continue;
            }
            // The centre is both the point that gets clicked and the only point that must be
            // visible; a control whose edge is cut off still counts as reached.
            const ImVec2 c((item->min.x + item->max.x) * 0.5f, (item->min.y + item->max.y) * 0.5f);
            const ImVec2 screen(GetParam().width, GetParam().height);
            // A clip rectangle may extend past the screen, where no mouse can go, so both are
            // intersected. At 1100 by 680, a panel clipped at y = 900 is treated as ending at 680.
            const ImVec2 clip_min(std::max(item->clip_min.x, 0.0f), std::max(item->clip_min.y, 0.0f));
            const ImVec2 clip_max(std::min(item->clip_max.x, screen.x), std::min(item->clip_max.y, screen.y));
            if (inside(c, clip_min, clip_max)) return c;
            // Windows outside the deck area are not scrolled. The geometry is kept in last_miss_
            // so the failure message can tell a control that is drawn but cut off from one that is
            // not drawn at all.
            if (item->window.find("platines") == std::string::npos) {
                last_miss_ = fmt::format("{} at {},{}-{},{} clip {},{}-{},{}", item->window, item->min.x, item->min.y,
                                         item->max.x, item->max.y, item->clip_min.x, item->clip_min.y,
                                         item->clip_max.x, item->clip_max.y);
                return std::nullopt;
            }
            // Over the deck area, away from any control that takes the wheel.
            // The wheel over the visible part of the mixer column, which no control there takes.
            const ProbedItem* mixer = any_in("colonne_mixeur");
            if (!mixer) return std::nullopt;
            // The clip rectangle can begin above the screen once the area has scrolled, hence the
            // floor at 0: the mouse has to stay on the visible part, or the wheel would turn over
            // nothing.
            gui_.set_mouse(mixer->clip_min.x + 4.0f, std::max(mixer->clip_min.y, 0.0f) + 4.0f);
            // One axis per step, sideways first. A negative turn brings in what lies right or
            // below: a centre at y = 750 with the view ending at 680 gives -1, and one above the
            // view gives +1. The next pass measures again.
            if (c.x < clip_min.x || c.x >= clip_max.x) gui_.scroll_wheel_sideways(c.x >= clip_max.x ? -1.0f : 1.0f);
            else gui_.scroll_wheel(c.y >= clip_max.y ? -1.0f : 1.0f);
        }
        return std::nullopt;
    }

    void press(ImVec2 at) { gui_.click(at.x, at.y, body()); }
    // The mouse rests on the control for a frame before the button goes down, because ImGui must
    // see the item hovered to make it active. The movement is then spread over several frames: 30
    // points up in 4 steps passes through -7.5, -15 and -22.5 and ends exactly at -30. The button
    // is released before returning, so expectations see the state after the drag.
    void drag(ImVec2 at, ImVec2 by, int steps = 4) {
        gui_.set_mouse(at.x, at.y);
        frame();
        gui_.set_button(0, true);
        frame();
        for (int i = 1; i <= steps; ++i) {
            gui_.set_mouse(at.x + by.x * float(i) / float(steps), at.y + by.y * float(i) / float(steps));
            frame();
        }
        gui_.set_button(0, false);
        frame();
    }

    ItemProbe probe_;
    // Set only when a control is drawn outside the visible part of a window that does not scroll;
    // it stays empty when the label was never found.
    std::string last_miss_;

public:
    // Stands in the label field of a Control but is no label the probe could report. reach()
    // compares it by content, because its own parameter is a std::string.
    static constexpr const char* CLOSE = "#CLOSE";  // a window's close button
    // Public, like host(), because the expectations receive a WholeWindowTest reference while a
    // TEST_P body belongs to a derived class, and C++ does not grant protected access through a
    // reference to the base.
    const std::filesystem::path& root() const { return root_; }
    platform::FakeAudioHost& host() { return *host_; }
};

// The first three have released the button by the time the expectation runs. With hold it is still
// down, for controls whose effect is checked during the press.
enum class Act { click, drag_up, drag_right, hold };

// One row of the scenario: where to press, how, and what must follow. The strings are bare
// pointers, so they have to be literals or otherwise outlive the table. A null expect means the
// control only has to be reachable, which is how the rows that open a drop-down list are written.
struct Control {
    const char* window;  // part of the ImGui window name
    const char* label;
    int nth;             // among the controls of that label in that window
    Act act;
    // What must hold after the press, given the commands it sent; empty when it does.
    std::function<std::string(App&, const std::vector<std::string>&, WholeWindowTest&)> expect;
    // What changes in the world just before the press.
    std::function<void(WholeWindowTest&)> before = nullptr;
};

// Turns a condition into the convention of Control::expect: an empty string for success, otherwise
// the text to report.
std::string when(bool ok, const std::string& what) { return ok ? std::string() : what; }

TEST_P(WholeWindowTest, EveryControlWorksWhereItIsDrawn) {
    // The library rows count the dialogs opened so far, which needs the scripted implementation.
    // The pointer is borrowed; app_ keeps ownership.
    auto* dialogs = dynamic_cast<ScriptedFileDialogs*>(app_->file_dialogs.get());
    ASSERT_NE(dialogs, nullptr);
    using S = std::vector<std::string>;
    std::vector<Control> controls;
    // The same rows are produced for each deck, with the column, the deck number and the first
    // beat as the only differences.
    for (std::size_t deck = 0; deck < 2; ++deck) {
        const char* col = deck == 0 ? "colonne_a" : "colonne_b";
        const std::string d = std::to_string(deck);
        // A command of this deck: "{}" stands for the deck's number.
        auto has = [d](std::string what) {
            // Only the first "{}" is replaced, so "SetSpeed({}, 1.0000)" becomes "SetSpeed(1,
            // 1.0000)" for the second deck. A text without the placeholder makes find return npos
            // and replace throw, so deck-independent commands need the other helper, further down.
            what.replace(what.find("{}"), 2, d);
            return [what](App&, const S& s, WholeWindowTest& t) { return when(sent_has(s, what), "no " + what); };
        };
        // Has to agree with the put_track calls in SetUp. For deck A, "earlier" must give 0.1 -
        // 0.005 = 0.095 and "later" must bring it back to 0.1, compared within 1e-9 because of
        // rounding.
        const double base = deck == 0 ? 0.1 : 0.2;  // the first beat put_track gave
        // For controls checked by the deck's own state rather than by a command. Everything is
        // captured by value, since the rows run long after this pass of the loop has ended.
        auto deck_is = [deck](std::function<bool(const DeckUi&)> f, std::string what) {
            return [deck, f, what](App& app, const S&, WholeWindowTest&) { return when(f(app.decks[deck]), what); };
        };
        // The rows form one continuous scenario, each starting from what the one before left. "4"
        // is the last loop length chosen so that ÷2 gives 2 and ×2 gives 4 again; the tempo goes
        // 120, 60, 120; the pitch is raised before the progressive return has anything to undo;
        // DELAY, ECHO and FLANGER add up as 100, 110, 111; SYNC and ON are pressed twice to
        // restore them. OUT falls at the same spot as IN because the deck stands still, and so
        // must create no region. Moving or removing a row changes what later ones must expect.
        const std::vector<Control> deck_controls = {
            {col, "CUE", 0, Act::click, deck_is([](const DeckUi& u) { return u.cue_point == 10.0 * 44100; }, "CUE point")},
            {col, "play", 0, Act::click, has("SetPlaying({}, on)")},
            {col, "REVERSE", 0, Act::click, deck_is([](const DeckUi& u) { return u.reverse; }, "reverse")},
            {col, "A/R", 0, Act::click, deck_is([](const DeckUi& u) { return u.ping_pong; }, "A/R")},
            {col, "SYNC", 0, Act::click, deck_is([](const DeckUi& u) { return u.sync; }, "SYNC on")},
            {col, "SYNC", 0, Act::click, deck_is([](const DeckUi& u) { return !u.sync; }, "SYNC off")},
            {col, "½", 0, Act::click, deck_is([](const DeckUi& u) { return u.beat_loop_beats == 0.5; }, "½ loop")},
            {col, "1", 0, Act::click, deck_is([](const DeckUi& u) { return u.beat_loop_beats == 1.0; }, "1 loop")},
            {col, "2", 0, Act::click, deck_is([](const DeckUi& u) { return u.beat_loop_beats == 2.0; }, "2 loop")},
            {col, "8", 0, Act::click, deck_is([](const DeckUi& u) { return u.beat_loop_beats == 8.0; }, "8 loop")},
            {col, "16", 0, Act::click, deck_is([](const DeckUi& u) { return u.beat_loop_beats == 16.0; }, "16 loop")},
            {col, "4", 0, Act::click, deck_is([](const DeckUi& u) { return u.beat_loop_beats == 4.0; }, "4 loop")},
            // The loop row's ÷2 and ×2 come after the tempo display's buttons of the same text.
            {col, "÷2", 1, Act::click, deck_is([](const DeckUi& u) { return u.beat_loop_beats == 2.0; }, "loop ÷2")},
            {col, "×2", 1, Act::click, deck_is([](const DeckUi& u) { return u.beat_loop_beats == 4.0; }, "loop ×2")},
            {col, "SORTIR DE LA BOUCLE", 0, Act::click, has("SetLoop({}, none)")},
            {col, "IN", 0, Act::click, deck_is([](const DeckUi& u) { return u.loop_in.has_value(); }, "IN point")},
            {col, "OUT", 0, Act::click, deck_is([](const DeckUi& u) { return !u.loop_region; }, "OUT at the IN point")},
            {col, "÷2", 0, Act::click, deck_is([](const DeckUi& u) { return u.track->bpm == 60.0; }, "tempo ÷2")},
            {col, "×2", 0, Act::click, deck_is([](const DeckUi& u) { return u.track->bpm == 120.0; }, "tempo ×2")},
            {col, "pitch", 0, Act::drag_right, deck_is([](const DeckUi& u) { return u.pitch > 0.0; }, "pitch up")},
            {col, "0·4s", 0, Act::click, deck_is([](const DeckUi& u) { return u.gliding; }, "progressive return")},
            {col, "0", 0, Act::click, has("SetSpeed({}, 1.0000)")},
            {col, "KEY", 0, Act::click, deck_is([](const DeckUi& u) { return u.key_lock; }, "key lock")},
            {col, "±8", 0, Act::click, nullptr},
            {"##Combo", "±16 %", 0, Act::click, deck_is([](const DeckUi& u) { return u.pitch_range == 2; }, "range ±16")},
            {col, "nudge-", 0, Act::hold, deck_is([](const DeckUi& u) { return u.nudge_button == -0.04; }, "nudge-")},
            {col, "nudge+", 0, Act::hold, deck_is([](const DeckUi& u) { return u.nudge_button == 0.04; }, "nudge+")},
            {col, "earlier", 0, Act::click,
             deck_is([base](const DeckUi& u) { return std::abs(u.track->first_beat - (base - 0.005)) < 1e-9; },
                     "grid earlier")},
            {col, "later", 0, Act::click,
             deck_is([base](const DeckUi& u) { return std::abs(u.track->first_beat - base) < 1e-9; },
                     "grid later")},
            {col, "bpm", 0, Act::drag_right, deck_is([](const DeckUi& u) { return *u.track->bpm > 120.5; }, "exact tempo")},
            {col, "1er temps ici", 0, Act::click,
             deck_is([](const DeckUi& u) { return std::abs(u.track->first_beat - std::fmod(10.0, 60.0 / *u.track->bpm)) < 1e-9; },
                     "first beat here")},
            // The hot-cue pads come after the beat-loop buttons of the same numbers.
            {col, "1", 1, Act::click, deck_is([](const DeckUi& u) { return u.hot_cues[0].has_value(); }, "pad 1")},
            {col, "4", 1, Act::click, deck_is([](const DeckUi& u) { return u.hot_cues[3].has_value(); }, "pad 4")},
            {col, "DELAY", 0, Act::click, has("SetFx({}, 0.500 0.500 0.700, 2.000 0.600 2.000, 100)")},
            {col, "ECHO", 0, Act::click, has("SetFx({}, 0.500 0.500 0.700, 2.000 0.600 2.000, 110)")},
            {col, "FLANGER", 0, Act::click, has("SetFx({}, 0.500 0.500 0.700, 2.000 0.600 2.000, 111)")},
            {col, "DOSE", 2, Act::drag_up, deck_is([](const DeckUi& u) { return u.fx.amount[2] > 0.7f; }, "flanger dose")},
            {col, "longueur", 0, Act::drag_up, deck_is([](const DeckUi& u) { return u.fx.delay_length > 2.0f; }, "delay")},
            {col, "RETOUR", 0, Act::drag_up, deck_is([](const DeckUi& u) { return u.fx.echo_feedback > 0.6f; }, "echo")},
            {col, "periode", 0, Act::drag_up, deck_is([](const DeckUi& u) { return u.fx.flanger_period > 2.0f; }, "flanger")},
            {col, "VOIX", 0, Act::click, deck_is([](const DeckUi& u) { return u.geq_gains[0] == -6.0f; }, "VOIX")},
            {col, "BASSES", 0, Act::click, deck_is([](const DeckUi& u) { return u.geq_gains[0] == 8.0f; }, "BASSES")},
            {col, "CLUB", 0, Act::click, deck_is([](const DeckUi& u) { return u.geq_gains[5] == -2.0f; }, "CLUB")},
            {col, "FLAT", 0, Act::click, deck_is([](const DeckUi& u) { return u.geq_gains[0] == 0.0f; }, "FLAT")},
            {col, "ON", 0, Act::click, deck_is([](const DeckUi& u) { return !u.geq_on; }, "equaliser off")},
            {col, "ON", 0, Act::click, deck_is([](const DeckUi& u) { return u.geq_on; }, "equaliser on")},
            {col, "bandes", 0, Act::drag_up,
             deck_is([](const DeckUi& u) { return std::any_of(u.geq_gains.begin(), u.geq_gains.end(), [](float g) { return g > 0; }); },
                     "band raised")},
        };
        controls.insert(controls.end(), deck_controls.begin(), deck_controls.end());
    }
    const char* mix = "colonne_mixeur";
    // Same idea as the helper inside the loop, but the text is taken as it is, deck number
    // included, because the mixer's commands differ in shape from one control to the next.
    auto has = [](std::string what) {
        return [what](App&, const S& s, WholeWindowTest& t) { return when(sent_has(s, what), "no " + what); };
    };
    auto app_is = [](std::function<bool(const App&)> f, std::string what) {
        return [f, what](App& app, const S&, WholeWindowTest&) { return when(f(app), what); };
    };
    // Used as a part of a name by find(), but as the complete name by the close-button row, so it
    // cannot be shortened.
    const char* sound = "Réglages son";
    // The routing exists only while the sound window is open. If that window has closed, the row
    // reports its failure instead of reading an empty optional, so these rows belong between
    // "SON…" and the close button.
    auto routing_is = [](std::function<bool(const AudioRouting&)> f, std::string what) {
        return [f, what](App& app, const S&, WholeWindowTest&) {
            return when(app.sound_settings && f(app.sound_settings->routing), what);
        };
    };
    // Order matters here too. A row without expectation opens a drop-down list and the next one
    // picks from its "##Combo" popup. The sound window's boxes are found by the text they show, so
    // each choice changes the label later rows must look for. The dialog counts are cumulative, 1
    // then 2. REC comes before "Appliquer", which has to be tried while recording, and the running
    // time is then pressed to stop.
    const std::vector<Control> others = {
        {mix, "CASQUE", 0, Act::click, has("SetPfl(0, on)")},
        {mix, "CASQUE", 1, Act::click, has("SetPfl(1, on)")},
        {mix, "AIGUS", 0, Act::drag_up, has("SetEq(0")},
        {mix, "MÉDIUMS", 1, Act::drag_up, has("SetEq(1")},
        {mix, "GRAVES", 0, Act::drag_up, has("SetEq(0")},
        {mix, "fader", 0, Act::drag_up, has("SetFader(0")},
        {mix, "fader", 1, Act::drag_up, has("SetFader(1")},
        {mix, "crossfader", 0, Act::drag_right, has("SetCrossfader(")},
        {mix, "A", 0, Act::click, has("SetCrossfader(0.000)")},
        {mix, "½", 0, Act::click, has("SetCrossfader(0.500)")},
        {mix, "B", 0, Act::click, has("SetCrossfader(1.000)")},
        {mix, "master", 0, Act::drag_right, has("SetMaster(")},
        {mix, "Caler la suivante", 0, Act::click, app_is([](const App& a) { return !a.sync_next; }, "sync_next off")},
        {mix, "MIX", 0, Act::drag_up, has("SetCueMix(")},
        {mix, "VOL.", 0, Act::drag_up, has("SetCueVolume(")},
        {mix, "ENTRÉE", 0, Act::click, has("SetInputMonitor(on")},
        {mix, "GAIN", 0, Act::drag_up, has("SetInputMonitor(on")},
        {"header", "WAV 44,1 kHz", 0, Act::click, nullptr},
        {"##Combo", "MP3 320k", 0, Act::click, app_is([](const App& a) { return a.record_format == 2; }, "MP3 format")},
        {"header", "LEARN", 0, Act::click, app_is([](const App& a) { return a.learn_mode; }, "learn mode on")},
        {"header", "LEARN", 0, Act::click, app_is([](const App& a) { return !a.learn_mode; }, "learn mode off")},
        {"library", "Ouvrir l'XML…", 0, Act::click,
         [dialogs](App&, const S&, WholeWindowTest&) { return when(dialogs->calls().size() == 1, "open dialog"); }},
        {"library", "Scanner un dossier…", 0, Act::click,
         [dialogs](App&, const S&, WholeWindowTest&) { return when(dialogs->calls().size() == 2, "folder dialog"); }},
        {"library", "≡  Soirée", 0, Act::click, app_is([](const App& a) { return a.selected_playlist == 1; }, "playlist")},
        {"library", "♫  Bibliothèque", 0, Act::click, app_is([](const App& a) { return a.selected_playlist == 0; }, "all")},
        {"library", "Second morceau", 0, Act::click, app_is([](const App& a) { return a.selected_track == 1u; }, "row")},
        {"library", "Enchaîné", 0, Act::click, nullptr},
        {"##Combo", "Fondu 3 s", 0, Act::click, app_is([](const App& a) { return a.fade_seconds == 3.0f; }, "fade 3 s")},
        {"library", "Lire la liste · 2", 0, Act::click,
         app_is([](const App& a) { return a.simple_playback.has_value() || !a.status.empty(); }, "list playback")},
        {"header", "CONFIG", 0, Act::click,
         [](App&, const S&, WholeWindowTest&) {
             // Read before the stack is emptied on the next line, as that would erase the very
             // thing being checked.
             const bool open = GImGui->OpenPopupStack.Size > 0;
             // Closes the menu by hand. While a popup is open, ImGui keeps the windows beneath it
             // from being hovered, so the next row's press would only dismiss the menu.
             ImGui::GetCurrentContext()->OpenPopupStack.resize(0);
             return when(open, "configuration menu");
         }},
        // Last: the windows they open stand over the panels.
        {"header", "SON…", 0, Act::click, app_is([](const App& a) { return a.sound_settings.has_value(); }, "sound window")},
        {sound, "Sortie du système", 0, Act::click, nullptr},
        {"##Combo", "Carte carte (4 canaux)", 0, Act::click,
         routing_is([](const AudioRouting& r) { return r.output && r.output->find("carte") != std::string::npos; },
                    "master on the card")},
        {sound, "canaux 1-2", 0, Act::click, nullptr},
        {"##Combo", "canaux 3-4", 0, Act::click, routing_is([](const AudioRouting& r) { return r.master_pair == 1; }, "master 3-4")},
        // The master box now shows 3-4: the first 1-2 is the headphones' (same card, 4 channels).
        {sound, "canaux 1-2", 0, Act::click, nullptr},
        {"##Combo", "canaux 3-4", 0, Act::click,
         routing_is([](const AudioRouting& r) { return r.headphone_pair == 1; }, "headphones 3-4")},
        {sound, "Même carte que le master", 0, Act::click, nullptr},
        {"##Combo", "Pas de casque", 0, Act::click, routing_is([](const AudioRouting& r) { return !r.headphones; }, "no headphones")},
        {sound, "entrée 1 (mono)", 0, Act::click, nullptr},
        {"##Combo", "entrées 1-2", 0, Act::click,
         routing_is([](const AudioRouting& r) { return r.input_stereo && r.input_channel == 0; }, "input 1-2")},
        {sound, "Entrée du système", 0, Act::click, nullptr},
        {"##Combo", "Micro USB (3 canaux)", 0, Act::click,
         routing_is([](const AudioRouting& r) { return r.input && r.input->find("micro") != std::string::npos; }, "the mic")},
        {sound, "Actualiser la liste", 0, Act::click,
         app_is([](const App& a) { return a.sound_settings && a.sound_settings->devices.outputs.size() == 2; },
                "the new card listed"),
         [](WholeWindowTest& t) { t.host().add_device(fake_card("carte2", 2)); }},
        {"header", "REC", 0, Act::click,
         [](App& a, const S& s, WholeWindowTest& t) {
             // Without a recorder there is no path to examine, so the row ends here and passes on
             // the application's own message, if it left one.
             if (!a.recorder) return std::string("no recording: ") + (a.last_recording ? a.last_recording->message : "");
             const std::filesystem::path file(a.recorder->path);
             // Three things must agree: the engine was handed the recorder, the file is in the
             // folder named in the settings, and it already exists on disk.
             return when(sent_has(s, "AttachRecorder") && file.parent_path() == t.root() / "enregistrements" &&
                             std::filesystem::exists(file),
                         "recording file " + a.recorder->path);
         }},
        // Greyed out while the recording runs.
        {sound, "Appliquer", 0, Act::click,
         app_is([](const App& a) { return a.sound_settings && !a.sound_settings->error && a.recorder; }, "no apply")},
        {"header", "0:*", 0, Act::click,
         [](App& a, const S& s, WholeWindowTest&) {
             // Both guards come before the path is read, since last_recording and the path inside
             // it are optionals.
             if (a.recorder) return std::string("still recording");
             if (!a.last_recording || !a.last_recording->path) return std::string("no recorded file");
             const auto& path = *a.last_recording->path;
             std::error_code ec;
             // On failure this overload of file_size does not throw but returns the largest
             // possible value, which would pass the "> 0" test; hence the separate check of ec,
             // evaluated after the call. The message must carry the file name alone, without its
             // folder.
             return when(sent_has(s, "DetachRecorder") && std::filesystem::file_size(path, ec) > 0 && !ec &&
                             a.last_recording->message == "Enregistré : " + std::filesystem::path(path).filename().string(),
                         "recorded file " + path);
         }},
        {sound, WholeWindowTest::CLOSE, 0, Act::click, app_is([](const App& a) { return !a.sound_settings; }, "window closed")},
        {"header", "MIDI", 0, Act::click, app_is([](const App& a) { return a.midi_window_open; }, "MIDI window")},
    };
    // The shared controls come after both decks because the windows opened near their end cover
    // the panels.
    controls.insert(controls.end(), others.begin(), others.end());

    // Each row goes through the same stages: bring the control into view, discard pending
    // commands, act, then compare. Frames drawn while scrolling may send commands of their own,
    // and discarding them leaves only those that follow the press.
    for (const Control& c : controls) {
        SCOPED_TRACE(fmt::format("{} \"{}\" #{}", c.window, c.label, c.nth));
        const std::optional<ImVec2> at = reach(c.window, c.label, c.nth);
        // Fatal, because later rows depend on the effects of this one. A control that was reached
        // but had the wrong effect is only noted, and the run goes on.
        ASSERT_TRUE(at) << "not drawn or out of reach (" << last_miss_ << "); drawn there: " << labels_in(c.window);
        (void)sent();
        // Runs after the control has been located and just before the press. The refresh row plugs
        // in a second card here, so that only the press itself can account for the two outputs
        // expected afterwards.
        if (c.before) c.before(*this);
        switch (c.act) {
        case Act::click: press(*at); break;
        case Act::drag_up: drag(*at, ImVec2(0.0f, -30.0f)); break;
        // Starts 10 points left of the centre and ends 50 points right of it: a centre at x = 300
        // gives a drag from 290 to 350. The control must reach at least 10 points to each side of
        // its centre for the press to land on it.
        case Act::drag_right: drag(ImVec2(at->x - 10.0f, at->y), ImVec2(60.0f, 0.0f)); break;
        // The press is spelled out instead of using drag(), because the button has to stay down
        // until the expectation has read the nudge value.
        case Act::hold:
            gui_.set_mouse(at->x, at->y);
            frame();
            gui_.set_button(0, true);
            frame();
            frame();
            break;
        }
        const std::vector<std::string> s = sent();
        if (c.expect) {
            // expect returns the reason for a failure, so comparing it with an empty string makes
            // the reason appear in the report, next to the commands actually sent.
            const std::string failure = c.expect(*app_, s, *this);
            EXPECT_EQ(failure, "") << fmt::format("sent: {}", fmt::join(s, "; "));
        }
        // The release left out above, once the held state has been checked. The extra frames let
        // the control notice it, so the next row does not begin with the button still down.
        if (c.act == Act::hold) {
            gui_.set_button(0, false);
            frame();
            frame();
        }
    }
    EXPECT_TRUE(probe_.clashes.empty()) << fmt::format("{}", fmt::join(probe_.clashes, "; "));
}

// Every box of the sound window shows its whole text beside its arrow, inside the window,
// whatever it shows: one- and two-digit channels, mono and pairs, a long device name.
TEST_P(WholeWindowTest, SoundWindowBoxesShowTheirWholeText) {
    auto card = [](std::string id, std::string name, std::uint16_t channels, bool input) {
        // fake_card gives an output device. For an input the direction flags are swapped and the
        // output ranges cleared, so that the card is listed on one side only.
        platform::FakeDeviceSpec d = fake_card(std::move(id), channels);
        d.name = std::move(name);
        if (input) {
            d.output = false;
            d.input = true;
            d.output_ranges.clear();
            d.input_ranges = {platform::fake_range(channels, 8000, 192000)};
        }
        return d;
    };
    host_->add_device(card("seize", "Seize", 16, false));
    host_->add_device(card("long", "Interface audio USB au nom de modèle vraiment très long", 8, false));
    host_->add_device(card("seize_in", "Seize entrées", 16, true));
    // find() can be called straight after reach() because no frame is drawn in between: the item
    // it returns is the one just brought into view.
    const ProbedItem* son = reach("header", "SON…", 0) ? find("header", "SON…", 0) : nullptr;
    ASSERT_NE(son, nullptr);
    press(ImVec2((son->min.x + son->max.x) * 0.5f, (son->min.y + son->max.y) * 0.5f));
    ASSERT_TRUE(app_->sound_settings);
    // The routing stores device ids while the cases below use display names. ADD_FAILURE is used
    // because googletest's fatal assertions cannot appear in a function that returns a value.
    auto id_of = [&](const std::string& name, bool input) {
        for (const auto& d : input ? app_->sound_settings->devices.inputs : app_->sound_settings->devices.outputs)
            if (d.name == name) return d.id;
        ADD_FAILURE() << "no device " << name;
        return std::string();
    };
    // Pairs and channels count from 0, while the texts count from 1. Pair p is shown as channels
    // 2p+1 and 2p+2, so 7 gives "canaux 15-16" and 3 gives "canaux 7-8". A mono input channel 15
    // reads "entrée 16", and channel 14 in stereo reads "entrées 15-16".
    struct Case {
        const char* output;
        std::size_t master_pair, headphone_pair;
        const char* input;
        std::size_t input_channel;
        bool stereo;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {nullptr, 0, 0, "", 0, false, {"Sortie du système", "canaux 1-2", "Même carte que le master", "entrée 1 (mono)"}},
        {"Seize", 7, 6, "Seize entrées", 15, false, {"Seize", "canaux 15-16", "canaux 13-14", "entrée 16 (mono)"}},
        {"Seize", 0, 7, "Seize entrées", 14, true, {"canaux 15-16", "entrées 15-16"}},
        {"Interface audio USB au nom de modèle vraiment très long", 3, 0, "", 1, false,
         {"Interface audio USB au nom de modèle vraiment très long", "canaux 7-8", "entrée 2 (mono)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.front());
        // The values are written straight into the routing instead of being picked in the lists,
        // so one case can set all boxes at once. The reference stays good as long as the window's
        // settings are not recreated.
        AudioRouting& r = app_->sound_settings->routing;
        r.output = c.output ? std::optional<std::string>(id_of(c.output, false)) : std::nullopt;
        // An engaged but empty string, not nullopt: a disengaged value is what "Pas de casque"
        // leaves behind, whereas these cases need the headphone boxes to be shown.
        r.headphones = std::string();
        r.master_pair = c.master_pair;
        r.headphone_pair = c.headphone_pair;
        r.input = *c.input ? id_of(c.input, true) : std::string();
        r.input_channel = c.input_channel;
        r.input_stereo = c.stereo;
        // The probe only knows what has been drawn, so frames must pass after the routing changes
        // before the boxes can be measured with their new texts.
        for (int i = 0; i < 3; ++i) frame();
        ImGuiWindow* window = ImGui::FindWindowByName("Réglages son");
        ASSERT_NE(window, nullptr);
        EXPECT_GE(window->Size.x, 460.0f);
        const ImGuiStyle& style = ImGui::GetStyle();
        for (const std::string& text : c.shown) {
            const ProbedItem* box = find("Réglages son", text, 0);
            ASSERT_NE(box, nullptr) << text << " not shown; drawn there: " << labels_in("Réglages son");
            // ImGui draws a drop-down's arrow in a square as wide as the box is high. A box from x
            // = 100 to 300, 20 high, with a padding of 4 and a text 150 wide ends its text at 254,
            // well short of the arrow at 280.
            const float arrow = box->max.y - box->min.y;
            const float text_end = box->min.x + style.FramePadding.x + ImGui::CalcTextSize(text.c_str()).x;
            EXPECT_LE(text_end, box->max.x - arrow) << text << " cut in a box of " << box->max.x - box->min.x;
            // A text can fit its box while the box itself is too wide for the window, so the right
            // edge is compared with the visible part as well.
            EXPECT_LE(box->max.x, box->clip_max.x) << text << ": the box runs out of the window";
        }
    }
}

// What a control or a text paints, read back from the draw lists, stays in its own box:
// every glyph whole and present, nothing over a neighbour, nothing past its window's edge.
// Checked for what is in view at each scroll position of the deck area, then in the sound
// window; one fault per control and kind is kept.
class PaintCheck {
public:
    // The font is borrowed and must outlive the check. It has to be the one the labels are drawn
    // with, because the expected glyph counts are looked up in it.
    explicit PaintCheck(ImFont* font) : font_(font) {}

    // Examines the frame last recorded by the probe, first each item by itself, then the items
    // against each other. It can be called at many scroll positions, since names and faults
    // accumulate in sets that absorb repeats.
    void frame(const ItemProbe& probe) {
        std::vector<const ProbedItem*> shown;
        for (const auto* list : {&probe.items, &probe.labels})
            for (const ProbedItem& i : *list)
                if (in_view(i)) shown.push_back(&i);
        for (const ProbedItem* i : shown) {
            // Recorded whether or not the item has a fault. The test later asks for certain names,
            // so a control that was never in view cannot pass unnoticed.
            checked_.insert(name(*i));
            one(*i);
        }
        // b starts after a, so each pair is compared once and an item is never compared with
        // itself. The fault is filed under the first of the two and names the other.
        for (std::size_t a = 0; a < shown.size(); ++a)
            for (std::size_t b = a + 1; b < shown.size(); ++b) {
                const ProbedItem& x = *shown[a];
                const ProbedItem& y = *shown[b];
                // Boxes in different windows may lie over each other, as when the sound window
                // stands above the panels, so only neighbours in the same window are compared.
                if (x.window != y.window) continue;
                // A text painted in a control's own box is part of it.
                if ((x.within != 0 && x.within == y.id) || (y.within != 0 && y.within == x.id)) continue;
                // Width and height of the common area, negative when the boxes are apart. More
                // than half a point is required in both directions: boxes spanning 10 to 50 and
                // 49.8 to 90 share only 0.2 and count as touching.
                const float w = std::min(x.max.x, y.max.x) - std::max(x.min.x, y.min.x);
                const float h = std::min(x.max.y, y.max.y) - std::max(x.min.y, y.min.y);
                if (w > 0.5f && h > 0.5f) fault(x, "overlaps \"" + y.label + "\"");
            }
    }
    const std::set<std::string>& checked() const { return checked_; }
    // Comes out sorted by key, because faults_ is an ordered map, so the report keeps a stable
    // order from run to run.
    std::vector<std::string> faults() const {
        std::vector<std::string> out;
        for (const auto& [key, text] : faults_) out.push_back(text);
        return out;
    }

private:
    static std::string name(const ProbedItem& i) {
        // ImGui names a child window after its parents, separated by slashes; only the last part
        // is kept. Without a slash rfind returns npos, and npos + 1 wraps to 0, which keeps the
        // whole name.
        return fmt::format("{} in {}", i.label, i.window.substr(i.window.rfind('/') + 1));
    }
    // `what` begins with the kind of fault; its figures follow a parenthesis.
    void fault(const ProbedItem& i, const std::string& what) {
        // Dropping the figures makes the same fault at two scroll positions share one key: "paints
        // out of its box (10.0,…" is filed as "paints out of its box". emplace leaves an existing
        // entry alone, so the first measurement is the one reported.
        const std::string key = name(i) + " " + what.substr(0, what.find(" ("));
        faults_.emplace(key, fmt::format("\"{}\" {} (box {:.1f},{:.1f}-{:.1f},{:.1f})", name(i), what, i.min.x,
                                         i.min.y, i.max.x, i.max.y));
    }
    // In view from top to bottom, in a window shown across its whole width (the toolkit
    // leaves out the glyphs of a text outside the visible part).
    static bool in_view(const ProbedItem& i) {
        // Popups, menus and tooltips ("##Combo_00"...) stand over the panels by design.
        if (i.hidden || !i.paint_known || i.window.rfind("##", 0) == 0) return false;
        // An item partly scrolled off vertically is skipped, not reported: the sweep brings it
        // fully into view at another position.
        if (i.min.y < i.clip_min.y || i.max.y > i.clip_max.y) return false;
        const ImGuiWindow* w = ImGui::FindWindowByName(i.window.c_str());
        if (!w) return false;
        // Climbs from child to parent and demands at each level that the child's sides lie within
        // the parent's inner clip, give or take half a point. A column half off to the side is
        // thus left for a later scroll position. The climb ends at the first window that is not a
        // child.
        for (; w->ParentWindow && (w->Flags & ImGuiWindowFlags_ChildWindow); w = w->ParentWindow)
            if (w->Rect().Min.x < w->ParentWindow->InnerClipRect.Min.x - 0.5f ||
                w->Rect().Max.x > w->ParentWindow->InnerClipRect.Max.x + 0.5f)
                return false;
        return true;
    }
    // Counts what should leave a mark on screen. Text is decoded from UTF-8, so "é" is one glyph
    // although it takes two bytes, and a space adds nothing because its glyph is not visible: "A
    // é" gives 2.
    int visible_glyphs(const std::string& text) const {
        int n = 0;
        for (const char* s = text.c_str(); *s;) {
            unsigned int c = 0;
            s += ImTextCharFromUtf8(&c, s, nullptr);
            const ImFontGlyph* g = font_->FindGlyph(static_cast<ImWchar>(c));
            if (g && g->Visible) ++n;
        }
        return n;
    }
    void one(const ProbedItem& i) {
        // A glyph's picture and an outline's anti-aliased edge reach about a point out of
        // the shape, transparent there.
        constexpr float edge = 1.5f;
        // Text that is cut on purpose is held to one rule only. Its missing or partial glyphs are
        // expected, so the glyph checks below must not run for it.
        if (i.clipped) {
            // Cut to its box by design: what shows is what lies inside the clipping in effect.
            const ImVec2 lo(std::max(i.paint_min.x, i.clip_min.x), std::max(i.paint_min.y, i.clip_min.y));
            // Painting may run far beyond the box as long as clipping hides it: paint from 10 to
            // 400 with the clip ending at 200 shows nothing past 200. The intersection is what
            // gets compared with the box.
            const ImVec2 hi(std::min(i.paint_max.x, i.clip_max.x), std::min(i.paint_max.y, i.clip_max.y));
            if (lo.x < i.min.x - edge || lo.y < i.min.y - edge || hi.x > i.max.x + edge || hi.y > i.max.y + edge)
                fault(i, fmt::format("shows out of its box ({:.1f},{:.1f}-{:.1f},{:.1f})", lo.x, lo.y, hi.x, hi.y));
            return;
        }
        // Only left and right are compared, since in_view() has already required the item to be in
        // view from top to bottom.
        if (i.paint_min.x < i.clip_min.x - edge || i.paint_max.x > i.clip_max.x + edge) {
            fault(i, fmt::format("paints past its window's edge ({:.1f}-{:.1f}, painted {:.1f}-{:.1f})", i.clip_min.x,
                                 i.clip_max.x, i.paint_min.x, i.paint_max.x));
            // What crosses the window's edge usually leaves its box and loses glyphs too; stopping
            // here keeps one cause from being reported three times.
            return;
        }
        // Does not return, so an item painted outside its box can also be reported for its glyphs.
        if (i.paint_min.x < i.min.x - edge || i.paint_min.y < i.min.y - edge || i.paint_max.x > i.max.x + edge ||
            i.paint_max.y > i.max.y + edge)
            fault(i, fmt::format("paints out of its box ({:.1f},{:.1f}-{:.1f},{:.1f})", i.paint_min.x, i.paint_min.y,
                                 i.paint_max.x, i.paint_max.y));
        if (std::any_of(i.glyphs.begin(), i.glyphs.end(), [](const PaintedGlyph& g) { return !g.whole; }))
            fault(i, "has a glyph cut at its edge");
        // Applies only to items that display their own label. Others, such as a fader, may have a
        // label that serves as a name and is never painted.
        if (i.shows_label && static_cast<int>(i.glyphs.size()) != visible_glyphs(i.label))
            fault(i, fmt::format("paints too few or too many glyphs ({} of {})", i.glyphs.size(), visible_glyphs(i.label)));
    }

    ImFont* font_;
    std::set<std::string> checked_;
    std::map<std::string, std::string> faults_;
};

TEST_P(WholeWindowTest, EveryControlAndTextPaintsInsideItsBox) {
    // Long accented titles, artists and albums that overfill the table's columns, one on
    // each deck, and a status line long enough to wrap.
    const std::vector<std::array<const char*, 3>> long_tracks = {
        {"Ça plane pour moi (version longue remixée à l'été, édition spéciale)", "Éléonore Dupré-Lefèvre & Œdipe",
         "Les années d'après : intégrale des enregistrements inédits"},
        {"Déjà vu — l'écho des nuits blanches à Saint-Étienne", "Zoë Brontë, Anaïs Ngô et l'orchestre",
         "Été indien (réédition augmentée)"},
        {"Où êtes-vous ?", "Ñandú", ""},
    };
    // Refers to the object inside app_->library. It becomes invalid when the library is reset
    // further down and must not be used after that.
    Library& library = *app_->library;
    for (const auto& [title, artist, album] : long_tracks) {
        Track t;
        t.title = title;
        t.artist = artist;
        t.album = album;
        // 3723 seconds, or 1 h 2 min 3 s, so the duration column also has to show hours, unlike
        // the three-minute tracks from SetUp.
        t.duration_ms = 3723000;
        t.bpm = 128;
        // The last is a track without a local file, shown with its cloud.
        if (*album) t.location = (root_ / fmt::format("{}.mp3", library.tracks.size())).string();
        library.tracks.push_back(t);
        // Added to the first playlist, because the table shows a playlist's tracks and not the
        // whole library. The index is the size minus one, taken after the push: 2, 3 and 4 for
        // these three.
        library.playlists[0].tracks.push_back(library.tracks.size() - 1);
    }
    // Deck A gets track 2 and deck B track 3, after the two short ones from SetUp. The titles are
    // copied by hand since no real load takes place, and the audio stays that of put_track.
    for (std::size_t deck = 0; deck < 2; ++deck) {
        DeckUi& d = app_->decks[deck];
        d.library_index = 2 + deck;
        d.title = library.tracks[2 + deck].title;
        d.artist = library.tracks[2 + deck].artist;
    }
    // Deck A's view: a hot cue under the play head, one at the view's right edge, and a loop
    // that reaches far past both edges.
    {
        DeckUi& d = app_->decks[0];
        // The play head in seconds: deck_position counts samples, hence the division by the
        // track's rate.
        const double position = deck_position(*app_, 0) / d.track->sample_rate();
        d.hot_cues[0] = position;
        // The view is centred on the play head, so its right edge is half the shown span away;
        // taking off 5 ms keeps the mark just inside. A span of 8 s puts the cue 3.995 s ahead.
        d.hot_cues[1] = position + shown_span(d.waveform_span, d.pitch) / 2.0 - 0.005;
        d.loop_region = LoopRegion{0.0, 1.0e9};
    }
    app_->status = "Bibliothèque chargée : 5 morceaux, 2 playlists, 3 morceaux dont le fichier est introuvable "
                   "à l'emplacement indiqué par la bibliothèque d'origine.";
    // The playlist was changed behind the application's back, so the table has to be told to
    // rebuild its rows.
    app_->view_dirty = true;
    PaintCheck check(gui_.font(13.0f, false));
    frame();
    frame();
    check.frame(probe_);
    // Down the deck area, across it, then up again, one wheel step a frame, until nothing
    // moves: each column is seen whole from top to bottom.
    enum class Way { down, right, up, left };
    // Walks the deck area in the given directions and checks every stop. It starts from wherever
    // the previous scrolling ended, so the order of the sweeps determines what each one sees.
    auto sweep = [&](std::initializer_list<Way> ways) {
        const ProbedItem* mixer = any_in("colonne_mixeur");
        // Inside a lambda, a fatal assertion leaves only the lambda. The test itself goes on, and
        // the coverage checks at the end would then report what was not seen.
        ASSERT_NE(mixer, nullptr);
        gui_.set_mouse(mixer->clip_min.x + 4.0f, std::max(mixer->clip_min.y, 0.0f) + 4.0f);
        for (const Way way : ways) {
            // A fixed number of steps is simpler than detecting the end of the scroll. Steps past
            // the end repeat the same view, which the check absorbs.
            for (int step = 0; step < 40; ++step) {
                if (way == Way::right || way == Way::left) gui_.scroll_wheel_sideways(way == Way::right ? -1.0f : 1.0f);
                else gui_.scroll_wheel(way == Way::down ? -1.0f : 1.0f);
                // Two frames per step, so that what is checked was laid out entirely at the new
                // scroll position and not halfway through the change.
                frame();
                frame();
                check.frame(probe_);
            }
        }
    };
    sweep({Way::down, Way::right, Way::up});
    const std::optional<ImVec2> son = reach("header", "SON…", 0);
    ASSERT_TRUE(son);
    press(*son);
    ASSERT_TRUE(app_->sound_settings);
    for (int i = 0; i < 3; ++i) frame();
    check.frame(probe_);
    // Without a library the panel explains how to bring music in. Deck A is loading its long
    // title and deck B's load failed with a long message: each view shows its whole text.
    app_->decks[0].track.reset();
    // The deck has no track now but keeps the long title set earlier, which the loading text must
    // show in full; the end of the test looks for it followed by "— chargement".
    app_->decks[0].loading = true;
    app_->decks[1].track.reset();
    app_->decks[1].message = "Impossible de lire « C:\\Musique\\Compilations\\Été 2026\\Déjà vu (édition "
                             "spéciale).flac » : format audio inconnu ou fichier endommagé.";
    // The sound window is closed so that it no longer covers the panels during the second sweep.
    app_->sound_settings.reset();
    app_->library.reset();
    app_->view_dirty = true;
    for (int i = 0; i < 3; ++i) frame();
    check.frame(probe_);
    // The first sweep ended at the top right, so this one goes back to the left before crossing
    // again with the changed texts.
    sweep({Way::up, Way::left, Way::right});

    // From here on the test proves that the check had something to look at. An item out of view is
    // skipped in silence, so without these names an empty fault list could simply mean that
    // nothing was examined.
    const std::set<std::string>& seen = check.checked();
    // The comparison is by prefix because ImGui adds an identifier to the names of child windows;
    // "CUE in colonne_a" has to match whatever follows.
    for (const char* col : {"colonne_a", "colonne_b"})
        for (const char* label : {"REVERSE", "A/R", "CUE", "SYNC", "÷2", "×2", "16", "PITCH", "HOT CUE", "ON"})
            EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                                    [&](const std::string& s) { return s.rfind(label + std::string(" in ") + col, 0) == 0; }))
                << label << " in " << col << " never checked";
    // The sound window is no child window, so its name carries no suffix and an exact lookup
    // works.
    EXPECT_TRUE(seen.count("Appliquer in Réglages son")) << "the sound window never checked";
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [](const std::string& s) { return s.rfind("Deux façons d'amener ta musique :", 0) == 0; }))
        << "the help text never checked";
    // The final "*" is cut off by taking one character less than strlen, which leaves the prefix
    // to look for.
    for (const char* text : {"A  Ça plane pour moi (version longue remixée à l'été, édition spéciale) — chargement*",
                             "Impossible de lire*"})
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                                [&](const std::string& s) { return s.rfind(std::string(text, std::strlen(text) - 1), 0) == 0; }))
            << text << " never checked";
    for (const auto& [title, artist, album] : long_tracks)
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                                [&](const std::string& s) { return s.rfind(title + std::string(" in "), 0) == 0; }))
            << title << " never checked in the track table";
    // Two kinds of entries: one ending in "*" is a bare prefix, and any other is completed with "
    // in " so that it must be the whole label. That way "1" is not satisfied by "16", while "3:*"
    // accepts any duration that begins with 3 minutes.
    for (const char* text : {"view", "bandes", "cover", "A", "B", "3:*", "1", "2", "Bibliothèque chargée*"})
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& s) {
            const std::string t(text);
            return t.back() == '*' ? s.rfind(t.substr(0, t.size() - 1), 0) == 0 : s.rfind(t + " in ", 0) == 0;
        })) << text << " never checked";
    // Compared with an empty list instead of testing empty(), and joined one per line, so a
    // failure shows all the faults collected over the sweeps and not just the first.
    EXPECT_EQ(check.faults(), std::vector<std::string>{}) << fmt::format("{}", fmt::join(check.faults(), "\n"));
}

// Every TEST_P above runs once per size. The smaller window is the one that pushes controls below
// the fold and narrows the panels, so scrolling and cut texts get their hardest trial there.
INSTANTIATE_TEST_SUITE_P(Sizes, WholeWindowTest,
                         ::testing::Values(WindowSize{1600.0f, 940.0f}, WindowSize{1100.0f, 680.0f}), window_size_name);

}  // namespace
}  // namespace quorvane::testing
