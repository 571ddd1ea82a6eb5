#pragma once
// Cover thumbnails of the track table: the UI side asks for a track's thumbnail every frame
// and turns the cover thread's finished thumbnails into textures once per frame.
//
// The UI thread never waits: `get` only queues a request, `poll` only takes what is there.
// Destroying the loader closes both directions; the thread ends at its next wait or send.
#include <optional>
#include <string>
#include <unordered_map>

#include "library/cover_loader.h"
#include "library/library.h"
#include "platform/gui.h"

namespace quorvane {

class CoverLoader {
public:
    // Starts the cover thread (detached) with a redraw waker of the GUI.
    // Each cover gives up once it has waited `read_seconds` on the disk.
    explicit CoverLoader(Gui& gui, CoverJob job = {}, double read_seconds = COVER_READ_SECONDS);

    // The thumbnail of the track's cover key; the first call for a key sends one request to
    // the thread and returns none, as does every call until an answer with a picture came.
    std::optional<Texture> get(const Track& track);
    // Uploads every result already waiting as a texture (or stores a key without picture).
    void poll(Gui& gui);
    // Forgets every thumbnail and pending request (a new library was installed); their
    // textures are released.
    void clear();

    // What the loader knows of a key: absent, pending or without picture (nullopt inside),
    // or its texture. For the panels and tests.
    const std::unordered_map<std::string, std::optional<Texture>>& thumbnails() const { return thumbnails_; }

private:
    CoverThread thread_;
    std::unordered_map<std::string, std::optional<Texture>> thumbnails_;
};

}  // namespace quorvane
