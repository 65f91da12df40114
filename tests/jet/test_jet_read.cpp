// Reading Jet files: damaged inputs give jet::Error, bookmarks, relocated rows, page keys, values.
// moc cannot parse the engine's C++20 headers, and needs nothing from them.
#ifndef Q_MOC_RUN
#include "jet/database.h"
#include "jet/internal.h"
#endif

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace jet;

namespace {

QString sharedDir() {
    return qEnvironmentVariable("TORVALE_SHARED");
}

QString fixture(const QString& rel) {
    return sharedDir() + "/fixtures/jet/" + rel;
}

// The data tables need the fixtures too; without them they add no rows and init() skips.
bool haveFixtures() {
    return !sharedDir().isEmpty() && QFile::exists(fixture("jet4/testV2000.mdb"));
}

std::string str(const QString& s) {
    return s.toStdString();
}

QByteArray load(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void save(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

void put32(QByteArray& b, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// Opens the file and reads everything a user of the engine can reach; returns the error number
// of the first jet::Error, or 0 where all of it reads.
int readEverything(const QString& path) {
    try {
        auto db = Database::open(str(path), {false, true});
        for (const auto& name : db->tableNames()) {
            Table t = db->openTable(name);
            std::vector<Bookmark> seen;
            t.scan([&](const Bookmark& bm, const std::vector<Value>&) {
                seen.push_back(bm);
                return true;
            });
            for (const auto& bm : t.bookmarks())
                t.read(bm);
        }
        return 0;
    } catch (const Error& e) {
        return e.number();
    }
}

// Where one table's pieces lie, found through the engine's own structures.
struct TableFacts {
    std::uint32_t pageSize = 0;
    TableDef def;
    RowSlot usageMapSlot;
};

TableFacts factsOf(const QString& path, const std::string& table) {
    DatabaseImpl db(str(path), {false, true});
    PageCache cache(db);
    TableFacts f;
    f.pageSize = db.fmt.pageSize;
    for (const auto& e : db.catalogEntries())
        if (e.name == table)
            f.def = db.readTableDef(cache, e.tdefPage(), table);
    auto pg = cache.get(f.def.usedPages.page);
    f.usageMapSlot = db.rowSlot(*pg, f.def.usedPages.row, table);
    return f;
}

// A query named "Q" over the given file, bound from its MSysQueries rows as they would be stored.
// objectFlags are its catalogue flags, which hold its kind (0 a select).
Table bindQuery(const QString& path, const std::vector<QueryPart>& parts,
                std::uint32_t objectFlags = 0) {
    auto db = std::make_shared<DatabaseImpl>(str(path), OpenOptions{false, true});
    auto t = std::make_unique<TableImpl>();
    t->db = db;
    t->name = "Q";
    t->isQuery = true;
    db->bindQuery(*t, "Q", objectFlags, parts, db->catalogEntries());
    return TableImpl::makeTable(std::move(t));
}

QueryPart part(std::uint8_t attribute, std::int64_t flag, std::string expression = {},
               std::string name1 = {}, std::string name2 = {}) {
    return {attribute, flag, std::move(expression), std::move(name1), std::move(name2)};
}

} // namespace

Q_DECLARE_METATYPE(std::vector<QueryPart>)

class TestJetRead : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (!haveFixtures())
            QSKIP("TORVALE_SHARED is not set or holds no Jet fixtures; run through ctest");
    }

    void openErrors_data();
    void openErrors();
    void damagedStructures_data();
    void damagedStructures();
    void checkFindsEachDamage_data();
    void checkFindsEachDamage();
    void damagedFilesAreNotOpenedForWriting_data();
    void damagedFilesAreNotOpenedForWriting();
    void everyByteFlipIsAnErrorOrData_data();
    void everyByteFlipIsAnErrorOrData();
    void relocatedRowsAtTheirOrigin();
    void relocationMadeByHand_data();
    void relocationMadeByHand();
    void bookmarksReadBack_data();
    void bookmarksReadBack();
    void goneRowsAreNoCurrentRecord();
    void unknownNamesAre3078();
    void pageKeyIsApplied();
    void jet3CodePages_data();
    void jet3CodePages();
    void queryOpensOverItsTable();
    void storedQueryThroughOpenTable();
    void writesBetweenOperationsAreSeen();
    void selectOpensInEitherFormat_data();
    void selectOpensInEitherFormat();
    void queriesThatAreRefused_data();
    void queriesThatAreRefused();
    void guidAndNumericText_data();
    void guidAndNumericText();
};

void TestJetRead::openErrors_data() {
    QTest::addColumn<QByteArray>("bytes"); // empty: the file does not exist
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("mentions");
    if (!haveFixtures())
        return;

    QByteArray good = load(fixture("jet4/testV2000.mdb"));
    QByteArray ace = good;
    ace.replace(4, 15, "Standard ACE DB");
    ace[0x14] = 2;
    QByteArray aceVersion = good;
    aceVersion[0x14] = 3;
    QByteArray magic = good;
    magic[1] = 0x02;
    QByteArray text("this is a text file, not a database\n");
    QByteArray headerOnly = good.left(4096 + 100);

    QTest::newRow("missing file") << QByteArray() << err::FileNotFound << "db.mdb";
    QTest::newRow("empty file") << QByteArray("", 0) << err::UnrecognizedFormat << "db.mdb";
    QTest::newRow("text file") << text << err::UnrecognizedFormat << "db.mdb";
    QTest::newRow("wrong magic") << magic << err::UnrecognizedFormat << "db.mdb";
    QTest::newRow("ACE header") << ace << err::UnrecognizedFormat << "ACE";
    QTest::newRow("Jet signature, ACE version") << aceVersion << err::UnrecognizedFormat << "ACE";
    QTest::newRow("header page truncated") << good.left(3000) << err::Damaged << "db.mdb";
    QTest::newRow("no catalogue") << headerOnly << err::Damaged << "db.mdb";
}

void TestJetRead::openErrors() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, number);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    QString path = dir.filePath("db.mdb");
    if (!bytes.isNull())
        save(path, bytes);
    try {
        Database::open(str(path));
        QFAIL("the file opened");
    } catch (const Error& e) {
        QCOMPARE(e.number(), number);
        QVERIFY2(QString::fromStdString(e.what()).contains(mentions), e.what());
    }
}

