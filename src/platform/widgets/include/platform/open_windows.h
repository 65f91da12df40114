// The one window of each kind: opening a window that is loaded activates it instead of loading
// another.
#pragma once

#include <QPointer>
#include <QWidget>
#include <utility>

namespace platform {

// Use: `platform::openWindow<frmAbout>();` loads the window (constructed with `args`) unless it
// is loaded, shows it modeless and activates it. The window gets WA_DeleteOnClose, so closing it
// unloads it; the process ends when the last window closes (QApplication::quitOnLastWindowClosed).
template <class W> QPointer<W>& loadedSlot() {
    static QPointer<W> slot;
    return slot;
}

// The loaded window of that kind, or nullptr.
template <class W> W* loadedWindow() {
    return loadedSlot<W>().data();
}

void showAndActivate(QWidget* window);

template <class W, class... Args> W* openWindow(Args&&... args) {
    QPointer<W>& slot = loadedSlot<W>();
    if (!slot) {
        slot = new W(std::forward<Args>(args)...);
        slot->setAttribute(Qt::WA_DeleteOnClose);
    }
    showAndActivate(slot.data());
    return slot.data();
}

} // namespace platform
