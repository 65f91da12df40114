// A line on standard output once a window has first been painted, for the start-up benchmark.
#pragma once

class QWidget;

namespace platform {

// When TORVALE_SAY_PAINTED is set, prints "painted" once `window` has been painted for the first
// time; otherwise does nothing.
void sayWhenFirstPainted(QWidget* window);

} // namespace platform
