// Two copies of the program on one data folder: the board and both record windows in this
// process, the other copy a child process that stores over the same record.
#include "app/form1.h"
#include "binding/data_control.h"
#include "common/recording_messages.h"
#include "common/working_folder.h"
#include "data_folder.h"
#include "platform/display_format.h"
#include "platform/open_windows.h"
#include "storage/field_text.h"
#include "storage/record_layouts.h"
#include "window_driving.h"
#include "windows/frm_input.h"
#include "windows/frm_vehicles.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <memory>

using binding::DataControl;
using testsupport::RecordingMessages;
using windowtests::boxOf;
using windowtests::retype;
using windowtests::str;

namespace {

const char* const kOtherCopy = "TORVALE_OTHER_COPY";

struct Kind {
    QString file;
    QString source;
    const char* updateButton;
};

Kind kindOf(const QString& window) {
    if (window == QLatin1String("Form1"))
        return {str(layout::ReminderFile), str(layout::ReminderSource), "Command1"};
    if (window == QLatin1String("frmVehicles"))
        return {str(layout::VehicleFile), str(layout::VehicleSource), "cmdUpdate"};
    return {str(layout::RepairFile), str(layout::RepairSource), "cmdUpdate"};
}

QWidget* openWindow(const QString& window) {
    if (window == QLatin1String("Form1")) {
        auto* form = new Form1;
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        return form;
    }
    if (window == QLatin1String("frmVehicles"))
        return platform::openWindow<frmVehicles>();
    return platform::openWindow<frmInput>();
}

void clickUpdate(QWidget* w, const QString& window) {
    QTest::mouseClick(w->findChild<QPushButton*>(QLatin1String(kindOf(window).updateButton)),
                      Qt::LeftButton);
}

// The other copy: opens the window on the folder, types one box, presses Update, closes, and
// prints every message it was shown.
int runOtherCopy(const QString& job) {
    const QStringList parts = job.split(QLatin1Char('\n'));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    RecordingMessages messages;
    QPointer<QWidget> w = openWindow(parts[0]);
    QLineEdit* box = boxOf(w, parts[1]);
    if (!box)
        return 2;
    retype(box, parts[2]);
    clickUpdate(w, parts[0]);
    w->close();
    delete w.data();
    QTextStream(stdout) << messages.prompts().join(QLatin1Char('\n'));
    return 0;
}

// The stored text of a field of the first record, as a box of the window shows it.
QString storedText(const QString& window, const QString& field) {
    const Kind k = kindOf(window);
    const auto rows = windowtests::readRows(k.file, k.source);
    if (rows.isEmpty())
        return QStringLiteral("no record");
    auto db = jet::Database::open(k.file.toStdString(), {false, true});
    const int i = db->openTable(k.source.toStdString()).columnIndex(field.toStdString());
    return i < 0 ? QStringLiteral("no field") : storage::textOf(rows.first().at(std::size_t(i)));
}

// Whether the field holds what was typed: the text itself, or the date typed as M/d/yyyy.
bool storesTyped(const QString& window, const QString& field, const QString& typed) {
    const Kind k = kindOf(window);
    const auto rows = windowtests::readRows(k.file, k.source);
    auto db = jet::Database::open(k.file.toStdString(), {false, true});
    const int i = db->openTable(k.source.toStdString()).columnIndex(field.toStdString());
    if (rows.isEmpty() || i < 0)
        return false;
    const jet::Value& value = rows.first().at(std::size_t(i));
    if (const auto date = storage::dateOf(value))
        return *date == QDate::fromString(typed, QStringLiteral("M/d/yyyy"));
    return storage::textOf(value) == typed;
}

} // namespace

class TestTwoCopies : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyStoreIsComparedWithWhatWasShown_data();
    void everyStoreIsComparedWithWhatWasShown();

private:
    // The other copy stores `text` into `field`; empty, or what went wrong.
    QString otherCopyStores(const QString& window, const QString& field, const QString& text);

    std::unique_ptr<testsupport::WorkingFolder> dir_;
};

void TestTwoCopies::init() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    dir_ = std::make_unique<testsupport::WorkingFolder>();
    const QString why = windowtests::initDataFolder(dir_->path());
    if (!why.isEmpty())
        QFAIL(qPrintable(QStringLiteral("the data folder could not be made: ") + why));
    windowtests::addRows(str(layout::VehicleFile), str(layout::VehicleSource),
                         {windowtests::fullCard(1)});
    windowtests::addRows(str(layout::RepairFile), str(layout::RepairSource),
                         {windowtests::fullVisit(1)});
}

void TestTwoCopies::cleanup() {
    windowtests::deleteTopLevelWindows();
    dir_.reset();
    QLocale::setDefault(QLocale::system());
}

QString TestTwoCopies::otherCopyStores(const QString& window, const QString& field,
                                       const QString& text) {
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kOtherCopy), window + u'\n' + field + u'\n' + text);
    other.setProcessEnvironment(env);
    other.setWorkingDirectory(dir_->path());
    other.start(QCoreApplication::applicationFilePath(), {});
    if (!other.waitForFinished(120000))
        return QStringLiteral("the other copy did not finish");
    const QString shown = QString::fromUtf8(other.readAllStandardOutput());
    if (other.exitStatus() != QProcess::NormalExit || other.exitCode() != 0)
        return QStringLiteral("the other copy failed: ") +
               QString::fromLocal8Bit(other.readAllStandardError());
    return shown.isEmpty() ? QString() : QStringLiteral("the other copy was told: ") + shown;
}