void TestJetRead::damagedStructures_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("mentions"); // the table that the message must name
    if (!haveFixtures())
        return;

    {
        const QString src = fixture("jet4/testV2000.mdb");
        const QByteArray good = load(src);
        TableFacts f = factsOf(src, "Table1");
        const qsizetype tdef = qsizetype(f.def.firstPage) * f.pageSize;
        const qsizetype map =
            qsizetype(f.def.usedPages.page) * f.pageSize + qsizetype(f.usageMapSlot.start);

        QTest::newRow("truncated after the catalogue") << src << good.left(8 * 4096) << "";
        QByteArray b = good;
        put32(b, tdef + 4, f.def.firstPage);
        QTest::newRow("definition pages loop") << src << b << "Table1";
        b = good;
        put32(b, tdef + 4, 0x00FFFFFF);
        QTest::newRow("definition continues outside the file") << src << b << "Table1";
        b = good;
        b[tdef + 45] = char(0xFF);
        b[tdef + 46] = char(0x7F);
        QTest::newRow("impossible column count") << src << b << "Table1";
        b = good;
        b[tdef] = char(page::Data);
        QTest::newRow("definition page of the wrong kind") << src << b << "Table1";
        b = good;
        b[2 * 4096] = char(page::Data);
        QTest::newRow("catalogue page of the wrong kind") << src << b << "MSysObjects";
        b = good;
        QCOMPARE(int(b[map]), 0); // an inline map: kind, first page, bitmap
        put32(b, map + 1, 0x7FFFFFF0);
        QTest::newRow("usage map marks pages outside the file") << src << b << "Table1";
        b = good;
        put32(b, map + 1, f.def.firstPage);
        for (qsizetype i = map + 5;
             i < qsizetype(f.def.usedPages.page) * f.pageSize + qsizetype(f.usageMapSlot.end); ++i)
            b[i] = 0;
        b[map + 5] = 1;
        QTest::newRow("usage map marks the table's definition") << src << b << "Table1";
        b = good;
        b[map] = 1;
        put32(b, map + 1, 0x00FFFFFF);
        QTest::newRow("usage map refers to a map page outside the file") << src << b << "Table1";
        b = good;
        b[map] = 7;
        QTest::newRow("usage map of an unknown kind") << src << b << "Table1";
        b = good;
        put32(b, tdef + 55, 0x00FFFF00);
        QTest::newRow("usage map itself outside the file") << src << b << "Table1";

        // The first data page of Table1: its first row's offset pointed into the row table.
        DatabaseImpl db(str(src), {false, true});
        PageCache cache(db);
        auto pages = db.usageMapPages(cache, f.def.usedPages, "Table1");
        QVERIFY(!pages.empty());
        b = good;
        const qsizetype data = qsizetype(pages.front()) * 4096;
        b[data + 14] = 2;
        b[data + 15] = 0;
        QTest::newRow("row offset inside the row table") << src << b << "Table1";
    }
    {
        // An OLE value on a chain of six pages, 53 -> 54 -> ... -> 58; a link is turned back.
        const QString src = fixture("jet4/test2V2000.mdb");
        QByteArray b = load(src);
        const qsizetype row = 54 * 4096 + (get32(b, 54 * 4096 + 14) & 0x1FFF);
        QCOMPARE(get32(b, row), std::uint32_t(55 << 8));
        put32(b, row, 53 << 8);
        QTest::newRow("long value chain loops") << src << b << "MSP_PROJECTS";
        b = load(src);
        put32(b, row, 0x00FFFF00);
        QTest::newRow("long value chain leaves the file") << src << b << "MSP_PROJECTS";
        b = load(src);
        put32(b, row, 0);
        QTest::newRow("long value chain ends early") << src << b << "MSP_PROJECTS";
    }
    {
        // Row 2 of page 27 is a pointer to the relocated row on page 28.
        const QString src = fixture("jet4/overflowTestV2000.mdb");
        QByteArray b = load(src);
        const qsizetype slot = 27 * 4096 + 14 + 2 * 2;
        const std::uint16_t entry =
            std::uint16_t(std::uint8_t(b[slot]) | std::uint8_t(b[slot + 1]) << 8);
        QVERIFY(entry & rowflag::Lookup);
        const qsizetype ptr = 27 * 4096 + (entry & rowflag::OffsetMask);
        QCOMPARE(get32(b, ptr), std::uint32_t(28 << 8));
        put32(b, ptr, 0x00FFFF00);
        QTest::newRow("relocation pointer outside the file") << src << b << "Table1";
        b = load(src);
        put32(b, ptr, 27 << 8 | 2);
        QTest::newRow("relocation pointer to itself") << src << b << "Table1";
    }
}

void TestJetRead::damagedStructures() {
    QFETCH(QString, source);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged copy.mdb");
    save(path, bytes);
    try {
        auto db = Database::open(str(path), {false, true});
        for (const auto& name : db->tableNames()) {
            Table t = db->openTable(name);
            t.scan([](const Bookmark&, const std::vector<Value>&) { return true; });
        }
        QFAIL("the damaged file read without an error");
    } catch (const Error& e) {
        QCOMPARE(e.number(), err::Damaged);
        const QString message = QString::fromStdString(e.what());
        QVERIFY2(message.contains("damaged copy.mdb"), e.what());
        QVERIFY2(message.contains(mentions), e.what());
    }
}

