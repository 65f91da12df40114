// Showing a loaded window and bringing it to the front.
#include "platform/open_windows.h"

namespace platform {

void showAndActivate(QWidget* window) {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace platform
