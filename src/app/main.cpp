// Start-up: the toolkit, then the main window; the process ends when its last window closes.
#include "app/form1.h"
#include "app/scripted_typing.h"
#include "app/session_end.h"
#include "platform/first_paint.h"
#include "platform/fonts.h"
#include "platform/icon.h"
#include "platform/open_windows.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "usage: torvale [--help | --version]\n"
    "Starts Torvale on the data files \"vmr.mdb\", \"torvale.mdb\" and \"Vehicle Data.mdb\" in\n"
    "the current folder; torvale-launcher starts it in the user's data folder, making them "
    "there.\n";

} // namespace

int main(int argc, char** argv) {
    // Help and version need no display, so they are answered before the toolkit starts.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("torvale " TORVALE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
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
    // The toolkit has taken its own options out of argv; anything left is none of ours.
    if (QCoreApplication::arguments().size() > 1) {
        std::fprintf(stderr, "torvale: unknown argument '%s'\n%s",
                     qPrintable(QCoreApplication::arguments().at(1)), kUsage);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Torvale"));
    QApplication::setApplicationVersion(QStringLiteral(TORVALE_VERSION));
    // Desktops match the windows to the installed menu entry and its icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.torvale.Torvale"));
    QApplication::setWindowIcon(platform::programIcon());
    QApplication::setFont(platform::uiFont());
    platform::sayWhenFirstPainted(platform::openWindow<Form1>());
    app::watchSessionEnd();
    app::typeWhenAsked();
    return app.exec();
}
