// Rows added in one write operation: all or none, and the table's counts and maps true after.
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

using namespace jetwrite;
using jet::ColumnType;
using jet::Value;

namespace {

std::string makeFile(const QTemporaryDir& dir) {
    std::string path = dir.filePath("batch.mdb").toStdString();
    auto db = createUnsynced(path);
    db->createTable("T", {{"serial", ColumnType::Long, 0},
                          {"label", ColumnType::Text, 20},
                          {"note", ColumnType::Memo, 0}});
    db->openTable("T").insert({{"serial", Value(std::int64_t{0})}, {"label", std::string("old")}});
    return path;
}

jet::FieldValues goodRow(int i) {
    return {{"serial", Value(std::int64_t{i})},
            {"label", "row " + std::to_string(i)},
            {"note", std::string(i % 7 == 0 ? 3000 : 50, char('a' + i % 26))}};
}

// The row count the table's definition holds, read as the engine reads it.
std::uint32_t storedCount(const std::string& path) {
    jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    jet::PageCache cache(db);
    for (const auto& e : db.catalogEntries())
        if (e.name == "T")
            return db.readTableDef(cache, e.tdefPage(), e.name).rowCount;
    return 0;
}

// Makes the first column of a table (T's serial by default) an autonumber column, a Long's
// counter or (`flag` AutoGuid) a GUID's, as other Jet software defines it; none of our own
// tables has one.
void makeSerialAutoNumber(const std::string& path, const std::string& table = "T",
                          std::uint8_t flag = jet::colflag::AutoNumber) {
    std::size_t at = 0;
    {
        jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
        jet::PageCache cache(db);
        for (const auto& e : db.catalogEntries())
            if (e.name == table) {
                jet::TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
                at = std::size_t{def.firstPage} * db.fmt.pageSize + def.columns[0].entryOffset +
                     db.fmt.colFlagsOffset;
            }
    }
    QFile f(QString::fromStdString(path));
    QVERIFY(at > 0 && f.open(QIODevice::ReadWrite) && f.seek(static_cast<qint64>(at)));
    char flags = 0;
    QVERIFY(f.getChar(&flags) && f.seek(static_cast<qint64>(at)));
    QVERIFY(f.putChar(static_cast<char>(flags | flag)));
}

// Sets the last number T's autonumber counter has handed out.
void setAutoNumberCounter(const std::string& path, std::uint32_t last) {
    std::size_t at = 0;
    {
        jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
        jet::PageCache cache(db);
        for (const auto& e : db.catalogEntries())
            if (e.name == "T")
                at = std::size_t{e.tdefPage()} * db.fmt.pageSize + db.fmt.tdefAutoNumberOffset;
    }
    QFile f(QString::fromStdString(path));
    QVERIFY(at > 0 && f.open(QIODevice::ReadWrite) && f.seek(static_cast<qint64>(at)));
    const char le[4] = {char(last), char(last >> 8), char(last >> 16), char(last >> 24)};
    QCOMPARE(f.write(le, 4), qint64{4});
}

} // namespace

class BatchTest : public QObject {
    Q_OBJECT
private slots:
    // A row the table refuses, wherever it stands in the batch, or a source of rows that fails,
    // stores nothing: the file stays as it was to the byte.
    void refusalStoresNothing_data() {
        QTest::addColumn<int>("at");   // the bad row's place among 200
        QTest::addColumn<int>("kind"); // 0 text too long, 1 no such field, 2 the source throws
        QTest::addColumn<int>("number");
        QTest::newRow("first row, text too long") << 0 << 0 << jet::err::FieldTooSmall;
        QTest::newRow("middle row, no such field") << 100 << 1 << jet::err::NoSuchField;
        QTest::newRow("last row, text too long") << 199 << 0 << jet::err::FieldTooSmall;
        QTest::newRow("source fails after 150 rows") << 150 << 2 << -1;
    }
    void refusalStoresNothing() {
        QFETCH(int, at);
        QFETCH(int, kind);
        QFETCH(int, number);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        const QByteArray before = bytesOf(path);
        auto db = openUnsynced(path);
        auto t = db->openTable("T");
        int i = 0;
        int thrown = 0;
        try {
            t.insertFrom([&](jet::FieldValues& row) {
                if (i == 200)
                    return false;
                row = goodRow(i);
                if (i == at && kind == 0)
                    row.push_back({"label", std::string(21, 'x')});
                if (i == at && kind == 1)
                    row.push_back({"colour", std::string("red")});
                if (i == at && kind == 2)
                    throw std::runtime_error("the input broke");
                ++i;
                return true;
            });
        } catch (const jet::Error& e) {
            thrown = e.number();
        } catch (const std::runtime_error&) {
            thrown = -1;
        }
        QCOMPARE(thrown, number);
        QVERIFY(bytesOf(path) == before);
        QCOMPARE(allRows(t).size(), std::size_t{1});
        // The table is still writable, and the next write builds on the file as it was.
        t.insert(goodRow(1));
        QCOMPARE(allRows(t).size(), std::size_t{2});
        QCOMPARE(storedCount(path), 2u);
    }

