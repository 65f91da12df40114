// Rows as Jet lays them out: tables without variable-length columns carry no variable-column
// table, rows our earlier versions wrote with an empty one still read, and a row that reading
// refuses is never rewritten or deleted.
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_MOC_RUN
#include "internal.h"
#endif

using namespace jetwrite;
using jet::ColumnType;
using jet::Value;

namespace {

// Where a row lies in the file, and its bytes.
struct StoredRow {
    qsizetype start = 0, end = 0, entryAt = 0;
};

StoredRow storedRow(const QByteArray& file, std::uint32_t pageSize, jet::Bookmark bm) {
    const jet::FormatInfo& fmt = pageSize == 2048 ? jet::jet3Format() : jet::jet4Format();
    const qsizetype page = static_cast<qsizetype>(bm.page) * pageSize;
    auto u16 = [&](qsizetype at) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(file[at]) |
                                          (static_cast<std::uint8_t>(file[at + 1]) << 8));
    };
    StoredRow r;
    r.entryAt = page + static_cast<qsizetype>(fmt.dataRowTableOffset) + 2 * bm.row;
    r.start = page + (u16(r.entryAt) & jet::rowflag::OffsetMask);
    r.end = bm.row == 0 ? page + pageSize : page + (u16(r.entryAt - 2) & jet::rowflag::OffsetMask);
    return r;
}

