// The record windows over a troubled file: a damaged row among whole ones (in the windows and
// in the tool's export and check), and a file that cannot be written.
#include "record_window_test.h"
#include "windows/frm_vehicles.h"

#include <QProcess>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace recordwindows;

namespace {

// Makes the row at `bm` of `table` unreadable: its column count claims far more columns than
// its bytes hold. The page and the other rows stay whole.
void damageRow(const QString& file, jet::Bookmark bm) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const qint64 page = qint64(bm.page) * 4096;
    QVERIFY(f.seek(page + 14 + 2 * bm.row));
    const QByteArray entry = f.read(2);
    const int start = (quint8(entry[0]) | quint8(entry[1]) << 8) & 0x1fff;
    QVERIFY(f.seek(page + start));
    QCOMPARE(f.write("\xff\xff", 2), qint64(2));
}

// Root passes every permission check. Without CAP_DAC_OVERRIDE in effect a file's mode binds it
// as it binds any user, so that a file without write permission is one it cannot write.
class FileModesBind {
public:
    FileModesBind() {
        if (::geteuid() != 0)
            return;
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~FileModesBind() {
        if (changed_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    FileModesBind(const FileModesBind&) = delete;
    FileModesBind& operator=(const FileModesBind&) = delete;
    bool holds() const { return ::geteuid() != 0 || changed_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool changed_ = false;
};

struct ToolRun {
    int code = -1;
    QString out, err;
};

ToolRun runTool(const QStringList& args) {
    QProcess p;
    p.start(qEnvironmentVariable("TORVALE_BINARY_DIR", QStringLiteral(TORVALE_BINARY_DIR)) +
                QStringLiteral("/torvale-db"),
            args);
    if (!p.waitForFinished(120000))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

class TestTroubledFiles : public recordwindows::RecordWindowTest {
    Q_OBJECT
private slots:
    void initTestCase() { makeDataFolder(); }
    void init() { startTest(); }
    void cleanup() { endTest(); }

    void damagedRowLeavesTheOthers_data();
    void damagedRowLeavesTheOthers();
    void exportAndCheckGoOnPastADamagedRow();
    void fileThatCannotBeWrittenIsShown_data();
    void fileThatCannotBeWrittenIsShown();
    void fileFoundDamagedAtOpenIsShownReadOnly_data();
    void fileFoundDamagedAtOpenIsShownReadOnly();
};

void TestTroubledFiles::damagedRowLeavesTheOthers_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("frmInput") << QStringLiteral("frmInput");
    QTest::newRow("frmVehicles") << QStringLiteral("frmVehicles");
}

// One damaged row among four: the window lists the three others, counts them, lets them be
// edited, and names the damaged row once.
void TestTroubledFiles::damagedRowLeavesTheOthers() {
    QFETCH(QString, window);
    const bool log = window == QLatin1String("frmInput");
    const QString file = log ? repairFile() : vehicleFile();
    const std::string table(log ? layout::RepairTable : layout::VehicleSource);
    QList<jet::FieldValues> rows;
    for (int n = 1; n <= 4; ++n)
        rows << (log ? windowtests::fullVisit(n) : windowtests::fullCard(n));
    windowtests::addRows(file, log ? repairSource() : vehicleSource(), rows);
    jet::Bookmark damaged;
    {
        auto db = jet::Database::open(file.toStdString());
        damaged = db->openTable(table).bookmarks()[1];
    }
    damageRow(file, damaged);

    QWidget* w = log ? static_cast<QWidget*>(open<frmInput>()) : open<frmVehicles>();
    QVERIFY(w);
    QCOMPARE(messages_->shown.size(), 1);
    const QString prompt = messages_->shown[0].prompt;
    QVERIFY2(prompt.startsWith(QStringLiteral("Data error event hit err:")), qPrintable(prompt));
    QVERIFY2(prompt.contains(QStringLiteral("page %1, slot %2").arg(damaged.page).arg(damaged.row)),
             qPrintable(prompt));
    QVERIFY2(prompt.contains(QStringLiteral("null mask")), qPrintable(prompt));
    QCOMPARE(data(w)->recordset().recordCount(), 3);
    QCOMPARE(data(w)->caption(), QStringLiteral("Record: 1"));
    if (log)
        QCOMPARE(static_cast<frmInput*>(w)->grid()->model()->rowCount(), 3);

    // Every other record shows and takes an edit.
    const QString key = log ? QStringLiteral("RO#") : QStringLiteral("Make");
    QStringList seen;
    for (int i = 0; i < 3; ++i) {
        seen << boundBox(w, key)->text();
        if (i < 2)
            QTest::mouseClick(data(w)->nextButton(), Qt::LeftButton);
    }
    QCOMPARE(seen.size(), 3);
    QVERIFY(!seen.contains(QString()));
    QLineEdit* b = boundBox(w, key);
    b->selectAll();
    QTest::keyClicks(b, QStringLiteral("edited"));
    click(w, "cmdUpdate");
    QCOMPARE(messages_->shown.size(), 1);
    QCOMPARE(data(w)->caption(), QStringLiteral("Record: 3"));
    QCOMPARE(b->text(), QStringLiteral("edited"));
    click(w, "cmdAdd");
    QCOMPARE(messages_->shown.size(), 1);
    QCOMPARE(data(w)->caption(), QStringLiteral("Record: new"));
}

// The tool exports every whole row of a record source with a damaged one, names that row and
// exits 1 at the end; check names it too.
void TestTroubledFiles::exportAndCheckGoOnPastADamagedRow() {
    windowtests::addRows(
        repairFile(), repairSource(),
        {windowtests::fullVisit(1), windowtests::fullVisit(2), windowtests::fullVisit(3)});
    jet::Bookmark damaged;
    {
        auto db = jet::Database::open(repairFile().toStdString());
        damaged = db->openTable(layout::RepairTable).bookmarks()[1];
    }
    damageRow(repairFile(), damaged);
    const QString where =
        QStringLiteral("row at page %1 slot %2: ").arg(damaged.page).arg(damaged.row);
    for (const QString& source : {repairSource(), str(layout::RepairTable)}) {
        const ToolRun r =
            runTool({QStringLiteral("export"), repairFile(), source, QStringLiteral("--json")});
        QCOMPARE(r.code, 1);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].contains(QStringLiteral("\"RO#\":\"RO# 1\"")));
        QVERIFY(lines[1].contains(QStringLiteral("\"RO#\":\"RO# 3\"")));
        QVERIFY2(r.err.contains(source + QStringLiteral(": ") + where), qPrintable(r.err));
    }
    const ToolRun check = runTool({QStringLiteral("check"), repairFile()});
    QCOMPARE(check.code, 1);
    QVERIFY2(check.err.contains(QStringLiteral("query ByDate: ") + where), qPrintable(check.err));
    QVERIFY2(check.err.contains(QStringLiteral("table Visits: ") + where), qPrintable(check.err));
}

void TestTroubledFiles::fileThatCannotBeWrittenIsShown_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("frmInput") << QStringLiteral("frmInput");
    QTest::newRow("frmVehicles") << QStringLiteral("frmVehicles");
}

// A file the user may read but not write: its records are shown, a store is refused with the
// read-only message and keeps the typing, the file is unchanged.
void TestTroubledFiles::fileThatCannotBeWrittenIsShown() {
    QFETCH(QString, window);
    const bool log = window == QLatin1String("frmInput");
    const QString file = log ? repairFile() : vehicleFile();
    const QString source = log ? repairSource() : vehicleSource();
    windowtests::addRows(
        file, source,
        log ? QList<jet::FieldValues>{windowtests::fullVisit(1), windowtests::fullVisit(2)}
            : QList<jet::FieldValues>{windowtests::fullCard(1), windowtests::fullCard(2)});
    const auto before = windowtests::readRows(file, source);
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    FileModesBind modes;
    if (!modes.holds())
        QSKIP("this process may write any file and cannot give that up");

    QWidget* w = log ? static_cast<QWidget*>(open<frmInput>()) : open<frmVehicles>();
    QVERIFY(w);
    QVERIFY2(messages_->shown.isEmpty(), qPrintable(messages_->prompts().join(u'\n')));
    QVERIFY(data(w)->recordset().readOnly());
    QCOMPARE(data(w)->recordset().recordCount(), 2);
    QCOMPARE(data(w)->caption(), QStringLiteral("Record: 1"));
    const QString key = log ? QStringLiteral("RO#") : QStringLiteral("Make");
    QVERIFY(!boundBox(w, key)->text().isEmpty());
    QTest::mouseClick(data(w)->nextButton(), Qt::LeftButton);
    QCOMPARE(data(w)->caption(), QStringLiteral("Record: 2"));

    QLineEdit* b = boundBox(w, key);
    b->selectAll();
    QTest::keyClicks(b, QStringLiteral("typed"));
    click(w, "cmdUpdate");
    QCOMPARE(messages_->shown.size(), 1);
    const QString prompt = messages_->shown[0].prompt;
    QVERIFY2(prompt.startsWith(QStringLiteral("Data error event hit err:")) &&
                 prompt.contains(QStringLiteral("read-only")),
             qPrintable(prompt));
    QCOMPARE(b->text(), QStringLiteral("typed"));
    QVERIFY(windowtests::readRows(file, source) == before);
}

void TestTroubledFiles::fileFoundDamagedAtOpenIsShownReadOnly_data() {
    fileThatCannotBeWrittenIsShown_data();
}

// A file whose length the open finds cut short: its records are shown read-only with one
// message naming the damage, a store is refused with the read-only message and keeps the
// typing, and the file is unchanged.
void TestTroubledFiles::fileFoundDamagedAtOpenIsShownReadOnly() {
    QFETCH(QString, window);
    const bool log = window == QLatin1String("frmInput");
    const QString file = log ? repairFile() : vehicleFile();
    const QString source = log ? repairSource() : vehicleSource();
    windowtests::addRows(
        file, source,
        log ? QList<jet::FieldValues>{windowtests::fullVisit(1), windowtests::fullVisit(2)}
            : QList<jet::FieldValues>{windowtests::fullCard(1), windowtests::fullCard(2)});
    // Half a page of zeros past the end: every page stays whole, the length does not.
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(QByteArray(2048, '\0')), qint64(2048));
    }
    const QByteArray before = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    QWidget* w = log ? static_cast<QWidget*>(open<frmInput>()) : open<frmVehicles>();
    QVERIFY(w);
    QCOMPARE(messages_->shown.size(), 1);
    const QString opened = messages_->shown[0].prompt;
    QVERIFY2(opened.startsWith(QStringLiteral("Data error event hit err:")) &&
                 opened.contains(QStringLiteral("whole number of pages")) &&
                 opened.contains(QStringLiteral("It is open read-only")),
             qPrintable(opened));
    QVERIFY(data(w)->recordset().readOnly());
    QCOMPARE(data(w)->recordset().recordCount(), 2);
    QCOMPARE(data(w)->caption(), QStringLiteral("Record: 1"));

    const QString key = log ? QStringLiteral("RO#") : QStringLiteral("Make");
    QLineEdit* b = boundBox(w, key);
    QVERIFY(!b->text().isEmpty());
    b->selectAll();
    QTest::keyClicks(b, QStringLiteral("typed"));
    click(w, "cmdUpdate");
    QCOMPARE(messages_->shown.size(), 2);
    const QString refused = messages_->shown[1].prompt;
    QVERIFY2(refused.startsWith(QStringLiteral("Data error event hit err:")) &&
                 refused.contains(QStringLiteral("read-only")),
             qPrintable(refused));
    QCOMPARE(b->text(), QStringLiteral("typed"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == before);
}

QTEST_MAIN(TestTroubledFiles)
#include "test_troubled_files.moc"