// Damage to the catalogue, the system tables and the file's length, made in copies of a Jet 4
// fixture whose catalogue indexes lie on pages 7 (ParentId, Name) and 8 (Id).
void TestJetRead::damagedFilesAreNotOpenedForWriting_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("mentions"); // what the refusal and the check must name
    if (!haveFixtures())
        return;
    const QString src = fixture("jet4/testV2000.mdb");
    const QByteArray good = load(src);
    QCOMPARE(good.size() % 4096, 0);
    QCOMPARE(int(good[7 * 4096]), int(page::IndexLeaf));
    QCOMPARE(int(good[8 * 4096]), int(page::IndexLeaf));

    QTest::newRow("cut to half its pages")
        << src << good.left(good.size() / 4096 / 2 * 4096) << "outside the file";
    QTest::newRow("cut inside its last page")
        << src << good.left(good.size() - 100) << "whole number of pages";
    // The last entry of the (ParentId, Name) index unmarked: that object is lost to its index.
    QByteArray b = good;
    qsizetype last = 0;
    for (qsizetype bit = 0; bit < (0x1E0 - 0x1B) * 8; ++bit)
        if (b[7 * 4096 + 0x1B + bit / 8] & (1 << (bit % 8)))
            last = bit;
    QVERIFY(last > 0);
    b[7 * 4096 + 0x1B + last / 8] = char(b[7 * 4096 + 0x1B + last / 8] & ~(1 << (last % 8)));
    QTest::newRow("catalogue index entry removed") << src << b << "index on (ParentId, Name)";
    b = good;
    b[8 * 4096 + 0x1E0 + 4] = 0x05; // the first Id key's low byte
    QTest::newRow("catalogue index key changed") << src << b << "index on (Id)";
    // The catalogue's rows lie where its Id index points (page 14), the second row made to end
    // where it starts.
    QCOMPARE(int(good[8 * 4096 + 0x1E0 + 7]), 14);
    b = good;
    b[14 * 4096 + 16] = b[14 * 4096 + 14];
    b[14 * 4096 + 17] = b[14 * 4096 + 15];
    QTest::newRow("catalogue row damaged") << src << b << "MSysObjects";
    // A row of a system table other than the catalogue.
    DatabaseImpl db(str(src), {false, true});
    PageCache cache(db);
    std::uint32_t aces = 0;
    for (const auto& e : db.catalogEntries())
        if (e.name == "MSysACEs")
            aces = db.usageMapPages(cache, db.readTableDef(cache, e.tdefPage(), e.name).usedPages,
                                    e.name)
                       .front();
    QVERIFY(aces > 0);
    b = good;
    b[aces * 4096 + 16] = b[aces * 4096 + 14];
    b[aces * 4096 + 17] = b[aces * 4096 + 15];
    QTest::newRow("system table row damaged") << src << b << "MSysACEs";
}

// A write open is refused with 3049 naming the file and the damage; a read-only open still
// works, and the full check names the damage too.
void TestJetRead::damagedFilesAreNotOpenedForWriting() {
    QFETCH(QString, source);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged copy.mdb");
    save(path, bytes);
    try {
        Database::open(str(path), {false, false});
        QFAIL("the damaged file opened for writing");
    } catch (const Error& e) {
        QCOMPARE(e.number(), err::Damaged);
        const QString message = QString::fromStdString(e.what());
        QVERIFY2(message.contains("damaged copy.mdb"), e.what());
        QVERIFY2(message.contains(mentions), e.what());
    }
    QCOMPARE(load(path), bytes);
    try {
        auto db = Database::open(str(path), {false, true});
        const CheckReport report = db->check();
        QVERIFY(!report.sound());
        QStringList all;
        for (const auto& p : report.fileProblems)
            all << QString::fromStdString(p);
        for (const auto& t : report.tables)
            for (const auto& p : t.problems)
                all << QString::fromStdString(t.name + ": " + p);
        QVERIFY2(all.join('\n').contains(mentions), qPrintable(all.join('\n')));
    } catch (const Error& e) {
        QFAIL(e.what());
    }
}

// Each damage that reading meets is found by the full check as well, named with its table.
void TestJetRead::checkFindsEachDamage_data() {
    damagedStructures_data();
}

void TestJetRead::checkFindsEachDamage() {
    QFETCH(QString, source);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged copy.mdb");
    save(path, bytes);
    try {
        const CheckReport report = Database::open(str(path), {false, true})->check();
        QVERIFY(!report.sound());
        QStringList all;
        for (const auto& p : report.fileProblems)
            all << QString::fromStdString(p);
        for (const auto& t : report.tables)
            for (const auto& p : t.problems)
                all << QString::fromStdString(t.name + ": " + p);
        QVERIFY2(all.join('\n').contains(mentions), qPrintable(all.join('\n')));
    } catch (const Error& e) {
        // Only a file that cannot be opened at all is refused whole.
        QCOMPARE(e.number(), err::Damaged);
        QVERIFY2(QString::fromStdString(e.what()).contains("damaged copy.mdb"), e.what());
    }
}

void TestJetRead::everyByteFlipIsAnErrorOrData_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("Jet 3") << fixture("jet3/testV1997.mdb");
    QTest::newRow("Jet 4") << fixture("jet4/test2V2000.mdb");
    QTest::newRow("Jet 4 relocated rows") << fixture("jet4/overflowTestV2000.mdb");
}

// Damage at spread-out places of every structure: each read ends in data or a jet::Error,
// never another exception, a crash or a hang (the sanitizer build watches the reads).
void TestJetRead::everyByteFlipIsAnErrorOrData() {
    QFETCH(QString, source);
    const QByteArray good = load(source);
    QTemporaryDir dir;
    const QString path = dir.filePath("flipped.mdb");
    int errors = 0;
    for (qsizetype at = 0x18 + 7; at < good.size(); at += 397) {
        for (char value : {char(0xFF), char(0x00)}) {
            QByteArray b = good;
            if (b[at] == value)
                continue;
            b[at] = value;
            save(path, b);
            try {
                errors += readEverything(path) != 0;
            } catch (const std::exception& e) {
                QFAIL(qPrintable(QString("byte %1: %2").arg(at).arg(e.what())));
            }
        }
    }
    QVERIFY(errors > 0);
}

