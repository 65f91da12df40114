// Start-up: the toolkit, then the main window; the process ends when its last window closes.
#include "app/form1.h"
#include "platform/fonts.h"
#include "platform/icon.h"
#include "platform/open_windows.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Torvale"));
    QApplication::setWindowIcon(platform::programIcon());
    QApplication::setFont(platform::uiFont());
    platform::openWindow<Form1>();
    return app.exec();
}
