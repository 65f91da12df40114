// Ending the real program by a signal takes the Exit path: storable typing is stored and the files
// closed without a journal; typing that cannot be stored leaves the files whole and is kept in a
// file beside them, which the next start names.
#include "app/form1.h"
#include "app/session_end.h"
#include "common/recording_messages.h"
#include "common/working_folder.h"
#include "data_folder.h"
#include "platform/open_windows.h"
#include "storage/field_text.h"
#include "storage/record_layouts.h"
#include "window_driving.h"
#include "windows/frm_input.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <csignal>
#include <memory>

using windowtests::str;

namespace {

// The folder of the built program: the environment variable if set, otherwise the path compiled
// in.
QString binaryDir() {
    return qEnvironmentVariable("TORVALE_BINARY_DIR", QStringLiteral(TORVALE_BINARY_DIR));
}

// The stored text of a field of the first record of a record source.
QString storedText(const QString& file, const QString& source, const QString& field) {
    const auto rows = windowtests::readRows(file, source);
    // Like the missing field below, this comes back as words that turn up in the failed
    // comparison.
    if (rows.isEmpty())
        return QStringLiteral("no record");
    auto db = jet::Database::open(file.toStdString(), {false, true});
    // Rows hold values by position, so the name is turned into an index first. It is negative for
    // an unknown name and must not reach at().
    const int i = db->openTable(source.toStdString()).columnIndex(field.toStdString());
    return i < 0 ? QStringLiteral("no field") : storage::textOf(rows.first().at(std::size_t(i)));
}

// Looks in the test's own current folder, so it depends on that being the folder the program ran
// in. A journal left there means that a file was not closed properly.
QStringList journals() {
    return QDir::current().entryList({QStringLiteral("*-journal*")}, QDir::Files);
}

} // namespace

class TestSessionEnd : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::WorkingFolder> dir_;

    // Starts the program in the data folder, waits for the typing to be in, sends `signal` and
    // waits for the end. Its stderr, for the failure message.
    QString runAndSignal(const QString& typing, int signal) {
        // An empty result means success; each other return says at which stage it went wrong. The
        // tests put that text into their failure message.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lets the program open its windows without a screen.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Fixes how the program reads dates and amounts, to match the locale that init() sets for
        // the test.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        // The typing travels in an environment variable. The program answers with "typed" on
        // standard output when it is in, and the signal must not be sent before that.
        env.insert(QStringLiteral("TORVALE_TYPE"), typing);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir_->path());
        p.start(binaryDir() + QStringLiteral("/torvale"), {});
        if (!p.waitForStarted(10000))
            return QStringLiteral("did not start: ") + p.errorString();
        QByteArray out;
        // Output is gathered over several reads, because the word may arrive in pieces. The state
        // check ends the loop if the program stops without saying it.
        while (!out.contains("typed\n") && p.state() == QProcess::Running) {
            p.waitForReadyRead(30000);
            out += p.readAllStandardOutput();
        }
        // The loop can also end because the program did. Sending a signal then would be pointless,
        // so its stderr is reported instead.
        if (!out.contains("typed\n"))
            return QStringLiteral("the typing never came in: ") + p.readAllStandardError();
        ::kill(pid_t(p.processId()), signal);
        if (!p.waitForFinished(60000)) {
            // Ends the program by force, so that it does not outlive the test and hold on to the
            // files.
            p.kill();
            p.waitForFinished();
            return QStringLiteral("still running a minute after the signal: ") +
                   p.readAllStandardError();
        }
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // A signal's default action would show up as a crash exit. A normal exit with code 0
        // therefore proves that the program caught the signal and went through its own ending.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("ended with %1: ").arg(p.exitCode()) + err;
        lastStderr_ = err;
        return {};
    }
    // The stderr of the last run that ended well; runAndSignal() leaves it alone on its error
    // returns. It is read to see whether the program named the file it kept.
    QString lastStderr_;

