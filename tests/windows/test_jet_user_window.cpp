// A window opened while a Jet program has its file open: read-only, one message naming that
// program's computer, nothing written; once the program has gone, Refresh makes it writable.
#include "binding/data_control.h"
#include "binding/waiting_files.h"
#include "common/jet_user.h"
#include "common/recording_messages.h"
#include "common/working_folder.h"
#include "data_folder.h"
#include "lock_file.h"
#include "platform/open_windows.h"
#include "storage/record_layouts.h"
#include "window_driving.h"
#include "windows/frm_input.h"
#include "windows/frm_vehicles.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using binding::DataControl;
using testsupport::RecordingMessages;
using windowtests::boxOf;
using windowtests::retype;
using windowtests::str;

namespace {

// A file that cannot be opened gives an empty array, the same result as an empty file. The handle
// closes on return, so taking a copy of the bytes does not keep the file open during the test.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes any kind of button by its object name. When none is found, QFAIL marks the test failed but
// returns from this helper alone, so the calling test goes on to its next line.
void click(QWidget* w, const QString& name) {
    if (auto* b = w->findChild<QAbstractButton*>(name))
        QTest::mouseClick(b, Qt::LeftButton);
    else
        QFAIL(qPrintable(name));
}

// Keeps the prompts that contain the text, in their order. Counting these instead of all prompts
// lets a test follow the messages about one program while other messages come and go.
QStringList naming(const QStringList& prompts, const QString& what) {
    QStringList out;
    for (const QString& p : prompts)
        if (p.contains(what))
            out << p;
    return out;
}

} // namespace

class TestJetUserWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readOnlyUntilRefreshFindsItFree_data();
    void readOnlyUntilRefreshFindsItFree();
    void waitKeepsPaintingUnderABusyCursor();

private:
    // The files are made here once and are not opened by a window; each test row works on copies
    // of them.
    QTemporaryDir made_;
    std::unique_ptr<testsupport::WorkingFolder> dir_;
};

// A failure here stops the whole run, as Qt Test calls no test function after initTestCase fails.
// The two rows put in each file are the two records the test later counts.
void TestJetUserWindow::initTestCase() {
    const QString why = windowtests::initDataFolder(made_.path());
    if (!why.isEmpty())
        QFAIL(qPrintable(QStringLiteral("the data folder could not be made: ") + why));
    windowtests::addRows(made_.filePath(str(layout::RepairFile)), str(layout::RepairSource),
                         {windowtests::fullVisit(1), windowtests::fullVisit(2)});
    windowtests::addRows(made_.filePath(str(layout::VehicleFile)), str(layout::VehicleSource),
                         {windowtests::fullCard(1), windowtests::fullCard(2)});
}

void TestJetUserWindow::init() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    dir_ = std::make_unique<testsupport::WorkingFolder>();
    // QFile::copy does not overwrite, so this relies on the folder made just above holding none of
    // these files yet.
    for (std::string_view name : {layout::ReminderFile, layout::RepairFile, layout::VehicleFile})
        QVERIFY(QFile::copy(made_.filePath(str(name)), dir_->filePath(str(name))));
}

// Windows go first, then the folder, so that no window is left over files that have been removed.
// The locale set in init goes back to the system's.
void TestJetUserWindow::cleanup() {
    windowtests::deleteTopLevelWindows();
    dir_.reset();
    QLocale::setDefault(QLocale::system());
}

void TestJetUserWindow::readOnlyUntilRefreshFindsItFree_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("field");
    QTest::newRow("frmVehicles") << "frmVehicles"
                                 << "Make";
    QTest::newRow("frmInput") << "frmInput"
                              << "Shop";
}

