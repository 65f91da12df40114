// Start-up: the toolkit, then the main window; the process ends when its last window closes.
#include "app/command_line.h"
#include "app/form1.h"
#include "app/session_end.h"
#include "platform/first_paint.h"
#include "platform/fonts.h"
#include "platform/icon.h"
#include "platform/open_windows.h"
#include "scripted_typing.h"

#include <QApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char** argv) {
    // Help, version and a wrong command line need no display, so they are answered before the
    // toolkit starts.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const app::CommandLine line = app::readCommandLine(args);
    switch (line.action) {
    case app::CommandLine::Version:
        std::puts("torvale " TORVALE_VERSION);
        return 0;
    case app::CommandLine::Help:
        std::fputs(qPrintable(app::usageText()), stdout);
        return 0;
    case app::CommandLine::Wrong:
        std::fprintf(stderr, "torvale: unknown argument '%s'\n%s", qPrintable(line.wrong),
                     qPrintable(app::usageText()));
        return 2;
    case app::CommandLine::Run:
        break;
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
                     qPrintable(QCoreApplication::arguments().at(1)), qPrintable(app::usageText()));
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Torvale"));
    QApplication::setApplicationVersion(QStringLiteral(TORVALE_VERSION));
    // Desktops match the windows to the installed menu entry and its icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.torvale.Torvale"));
    QApplication::setWindowIcon(platform::programIcon());
    QApplication::setFont(platform::uiFont());
    if (const QString hint = app::dataFolderHint(QDir::currentPath()); !hint.isEmpty())
        std::fputs(qPrintable(hint), stderr);
    platform::sayWhenFirstPainted(platform::openWindow<Form1>());
    app::watchSessionEnd();
    app::typeWhenAsked();
    return app.exec();
}