void TestJetRead::relocatedRowsAtTheirOrigin() {
    auto db = Database::open(str(fixture("jet4/overflowTestV2000.mdb")), {false, true});
    Table t = db->openTable("Table1");
    std::vector<Bookmark> order;
    std::vector<std::string> firstTexts;
    t.scan([&](const Bookmark& bm, const std::vector<Value>& row) {
        order.push_back(bm);
        for (const auto& v : row)
            if (auto s = std::get_if<std::string>(&v)) {
                firstTexts.push_back(s->substr(0, 4));
                break;
            }
        return true;
    });
    // Seven rows, each once, in the order they were stored, although rows 3 and 5 now live
    // on other pages.
    const std::vector<std::string> expected = {"row1", "row2", "row3", "row4",
                                               "row5", "row6", "row7"};
    QCOMPARE(firstTexts, expected);
    QCOMPARE(order.size(), std::size_t(7));
    for (std::uint16_t i = 0; i < 7; ++i)
        QCOMPARE(order[i], (Bookmark{27, i}));
    QCOMPARE(t.bookmarks(), order);

    auto row3 = t.read(Bookmark{27, 2});
    QCOMPARE(std::get<std::string>(row3[t.columnIndex("data3")]), std::string("row3col3"));
    QCOMPARE(std::get<std::string>(t.readField(Bookmark{27, 2}, t.columnIndex("data9"))),
             std::string("row3col9"));
    // The relocated copy is not a row of its own.
    try {
        t.read(Bookmark{28, 0});
        QFAIL("the relocated copy read as a row");
    } catch (const Error& e) {
        QCOMPARE(e.number(), err::NoCurrentRecord);
    }
}

void TestJetRead::relocationMadeByHand_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("Jet 3") << fixture("jet3/testV1997.mdb");
    QTest::newRow("Jet 4") << fixture("jet4/testV2000.mdb");
}

// The first row of Table1 is moved into the page's free space as the format relocates rows: the
// copy gets a new slot flagged deleted, the old slot keeps a pointer to it. Scans still give
// each row once at its old place, and the copy's slot is no row of its own.
void TestJetRead::relocationMadeByHand() {
    QFETCH(QString, source);
    std::vector<std::pair<Bookmark, std::vector<Value>>> before;
    {
        auto db = Database::open(str(source), {false, true});
        db->openTable("Table1").scan([&](const Bookmark& bm, const std::vector<Value>& v) {
            before.emplace_back(bm, v);
            return true;
        });
    }
    QVERIFY(before.size() >= 2);
    const Bookmark first = before.front().first;
    QCOMPARE(first.row, std::uint16_t(0));

    QByteArray b = load(source);
    DatabaseImpl impl(str(source), {false, true});
    const FormatInfo& fmt = impl.fmt;
    const qsizetype page = qsizetype(first.page) * fmt.pageSize;
    auto entryAt = [&](unsigned row) { return page + qsizetype(fmt.dataRowTableOffset + 2 * row); };
    auto get16 = [&](qsizetype at) {
        return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
    };
    auto put16 = [&](qsizetype at, std::uint16_t v) {
        b[at] = char(v & 0xFF);
        b[at + 1] = char(v >> 8);
    };
    const unsigned n = get16(page + qsizetype(fmt.dataRowCountOffset));
    const unsigned start0 = get16(entryAt(0)) & rowflag::OffsetMask;
    const unsigned length = fmt.pageSize - start0;
    const unsigned lowest = get16(entryAt(n - 1)) & rowflag::OffsetMask;
    QVERIFY(lowest - length >= fmt.dataRowTableOffset + 2 * (n + 1));
    const unsigned copyAt = lowest - length;
    b.replace(page + copyAt, length, b.mid(page + start0, length));
    put16(entryAt(n), std::uint16_t(copyAt | rowflag::Deleted));
    put16(page + qsizetype(fmt.dataRowCountOffset), std::uint16_t(n + 1));
    put32(b, page + start0, first.page << 8 | n);
    put16(entryAt(0), std::uint16_t(start0 | rowflag::Lookup));

    QTemporaryDir dir;
    const QString path = dir.filePath("relocated.mdb");
    save(path, b);
    auto db = Database::open(str(path), {false, true});
    Table t = db->openTable("Table1");
    std::vector<std::pair<Bookmark, std::vector<Value>>> after;
    t.scan([&](const Bookmark& bm, const std::vector<Value>& v) {
        after.emplace_back(bm, v);
        return true;
    });
    QVERIFY(after == before);
    QVERIFY(t.read(first) == before.front().second);
    try {
        t.read(Bookmark{first.page, std::uint16_t(n)});
        QFAIL("the relocated copy read as a row of its own");
    } catch (const Error& e) {
        QCOMPARE(e.number(), err::NoCurrentRecord);
    }
}

void TestJetRead::bookmarksReadBack_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("table");
    QTest::newRow("Jet 3 every kind") << fixture("jet3/testV1997.mdb") << "Table1";
    QTest::newRow("Jet 3 memo and OLE") << fixture("jet3/test2V1997.mdb") << "MSP_PROJECTS";
    QTest::newRow("Jet 4 every kind") << fixture("jet4/testV2000.mdb") << "Table1";
    QTest::newRow("Jet 4 memo and OLE") << fixture("jet4/test2V2000.mdb") << "MSP_PROJECTS";
    QTest::newRow("Jet 4 deleted rows") << fixture("jet4/delTestV2000.mdb") << "Table";
    QTest::newRow("Jet 4 deleted columns") << fixture("jet4/delColTestV2000.mdb") << "Table1";
}

