// Scans against the rows written: each row read whole and on its own, whatever the rows before
// it held, across pages that two tables and their long values share; and text with a character
// past ASCII at every place.
// moc cannot parse the engine's C++20 headers, and needs nothing from them.
#ifndef Q_MOC_RUN
#include "common/unsynced_files.h"
#include "jet/database.h"
#endif

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace jet;
using testsupport::createUnsynced;
using testsupport::openUnsynced;

namespace {

using Rows = std::vector<std::pair<Bookmark, std::vector<Value>>>;

// Every row a scan delivers, copied as the scan's row is only lent.
Rows scanAll(Table& t) {
    Rows rows;
    t.scan([&](const Bookmark& bm, const std::vector<Value>& row) {
        rows.emplace_back(bm, row);
        return true;
    });
    return rows;
}

std::string pattern(std::size_t length, int seed) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i)
        s += static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
    return s;
}

Bytes bytePattern(std::size_t length, int seed) {
    Bytes b;
    for (std::size_t i = 0; i < length; ++i)
        b.push_back(static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(seed)));
    return b;
}

// Row i of the mixed table: a long row, a short one, one of nulls and one past ASCII, in turn,
// so that each row follows one whose values were longer, shorter, null or of another form.
std::vector<Value> mixedRow(int i) {
    const auto id = static_cast<std::int64_t>(i);
    switch (i % 4) {
    case 0:
        return {id,
                pattern(200, i),
                pattern(6000, i),
                bytePattern(3000, i),
                bytePattern(200, i),
                Currency{-123456789},
                DateTime{45000.75},
                true};
    case 1:
        return {id,
                std::string("b"),
                std::string("short"),
                bytePattern(3, i),
                bytePattern(1, i),
                Currency{5},
                DateTime{1.5},
                false};
    case 2:
        return {id, Value{}, Value{}, Value{}, Value{}, Value{}, Value{}, false};
    default:
        return {id,
                std::string("Zo\xc3\xab's Garage, \xe2\x82\xac 3"),
                std::string("caf\xc3\xa9 \xe2\x80\x94 ") + pattern(40, i),
                bytePattern(70, i),
                bytePattern(16, i),
                Currency{0},
                DateTime{-0.25},
                true};
    }
}

const std::vector<ColumnDef> mixedColumns = {
    {"Id", ColumnType::Long, 4},       {"Name", ColumnType::Text, 255},
    {"Notes", ColumnType::Memo, 0},    {"Blob", ColumnType::OLE, 0},
    {"Raw", ColumnType::Binary, 0},    {"Price", ColumnType::Currency, 8},
    {"Seen", ColumnType::DateTime, 8}, {"Done", ColumnType::Boolean, 1}};

FieldValues fieldsOf(const std::vector<ColumnDef>& columns, const std::vector<Value>& row) {
    FieldValues f;
    for (std::size_t k = 0; k < columns.size(); ++k)
        f.emplace_back(columns[k].name, row[k]);
    return f;
}

// The rows a scan gave against the rows written, by bookmark; "" where they agree.
QString compare(const Rows& scanned, const std::map<Bookmark, std::vector<Value>>& written) {
    if (scanned.size() != written.size())
        return QString("%1 rows scanned, %2 written").arg(scanned.size()).arg(written.size());
    for (const auto& [bm, row] : scanned) {
        auto it = written.find(bm);
        if (it == written.end())
            return QString("row at page %1 slot %2 was never written").arg(bm.page).arg(bm.row);
        for (std::size_t k = 0; k < row.size(); ++k)
            if (row[k] != it->second[k])
                return QString("row %1, column %2 reads otherwise than written")
                    .arg(std::get<std::int64_t>(it->second[0]))
                    .arg(k);
    }
    return {};
}

QString sharedDir() {
    return qEnvironmentVariable("TORVALE_SHARED");
}

} // namespace

class TestJetScan : public QObject {
    Q_OBJECT

private slots:
    void rowsReadAloneWhateverCameBefore() {
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/mixed.mdb").toStdString();
        auto db = createUnsynced(path);
        db->createTable("Mixed", mixedColumns);
        const std::vector<ColumnDef> otherColumns = {{"Id", ColumnType::Long, 4},
                                                     {"Text", ColumnType::Memo, 0}};
        db->createTable("Other", otherColumns);
        Table mixed = db->openTable("Mixed");
        Table other = db->openTable("Other");
        std::map<Bookmark, std::vector<Value>> wroteMixed, wroteOther;
        // Both tables grow together, so that their data pages and long value pages interleave.
        for (int i = 0; i < 240; ++i) {
            std::vector<Value> row = mixedRow(i);
            wroteMixed[mixed.insert(fieldsOf(mixedColumns, row))] = row;
            std::vector<Value> o = {std::int64_t{i},
                                    pattern(static_cast<std::size_t>(i * 37 % 5000), i)};
            wroteOther[other.insert(fieldsOf(otherColumns, o))] = o;
        }
        QCOMPARE(compare(scanAll(mixed), wroteMixed), QString());
        QCOMPARE(compare(scanAll(other), wroteOther), QString());
        // And again through a fresh open, as another program's reader would start.
        db.reset();
        auto again = Database::open(path, OpenOptions{false, true});
        Table t = again->openTable("Mixed");
        QCOMPARE(compare(scanAll(t), wroteMixed), QString());
    }

    void textPastAsciiAtEveryPlace_data() {
        QTest::addColumn<bool>("jet3");
        QTest::newRow("Jet 4") << false;
        QTest::newRow("Jet 3") << true;
    }

    // Plain ASCII text is copied as it stands; one character past it anywhere must not be.
    void textPastAsciiAtEveryPlace() {
        QFETCH(bool, jet3);
        QTemporaryDir dir;
        std::string path;
        std::string table = "Table";
        std::vector<ColumnDef> columns = {{"a", ColumnType::Text, 50}, {"b", ColumnType::Text, 50}};
        if (jet3) {
            const QString from = sharedDir() + "/fixtures/jet/jet3/delTestV1997.mdb";
            if (sharedDir().isEmpty() || !QFile::exists(from))
                QSKIP("needs the shared Jet 3 fixtures");
            path = (dir.path() + "/jet3.mdb").toStdString();
            QVERIFY(QFile::copy(from, QString::fromStdString(path)));
            QFile(QString::fromStdString(path))
                .setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        } else {
            path = (dir.path() + "/jet4.mdb").toStdString();
            createUnsynced(path)->createTable(table, columns);
        }
        auto db = openUnsynced(path);
        Table t = db->openTable(table);
        std::map<Bookmark, std::vector<Value>> before;
        for (const auto& [bm, row] : scanAll(t))
            before[bm] = row;
        std::map<Bookmark, std::vector<Value>> wrote = before;
        for (const char* other : {"\xc3\xa9", "\xe2\x82\xac"}) { // é (Latin-1), € (beyond it)
            for (std::size_t at = 0; at < 20; ++at) {
                std::string s(20, 'x');
                s.replace(at, 1, other);
                std::vector<Value> row = {s, std::string(at, 'y')};
                wrote[t.insert(fieldsOf(columns, row))] = row;
            }
        }
        Rows scanned = scanAll(t);
        QCOMPARE(scanned.size(), wrote.size());
        for (const auto& [bm, row] : scanned)
            QVERIFY2(row == wrote[bm], std::get<std::string>(wrote[bm][0]).c_str());
    }
};

QTEST_GUILESS_MAIN(TestJetScan)
#include "test_jet_scan.moc"
