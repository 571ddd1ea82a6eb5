#pragma once
// A started application object with a two-track library, a track loaded on each deck and a
// recordings folder of its own, its window probed: what the status bar painted, and presses
// of the controls where they are drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/deck_load.h"
#include "ui/widgets.h"
#include "app_fixture.h"

namespace quorvane::testing {

class TwoDecksTest : public AppTest {
protected:
    void TearDown() override {
        set_item_probe(nullptr);
        AppTest::TearDown();
    }

    // Starts the object on the process's audio host and loads "a" on deck A and "b" on
    // deck B, tones of `frames` frames at 44100 Hz.
    void start_with_two_tracks(std::uint64_t frames) {
        std::filesystem::create_directories(root_ / "enregistrements");
        put_settings("dossier_enregistrements=" + (root_ / "enregistrements").string());
        start({}, decoder_.decoder());
        set_item_probe(&probe_);
        Library library;
        library.source = root_.string();
        for (const char* name : {"a", "b"}) {
            const std::string path = (root_ / (std::string(name) + ".wav")).string();
            put(path, "x");
            decoder_.answer(path, tone_track(frames));
            Track t;
            t.title = name;
            t.location = path;
            library.tracks.push_back(t);
        }
        library.playlists.push_back(Playlist{"Tout", {0, 1}, 0, false});
        app_->library = std::move(library);
        app_->view_dirty = true;
        load_track_on_deck(*app_, 0, 0, gui_, false);
        load_track_on_deck(*app_, 1, 1, gui_, false);
        ASSERT_TRUE(frames_until([&] { return !app_->decks[0].loading && !app_->decks[1].loading; }));
    }

    // The texts the status bar painted in the last frame.
    std::vector<std::string> status_texts() const {
        std::vector<std::string> out;
        for (const ProbedItem& item : probe_.labels)
            if (item.window.find("status") != std::string::npos) out.push_back(item.label);
        return out;
    }
    bool status_shows(const std::string& text) const {
        for (const auto& t : status_texts())
            if (t == text) return true;
        return false;
    }
    std::string status_starting(const std::string& start) const {
        for (const auto& t : status_texts())
            if (t.rfind(start, 0) == 0) return t;
        return "";
    }
    // Presses a control by its label in the window whose name holds `window` (drawing a
    // few frames while that window appears); false when it is greyed out or not there.
    bool press(const std::string& window, const std::string& label) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (const ProbedItem& item : probe_.items) {
                if (item.label != label || item.window.find(window) == std::string::npos || item.hidden) continue;
                if (item.disabled) return false;
                gui_.click((item.min.x + item.max.x) * 0.5f, (item.min.y + item.max.y) * 0.5f,
                           [this](Gui& g) { app_->frame(g); });
                return true;
            }
            frame();
        }
        ADD_FAILURE() << "no control " << label << " in " << window;
        return false;
    }

    ScriptedDecoder decoder_;
    ItemProbe probe_;
};

}  // namespace quorvane::testing