void TestJetUserWindow::readOnlyUntilRefreshFindsItFree() {
    QFETCH(QString, window);
    QFETCH(QString, field);
    const bool log = window == QLatin1String("frmInput");
    const QString file = str(log ? layout::RepairFile : layout::VehicleFile);
    const QString source = str(log ? layout::RepairSource : layout::VehicleSource);
    const QString path = dir_->filePath(file);
    // Taken before the other program joins and before the window opens, so the later comparison
    // covers everything the window does from its opening on.
    const QByteArray before = bytesOf(path);
    // Stands in for the other program by way of the lock file that belongs to this database path,
    // under the computer name the message must show. Checking holding() first keeps a failed
    // set-up from looking like a fault of the window.
    auto jet =
        std::make_unique<testsupport::JetUser>(jet::LockFile::pathFor(path.toStdString()), "JETPC");
    QVERIFY(jet->holding());

    // Created before the window, because the message is expected while the window opens.
    RecordingMessages messages;
    QPointer<QWidget> w;
    if (log)
        w = platform::openWindow<frmInput>();
    else
        w = platform::openWindow<frmVehicles>();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto* data1 = w->findChild<DataControl*>(QStringLiteral("Data1"));
    QVERIFY(data1 && data1->isOpen());
    // Read-only must still mean readable: both records are there to be shown.
    QCOMPARE(data1->recordset().recordCount(), 2);
    QVERIFY(data1->recordset().readOnly());
    QCOMPARE(messages.prompts().size(), 1);
    const QString said = messages.prompts().at(0);
    QVERIFY2(said.contains(QStringLiteral("on machine 'JETPC': the file is open in a program on "
                                          "that computer")) &&
                 said.contains(QStringLiteral("read-only")),
             qPrintable(said));

    // Nothing typed can be stored, so nothing can be typed; moving and pressing Update say no
    // more of that program and write nothing.
    QLineEdit* box = boxOf(w, field);
    QVERIFY(box && box->isReadOnly());
    QTest::keyClicks(box, QStringLiteral("Typed"));
    QVERIFY(!box->text().contains(QStringLiteral("Typed")));
    // Only the log window has a grid. For frmVehicles the cast gives null and this check is passed
    // over.
    if (auto* input = qobject_cast<frmInput*>(w.data())) {
        const QModelIndex cell = input->grid()->model()->index(0, 1);
        QVERIFY(!(input->grid()->model()->flags(cell) & Qt::ItemIsEditable));
    }
    click(w, QStringLiteral("cmdUpdate"));
    // Counts the messages naming JETPC, not all messages, so Update may say something else; the
    // one from opening must stay the only one of its kind.
    QCOMPARE(naming(messages.prompts(), QStringLiteral("JETPC")).size(), 1);
    // Compares the whole file byte for byte, so a change outside the records would show as well.
    QVERIFY(bytesOf(path) == before);

    // Still there at Refresh: read-only again, and said again for this open.
    click(w, QStringLiteral("cmdRefresh"));
    QVERIFY(data1->recordset().readOnly());
    QCOMPARE(naming(messages.prompts(), QStringLiteral("JETPC")).size(), 2);

    // The program has to leave before the next Refresh. The count of messages shows the
    // difference: opening makes 1, Refresh with the program present makes 2, and Refresh after it
    // has left keeps it at 2.
    jet->leave();
    click(w, QStringLiteral("cmdRefresh"));
    QVERIFY(data1->isOpen());
    QVERIFY(!data1->recordset().readOnly());
    QCOMPARE(naming(messages.prompts(), QStringLiteral("JETPC")).size(), 2);
    box = boxOf(w, field);
    QVERIFY(!box->isReadOnly());
    retype(box, QStringLiteral("Stored after"));
    click(w, QStringLiteral("cmdUpdate"));
    const auto rows = windowtests::readRows(path, source);
    // readRows gives values by position, so the table is asked where the named field stands.
    // Reading from the file, and not from the box, proves that the text was stored.
    auto db = jet::Database::open(path.toStdString(), {false, true});
    const int column = db->openTable(source.toStdString()).columnIndex(field.toStdString());
    QCOMPARE(std::get<std::string>(rows.at(0).at(std::size_t(column))),
             std::string("Stored after"));
}

// A window's wait for another program's lock runs the event loop without user input under the
// busy cursor, so that the windows keep painting, and puts the cursor back after.
void TestJetUserWindow::waitKeepsPaintingUnderABusyCursor() {
    binding::WaitingFiles files;
    bool ranInside = false;
    // Starts as the arrow so that a pause without an override cursor fails the comparison below.
    Qt::CursorShape shapeInside = Qt::ArrowCursor;
    // Due after 10 ms, well within the 100 ms pause. Nothing else in this function runs the event
    // loop before the checks, so the callback can run only if the pause itself handles events.
    QTimer::singleShot(10, [&] {
        ranInside = true;
        if (QGuiApplication::overrideCursor())
            shapeInside = QGuiApplication::overrideCursor()->shape();
    });
    files.pause(std::chrono::milliseconds(100));
    QVERIFY(ranInside);
    QCOMPARE(shapeInside, Qt::WaitCursor);
    QVERIFY(!QGuiApplication::overrideCursor());
}

QTEST_MAIN(TestJetUserWindow)
#include "test_jet_user_window.moc"