void TestTwoCopies::everyStoreIsComparedWithWhatWasShown_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("theirs"); // the field the other copy changes
    QTest::addColumn<QStringList>("theirTexts");
    QTest::addColumn<QString>("ours"); // the field this copy types into
    QTest::addColumn<QString>("advice");
    // The board's Oil shows in the short date pattern, so a date is typed as it will show.
    QTest::newRow("board") << "Form1"
                           << "Oil" << QStringList{"1/2/2030", "2/3/2031", "3/4/2032"} << "Tune2"
                           << "Update again to store the typing over that change, or close";
    QTest::newRow("vehicle cards") << "frmVehicles"
                                   << "Make" << QStringList{"Saab", "Volvo", "Skoda"} << "Model"
                                   << "Refresh shows the record as it is now";
    QTest::newRow("repair log") << "frmInput"
                                << "RO#" << QStringList{"RO-1", "RO-2", "RO-3"} << "Shop"
                                << "Refresh shows the record as it is now";
}

void TestTwoCopies::everyStoreIsComparedWithWhatWasShown() {
    QFETCH(QString, window);
    QFETCH(QString, theirs);
    QFETCH(QStringList, theirTexts);
    QFETCH(QString, ours);
    QFETCH(QString, advice);
    const bool board = window == QLatin1String("Form1");
    // Our typing, as our window shows it after storing it.
    const QStringList typed = board ? QStringList{"5/6/2033", "6/7/2034", "7/8/2035"}
                                    : QStringList{"Ours one", "Ours two", "Ours three"};
    RecordingMessages messages;
    QPointer<QWidget> w = openWindow(window);
    QVERIFY(w && QTest::qWaitForWindowExposed(w));
    QLineEdit* theirBox = boxOf(w, theirs);
    QLineEdit* ourBox = boxOf(w, ours);
    QVERIFY(theirBox && ourBox);
    const QString ourStored = storedText(window, ours);

    // Round 1: their store came after ours was shown; our Update is refused and says what to do,
    // and Update again stores our typing over it, knowingly. The boxes then show the record.
    QCOMPARE(otherCopyStores(window, theirs, theirTexts[0]), QString());
    retype(ourBox, typed[0]);
    clickUpdate(w, window);
    QCOMPARE(messages.shown.size(), 1);
    QVERIFY2(messages.shown[0].prompt.contains(QLatin1String("another program")) &&
                 messages.shown[0].prompt.contains(advice),
             qPrintable(messages.shown[0].prompt));
    QCOMPARE(ourBox->text(), typed[0]);
    QCOMPARE(theirBox->text(), theirTexts[0]); // their change shows beside our typing
    QCOMPARE(storedText(window, ours), ourStored);
    clickUpdate(w, window);
    QCOMPARE(messages.shown.size(), 1);
    QVERIFY(storesTyped(window, ours, typed[0]));
    QCOMPARE(ourBox->text(), storedText(window, ours));
    QCOMPARE(theirBox->text(), theirTexts[0]);
    const QString ourFirst = storedText(window, ours);

    // Round 2: Update with nothing typed shows their next store; the store after theirs that
    // follows is refused again.
    QCOMPARE(otherCopyStores(window, theirs, theirTexts[1]), QString());
    clickUpdate(w, window);
    QCOMPARE(messages.shown.size(), 1);
    QCOMPARE(theirBox->text(), theirTexts[1]);
    QCOMPARE(otherCopyStores(window, theirs, theirTexts[2]), QString());
    retype(ourBox, typed[1]);
    clickUpdate(w, window);
    QCOMPARE(messages.shown.size(), 2);
    QVERIFY2(messages.shown[1].prompt.contains(advice), qPrintable(messages.shown[1].prompt));
    QCOMPARE(storedText(window, ours), ourFirst);
    QCOMPARE(theirBox->text(), theirTexts[2]);
    QCOMPARE(ourBox->text(), typed[1]);

    // The way out that the message named leaves their record as it is: closing the board,
    // Refresh in a record window.
    if (board) {
        QVERIFY(w->close());
    } else {
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("cmdRefresh")), Qt::LeftButton);
        QCOMPARE(theirBox->text(), theirTexts[2]);
        QCOMPARE(ourBox->text(), ourFirst);
        // Round 3: nothing changed since the Refresh, so our typing is stored at once.
        retype(ourBox, typed[2]);
        clickUpdate(w, window);
        QVERIFY(storesTyped(window, ours, typed[2]));
        QVERIFY(w->close());
    }
    QCOMPARE(messages.shown.size(), 2);
    QCOMPARE(storedText(window, theirs), theirTexts[2]);
    if (board)
        QCOMPARE(storedText(window, ours), ourFirst);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kOtherCopy))
        return runOtherCopy(qEnvironmentVariable(kOtherCopy));
    TestTwoCopies test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_two_copies.moc"