// What a scan delivers is what reading each bookmark gives, field by field.
void TestJetRead::bookmarksReadBack() {
    QFETCH(QString, source);
    QFETCH(QString, table);
    auto db = Database::open(str(source), {false, true});
    Table t = db->openTable(str(table));
    std::vector<std::pair<Bookmark, std::vector<Value>>> scanned;
    t.scan([&](const Bookmark& bm, const std::vector<Value>& row) {
        scanned.emplace_back(bm, row);
        return true;
    });
    QVERIFY(!scanned.empty());
    std::vector<Bookmark> bms = t.bookmarks();
    QCOMPARE(bms.size(), scanned.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        QCOMPARE(bms[i], scanned[i].first);
        QVERIFY(t.read(bms[i]) == scanned[i].second);
        const int last = int(t.columns().size()) - 1;
        QVERIFY(t.readField(bms[i], last) == scanned[i].second.back());
    }
    // A scan stops where the caller says so.
    int calls = 0;
    t.scan([&](const Bookmark&, const std::vector<Value>&) { return ++calls < 2; });
    QCOMPARE(calls, std::min<int>(2, int(scanned.size())));
}

void TestJetRead::goneRowsAreNoCurrentRecord() {
    const QString src = fixture("jet4/delTestV2000.mdb");
    auto db = Database::open(str(src), {false, true});
    Table t = db->openTable("Table");
    std::vector<Bookmark> live = t.bookmarks();
    QVERIFY(!live.empty());
    std::vector<Bookmark> gone = {{live.front().page, 250}, {0x00FFFFFF, 0}, {0, 0}, {2, 0}};
    // A deleted slot on the same page as live rows.
    for (std::uint16_t r = 0; r < 250 && gone.size() == 4; ++r)
        if (std::find(live.begin(), live.end(), Bookmark{live.front().page, r}) == live.end()) {
            DatabaseImpl impl(str(src), {false, true});
            auto pg = impl.readPage(live.front().page);
            if (r < impl.rowCountOnPage(pg))
                gone.push_back({live.front().page, r});
        }
    QCOMPARE(gone.size(), std::size_t(5));
    for (const auto& bm : gone) {
        try {
            t.read(bm);
            QFAIL(qPrintable(QString("row %1:%2 read").arg(bm.page).arg(bm.row)));
        } catch (const Error& e) {
            QCOMPARE(e.number(), err::NoCurrentRecord);
            QVERIFY2(QString(e.what()).contains("'Table'"), e.what());
        }
    }
    try {
        t.readField(live.front(), int(t.columns().size()));
        QFAIL("a column past the last read");
    } catch (const Error& e) {
        QCOMPARE(e.number(), err::NoSuchField);
    }
}

void TestJetRead::unknownNamesAre3078() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Vehicle Data.mdb");
    QVERIFY(QFile::copy(fixture("jet4/testV2000.mdb"), path));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    auto db = Database::open(str(path));
    for (const char* name : {"Table9", "table1", "MSysObjects", ""}) {
        try {
            db->openTable(name);
            QFAIL(name);
        } catch (const Error& e) {
            QCOMPARE(e.number(), err::NoSuchObject);
            QVERIFY2(QString(e.what()).contains("Vehicle Data.mdb"), e.what());
            QVERIFY2(QString(e.what()).contains(QString("'%1'").arg(name)), e.what());
        }
    }
    QCOMPARE(db->openTable("Table1").name(), std::string("Table1"));
    QVERIFY(!db->openTable("Table1").readOnly());
    QVERIFY(Database::open(str(path), {false, true})->openTable("Table1").readOnly());
}