private slots:
    void init() {
        // Without the program the test is skipped and not failed, before any folder is set up.
        if (!QFile::exists(binaryDir() + QStringLiteral("/torvale")))
            QSKIP("the torvale program is not built beside the tests");
        // The program runs under en_US; the stored values are read back as it shows them.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        dir_ = std::make_unique<testsupport::WorkingFolder>();
        const QString why = windowtests::initDataFolder(dir_->path());
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Gives the log window a first visit, the record its typing goes into.
        windowtests::addRows(str(layout::RepairFile), str(layout::RepairSource),
                             {windowtests::fullVisit(1)});
    }
    void cleanup() {
        dir_.reset();
        QLocale::setDefault(QLocale::system());
    }

    void storableTypingIsStored_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("messageOpen"); // the start's message is up when the signal comes
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        // A start that finds kept typing says so in a message. This row sends the signal while
        // that message is still open, and the typing must be stored all the same.
        QTest::newRow("SIGTERM over a message") << int(SIGTERM) << true;
    }
    void storableTypingIsStored() {
        QFETCH(int, signal);
        QFETCH(bool, messageOpen);
        // Named in the pattern of kept typing, so the program takes it for a file left by an
        // earlier run.
        const QString kept = QStringLiteral("unsaved typing 2026-12-31 000000.txt");
        if (messageOpen) {
            // Opening creates the file empty, and it closes at the end of this block, before the
            // program starts.
            QFile old(kept);
            QVERIFY(old.open(QIODevice::WriteOnly));
        }
        // One box per line, as window/box=text. Two boxes are filled in each window, so the signal
        // has to store two records in two files.
        const QString why = runAndSignal(QStringLiteral("Form1/Text18=3/5/2031\n"
                                                        "Form1/Text5=2030-11-30\n"
                                                        "frmInput/txtFields(2)=Harbor Garage\n"
                                                        "frmInput/Text19=12.50\n"),
                                         signal);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString vmr = str(layout::ReminderFile), reminder = str(layout::ReminderSource);
        const QString log = str(layout::RepairFile), visits = str(layout::RepairSource);
        // Text18 is bound to Emission3 and Text5 to Tire. The second date is typed in ISO form and
        // read back as 11/30/2030.
        QCOMPARE(storedText(vmr, reminder, QStringLiteral("Emission3")),
                 QStringLiteral("3/5/2031"));
        QCOMPARE(storedText(vmr, reminder, QStringLiteral("Tire")), QStringLiteral("11/30/2030"));
        // txtFields(2) is the Shop box and Text19 the amount $T3, where 12.50 is read back as
        // 12.5.
        QCOMPARE(storedText(log, visits, QStringLiteral("Shop")), QStringLiteral("Harbor Garage"));
        QCOMPARE(storedText(log, visits, QStringLiteral("$T3")), QStringLiteral("12.5"));
        QCOMPARE(journals(), QStringList());
        const QStringList left = app::unsavedTypingFiles(QDir::current());
        // Everything could be stored, so no new file may appear. The one put there beforehand must
        // still be there: ending the program does not remove it.
        QCOMPARE(left, messageOpen ? QStringList{kept} : QStringList());
    }

    void unstorableTypingIsKeptBesideTheFiles() {
        const QString vmr = str(layout::ReminderFile), reminder = str(layout::ReminderSource);
        const QString log = str(layout::RepairFile), visits = str(layout::RepairSource);
        // Both records as they were before the run, to show afterwards that neither was touched.
        const auto boardBefore = windowtests::readRows(vmr, reminder);
        const auto logBefore = windowtests::readRows(log, visits);
        // Each window gets one text that cannot be stored and one that can, which puts the
        // whole-record rule to the test in both.
        const QString why = runAndSignal(QStringLiteral("Form1/Text18=when it rains\n"
                                                        "Form1/Text5=3/5/2031\n"
                                                        "frmInput/Text19=lots\n"
                                                        "frmInput/txtFields(2)=Harbor Garage\n"),
                                         SIGTERM);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // A record is stored whole or not at all: its valid typing went with the invalid.
        QVERIFY(windowtests::readRows(vmr, reminder) == boardBefore);
        QVERIFY(windowtests::readRows(log, visits) == logBefore);
        // Giving up the changes has to leave the files properly closed too, without a journal.
        QCOMPARE(journals(), QStringList());

        const QStringList kept = app::unsavedTypingFiles(QDir::current());
        // Typing from both windows goes into a single file. The count also has to be right before
        // first() is used.
        QCOMPARE(kept.size(), 1);
        // The program itself must name the file on stderr as it ends, since no message can be
        // answered at that point.
        QVERIFY2(lastStderr_.contains(kept.first()), qPrintable(lastStderr_));
        QFile file(kept.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The line breaks inside these strings matter: they tie each box to the text right below
        // it, so a text listed under the wrong box fails. The storable texts are expected as well,
        // because they were not stored either.
        for (const char* line :
             {"SIGTERM", "Window: Vehicle Maintenance Reminder",
              "Box: Safety or emissions inspection, vehicle 3\nText: when it rains",
              "Box: Tire and fluids check, vehicle 1\nText: 3/5/2031",
              "Window: Torvale Automotive Repair Tracking Software\nRecord: 1",
              "Box: Service 3 amount\nText: lots", "Box: Shop\nText: Harbor Garage"})
            QVERIFY2(text.contains(QString::fromUtf8(line)), qPrintable(line + ("\n" + text)));

        // The next start names it, in one message.
        testsupport::RecordingMessages messages;
        // Called directly in the test process, where the message can be recorded; the runs above
        // happen in a child process, out of the recorder's reach.
        app::tellUnsavedTyping(QDir::current());
        QCOMPARE(messages.shown.size(), 1);
        QVERIFY2(messages.shown[0].prompt.contains(kept.first()),
                 qPrintable(messages.shown[0].prompt));
    }

    // Where the session manager lets the program ask, typing that cannot be stored is asked about
    // as Close asks, and the session's end is refused; storable typing is stored and all closes.
    void theSessionManagersEndAsksAsCloseDoes_data() {
        QTest::addColumn<QString>("typed");
        // The result expected from app::endSession(): true if the session may end, false if it is
        // refused.
        QTest::addColumn<bool>("ends");
        QTest::newRow("storable") << "3/5/2031" << true;
        QTest::newRow("not a date") << "when it rains" << false;
    }
    void theSessionManagersEndAsksAsCloseDoes() {
        QFETCH(QString, typed);
        QFETCH(bool, ends);
        const QString vmr = str(layout::ReminderFile), reminder = str(layout::ReminderSource);
        const auto before = windowtests::readRows(vmr, reminder);
        testsupport::RecordingMessages messages;
        // These windows live in the test process. The QPointers turn null when the windows are
        // deleted, which is how their closing is checked below.
        QPointer<Form1> form = platform::openWindow<Form1>();
        // Nothing is typed here; it is opened to show that a successful end closes this window as
        // well and not just the one with typing.
        QPointer<frmInput> log = platform::openWindow<frmInput>();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        windowtests::retype(form->textBox(18), typed);
        // With true the program may ask. The same invalid typing that a signal would write to a
        // file leads to a question here, and to false as the answer.
        QCOMPARE(app::endSession(true, QStringLiteral("the session's end")), ends);
        QCOMPARE(messages.shown.size(), ends ? 0 : 1);
        // Deletions requested with deleteLater() wait for the event loop, which does not run
        // between these lines. Delivering them now lets the QPointers show whether the windows are
        // gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (ends) {
            QVERIFY(!form && !log);
            QCOMPARE(storedText(vmr, reminder, QStringLiteral("Emission3")), typed);
        } else {
            QVERIFY(messages.shown[0].prompt.contains(typed));
            QVERIFY(form && form->isVisible());
            QVERIFY(windowtests::readRows(vmr, reminder) == before);
            // The typing is still in its open box, so no copy of it is written.
            QVERIFY(app::unsavedTypingFiles(QDir::current()).isEmpty());
        }
        // cleanup() does not delete windows, so a test that opens some in this process does it
        // itself.
        windowtests::deleteTopLevelWindows();
    }

    // A grid cell's typing that cannot be stored is kept with the boxes', named by row and column.
    void aGridCellsTypingIsKept() {
        testsupport::RecordingMessages messages;
        QPointer<frmInput> log = platform::openWindow<frmInput>();
        QVERIFY(QTest::qWaitForWindowExposed(log));
        QTableView* grid = log->grid();
        // The column is found by its heading, so the test does not rely on its position. It stays
        // -1 if there is none.
        int column = -1;
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            if (grid->model()->headerData(c, Qt::Horizontal).toString() == "Date of service")
                column = c;
        QVERIFY(column >= 0);
        const QModelIndex cell = grid->model()->index(0, column);
        grid->setCurrentIndex(cell);
        grid->edit(cell);
        // The open cell editor is a line edit below the grid's viewport.
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        // The cell already holds a date. Selecting it makes the typing replace that date instead
        // of being added to it.
        editor->selectAll();
        // No Enter follows, so the text is still only in the open editor when the session ends.
        QTest::keyClicks(editor, QStringLiteral("someday"));
        const auto before =
            windowtests::readRows(str(layout::RepairFile), str(layout::RepairSource));
        // With false nobody can be asked, so the end succeeds even though the text cannot be
        // stored; it has to go to the file instead.
        QVERIFY(app::endSession(false, QStringLiteral("SIGTERM")));
        // Nobody could answer: nothing was shown.
        QCOMPARE(messages.shown.size(), 0);
        // Carries out the pending deletion, so that the check of `log` sees it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!log);
        QVERIFY(windowtests::readRows(str(layout::RepairFile), str(layout::RepairSource)) ==
                before);
        const QStringList kept = app::unsavedTypingFiles(QDir::current());
        QCOMPARE(kept.size(), 1);
        QFile file(kept.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Row 0 of the grid is named as visit 1, and the column by its heading.
        QVERIFY2(text.contains(QStringLiteral("Box: Visit 1, Date of service\nText: someday")),
                 qPrintable(text));
        windowtests::deleteTopLevelWindows();
    }

    void keptTypingNeverOverwritesAFile() {
        // A fixed time makes the name predictable: 10:04:05 is written as 100405, each part with
        // two digits.
        const QDateTime when(QDate(2027, 1, 2), QTime(10, 4, 5));
        const QString first = app::unsavedTypingFile(QDir::current(), when);
        QCOMPARE(QFileInfo(first).fileName(),
                 QStringLiteral("unsaved typing 2027-01-02 100405.txt"));
        // Asking for a name does not create the file, so the test makes it to cause the clash.
        QFile made(first);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        // The same moment again: the name is taken now, so the next one gets "(2)" before its
        // extension.
        const QString second = app::unsavedTypingFile(QDir::current(), when);
        QCOMPARE(QFileInfo(second).fileName(),
                 QStringLiteral("unsaved typing 2027-01-02 100405 (2).txt"));
        // Just the file made by hand is there; the second name was handed out but nothing was
        // written under it.
        QCOMPARE(app::unsavedTypingFiles(QDir::current()).size(), 1);
    }
};

// Creates a full widget application, which the tests that open windows in this process need.
QTEST_MAIN(TestSessionEnd)
#include "test_session_end.moc"
