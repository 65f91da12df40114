// Ending the session as Exit does when a signal or the session manager asks, and keeping what
// typing could not be stored.
#include "app/session_end.h"

#include "binding/data_control.h"
#include "platform/messages.h"

#include <QApplication>
#include <QPointer>
#include <QSaveFile>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace app {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
int signalPipe[2] = {-1, -1};
bool ending = false;

extern "C" void onEndSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // Nothing else is safe here; the UI thread reads the byte and does the work.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

const char* signalName(int number) {
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    default:
        return "a signal";
    }
}

// While nobody can answer, messages go to stderr so that none waits for an OK or goes unseen.
class StderrMessages final : public platform::MessageService {
public:
    StderrMessages() : previous_(&platform::messages()) { platform::setMessageService(this); }
    ~StderrMessages() override { platform::setMessageService(previous_); }
    StderrMessages(const StderrMessages&) = delete;
    StderrMessages& operator=(const StderrMessages&) = delete;
    void show(const QString& prompt, const QString& title) override {
        std::fprintf(stderr, "torvale: %s: %s\n", qPrintable(title),
                     qPrintable(platform::promptForDisplay(prompt).replace('\n', ' ')));
    }

private:
    platform::MessageService* previous_;
};

struct KeptBox {
    QString window;
    QString record;
    binding::DataControl::TypedBox box;
};

QString recordOf(const binding::DataControl& data) {
    const storage::RecordSet& rs = data.recordset();
    // With no record current the typing would have begun a new one, as Update does.
    if (rs.hasCurrent() && !rs.isAdding())
        return QString::number(rs.absolutePosition() + 1);
    return QStringLiteral("a new record");
}

// The main window goes last, as Exit is pressed after the others are closed.
QList<QWidget*> windowsToClose() {
    QList<QWidget*> out;
    QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
            continue;
        if (w->objectName() == QLatin1String("Form1"))
            main = w;
        else
            out.append(w);
    }
    if (main)
        out.append(main);
    return out;
}

bool writeKeptTyping(const QList<KeptBox>& kept, const QString& why) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString path = unsavedTypingFile(QDir::current(), now);
    QString text = QStringLiteral("Torvale was ended (%1) on %2 while this typing could not be "
                                  "stored. Nothing of it is in the data files; type it again "
                                  "where it belongs, then delete this file.\n")
                       .arg(why, now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    for (const KeptBox& k : kept)
        text += QStringLiteral("\nWindow: %1\nRecord: %2\nBox: %3\nText: %4\n")
                    .arg(k.window, k.record, k.box.name, k.box.text);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        std::fprintf(stderr,
                     "torvale: the typing that could not be stored could not be kept in "
                     "\"%s\" either: %s\n%s",
                     qPrintable(path), qPrintable(file.errorString()), qPrintable(text));
        return false;
    }
    std::fprintf(stderr, "torvale: typing that could not be stored is kept in \"%s\".\n",
                 qPrintable(path));
    return true;
}

void endUnattended(const QString& why) {
    StderrMessages quiet;
    QList<KeptBox> kept;
    for (QWidget* w : windowsToClose()) {
        QPointer<QWidget> window(w);
        if (window->close())
            continue;
        // Refused: what it holds cannot be stored. It is kept, and the second close drops it.
        for (const binding::DataControl* data : window->findChildren<binding::DataControl*>())
            for (const auto& box : data->userTyping())
                kept.append({window->windowTitle(), recordOf(*data), box});
        if (window && !window->close())
            window->hide();
    }
    if (!kept.isEmpty())
        writeKeptTyping(kept, why);
    // Whatever a window still holds open is closed now, so that no journal stays behind.
    for (QWidget* w : QApplication::topLevelWidgets())
        for (binding::DataControl* data : w->findChildren<binding::DataControl*>())
            data->release();
}

// A message box open when the signal came runs a loop of its own: the end waits until it has
// been closed and its loop left, so that no window goes while code of its is still running.
void endWhenUnwound(const QString& why) {
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    if (QThread::currentThread()->loopLevel() > 1) {
        QTimer::singleShot(10, qApp, [why] { endWhenUnwound(why); });
        return;
    }
    endSession(false, why);
}

void onCommitData(QSessionManager& manager) {
    if (ending)
        return;
    if (manager.allowsInteraction()) {
        const bool ended = endSession(true, QStringLiteral("the session's end"));
        manager.release();
        if (!ended)
            manager.cancel();
        return;
    }
    endSession(false, QStringLiteral("the session's end"));
}

} // namespace

bool endSession(bool canAsk, const QString& why) {
    if (ending)
        return true;
    ending = true;
    if (canAsk) {
        for (QWidget* w : windowsToClose()) {
            if (!w->close()) {
                ending = false;
                return false;
            }
        }
    } else {
        endUnattended(why);
    }
    QCoreApplication::quit();
    ending = false;
    return true;
}

QString unsavedTypingFile(const QDir& folder, const QDateTime& when) {
    const QString stem =
        QStringLiteral("unsaved typing ") + when.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    QString name = stem + QStringLiteral(".txt");
    for (int n = 2; folder.exists(name); ++n)
        name = QStringLiteral("%1 (%2).txt").arg(stem).arg(n);
    return folder.filePath(name);
}

QStringList unsavedTypingFiles(const QDir& folder) {
    QStringList names =
        folder.entryList({QStringLiteral("unsaved typing *.txt")}, QDir::Files, QDir::Name);
    return names;
}

void tellUnsavedTyping(const QDir& folder) {
    const QStringList names = unsavedTypingFiles(folder);
    if (names.isEmpty())
        return;
    QString prompt =
        names.size() == 1
            ? QStringLiteral("When Torvale last ended, typing that could not be stored was kept "
                             "in \"%1\" in the folder of the data files (%2). Type it again where "
                             "it belongs, then delete the file.")
                  .arg(names.first(), QDir::toNativeSeparators(folder.absolutePath()))
            : QStringLiteral("When Torvale ended, typing that could not be stored was kept in "
                             "these files in the folder of the data files (%1): \"%2\". Type it "
                             "again where it belongs, then delete the files.")
                  .arg(QDir::toNativeSeparators(folder.absolutePath()),
                       names.join(QStringLiteral("\", \"")));
    platform::showMessage(prompt, platform::kAppTitle);
}

void watchSessionEnd() {
    // Non-blocking, so that a burst of signals can never block the handler on a full socket.
    if (signalPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
            char byte = 0;
            if (::read(signalPipe[0], &byte, 1) != 1 || ending)
                return;
            const QString why = QString::fromLatin1(signalName(static_cast<unsigned char>(byte)));
            std::fprintf(stderr, "torvale: %s: closing every window as Exit does.\n",
                         qPrintable(why));
            endWhenUnwound(why);
        });
        struct sigaction action {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int number : kEndSignals)
            ::sigaction(number, &action, nullptr);
    } else if (signalPipe[0] < 0) {
        std::perror("torvale: the end-of-session signals cannot be watched");
    }
    // Without a session manager this never comes.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, &onCommitData,
                     Qt::DirectConnection);
    QTimer::singleShot(0, qApp, [] { tellUnsavedTyping(QDir::current()); });
}

} // namespace app
