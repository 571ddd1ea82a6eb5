#pragma once
// The window's redraw requests as the threads that are not the window's see them: a
// worker, the MIDI callback or a loader asks for a frame and never waits.
#include <memory>

namespace quorvane {

// Thread-safe redraw requests. Worker threads and the MIDI callback keep a copy; after the
// run loop ends, every call does nothing.
class UiWaker {
public:
    virtual ~UiWaker() = default;
    // Ask for a frame as soon as possible.
    virtual void request_redraw() = 0;
};
using SharedWaker = std::shared_ptr<UiWaker>;

}  // namespace quorvane
