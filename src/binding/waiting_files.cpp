// Waits that keep the windows painting under a busy cursor.
#include "binding/waiting_files.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

namespace binding {

// Waits out the duration in a nested event loop, so painting goes on under the wait cursor;
// without a GUI application the base class's pause does the waiting.
void WaitingFiles::pause(std::chrono::milliseconds duration) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        jet::FileAccess::pause(duration);
        return;
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Its destructor also runs when the loop throws, so the cursor never stays overridden.
    struct Restore {
        ~Restore() { QGuiApplication::restoreOverrideCursor(); }
    } restore;
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace binding