void writeBytes(const std::string& path, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

void put16(QByteArray& b, qsizetype at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// A copy of the Jet 3 fixture whose only table (two text columns, no index) is made a table of
// fixed-width columns: a Long and a date-time.
std::string jet3FixedOnlyTable(const QTemporaryDir& dir) {
    std::string path = copyFixture("jet3/delTestV1997.mdb", dir.path());
    QByteArray file = bytesOf(path);
    const jet::FormatInfo& fmt = jet::jet3Format();
    const qsizetype tdef = 29 * 2048; // the definition of table "Table"
    if (file.size() < tdef + 2048 || file[tdef] != 0x02)
        return {};
    put16(file, tdef + static_cast<qsizetype>(fmt.tdefVarColumnsOffset), 0);
    const struct {
        ColumnType type;
        std::uint16_t offset, length;
    } kinds[] = {{ColumnType::Long, 0, 4}, {ColumnType::DateTime, 4, 8}};
    for (int k = 0; k < 2; ++k) {
        const qsizetype e = tdef + static_cast<qsizetype>(fmt.tdefRealIndexStart) +
                            k * static_cast<qsizetype>(fmt.columnEntrySize);
        file[e + static_cast<qsizetype>(fmt.colTypeOffset)] = static_cast<char>(kinds[k].type);
        file[e + static_cast<qsizetype>(fmt.colFlagsOffset)] = static_cast<char>(
            file[e + static_cast<qsizetype>(fmt.colFlagsOffset)] | jet::colflag::Fixed);
        put16(file, e + static_cast<qsizetype>(fmt.colFixedOffsetOffset), kinds[k].offset);
        put16(file, e + static_cast<qsizetype>(fmt.colLengthOffset), kinds[k].length);
    }
    // Its old rows no longer fit the new columns: they are marked deleted, as Jet deletes.
    for (qsizetype page = 2048; page + 2048 <= file.size(); page += 2048) {
        if (file[page] != 0x01 || file.mid(page + 4, 4) != QByteArray("\x1d\0\0\0", 4))
            continue;
        const int rows = static_cast<std::uint8_t>(file[page + 8]);
        for (int k = 0; k < rows; ++k) {
            const qsizetype at = page + 10 + 2 * k;
            file[at + 1] = static_cast<char>(file[at + 1] | 0xC0);
        }
    }
    put16(file, tdef + static_cast<qsizetype>(fmt.tdefRowCountOffset), 0);
    writeBytes(path, file);
    return path;
}

const std::vector<jet::FieldValues> SomeRows = {
    {{"n", Value(std::int64_t{7})}, {"d", Value(jet::DateTime{45000.5})}},
    {{"d", Value(jet::DateTime{36526.0})}},
    {{"n", Value(std::int64_t{-123456})}},
};

} // namespace

class RowLayoutTest : public QObject {
    Q_OBJECT

    // The table and its column names: "n" (Long) and "d" (date-time), in a Jet 3 fixture copy
    // or in a new Jet 4 file.
    std::string fixedOnlyFile(const QString& format, const QTemporaryDir& dir, std::string& table) {
        if (format == "jet3") {
            std::string path = jet3FixedOnlyTable(dir);
            if (path.empty())
                return {};
            // The fixture names its columns a and b; the rows below use n and d.
            table = "Table";
            return path;
        }
        const std::string path = dir.filePath("fixed.mdb").toStdString();
        auto db = jet::Database::create(path);
        db->createTable("Fixed", {{"n", ColumnType::Long, 0}, {"d", ColumnType::DateTime, 0}});
        table = "Fixed";
        return path;
    }

    static jet::FieldValues renamed(const jet::FieldValues& row, bool jet3) {
        jet::FieldValues out;
        for (const auto& [name, v] : row)
            out.emplace_back(jet3 ? (name == "n" ? "a" : "b") : name, v);
        return out;
    }

private slots:
    // Rows of a table without variable-length columns: the column count, the fixed area and the
    // null mask, nothing else; both independent readers read them as we do, and they update
    // and delete in place.
    void fixedOnlyRowsAsJetLaysThem_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("rowLength"); // count, 4 + 8 fixed bytes, one mask byte
        QTest::newRow("jet3") << "jet3" << 1 + 12 + 1;
        QTest::newRow("jet4") << "jet4" << 2 + 12 + 1;
    }
    void fixedOnlyRowsAsJetLaysThem() {
        QFETCH(QString, format);
        QFETCH(int, rowLength);
        if (format == "jet3" && !haveShared())
            QSKIP("TORVALE_SHARED is not set or holds no fixtures");
        QTemporaryDir dir;
        std::string table;
        const std::string path = fixedOnlyFile(format, dir, table);
        QVERIFY(!path.empty());
        const bool jet3 = format == "jet3";
        const std::uint32_t pageSize = jet3 ? 2048 : 4096;
        std::vector<jet::Bookmark> bms;
        {
            auto db = jet::Database::open(path);
            auto t = db->openTable(table);
            for (const auto& row : SomeRows)
                bms.push_back(t.insert(renamed(row, jet3)));
            t.update(bms[1], renamed({{"n", Value(std::int64_t{99})}}, jet3));
            t.remove(bms[2]);
            bms.pop_back();
            QCOMPARE(t.read(bms[1])[0], Value(std::int64_t{99}));
            QCOMPARE(t.read(bms[0])[1], Value(jet::DateTime{45000.5}));
        }
        const QByteArray file = bytesOf(path);
        for (jet::Bookmark bm : bms) {
            StoredRow r = storedRow(file, pageSize, bm);
            QCOMPARE(static_cast<int>(r.end - r.start), rowLength);
        }
        if (!haveShared())
            return;
        Run ours = run(toolPath(), {QStringLiteral("export"), QString::fromStdString(path),
                                    QString::fromStdString(table), QStringLiteral("--json")});
        QCOMPARE(ours.exitCode, 0);
        QCOMPARE(ours.out.count('\n'), 2);
        for (const QString& reader : {QStringLiteral("mdbtools"), QStringLiteral("mdbreader")}) {
            Run theirs = run(sharedDir() + QStringLiteral("/tools/jet-oracle"),
                             {reader, QString::fromStdString(path), QString::fromStdString(table)});
            QCOMPARE(theirs.exitCode, 0);
            QCOMPARE(theirs.out, ours.out);
        }
    }

    // Rows that earlier versions wrote into such tables carry an empty variable-column table
    // before the null mask; they read as before, and an update writes them as Jet lays them.
    void rowsWithAnEmptyVariableTableStillRead() {
        QTemporaryDir dir;
        std::string table;
        const std::string path = fixedOnlyFile("jet4", dir, table);
        jet::Bookmark bm;
        {
            auto db = jet::Database::open(path);
            bm = db->openTable(table).insert(SomeRows[0]);
        }
        QByteArray file = bytesOf(path);
        StoredRow r = storedRow(file, 4096, bm);
        QCOMPARE(r.end - r.start, 15);
        // The row moves 4 bytes down the page to make room for the end offset and the count.
        const QByteArray fixedPart = file.mid(r.start, 14);
        file.replace(r.start - 4, 14, fixedPart);
        put16(file, r.end - 5, 14); // the variable area ends where the fixed area does
        put16(file, r.end - 3, 0);  // no variable columns
        put16(file, r.entryAt, static_cast<std::uint16_t>(r.start - 4 - bm.page * 4096));
        const qsizetype freeAt = static_cast<qsizetype>(bm.page) * 4096 + 2;
        put16(file, freeAt,
              static_cast<std::uint16_t>(static_cast<std::uint8_t>(file[freeAt]) +
                                         (static_cast<std::uint8_t>(file[freeAt + 1]) << 8) - 4));
        writeBytes(path, file);

        auto db = jet::Database::open(path);
        auto t = db->openTable(table);
        QCOMPARE(t.read(bm)[0], Value(std::int64_t{7}));
        QCOMPARE(t.read(bm)[1], Value(jet::DateTime{45000.5}));
        t.update(bm, {{"n", Value(std::int64_t{8})}});
        QCOMPARE(t.read(bm)[0], Value(std::int64_t{8}));
        QCOMPARE(t.read(bm)[1], Value(jet::DateTime{45000.5}));
        r = storedRow(bytesOf(path), 4096, bm);
        QCOMPARE(r.end - r.start, 15);
    }

    // A row that reading refuses is damage: an update or a delete of it changes no byte, where
    // a lenient second reading used to write nulls over what it could not read.
    void damagedRowIsNeitherUpdatedNorDeleted_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("variable column count past the row") << "varcount";
        QTest::newRow("memo pointing outside the file") << "memo";
    }
    void damagedRowIsNeitherUpdatedNorDeleted() {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        const std::string path = dir.filePath("d.mdb").toStdString();
        jet::Bookmark bm;
        {
            auto db = jet::Database::create(path);
            db->createTable("T", {{"n", ColumnType::Long, 0},
                                  {"s", ColumnType::Text, 50},
                                  {"m", ColumnType::Memo, 0}});
            bm = db->openTable("T").insert({{"n", Value(std::int64_t{1})},
                                            {"s", Value(std::string("kept"))},
                                            {"m", Value(std::string(3000, 'x'))}});
        }
        QByteArray file = bytesOf(path);
        StoredRow r = storedRow(file, 4096, bm);
        if (damage == "varcount") {
            put16(file, r.end - 3, 0xFFFF);
        } else {
            // Row: count (2), n (4), s "kept" compressed (2 + 4), then the memo's 12 bytes
            // (length, flags, pointer); the pointer's page is made one the file lacks.
            const qsizetype memo = r.start + 2 + 4 + 6;
            file[memo + 5] = '\xFF';
            file[memo + 6] = '\xFF';
            file[memo + 7] = '\x7F';
        }
        writeBytes(path, file);
        auto db = jet::Database::open(path);
        auto t = db->openTable("T");
        auto refused = [&](const std::function<void()>& f) {
            try {
                f();
            } catch (const jet::Error& e) {
                return e.number() == jet::err::Damaged;
            }
            return false;
        };
        QVERIFY(refused([&] { t.read(bm); }));
        QVERIFY(refused([&] { t.update(bm, {{"n", Value(std::int64_t{2})}}); }));
        QVERIFY(refused([&] { t.remove(bm); }));
        QCOMPARE(bytesOf(path), file);
    }
};

QTEST_GUILESS_MAIN(RowLayoutTest)
#include "test_row_layout.moc"
