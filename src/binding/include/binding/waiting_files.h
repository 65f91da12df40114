// The engine's file calls as a window makes them: its waits for a lock or a lease keep the
// windows painting under a busy cursor.
#pragma once

#include "jet/file_access.h"

namespace binding {

// Waits run the event loop without user input, as the print wait does, so that a window that
// waits for another program's lock repaints and shows that it is busy, yet takes no clicks
// that would start another store in the middle of this one.
class WaitingFiles : public jet::FileAccess {
public:
    void pause(std::chrono::milliseconds duration) override;
};

} // namespace binding
