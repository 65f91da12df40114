// torvale-db init: the three data files from the record layouts, made once and never replaced.
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_MOC_RUN
#include "storage/record_layouts.h"
#endif

using namespace jetwrite;
using jet::ColumnType;

namespace {

// Runs the tool's init in a temporary folder and judges it by its exit code, its printed lines and
// the files it leaves. The first test opens the results through the jet library and sets each
// table's columns against the layout arrays with compareColumns; the second puts the same files
// before separate reader programs. The others run init over a folder that already holds files, and
// check which it keeps and which it makes. Each test has a QTemporaryDir of its own, so no state
// passes between them.
template <std::size_t N>
void compareColumns(const std::vector<jet::Column>& got,
                    const std::array<layout::FieldSpec, N>& want) {
    // Comes before the loop because got is indexed up to N: on a mismatch QCOMPARE leaves this
    // helper, so no element past the end is read. It leaves only the helper; the calling test goes
    // on with its next line.
    QCOMPARE(got.size(), N);
    for (std::size_t i = 0; i < N; ++i) {
        const auto& f = want[i];
        QCOMPARE(got[i].name, std::string(f.name));
        switch (f.kind) {
        case layout::FieldKind::Date:
            QCOMPARE(got[i].type, ColumnType::DateTime);
            break;
        case layout::FieldKind::Amount:
            QCOMPARE(got[i].type, ColumnType::Currency);
            break;
        case layout::FieldKind::Text:
            // A limit of 0 calls for a Memo column, whose size is not compared. Any other limit,
            // say 30, calls for a Text column of exactly that size.
            if (f.typingLimit == 0) {
                QCOMPARE(got[i].type, ColumnType::Memo);
            } else {
                QCOMPARE(got[i].type, ColumnType::Text);
                QCOMPARE(got[i].size, f.typingLimit);
            }
            break;
        }
    }
}

} // namespace

class InitTest : public QObject {
    Q_OBJECT
private slots:
    void makesTheThreeFiles() {
        QTemporaryDir dir;
        Run r = run(toolPath(), {"init", dir.path()});
        QCOMPARE(r.exitCode, 0);
        for (const char* name : {"vmr.mdb", "torvale.mdb", "Vehicle Data.mdb"})
            QVERIFY2(r.out.contains(QByteArray("made ") + dir.filePath(name).toUtf8()), r.out);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3); // no temporary left

        auto vmr = jet::Database::open(dir.filePath("vmr.mdb").toStdString());
        QCOMPARE(vmr->tableNames(), std::vector<std::string>{"Reminder"});
        auto board = vmr->openTable("Reminder");
        compareColumns(board.columns(), layout::ReminderRecord);
        auto rows = allRows(board);
        // A new Reminder table is not empty: it holds one row with every field null, while
        // Vehicles below must start without rows.
        QCOMPARE(rows.size(), std::size_t{1});
        for (const auto& v : rows[0])
            QVERIFY(jet::isNull(v));

        auto log = jet::Database::open(dir.filePath("torvale.mdb").toStdString());
        QCOMPARE(log->tableNames(), std::vector<std::string>{"Visits"});
        QCOMPARE(log->queryNames(), std::vector<std::string>{"ByDate"});
        compareColumns(log->openTable("Visits").columns(), layout::RepairRecord);
        // ByDate is a saved query, yet it opens by name like a table and must show the columns of
        // Visits in the same order.
        compareColumns(log->openTable("ByDate").columns(), layout::RepairRecord);

