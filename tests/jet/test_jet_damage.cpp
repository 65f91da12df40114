// Damaged Jet files: each damage gives jet::Error naming the file, refuses writing, and is
// found by the full check; no damage crashes a read.
// moc cannot parse the engine's C++20 headers, and needs nothing from them.
#ifndef Q_MOC_RUN
#include "internal.h"
#include "jet/database.h"
#include "row_proof.h"
#endif
#include "jet_read_support.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace jet;
using namespace jetread;

namespace {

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

// Every problem the full check finds, one a line, each table's named with the table.
QString problemsOf(const CheckReport& report) {
    QStringList all;
    for (const auto& p : report.fileProblems)
        all << QString::fromStdString(p);
    for (const auto& t : report.tables)
        for (const auto& p : t.problems)
            all << QString::fromStdString(t.name + ": " + p);
    return all.join('\n');
}

// The row's bytes as "damaged copy.mdb" in `dir`.
QString damagedCopy(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath("damaged copy.mdb");
    save(path, bytes);
    return path;
}

// A refusal of the damaged copy: 3049, naming the copy and what `mentions`.
void verifyDamageNamed(const Error& e, const QString& mentions) {
    QCOMPARE(e.number(), err::Damaged);
    const QString message = QString::fromStdString(e.what());
    QVERIFY2(message.contains("damaged copy.mdb"), e.what());
    QVERIFY2(message.contains(mentions), e.what());
}

// The full check finds the file unsound, with a problem that names what `mentions`.
void verifyCheckNames(const CheckReport& report, const QString& mentions) {
    QVERIFY(!report.sound());
    const QString all = problemsOf(report);
    QVERIFY2(all.contains(mentions), qPrintable(all));
}

} // namespace

class TestJetDamage : public QObject {
    Q_OBJECT

private slots:
    void init() { skipWithoutFixtures(); }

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
    void rowProofFailsAsTheDecoderFails_data();
    void rowProofFailsAsTheDecoderFails();
};

