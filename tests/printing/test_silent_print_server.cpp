// A print server that takes the connection and never answers: the print gives up with its
// message in bounded time, and the windows keep painting and running timers meanwhile.
#include "common/recording_messages.h"
#include "print_test_support.h"
#include "printing/cups_queue.h"
#include "printing/documents.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace printing;
using printtest::kPrintProblem;
using testsupport::RecordingMessages;

namespace {

// Listens on a local socket, accepts every connection and reads what comes, never replying.
class SilentServer {
public:
    explicit SilentServer(const QString& path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        if (listener_ < 0 || size_t(name.size()) >= sizeof addr.sun_path)
            return;
        std::copy(name.begin(), name.end(), addr.sun_path);
        ::unlink(name.constData()); // an earlier case's socket
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 16) != 0)
            return;
        listening_ = true;
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    bool listening() const { return listening_; }
    int accepted() const { return accepted_; }
    long long bytesRead() const { return read_; }

private:
    void serve() {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLHUP)) {
                    char buffer[4096];
                    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                    if (n > 0)
                        read_ += n;
                }
            }
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client >= 0) {
                    fds.push_back({client, POLLIN, 0});
                    ++accepted_;
                }
            }
        }
        for (size_t i = 1; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }

    int listener_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<long long> read_{0};
    std::thread thread_;
};

} // namespace

class TestSilentPrintServer : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        if (!CupsQueue::available())
            QSKIP("the CUPS client library (libcups2) is not installed");
        // Set before any CUPS call: the client library keeps the server it first finds.
        qputenv("CUPS_SERVER", dir_.filePath(QStringLiteral("cups.sock")).toLocal8Bit());
        qputenv("HOME", dir_.path().toLocal8Bit()); // no lpoptions of the user's
        qputenv("LPDEST", "Silent");
        qunsetenv("PRINTER");
    }

    // Both print commands: the message within the print's limit, the window painted and its
    // timers run throughout, the busy cursor shown while it waits and gone after.
    void neverAnsweringServerGivesTheMessage_data() {
        QTest::addColumn<bool>("visit");
        QTest::newRow("check list") << false;
        QTest::newRow("visit print-out") << true;
    }
    void neverAnsweringServerGivesTheMessage() {
        QFETCH(bool, visit);
        SilentServer server(dir_.filePath(QStringLiteral("cups.sock")));
        QVERIFY(server.listening());

        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int ticks = 0;
        int busyTicks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            ++ticks;
            const QCursor* cursor = QGuiApplication::overrideCursor();
            if (cursor && cursor->shape() == Qt::WaitCursor)
                ++busyTicks;
            window.update();
        });
        timer.start(200);

        RecordingMessages messages;
        QElapsedTimer took;
        took.start();
        if (visit)
            repairRecordCommand([](const QString& box) { return box; });
        else
            checkListCommand(CheckList::OilChange);
        const qint64 ms = took.elapsed();
        timer.stop();

        QCOMPARE(messages.prompts(), QStringList{kPrintProblem});
        QVERIFY2(ms < 15000, qPrintable(QString::number(ms)));
        QVERIFY2(server.accepted() > 0 && server.bytesRead() > 0,
                 "the print never reached the silent server");
        // Timers ran all along: at least one tick for each second the print waited.
        QVERIFY2(ticks >= int(ms / 1000) && ticks > 0,
                 qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(ms)));
        QCOMPARE(busyTicks, ticks);
        QVERIFY(!QGuiApplication::overrideCursor());
    }
};

QTEST_MAIN(TestSilentPrintServer)
#include "test_silent_print_server.moc"