// A file with a database key has every page but the header RC4-encoded with the key and the
// page number; it must read exactly as the plain file does.
void TestJetRead::pageKeyIsApplied() {
    for (const char* rel : {"jet3/testV1997.mdb", "jet4/test2V2000.mdb"}) {
        const QString src = fixture(rel);
        QByteArray b = load(src);
        DatabaseImpl plain(str(src), {false, true});
        const std::uint32_t pageSize = plain.fmt.pageSize;
        QCOMPARE(plain.dbKey, 0u);
        const std::uint32_t key = 0x5A17C3E9;
        // The key sits in the header's masked bytes: mask, set, mask again.
        std::vector<std::uint8_t> header(b.begin(), b.begin() + pageSize);
        const std::uint8_t headerKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
        auto masked = std::span(header).subspan(0x18, plain.fmt.headerMaskedLength);
        rc4(headerKey, masked);
        for (int i = 0; i < 4; ++i)
            header[0x3E + i] = std::uint8_t(key >> (8 * i));
        rc4(headerKey, masked);
        std::copy(header.begin(), header.end(), b.begin());
        for (std::uint32_t n = 1; n < std::uint32_t(b.size()) / pageSize; ++n) {
            std::uint32_t k = key ^ n;
            const std::uint8_t pageKey[4] = {std::uint8_t(k), std::uint8_t(k >> 8),
                                             std::uint8_t(k >> 16), std::uint8_t(k >> 24)};
            rc4(pageKey,
                std::span(reinterpret_cast<std::uint8_t*>(b.data()) + n * pageSize, pageSize));
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("keyed.mdb");
        save(path, b);

        auto a = Database::open(str(src), {false, true});
        auto k = Database::open(str(path), {false, true});
        QCOMPARE(k->tableNames(), a->tableNames());
        std::size_t total = 0;
        for (const auto& name : a->tableNames()) {
            std::vector<std::vector<Value>> ra, rk;
            a->openTable(name).scan([&](const Bookmark&, const std::vector<Value>& v) {
                ra.push_back(v);
                return true;
            });
            k->openTable(name).scan([&](const Bookmark&, const std::vector<Value>& v) {
                rk.push_back(v);
                return true;
            });
            total += ra.size();
            QVERIFY2(ra == rk, name.c_str());
        }
        QVERIFY(total > 0);
    }
}

// SELECT * ... ORDER BY CD_AGENTE DESC, and SELECT [RS_AGENTE] AS Name, CD_AGENTE ... ORDER BY
// RS_AGENTE, CD_AGENTE DESC: the rows come in the query's order with its columns.
void TestJetRead::queryOpensOverItsTable() {
    const QString src = fixture("jet4/compIndexTestV2000.mdb");
    {
        Table q = bindQuery(src, {part(query::Type, query::SelectType),
                                  part(query::Flags, query::SelectStar),
                                  part(query::Source, 0, {}, "Table1"),
                                  part(query::OrderBy, 0, "[Table1].[CD_AGENTE]", "D")});
        QCOMPARE(q.name(), std::string("Q"));
        QCOMPARE(q.columns().size(), std::size_t(3));
        // Two rows have no CD_AGENTE: nulls sort first, so last when descending.
        std::vector<std::optional<std::int64_t>> ids;
        std::vector<Bookmark> order;
        q.scan([&](const Bookmark& bm, const std::vector<Value>& row) {
            auto id = std::get_if<std::int64_t>(&row[0]);
            ids.push_back(id ? std::optional(*id) : std::nullopt);
            order.push_back(bm);
            return true;
        });
        QCOMPARE(ids.size(), std::size_t(512));
        QVERIFY(std::is_sorted(ids.rbegin(), ids.rend()));
        QVERIFY(ids[0] && !ids[510] && !ids[511]);
        QCOMPARE(q.bookmarks(), order);
        QCOMPARE(std::get<std::int64_t>(q.read(order.front())[0]), *ids.front());
    }
    {
        Table q = bindQuery(
            src,
            {part(query::Type, query::SelectType), part(query::Source, 0, {}, "Table1", "T"),
             part(query::Column, 0, "[T].[RS_AGENTE]", "Name"), part(query::Column, 0, "CD_AGENTE"),
             part(query::OrderBy, 0, "T.RS_AGENTE"), part(query::OrderBy, 0, "[CD_AGENTE]", "D")});
        QCOMPARE(q.columns().size(), std::size_t(2));
        QCOMPARE(q.columns()[0].name, std::string("Name"));
        QCOMPARE(q.columnIndex("CD_AGENTE"), 1);
        QCOMPARE(q.columnIndex("RS_AGENTE"), -1);
        std::vector<std::pair<std::string, std::optional<std::int64_t>>> rows;
        q.scan([&](const Bookmark&, const std::vector<Value>& row) {
            auto id = std::get_if<std::int64_t>(&row[1]);
            rows.emplace_back(std::get<std::string>(row[0]),
                              id ? std::optional(*id) : std::nullopt);
            return true;
        });
        QCOMPARE(rows.size(), std::size_t(512));
        QVERIFY(std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        }));
    }
    {
        // "*" stored as a column instead of the flag, then one more column.
        Table q = bindQuery(src, {part(query::Type, query::SelectType),
                                  part(query::Source, 0, {}, "Table1"),
                                  part(query::Column, 0, "[Table1].*"),
                                  part(query::Column, 0, "DC_AGENTE", "Again")});
        QCOMPARE(q.columns().size(), std::size_t(4));
        QCOMPARE(q.columns()[3].name, std::string("Again"));
        QCOMPARE(q.bookmarks().size(), std::size_t(512));
    }
}

// A query stored in the file opens by its name, in its ORDER BY, with the columns it selects;
// its bookmarks are the table's.
void TestJetRead::storedQueryThroughOpenTable() {
    QTemporaryDir dir;
    const std::string path = str(dir.filePath("torvale.mdb"));
    {
        auto db = Database::create(path);
        db->createTable("ByDate", {{"Date of service", ColumnType::DateTime, 8},
                                   {"RO#", ColumnType::Text, 25},
                                   {"$T1", ColumnType::Currency, 8}});
        Table t = db->openTable("ByDate");
        for (double day : {45300.0, 45100.5, 45200.0, -10.25})
            t.insert({{"Date of service", DateTime{day}},
                      {"RO#", std::string("RO ") + std::to_string(int(day))},
                      {"$T1", Currency{std::int64_t(day * 10000)}}});
        t.insert({{"RO#", std::string("no date")}});
        db->createQuery("Visits", "ByDate", {"RO#", "Date of service"}, "Date of service");
        db->createQuery("Everything", "ByDate", {}, "");
    }
    auto db = Database::open(path, {false, true});
    QCOMPARE(db->tableNames(), std::vector<std::string>{"ByDate"});
    QCOMPARE(db->queryNames(), (std::vector<std::string>{"Visits", "Everything"}));

    Table table = db->openTable("ByDate");
    Table q = db->openTable("Visits");
    QCOMPARE(q.name(), std::string("Visits"));
    QCOMPARE(q.columns().size(), std::size_t(2));
    QCOMPARE(q.columns()[0].name, std::string("RO#"));
    QCOMPARE(q.columns()[0].type, ColumnType::Text);
    QCOMPARE(q.columns()[1].type, ColumnType::DateTime);
    std::vector<std::string> ros;
    q.scan([&](const Bookmark& bm, const std::vector<Value>& row) {
        ros.push_back(std::get<std::string>(row[0]));
        const auto whole = table.read(bm);
        if (!(whole[table.columnIndex("RO#")] == row[0]))
            ros.push_back("bookmark mismatch");
        return true;
    });
    QCOMPARE(ros,
             (std::vector<std::string>{"no date", "RO -10", "RO 45100", "RO 45200", "RO 45300"}));
    auto bms = q.bookmarks();
    QCOMPARE(bms.size(), std::size_t(5));
    QCOMPARE(std::get<std::string>(q.read(bms[1])[0]), std::string("RO -10"));
    QCOMPARE(std::get<DateTime>(q.readField(bms[1], 1)).days, -10.25);

    Table all = db->openTable("Everything");
    QCOMPARE(all.columns().size(), std::size_t(3));
    QCOMPARE(all.bookmarks(), table.bookmarks());
}