        auto cards = jet::Database::open(dir.filePath("Vehicle Data.mdb").toStdString());
        QCOMPARE(cards->tableNames(), std::vector<std::string>{"Vehicles"});
        auto vehicles = cards->openTable("Vehicles");
        compareColumns(vehicles.columns(), layout::VehicleRecord);
        QVERIFY(allRows(vehicles).empty());
    }

    void independentReadersSeeThem() {
        if (!haveShared())
            QSKIP("TORVALE_SHARED is not set: the readers are not at hand");
        QTemporaryDir dir;
        QCOMPARE(run(toolPath(), {"init", dir.path()}).exitCode, 0);
        // The field counts are written out here, not taken from the layout arrays. compareColumns
        // follows a layout that gains or loses a field; these numbers do not.
        const struct {
            const char* file;
            const char* table;
            int fields;
        } files[] = {{"vmr.mdb", "Reminder", 18},
                     {"torvale.mdb", "Visits", 53},
                     {"Vehicle Data.mdb", "Vehicles", 12}};
        for (const auto& f : files) {
            const QString path = dir.filePath(f.file);
            Run tables = run(sharedDir() + "/tools/jet-oracle", {"tables", path});
            // The whole output must be this one name, so a second table listed by the reader fails
            // here.
            QCOMPARE(QString::fromUtf8(tables.out).trimmed(), QString(f.table));
            Run header = run("mdb-export", {path, f.table});
            // The first exported line is the header; 17 commas in it give the 18 fields of
            // Reminder.
            QCOMPARE(QString::fromUtf8(header.out).section('\n', 0, 0).split(',').size(), f.fields);
            QVERIFY(oracle("mdbreader", path.toStdString(), f.table));
            QCOMPARE(mdbtoolsReadsClean(path.toStdString()), QString());
        }
        Run q = run("mdb-queries", {dir.filePath("torvale.mdb"), "ByDate"});
        QVERIFY2(q.out.contains("[Visits].[Grand total]") &&
                     q.out.contains("ORDER BY [Visits].[Date of service]"),
                 q.out);
        Run list = run("mdb-queries", {"-1", dir.filePath("torvale.mdb")});
        QCOMPARE(QString::fromUtf8(list.out).trimmed(), QString("ByDate"));
    }

    void secondInitChangesNothing() {
        QTemporaryDir dir;
        QCOMPARE(run(toolPath(), {"init", dir.path()}).exitCode, 0);
        // A file that is there already is kept even when it is no database at all.
        QFile junk(dir.filePath("vmr.mdb"));
        // Truncate throws away the database the first init made, so vmr.mdb now holds plain text
        // beside two real databases.
        junk.open(QIODevice::WriteOnly | QIODevice::Truncate);
        junk.write("the user's own file");
        junk.close();
        // Filled after the junk is written and before the second init, so the junk counts among
        // the contents to be kept.
        QHash<QString, QByteArray> before;
        for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
            before[f] = bytesOf(dir.filePath(f));
        Run r = run(toolPath(), {"init", dir.path()});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.count("kept "), 3);
        QVERIFY(!r.out.contains("made "));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(bytesOf(dir.filePath(it.key())), it.value());
    }

    // An empty file is what an init cut off in a folder without hard links leaves under the
    // name: init says so and keeps it, and makes the others.
    void emptyFileIsNamedAndKept() {
        QTemporaryDir dir;
        QFile empty(dir.filePath("torvale.mdb"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        Run r = run(toolPath(), {"init", dir.path()});
        // One refused file fails the run but does not stop it: two files are still made, which
        // with the empty one gives the three counted below.
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.err.contains(dir.filePath("torvale.mdb").toUtf8() +
                                " is an empty file, left by an init that was cut off; remove it "
                                "and run init again"),
                 r.err);
        QCOMPARE(QFileInfo(dir.filePath("torvale.mdb")).size(), 0);
        QCOMPARE(r.out.count("made "), 2);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    }

    void missingFilesAloneAreMade() {
        QTemporaryDir dir;
        QCOMPARE(run(toolPath(), {"init", dir.path()}).exitCode, 0);
        // Checked, since with the file still there init would keep all three and the counts below
        // would mislead.
        QVERIFY(QFile::remove(dir.filePath("Vehicle Data.mdb")));
        Run r = run(toolPath(), {"init", dir.path()});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.count("kept "), 2);
        QVERIFY(r.out.contains("made " + dir.filePath("Vehicle Data.mdb").toUtf8()));
    }
};

// Starts a QCoreApplication only, so the tests need no display.
QTEST_GUILESS_MAIN(InitTest)
#include "test_init.moc"