    // A batch large enough to fill many data and long value pages: every row reads back in
    // order, the definition counts them, the maps tell the truth and other readers agree.
    void largeBatchReadsBack() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        std::vector<jet::FieldValues> rows;
        for (int i = 1; i <= 3000; ++i)
            rows.push_back(goodRow(i));
        std::vector<jet::Bookmark> placed;
        {
            auto db = openUnsynced(path);
            auto t = db->openTable("T");
            placed = t.insertAll(rows);
            t.insert(goodRow(3001));
        }
        QCOMPARE(placed.size(), rows.size());
        QCOMPARE(storedCount(path), 3002u);
        auto db = jet::Database::open(path, {.exclusive = false, .readOnly = true});
        auto t = db->openTable("T");
        const auto all = allRows(t);
        QCOMPARE(all.size(), std::size_t{3002});
        for (std::size_t k = 0; k < placed.size(); k += 97) {
            const auto row = t.read(placed[k]);
            QCOMPARE(row[0], Value(std::int64_t(k + 1)));
            QCOMPARE(row[2], goodRow(int(k + 1))[2].second);
        }
        QCOMPARE(mapsAreTrue(path), QString());
        if (!haveShared())
            return;
        QCOMPARE(mdbtoolsReadsClean(path), QString());
        for (const char* reader : {"mdbtools", "mdbreader"}) {
            auto theirs = oracle(reader, path, "T");
            QVERIFY2(theirs, reader);
            QCOMPARE(theirs->size(), qsizetype{3002});
        }
    }
    // Rows of one batch may name their fields in any order, leave some out or name one twice
    // (the last value wins): each value lands in its own column.
    void rowsNameFieldsInAnyOrder() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        auto db = openUnsynced(path);
        auto t = db->openTable("T");
        const Value one(std::int64_t{1}), two(std::int64_t{2}), three(std::int64_t{3});
        t.insertAll({{{"serial", one}, {"label", std::string("a")}},
                     {{"label", std::string("b")}, {"serial", two}},
                     {{"note", std::string("n")},
                      {"label", std::string("first")},
                      {"serial", three},
                      {"label", std::string("c")}},
                     {{"label", std::string("d")}}});
        const auto rows = allRows(t);
        QCOMPARE(rows.size(), std::size_t{5});
        const std::vector<std::vector<Value>> expected{
            {one, std::string("a"), Value{}},
            {two, std::string("b"), Value{}},
            {three, std::string("c"), std::string("n")},
            {Value{}, std::string("d"), Value{}},
        };
        for (std::size_t r = 0; r < expected.size(); ++r)
            QVERIFY2(rows[r + 1] == expected[r], qPrintable(QStringLiteral("row %1").arg(r + 1)));
        QCOMPARE(storedCount(path), 5u);
    }

    // A batch into a table whose pages have room left by deleted rows: the rows go there and to
    // new pages, the free-space and page maps stay true and every row reads back.
    void batchAfterDeletesKeepsMapsTrue() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        {
            auto db = openUnsynced(path);
            auto t = db->openTable("T");
            std::vector<jet::FieldValues> first;
            for (int i = 1; i <= 400; ++i)
                first.push_back(goodRow(i));
            const auto placed = t.insertAll(first);
            for (std::size_t k = 0; k < placed.size(); k += 2)
                t.remove(placed[k]);
            std::vector<jet::FieldValues> second;
            for (int i = 1000; i < 1600; ++i)
                second.push_back(goodRow(i));
            t.insertAll(second);
        }
        QCOMPARE(mapsAreTrue(path), QString());
        QCOMPARE(storedCount(path), 801u);
        auto db = jet::Database::open(path, {.exclusive = false, .readOnly = true});
        auto t = db->openTable("T");
        std::int64_t sum = 0;
        for (const auto& row : allRows(t))
            sum += std::get<std::int64_t>(row[0]);
        std::int64_t want = 0;
        for (int i = 2; i <= 400; i += 2)
            want += i;
        for (int i = 1000; i < 1600; ++i)
            want += i;
        QCOMPARE(sum, want);
    }

    // A number given for an autonumber field (an imported history) moves the counter past it,
    // so that the next record added takes a number not yet in use; a smaller one leaves it.
    void givenAutoNumberMovesTheCounter() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        makeSerialAutoNumber(path);
        auto db = openUnsynced(path);
        jet::Table t = db->openTable("T");
        t.insertAll({{{"serial", Value(std::int64_t{40})}},
                     {{"label", std::string("next")}},
                     {{"serial", Value(std::int64_t{7})}},
                     {{"label", std::string("last")}}});
        std::vector<std::int64_t> serials;
        t.scan([&](const jet::Bookmark&, const std::vector<Value>& row) {
            serials.push_back(std::get<std::int64_t>(row[0]));
            return true;
        });
        QCOMPARE(serials, (std::vector<std::int64_t>{0, 40, 41, 7, 42}));
    }
    // The counter's last value is 2 147 483 647: the record that would take the next number is
    // refused, naming the field, and nothing of its batch is stored.
    void longAutoNumberStopsAtItsLastValue() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        makeSerialAutoNumber(path);
        setAutoNumberCounter(path, 2147483645u);
        {
            auto db = openUnsynced(path);
            jet::Table t = db->openTable("T");
            auto bm = t.insert({{"label", std::string("second last")}});
            QCOMPARE(t.read(bm)[0], Value(std::int64_t{2147483646}));
            bm = t.insert({{"label", std::string("last")}});
            QCOMPARE(t.read(bm)[0], Value(std::int64_t{2147483647}));
        }
        const QByteArray before = bytesOf(path);
        auto db = openUnsynced(path);
        jet::Table t = db->openTable("T");
        for (bool batch : {false, true}) {
            try {
                if (batch)
                    t.insertAll(
                        {{{"serial", Value(std::int64_t{5})}}, {{"label", std::string("x")}}});
                else
                    t.insert({{"label", std::string("one too many")}});
                QFAIL("a record past the last autonumber was stored");
            } catch (const jet::Error& e) {
                QCOMPARE(e.number(), jet::err::ResourceExceeded);
                QVERIFY2(QString(e.what()).contains("'serial'"), e.what());
                QVERIFY2(QString(e.what()).contains("2147483647"), e.what());
            }
            QCOMPARE(bytesOf(path), before);
        }
        // A number given still goes in: only handing out a new one is past the end.
        t.insert({{"serial", Value(std::int64_t{12})}, {"label", std::string("given")}});
        QCOMPARE(allRows(t).size(), std::size_t{4});
    }

    // In a file of our own, a GUID autonumber field takes a new GUID for each record added
    // without one, and keeps one given.
    void guidAutoNumberInOwnFile() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("guid.mdb").toStdString();
        createUnsynced(path)->createTable(
            "G", {{"id", ColumnType::GUID, 0}, {"name", ColumnType::Text, 20}});
        makeSerialAutoNumber(path, "G", jet::colflag::AutoGuid);
        const std::string given = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
        {
            auto db = openUnsynced(path);
            jet::Table t = db->openTable("G");
            QVERIFY(t.columns()[0].autoNumber);
            t.insertAll({{{"name", std::string("a")}},
                         {{"name", std::string("b")}},
                         {{"id", Value(given)}, {"name", std::string("given")}}});
            t.insert({{"name", std::string("c")}});
            std::set<std::string> ids;
            for (const auto& row : allRows(t))
                ids.insert(std::get<std::string>(row[0]));
            QCOMPARE(ids.size(), std::size_t{4});
            QVERIFY(ids.count(given));
        }
        QCOMPARE(mapsAreTrue(path), QString());
        if (!haveShared())
            return;
        auto theirs = oracle("mdbreader", path, "G");
        QVERIFY(theirs);
        QCOMPARE(theirs->size(), qsizetype{4});
    }

    // A GUID autonumber field of a Jet-written table (its primary key) takes a new random GUID
    // for each record added without one; both readers read them.
    void guidAutoNumberTakesANewGuid() {
        if (!haveShared())
            QSKIP("needs ../shared (TORVALE_SHARED) for a Jet-written GUID autonumber table");
        QTemporaryDir dir;
        const std::string path = copyFixture(QStringLiteral("jet4/testV2000.mdb"), dir.path());
        QVERIFY(!path.empty());
        std::set<std::string> guids;
        {
            auto db = openUnsynced(path);
            jet::Table t = db->openTable("Table4");
            const std::size_t before = allRows(t).size();
            for (int i = 0; i < 50; ++i)
                t.insert({{"name", "added " + std::to_string(i)}});
            t.insertAll({{{"name", std::string("batch a")}}, {{"name", std::string("batch b")}}});
            const auto rows = allRows(t);
            QCOMPARE(rows.size(), before + 52);
            const QRegularExpression form(
                QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                               "[0-9A-F]{12}\\}$"));
            for (const auto& row : rows) {
                const auto* g = std::get_if<std::string>(&row[1]);
                QVERIFY2(g, "a record has no GUID");
                guids.insert(*g);
                if (std::get<std::string>(row[0]).starts_with("added") ||
                    std::get<std::string>(row[0]).starts_with("batch"))
                    QVERIFY2(form.match(QString::fromStdString(*g)).hasMatch(), g->c_str());
            }
            QCOMPARE(guids.size(), rows.size());
        }
        QCOMPARE(checkFault(path), QString());
        for (const char* reader : {"mdbtools", "mdbreader"}) {
            auto theirs = oracle(reader, path, "Table4");
            QVERIFY2(theirs, reader);
            QCOMPARE(theirs->size(), qsizetype(guids.size()));
        }
    }
};

QTEST_GUILESS_MAIN(BatchTest)
#include "test_batch.moc"
