// The full check finds data that is lost or about to be: rows gone with their page, a long
// value's page zeroed, a row count that is off, a page in use marked free, a cut last page, an
// index whose leaves are linked out of key order.
#include "index_pages.h"
#include "internal.h"
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>

using jet::ColumnType;
using jet::Value;
using namespace jetwrite;

namespace {

// Where a table's pieces lie in a file: its definition's first page, a data page holding
// some of its rows, and a page of one of its long values.
struct Places {
    std::uint32_t pageSize = 0, tdef = 0, dataPage = 0, valuePage = 0;
    std::size_t globalMapRow = 0;           // offset in the file of the global map's row
    std::size_t rowCount = 0;               // offset in the file of the definition's row count
    std::vector<std::uint32_t> leaves;      // of its first index, in key order
    std::size_t nextLink = 0;               // where a leaf keeps its next page
    std::size_t entryMask = 0, entries = 0; // where a leaf keeps its entries' ends, and them
};

Places placesOf(const std::string& path, const std::string& table) {
    using namespace jet;
    DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    PageCache cache(db);
    Places at;
    at.pageSize = db.fmt.pageSize;
    for (const auto& e : db.catalogEntries())
        if (e.name == table) {
            const TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
            at.tdef = def.firstPage;
            at.rowCount = std::size_t{def.firstPage} * db.fmt.pageSize + db.fmt.tdefRowCountOffset;
            for (std::uint32_t p : db.usageMapPages(cache, def.usedPages, e.name))
                if (at.dataPage == 0 && datapage::anyLive(db.fmt, db.readPage(p)))
                    at.dataPage = p;
            const IndexDefs defs = readIndexDefs(db, def, e.name);
            if (defs.real.empty())
                continue;
            // The leaves in key order: along the links from the leftmost, which the walk
            // reaches first.
            std::vector<std::uint32_t> pages;
            readIndexEntries(db, cache, def, defs.real.front(), e.name);
            readIndexEntries(db, cache, def.firstPage, defs.real.front().root, e.name, &pages);
            std::uint32_t first = 0;
            for (std::uint32_t p : pages) {
                const IndexPage pg = parseIndexPage(db.fmt, db.readPage(p), p, e.name);
                if (pg.leaf && pg.prev == 0)
                    first = p;
            }
            for (std::uint32_t p = first; p != 0 && at.leaves.size() < pages.size();)
                at.leaves.push_back(
                    std::exchange(p, parseIndexPage(db.fmt, db.readPage(p), p, e.name).next));
            at.nextLink = indexLayout(db.fmt).pageNext;
            at.entryMask = indexLayout(db.fmt).pageMask;
            at.entries = indexLayout(db.fmt).pageEntries;
        }
    for (std::uint32_t p = 3; p < db.pager.pageCount() && at.valuePage == 0; ++p) {
        const auto pg = db.readPage(p);
        if (pg[0] == page::Data && std::memcmp(&pg[4], "LVAL", 4) == 0 &&
            datapage::anyLive(db.fmt, pg))
            at.valuePage = p;
    }
    const auto pg1 = db.readPage(1);
    at.globalMapRow = db.fmt.pageSize + (datapage::entry(db.fmt, pg1, 0) & rowflag::OffsetMask);
    return at;
}

// A file of 40 visits, one in five with a note of several pages.
std::string makeFile(const QTemporaryDir& dir) {
    const std::string path = dir.filePath("lost.mdb").toStdString();
    auto db = createUnsynced(path);
    db->createTable("Visits", {{"n", ColumnType::Long, 0},
                               {"shop", ColumnType::Text, 40},
                               {"note", ColumnType::Memo, 0}});
    std::vector<jet::FieldValues> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back({{"n", Value(std::int64_t{i})},
                        {"shop", "shop " + std::to_string(i)},
                        {"note", std::string(i % 5 == 0 ? 9000 : 30, char('a' + i % 26))}});
    db->openTable("Visits").insertAll(rows);
    return path;
}

void zeroPage(QByteArray& b, const Places& at, std::uint32_t p) {
    b.replace(qsizetype{p} * at.pageSize, at.pageSize, QByteArray(at.pageSize, '\0'));
}

QString problemsOf(const jet::CheckReport& report) {
    QStringList all;
    for (const auto& p : report.fileProblems)
        all << QString::fromStdString(p);
    for (const auto& t : report.tables) {
        for (const auto& p : t.problems)
            all << QString::fromStdString(t.name) + ": " + QString::fromStdString(p);
        for (const auto& c : t.indexes)
            if (c.result == jet::IndexCheck::Result::False)
                all << QString::fromStdString(t.name + ": index " + c.name + ": " + c.detail);
    }
    return all.join('\n');
}

} // namespace

