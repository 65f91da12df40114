// Start-up: the toolkit, then the main window; the process ends when its last window closes.
#include "app/form1.h"
#include "platform/fonts.h"
#include "platform/icon.h"
#include "platform/open_windows.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without a display Qt aborts with a long message; one line says what to do instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("torvale: no display to show the window on; without one, start it as: "
                   "xvfb-run torvale\n",
                   stderr);
        return 1;
    }
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Torvale"));
    QApplication::setWindowIcon(platform::programIcon());
    QApplication::setFont(platform::uiFont());
    platform::openWindow<Form1>();
    return app.exec();
}
