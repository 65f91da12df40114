// How long the write right on a shared folder lasts and how long an opener waits for it.
#pragma once

#include <chrono>

namespace jet {

// How long a lease lasts and how long an opener waits; settings, so that tests run fast.
struct LeaseTimes {
    std::chrono::milliseconds lease{
        4000}; // a writer renews within this; stops writing once its own last renewal is older
    std::chrono::milliseconds margin{2000}; // a marker unrenewed for 2*lease+margin on the
                                            // observer's own clock is a dead writer's
    std::chrono::milliseconds waitBound{
        60000}; // how long an opener waits for a live writer before refusing
    std::chrono::milliseconds poll{100}; // pause between looks
};

} // namespace jet