void TestJetDamage::openErrors_data() {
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

void TestJetDamage::openErrors() {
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

namespace {

// Damage to the structures of Table1 in a Jet 4 fixture: its definition, its usage map and its
// first data page.
void addTableStructureDamage() {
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

// An OLE value on a chain of six pages, 53 -> 54 -> ... -> 58; a link is turned back.
void addLongValueChainDamage() {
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

// Row 2 of page 27 is a pointer to the relocated row on page 28.
void addRelocationDamage() {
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

} // namespace

void TestJetDamage::damagedStructures_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("mentions"); // the table that the message must name
    if (!haveFixtures())
        return;

    addTableStructureDamage();
    if (!QTest::currentTestFailed())
        addLongValueChainDamage();
    if (!QTest::currentTestFailed())
        addRelocationDamage();
}

void TestJetDamage::damagedStructures() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const QString path = damagedCopy(dir, bytes);
    try {
        auto db = Database::open(str(path), {false, true});
        for (const auto& name : db->tableNames()) {
            Table t = db->openTable(name);
            t.scan([](const Bookmark&, const std::vector<Value>&) { return true; });
        }
        QFAIL("the damaged file read without an error");
    } catch (const Error& e) {
        verifyDamageNamed(e, mentions);
    }
}

// Damage to the catalogue, the system tables and the file's length, made in copies of a Jet 4
// fixture whose catalogue indexes lie on pages 7 (ParentId, Name) and 8 (Id).
void TestJetDamage::damagedFilesAreNotOpenedForWriting_data() {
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
void TestJetDamage::damagedFilesAreNotOpenedForWriting() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const QString path = damagedCopy(dir, bytes);
    try {
        Database::open(str(path), {false, false});
        QFAIL("the damaged file opened for writing");
    } catch (const Error& e) {
        verifyDamageNamed(e, mentions);
    }
    QCOMPARE(load(path), bytes);
    try {
        auto db = Database::open(str(path), {false, true});
        const CheckReport report = db->check();
        verifyCheckNames(report, mentions);
    } catch (const Error& e) {
        QFAIL(e.what());
    }
}

// Each damage that reading meets is found by the full check as well, named with its table.
void TestJetDamage::checkFindsEachDamage_data() {
    damagedStructures_data();
}

void TestJetDamage::checkFindsEachDamage() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const QString path = damagedCopy(dir, bytes);
    try {
        const CheckReport report = Database::open(str(path), {false, true})->check();
        verifyCheckNames(report, mentions);
    } catch (const Error& e) {
        // Only a file that cannot be opened at all is refused whole.
        QCOMPARE(e.number(), err::Damaged);
        QVERIFY2(QString::fromStdString(e.what()).contains("damaged copy.mdb"), e.what());
    }
}

void TestJetDamage::everyByteFlipIsAnErrorOrData_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("Jet 3") << fixture("jet3/testV1997.mdb");
    QTest::newRow("Jet 4") << fixture("jet4/test2V2000.mdb");
    QTest::newRow("Jet 4 relocated rows") << fixture("jet4/overflowTestV2000.mdb");
}

// Damage at spread-out places of every structure: each read ends in data or a jet::Error,
// never another exception, a crash or a hang (the sanitizer build watches the reads).
void TestJetDamage::everyByteFlipIsAnErrorOrData() {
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

void TestJetDamage::rowProofFailsAsTheDecoderFails_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("Jet 3") << fixture("jet3/testV1997.mdb");
    QTest::newRow("Jet 3 indexes") << fixture("jet3/compIndexTestV1997.mdb");
    QTest::newRow("Jet 4") << fixture("jet4/testV2000.mdb");
    QTest::newRow("Jet 4 relocated rows") << fixture("jet4/overflowTestV2000.mdb");
    QTest::newRow("other writer") << fixture("other-writer/Vehicle Data.mdb");
}

// What the check makes of a row, whole or with bytes overwritten, is what reading every column
// makes of it: the same failure in the same words, or the same values of the columns it keeps.
void TestJetDamage::rowProofFailsAsTheDecoderFails() {
    QFETCH(QString, source);
    DatabaseImpl db(str(source), {false, true});
    PageCache cache(db);
    int rows = 0, failures = 0;
    std::string mismatch; // the first row whose two readings differ
    for (const auto& entry : db.catalogEntries()) {
        if (entry.type != catalog::TypeTable)
            continue;
        const TableDef def = db.readTableDef(cache, entry.tdefPage(), entry.name);
        // The definition as it stands, and one that puts its first number among the variable
        // columns, where a text's bytes may be too few for it (as in a damaged definition).
        std::vector<TableDef> defs{def};
        auto number = std::find_if(def.columns.begin(), def.columns.end(), [](const auto& c) {
            return c.column.fixed && fixedLength(c.column.type) > 1;
        });
        auto variable = std::find_if(def.columns.begin(), def.columns.end(), [](const auto& c) {
            return !c.column.fixed && c.column.type != ColumnType::Boolean;
        });
        if (number != def.columns.end() && variable != def.columns.end()) {
            TableDef twisted = def;
            ColumnInfo& c = twisted.columns[static_cast<std::size_t>(number - def.columns.begin())];
            c.column.fixed = false;
            c.varIndex = variable->varIndex;
            defs.push_back(std::move(twisted));
        }
        std::vector<int> all(def.columns.size()), kept;
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = static_cast<int>(i);
            if (i % 2 == 1)
                kept.push_back(static_cast<int>(i));
        }
        std::vector<RowProof> proofs;
        for (const TableDef& d : defs)
            proofs.push_back(rowProofOf(d, kept));
        RowBuffer decoded;
        auto outcome = [&](auto&& read) -> std::string {
            try {
                read();
                return "read";
            } catch (const Error& e) {
                return e.what();
            }
        };
        db.scanRows(cache, def, entry.name, [&](Bookmark, std::span<const std::uint8_t> stored) {
            const std::vector<std::uint8_t> good(stored.begin(), stored.end());
            // The row itself, then bytes overwritten at spread-out places of it.
            const std::size_t step = std::max<std::size_t>(1, good.size() / 24);
            for (std::size_t at = 0; at <= good.size(); at += step)
                for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}})
                    for (std::size_t d = 0; d < defs.size(); ++d) {
                        std::vector<std::uint8_t> row = good;
                        if (at < row.size())
                            row[at] = value;
                        const std::string byDecoder = outcome([&] {
                            db.decodeFields(cache, defs[d], row, all, entry.name, decoded);
                        });
                        const std::string byProof =
                            outcome([&] { proveRow(db, cache, row, entry.name, proofs[d]); });
                        ++rows;
                        const std::string where = entry.name + (d ? " (twisted)" : "") + ", byte " +
                                                  std::to_string(at) + " set to " +
                                                  std::to_string(value) + ": ";
                        if (byProof != byDecoder) {
                            mismatch = where + byProof + " | " + byDecoder;
                            return false;
                        }
                        if (byDecoder != "read") {
                            ++failures;
                            continue;
                        }
                        for (std::size_t k = 0; k < kept.size(); ++k)
                            if (!(proofs[d].values[k] ==
                                  decoded.values[static_cast<std::size_t>(kept[k])])) {
                                mismatch = where + "column " + std::to_string(kept[k]) + " differs";
                                return false;
                            }
                    }
            return true;
        });
        QVERIFY2(mismatch.empty(), mismatch.c_str());
    }
    // Both kinds of outcome were compared.
    QVERIFY(rows > failures);
    QVERIFY(failures > 0);
}

QTEST_GUILESS_MAIN(TestJetDamage)
#include "test_jet_damage.moc"