// Another handle (as another process would) writes between two of our operations: the next
// operation reads the file as it is now, nothing from before.
void TestJetRead::writesBetweenOperationsAreSeen() {
    QTemporaryDir dir;
    const std::string path = str(dir.filePath("vmr.mdb"));
    // What is seen, not what survives a crash, is tested here.
    HookedFileAccess unsynced;
    unsynced.syncs = false;
    Database::create(path, Format::Jet4, &unsynced)
        ->createTable("Reminder",
                      {{"Tire", ColumnType::DateTime, 8}, {"Tune up", ColumnType::Text, 255}});
    auto writer = Database::open(path, {.exclusive = false, .readOnly = false, .files = &unsynced});
    auto reader = Database::open(path, {.exclusive = false, .readOnly = false, .files = &unsynced});
    Table w = writer->openTable("Reminder");
    Table r = reader->openTable("Reminder");
    QVERIFY(r.bookmarks().empty());

    const Bookmark first = w.insert({{"Tune up", std::string("first")}});
    QCOMPARE(r.bookmarks(), std::vector<Bookmark>{first});
    QCOMPARE(std::get<std::string>(r.read(first)[1]), std::string("first"));

    w.update(first, {{"Tune up", std::string("changed, and long enough to need more room ") +
                                     std::string(200, 'x')}});
    QVERIFY(std::get<std::string>(r.readField(first, 1)).starts_with("changed"));
    std::vector<Bookmark> seen;
    for (int i = 0; i < 200; ++i)
        w.insert({{"Tire", DateTime{double(i)}}, {"Tune up", std::to_string(i)}});
    r.scan([&](const Bookmark& bm, const std::vector<Value>&) {
        seen.push_back(bm);
        return true;
    });
    QCOMPARE(seen.size(), std::size_t(201));
    QCOMPARE(seen.front(), first);

    w.remove(first);
    try {
        r.read(first);
        QFAIL("a removed row still read");
    } catch (const Error& e) {
        QCOMPARE(e.number(), err::NoCurrentRecord);
    }
    QCOMPARE(r.bookmarks().size(), std::size_t(200));
}

// A plain select opens whatever its first rows say of its kind, since Jet 3 and Jet 4 keep that
// in different rows: the catalogue tells the kind, and the query comes in its own order.
void TestJetRead::selectOpensInEitherFormat_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<std::vector<QueryPart>>("opening");
    for (const char* file : {"jet3/compIndexTestV1997.mdb", "jet4/compIndexTestV2000.mdb"}) {
        const QString f = QString::fromLatin1(file).section('/', 0, 0);
        QTest::newRow(qPrintable(f + ", first row flag 1"))
            << fixture(file) << std::vector{part(query::Type, 1)};
        QTest::newRow(qPrintable(f + ", first row flag 0"))
            << fixture(file) << std::vector{part(query::Type, 0)};
        QTest::newRow(qPrintable(f + ", type row"))
            << fixture(file) << std::vector{part(query::Type, 0), part(query::TypeRow, 1)};
        QTest::newRow(qPrintable(f + ", no such rows"))
            << fixture(file) << std::vector<QueryPart>{};
    }
}

void TestJetRead::selectOpensInEitherFormat() {
    QFETCH(QString, file);
    QFETCH(std::vector<QueryPart>, opening);
    std::vector<QueryPart> parts = opening;
    for (const QueryPart& p :
         {part(query::Flags, query::SelectStar), part(query::Source, 0, {}, "Table1"),
          part(query::OrderBy, 0, "[Table1].[CD_AGENTE]", "D"), part(query::End, 0)})
        parts.push_back(p);
    Table q = bindQuery(file, parts);
    std::vector<std::int64_t> ids;
    q.scan([&](const Bookmark&, const std::vector<Value>& row) {
        if (auto id = std::get_if<std::int64_t>(&row[0]))
            ids.push_back(*id);
        return true;
    });
    QCOMPARE(q.bookmarks().size(), std::size_t(512));
    QVERIFY(ids.size() > 500);
    QVERIFY(std::is_sorted(ids.rbegin(), ids.rend()));
}

void TestJetRead::queriesThatAreRefused_data() {
    QTest::addColumn<std::vector<QueryPart>>("parts");
    QTest::addColumn<int>("objectFlags");
    QTest::addColumn<QString>("reason");
    const QueryPart select = part(query::Type, query::SelectType);
    const QueryPart table = part(query::Source, 0, {}, "Table1");
    const QueryPart column = part(query::Column, 0, "[Table1].[CD_AGENTE]");
    // The catalogue names the kind, in Jet 3 as in Jet 4; the refusal names it too.
    QTest::newRow("update query") << std::vector{select, table, column} << 48 << "an update query";
    QTest::newRow("union query") << std::vector{select, table, column} << 128 << "a union query";
    QTest::newRow("crosstab query") << std::vector{select, table, column} << 16 << "crosstab";
    QTest::newRow("type row of an append query")
        << std::vector{select, part(query::TypeRow, 3), table, column} << 0 << "not a select";
    QTest::newRow("no table") << std::vector{select, column} << 0 << "names no table";
    QTest::newRow("two tables") << std::vector{select, table, part(query::Source, 0, {}, "Table2"),
                                               column}
                                << 0 << "more than one table";
    QTest::newRow("subquery") << std::vector{select, part(query::Source, 0, "SELECT 1", "x"),
                                             column}
                              << 0 << "subquery";
    QTest::newRow("join") << std::vector{select, table, column, part(query::Join, 1, "a = b")} << 0
                          << "joins tables";
    QTest::newRow("where") << std::vector{select, table, column, part(query::Where, 0, "x > 1")}
                           << 0 << "WHERE";
    QTest::newRow("group by") << std::vector{select, table, column, part(query::GroupBy, 0, "x")}
                              << 0 << "GROUP BY";
    QTest::newRow("parameters") << std::vector{select, table, column, part(query::Parameter, 4)}
                                << 0 << "parameters";
    QTest::newRow("distinct") << std::vector{select, part(query::Flags, 2), table, column} << 0
                              << "DISTINCT";
    QTest::newRow("expression") << std::vector{select, table,
                                               part(query::Column, 0, "[CD_AGENTE]+1")}
                                << 0 << "expression";
    QTest::newRow("function") << std::vector{select, table,
                                             part(query::Column, 0, "Max(CD_AGENTE)")}
                              << 0 << "expression";
    QTest::newRow("unknown column")
        << std::vector{select, table, part(query::Column, 0, "[Nope]")} << 0 << "does not exist";
    QTest::newRow("other table's column")
        << std::vector{select, table, part(query::Column, 0, "[Table2].[CD_AGENTE]")} << 0
        << "unknown table";
    QTest::newRow("unknown table")
        << std::vector{select, part(query::Source, 0, {}, "Nope"), column} << 0 << "does not exist";
    QTest::newRow("nothing selected") << std::vector{select, table} << 0 << "no columns";
    QTest::newRow("star of another table")
        << std::vector{select, table, part(query::Column, 0, "[Table2].*")} << 0 << "unknown table";
    QTest::newRow("order by an expression")
        << std::vector{select, table, column, part(query::OrderBy, 0, "[CD_AGENTE] * 2")} << 0
        << "expression";
}

