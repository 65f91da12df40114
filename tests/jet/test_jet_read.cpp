// Reading Jet files: bookmarks, relocated rows, gone rows, page keys, code pages, values, and
// what another handle writes.
// moc cannot parse the engine's C++20 headers, and needs nothing from them.
#ifndef Q_MOC_RUN
#include "internal.h"
#include "jet/database.h"
#endif
#include "jet_read_support.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace jet;
using namespace jetread;

// Checks the engine's read side against fixture files, altered copies of them and one freshly
// created file. Rows are fetched by scan, bookmarks, read and readField, and these have to agree
// on where a row lives (page and slot) and on its values. Where a test needs a state no fixture
// has, it edits the file's bytes in memory, saves them in a temporary directory and opens that
// copy. A slot whose name ends in _data fills the rows for the test of the same name. No state
// passes from one test to another through the object.
class TestJetRead : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and before each data row, not once for the
    // class.
    void init() { skipWithoutFixtures(); }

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
    void writesBetweenOperationsAreSeen();
    void guidAndNumericText_data();
    void guidAndNumericText();
};

// Fetches moved rows by scan, by bookmark list and by single read, and expects a row to go by the
// slot it was first stored in.
void TestJetRead::relocatedRowsAtTheirOrigin() {
    // The two options are exclusive and readOnly, in that order, so the fixture is opened shared
    // and read-only.
    auto db = Database::open(str(fixture("jet4/overflowTestV2000.mdb")), {false, true});
    Table t = db->openTable("Table1");
    std::vector<Bookmark> order;
    std::vector<std::string> firstTexts;
    t.scan([&](const Bookmark& bm, const std::vector<Value>& row) {
        order.push_back(bm);
        // Takes the first text value of the row, whichever column it is in, and keeps four
        // characters of it: "row3col3" would give "row3".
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
    // Slots count from 0 on page 27, so the row whose text says "row3" is Bookmark{27, 2}.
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
        // This handle lives only to the end of the block. The bookmarks and rows are copied into
        // before, so they outlast both it and the scan.
        auto db = Database::open(str(source), {false, true});
        db->openTable("Table1").scan([&](const Bookmark& bm, const std::vector<Value>& v) {
            before.emplace_back(bm, v);
            return true;
        });
    }
    QVERIFY(before.size() >= 2);
    const Bookmark first = before.front().first;
    // Slot 0 is required because the length below is taken as page size minus the row's start,
    // which holds only for the row stored against the end of the page.
    QCOMPARE(first.row, std::uint16_t(0));

    QByteArray b = load(source);
    // Opened for its FormatInfo alone. The edits are made in b, not through impl.
    DatabaseImpl impl(str(source), {false, true});
    const FormatInfo& fmt = impl.fmt;
    const qsizetype page = qsizetype(first.page) * fmt.pageSize;
    // A row table entry takes two bytes, so slot 3 lies 6 bytes past dataRowTableOffset. The
    // result counts from the start of the file, not of the page.
    auto entryAt = [&](unsigned row) { return page + qsizetype(fmt.dataRowTableOffset + 2 * row); };
    // Low byte first: 0x34 0x12 reads as 0x1234. The cast to an unsigned byte comes first because
    // char may be signed, and a byte of 0x80 or more would then fill the upper bits with ones.
    auto get16 = [&](qsizetype at) {
        return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
    };
    auto put16 = [&](qsizetype at, std::uint16_t v) {
        b[at] = char(v & 0xFF);
        b[at + 1] = char(v >> 8);
    };
    // Slots count from 0, so the old row count n is also the number of the slot added below.
    const unsigned n = get16(page + qsizetype(fmt.dataRowCountOffset));
    // The entry holds flag bits beside the offset, and the mask drops them.
    const unsigned start0 = get16(entryAt(0)) & rowflag::OffsetMask;
    const unsigned length = fmt.pageSize - start0;
    // Rows are stacked downwards from the end of the page, so the last slot has the lowest start
    // and the free space ends there.
    const unsigned lowest = get16(entryAt(n - 1)) & rowflag::OffsetMask;
    // The copy has to start no earlier than the end of a row table that is one entry longer, hence
    // n + 1.
    QVERIFY(lowest - length >= fmt.dataRowTableOffset + 2 * (n + 1));
    const unsigned copyAt = lowest - length;
    // As many bytes go in as come out, so the file keeps its size and no later page shifts. This
    // has to come before the pointer is written, which overwrites the start of the old row.
    b.replace(page + copyAt, length, b.mid(page + start0, length));
    put16(entryAt(n), std::uint16_t(copyAt | rowflag::Deleted));
    put16(page + qsizetype(fmt.dataRowCountOffset), std::uint16_t(n + 1));
    // The pointer packs the page above an eight-bit slot: page 27, slot 5 gives 27 * 256 + 5 =
    // 6917, or 0x1B05.
    put32(b, page + start0, first.page << 8 | n);
    // The old entry keeps its offset. Only the Lookup flag tells a reader that a pointer, not a
    // row, is found there.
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
    // The pairs hold bookmark and values, so this covers order, places and contents at once.
    QVERIFY(after == before);
    QVERIFY(t.read(first) == before.front().second);
    try {
        // n is still the count from before the edit, which makes it the slot of the copy.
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
    // QCOMPARE leaves the test on a mismatch, so the loop below can index bms by the positions in
    // scanned.
    QCOMPARE(bms.size(), scanned.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        QCOMPARE(bms[i], scanned[i].first);
        QVERIFY(t.read(bms[i]) == scanned[i].second);
        // Column indexes count from 0. Only the last column is read on its own here, and it is
        // held against the last value of the scanned row.
        const int last = int(t.columns().size()) - 1;
        QVERIFY(t.readField(bms[i], last) == scanned[i].second.back());
    }
    // A scan stops where the caller says so.
    int calls = 0;
    // The second call returns false and ends the scan. A table of one row gives just one call,
    // hence the min below.
    t.scan([&](const Bookmark&, const std::vector<Value>&) { return ++calls < 2; });
    QCOMPARE(calls, std::min<int>(2, int(scanned.size())));
}

void TestJetRead::goneRowsAreNoCurrentRecord() {
    const QString src = fixture("jet4/delTestV2000.mdb");
    auto db = Database::open(str(src), {false, true});
    Table t = db->openTable("Table");
    std::vector<Bookmark> live = t.bookmarks();
    QVERIFY(!live.empty());
    // A high slot on a page with live rows, a page number far beyond the file's end, the header
    // page, and page 2.
    std::vector<Bookmark> gone = {{live.front().page, 250}, {0x00FFFFFF, 0}, {0, 0}, {2, 0}};
    // A deleted slot on the same page as live rows.
    for (std::uint16_t r = 0; r < 250 && gone.size() == 4; ++r)
        if (std::find(live.begin(), live.end(), Bookmark{live.front().page, r}) == live.end()) {
            DatabaseImpl impl(str(src), {false, true});
            auto pg = impl.readPage(live.front().page);
            // A slot missing from live may be deleted or may lie past the row table; one below the
            // page's row count is deleted. Adding it makes five entries, which ends the loop.
            if (r < impl.rowCountOnPage(pg))
                gone.push_back({live.front().page, r});
        }
    // Fails when that page has no deleted slot, so this case cannot drop out unnoticed.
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
        // The row is live and the index is the first one past the columns, so the error has to be
        // about the field, not the record.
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
    // QFile::copy carries the source's permissions over, so a copy of a write-protected fixture
    // could not be opened for writing below.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    auto db = Database::open(str(path));
    // Names are matched by case, so "table1" does not find "Table1", and the system table
    // MSysObjects is refused as if it did not exist.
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
    // readOnly follows the options of the handle: the same file gives false here and true through
    // a read-only open.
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
        // The pages are encoded below as plain ones, so the source must not have a key already.
        QCOMPARE(plain.dbKey, 0u);
        const std::uint32_t key = 0x5A17C3E9;
        // The key sits in the header's masked bytes: mask, set, mask again.
        std::vector<std::uint8_t> header(b.begin(), b.begin() + pageSize);
        const std::uint8_t headerKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
        // The masked part begins at 0x18, so the key at 0x3E lies 0x26 bytes inside it and can be
        // set only while the mask is off.
        auto masked = std::span(header).subspan(0x18, plain.fmt.headerMaskedLength);
        rc4(headerKey, masked);
        // The lowest byte goes first: E9 C3 17 5A from 0x3E on.
        for (int i = 0; i < 4; ++i)
            header[0x3E + i] = std::uint8_t(key >> (8 * i));
        // RC4 XORs the data with a stream that depends on the key alone, so the call that took the
        // mask off also puts it back.
        rc4(headerKey, masked);
        std::copy(header.begin(), header.end(), b.begin());
        for (std::uint32_t n = 1; n < std::uint32_t(b.size()) / pageSize; ++n) {
            // Each page gets a key of its own. Page 1 has 0x5A17C3E9 ^ 1 = 0x5A17C3E8, used as the
            // bytes E8 C3 17 5A.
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
        // Two files that both gave no rows would compare equal, so at least one row must have been
        // read.
        QVERIFY(total > 0);
    }
}

// Another handle (as another process would) writes between two of our operations: the next
// operation reads the file as it is now, nothing from before.
void TestJetRead::writesBetweenOperationsAreSeen() {
    QTemporaryDir dir;
    const std::string path = str(dir.filePath("vmr.mdb"));
    // What is seen, not what survives a crash, is tested here.
    HookedFileAccess unsynced;
    // Declared ahead of writer and reader, so it is destroyed after the handles that were given
    // its address.
    unsynced.syncs = false;
    // The creating handle is a temporary that ends with this statement, which leaves writer and
    // reader as the only open handles.
    Database::create(path, Format::Jet4, &unsynced)
        ->createTable("Reminder",
                      {{"Tire", ColumnType::DateTime, 8}, {"Tune up", ColumnType::Text, 255}});
    auto writer = Database::open(path, {.exclusive = false, .readOnly = false, .files = &unsynced});
    auto reader = Database::open(path, {.exclusive = false, .readOnly = false, .files = &unsynced});
    Table w = writer->openTable("Reminder");
    Table r = reader->openTable("Reminder");
    // The reader looks at the empty table first, so anything it kept from this moment would show
    // up as wrong in the checks below.
    QVERIFY(r.bookmarks().empty());

    const Bookmark first = w.insert({{"Tune up", std::string("first")}});
    QCOMPARE(r.bookmarks(), std::vector<Bookmark>{first});
    QCOMPARE(std::get<std::string>(r.read(first)[1]), std::string("first"));

    // 43 characters and 200 more make 243, within the column's 255. The bookmark has to stay good
    // although the row has outgrown its old size.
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
    // The 200 rows of the loop and the updated one, which still comes first.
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

void TestJetRead::jet3CodePages_data() {
    QTest::addColumn<int>("codePage"); // 0: as the file says (1252)
    QTest::addColumn<QString>("row");  // rows hold "AA", the character of their number, "AA"
    QTest::addColumn<QString>("data");
    QTest::newRow("1252 letter") << 0 << "row233" << QString("AA\u00e9AA");
    QTest::newRow("1252 euro") << 0 << "row128" << QString("AA?AA"); // Jet stored '?' for U+0080
    // Byte 129 (0x81) has no character in code page 1252 and is expected as the control character
    // of the same number.
    QTest::newRow("1252 unassigned byte") << 0 << "row129" << QString("AA\u0081AA");
    QTest::newRow("1252 last") << 0 << "row255" << QString("AA\u00ffAA");
    // The stored byte is the same, only the header differs: 255 is U+00FF in code page 1252 and
    // U+044F in 1251.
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
    // With 0 the header is left alone and the copy is saved unchanged.
    if (codePage) {
        const std::uint8_t headerKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
        auto masked = std::span(reinterpret_cast<std::uint8_t*>(b.data()) + 0x18, 126);
        rc4(headerKey, masked);
        // Low byte first: 1251 is 0x04E3, so E3 goes to 0x3C and 04 to 0x3D.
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
    // If no row has the wanted name, got stays empty, which none of the data rows expects, so the
    // test fails.
    QCOMPARE(got, data);
}

void TestJetRead::guidAndNumericText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("text");
    // Builds the 17 stored bytes: a sign byte, 0x80 for negative, then four 32-bit words with the
    // highest first.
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
    // The first three groups are stored with their low byte first, so 6a27398e becomes 8E39276A,
    // while the last eight bytes keep their order. The scale of -1 marks the row as a GUID.
    QTest::newRow("guid") << QByteArray::fromHex("6a27398ea8bcc44a891e49911d8438dd") << -1
                          << "{8E39276A-BCA8-4AC4-891E-49911D8438DD}";
    QTest::newRow("integer") << numeric(false, 0, 0, 0, 12345) << 0 << "12345";
    QTest::newRow("decimals") << numeric(false, 0, 0, 0, 12345) << 2 << "123.45";
    QTest::newRow("leading zeros") << numeric(false, 0, 0, 0, 5) << 4 << "0.0005";
    QTest::newRow("negative") << numeric(true, 0, 0, 0, 150) << 1 << "-15.0";
    // The sign byte is set, yet a zero is written without a minus.
    QTest::newRow("negative zero") << numeric(true, 0, 0, 0, 0) << 2 << "0.00";
    QTest::newRow("zero") << numeric(false, 0, 0, 0, 0) << 0 << "0";
    QTest::newRow("second word") << numeric(false, 0, 0, 1, 0) << 0 << "4294967296";
    // The three words together are 10^28 - 1, which is 28 nines. A scale of 10 leaves 18 of them
    // before the point.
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