class CheckLostDataTest : public QObject {
    Q_OBJECT
private slots:
    void checkFindsTheDamage_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("damage");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("a zeroed data page")
            << ""
            << "Visits" << 0 << "Visits: Its definition counts 40 rows";
        QTest::newRow("a zeroed long value page") << ""
                                                  << "Visits" << 1 << "Visits: row at page";
        QTest::newRow("a row count off by one")
            << ""
            << "Visits" << 2 << "Its definition counts 41 rows, but 40 were found";
        QTest::newRow("a page in use marked free")
            << ""
            << "Visits" << 3 << "free, but it is a data page of table 'Visits'";
        QTest::newRow("its definition marked free")
            << ""
            << "Visits" << 4 << "free, but it is a page of the definition of table 'Visits'";
        QTest::newRow("a long value page marked free")
            << ""
            << "Visits" << 6 << "free, but it is a page of long values of table 'Visits'";
        // Jet 3 keeps long values in no column's map: the page's live values show it in use.
        QTest::newRow("Jet 3, a long value page marked free")
            << "jet3/testV1997.mdb"
            << "Table1" << 6 << "free, but it is a page of long values";
        QTest::newRow("a cut last page") << ""
                                         << "Visits" << 5 << "whole number of pages";
        // Six visits lost with their page, in a file another writer made.
        QTest::newRow("other writer, a zeroed data page")
            << "other-writer/torvale.mdb"
            << "ByDate" << 0 << "ByDate: Its definition counts 25 rows";
        // An index of more than one leaf, in a Jet-made file.
        QTest::newRow("a leaf link out of order")
            << "jet4/compIndexTestV2000.mdb"
            << "Table1" << 7 << "as its next page, where key order puts";
        QTest::newRow("an index leaf marked free")
            << "jet4/compIndexTestV2000.mdb"
            << "Table1" << 8 << "free, but it is a page of an index of table 'Table1'";
        QTest::newRow("an index entry pointing at another row")
            << "jet4/compIndexTestV2000.mdb"
            << "Table1" << 9 << "index CD_AGENTE: entry ";
    }
    void checkFindsTheDamage() {
        QFETCH(QString, source);
        QFETCH(QString, table);
        QFETCH(int, damage);
        QFETCH(QString, mentions);
        QTemporaryDir dir;
        std::string path;
        if (source.isEmpty()) {
            path = makeFile(dir);
        } else {
            if (!haveShared())
                QSKIP("needs ../shared (TORVALE_SHARED) for the fixture");
            path = copyFixture(source, dir.path());
        }
        const std::string name = table.toStdString();
        QCOMPARE(checkFault(path), QString());
        const Places at = placesOf(path, name);
        QVERIFY(at.dataPage > 0 && at.tdef > 0);
        QByteArray b = bytesOf(path);
        auto markFree = [&](std::uint32_t p) {
            QCOMPARE(int(b[qsizetype(at.globalMapRow)]), 0); // an inline map from page 0
            QCOMPARE(jet::get32(std::span(reinterpret_cast<const std::uint8_t*>(b.constData()),
                                          std::size_t(b.size())),
                                at.globalMapRow + 1),
                     0u);
            b[qsizetype(at.globalMapRow + 5 + p / 8)] |= char(1 << (p % 8));
        };
        switch (damage) {
        case 0:
            zeroPage(b, at, at.dataPage);
            break;
        case 1:
            QVERIFY(at.valuePage > 0);
            zeroPage(b, at, at.valuePage);
            break;
        case 2:
            b[qsizetype(at.rowCount)] = char(b[qsizetype(at.rowCount)] + 1);
            break;
        case 3:
            markFree(at.dataPage);
            break;
        case 4:
            markFree(at.tdef);
            break;
        case 5:
            b.chop(at.pageSize / 2);
            break;
        case 6:
            QVERIFY(at.valuePage > 0);
            markFree(at.valuePage);
            break;
        case 7: {
            // The last leaf leads back to the first, as if a split had linked it in twice.
            QVERIFY(at.leaves.size() >= 2);
            const qsizetype link =
                qsizetype{at.leaves.back()} * at.pageSize + qsizetype(at.nextLink);
            for (int i = 0; i < 4; ++i)
                b[link + i] = char((at.leaves.front() >> (8 * i)) & 0xFF);
            break;
        }
        case 8:
            QVERIFY(at.leaves.size() >= 2);
            markFree(at.leaves.back());
            break;
        case 9: {
            // The slot byte of the first leaf's first entry, which that page holds whole.
            QVERIFY(!at.leaves.empty());
            const qsizetype leaf = qsizetype{at.leaves.front()} * at.pageSize;
            qsizetype end = 1;
            while (!(b[leaf + at.entryMask + end / 8] & (1 << (end % 8))))
                ++end;
            b[leaf + at.entries + end - 1] = char(b[leaf + at.entries + end - 1] ^ 1);
            break;
        }
        }
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(b), b.size());
        f.close();
        const jet::CheckReport report =
            jet::Database::open(path, {.exclusive = false, .readOnly = true})->check();
        QVERIFY(!report.sound());
        QVERIFY2(problemsOf(report).contains(mentions), qPrintable(problemsOf(report)));
    }
};

QTEST_GUILESS_MAIN(CheckLostDataTest)
#include "test_check_lost_data.moc"