void TestJetRead::queriesThatAreRefused() {
    QFETCH(std::vector<QueryPart>, parts);
    QFETCH(int, objectFlags);
    QFETCH(QString, reason);
    try {
        bindQuery(fixture("jet4/compIndexTestV2000.mdb"), parts,
                  static_cast<std::uint32_t>(objectFlags));
        QFAIL("the query opened");
    } catch (const Error& e) {
        QCOMPARE(e.number(), err::NoSuchObject);
        QVERIFY2(QString(e.what()).contains("Query 'Q' of file"), e.what());
        QVERIFY2(QString(e.what()).contains(reason), e.what());
    }
}

void TestJetRead::jet3CodePages_data() {
    QTest::addColumn<int>("codePage"); // 0: as the file says (1252)
    QTest::addColumn<QString>("row");  // rows hold "AA", the character of their number, "AA"
    QTest::addColumn<QString>("data");
    QTest::newRow("1252 letter") << 0 << "row233" << QString("AA\u00e9AA");
    QTest::newRow("1252 euro") << 0 << "row128" << QString("AA?AA"); // Jet stored '?' for U+0080
    QTest::newRow("1252 unassigned byte") << 0 << "row129" << QString("AA\u0081AA");
    QTest::newRow("1252 last") << 0 << "row255" << QString("AA\u00ffAA");
    QTest::newRow("1251 letter") << 1251 << "row255" << QString("AA\u044fAA");
    QTest::newRow("1251 other") << 1251 << "row129" << QString("AA\u0403AA");
    QTest::newRow("1251 ascii") << 1251 << "row65" << QString("AAAAA");
}

// Jet 3 text is in the code page the header names; other code pages read through it.
void TestJetRead::jet3CodePages() {
    QFETCH(int, codePage);
    QFETCH(QString, row);
    QFETCH(QString, data);
    const QString src = fixture("jet3/testIndexCodesV1997.mdb");
    QTemporaryDir dir;
    const QString path = dir.filePath("codepage.mdb");
    QByteArray b = load(src);
    if (codePage) {
        const std::uint8_t headerKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
        auto masked = std::span(reinterpret_cast<std::uint8_t*>(b.data()) + 0x18, 126);
        rc4(headerKey, masked);
        b[0x3C] = char(codePage & 0xFF);
        b[0x3D] = char(codePage >> 8);
        rc4(headerKey, masked);
    }
    save(path, b);
    auto db = Database::open(str(path), {false, true});
    Table t = db->openTable("Table1");
    const int name = t.columnIndex("name");
    const int value = t.columnIndex("data");
    QString got;
    t.scan([&](const Bookmark&, const std::vector<Value>& v) {
        if (std::get<std::string>(v[name]) != str(row))
            return true;
        got = QString::fromStdString(std::get<std::string>(v[value]));
        return false;
    });
    QCOMPARE(got, data);
}

void TestJetRead::guidAndNumericText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("text");
    auto numeric = [](bool negative, std::uint32_t hi, std::uint32_t midHi, std::uint32_t midLo,
                      std::uint32_t lo) {
        QByteArray b(17, 0);
        b[0] = negative ? char(0x80) : char(0);
        put32(b, 1, hi);
        put32(b, 5, midHi);
        put32(b, 9, midLo);
        put32(b, 13, lo);
        return b;
    };
    QTest::newRow("guid") << QByteArray::fromHex("6a27398ea8bcc44a891e49911d8438dd") << -1
                          << "{8E39276A-BCA8-4AC4-891E-49911D8438DD}";
    QTest::newRow("integer") << numeric(false, 0, 0, 0, 12345) << 0 << "12345";
    QTest::newRow("decimals") << numeric(false, 0, 0, 0, 12345) << 2 << "123.45";
    QTest::newRow("leading zeros") << numeric(false, 0, 0, 0, 5) << 4 << "0.0005";
    QTest::newRow("negative") << numeric(true, 0, 0, 0, 150) << 1 << "-15.0";
    QTest::newRow("negative zero") << numeric(true, 0, 0, 0, 0) << 2 << "0.00";
    QTest::newRow("zero") << numeric(false, 0, 0, 0, 0) << 0 << "0";
    QTest::newRow("second word") << numeric(false, 0, 0, 1, 0) << 0 << "4294967296";
    QTest::newRow("28 digits") << numeric(false, 0, 0x204FCE5E, 0x3E250261, 0x0FFFFFFF) << 10
                               << "999999999999999999.9999999999";
}

void TestJetRead::guidAndNumericText() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, scale);
    QFETCH(QString, text);
    std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                    std::size_t(bytes.size()));
    const std::string got = scale < 0 ? guidText(b) : numericText(b, scale);
    QCOMPARE(QString::fromStdString(got), text);
}

QTEST_GUILESS_MAIN(TestJetRead)
#include "test_jet_read.moc"
