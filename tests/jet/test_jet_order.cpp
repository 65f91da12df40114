// A stored query's ORDER BY: the order of its rows, ties included, and the order kept between
// opens, which every write to the file, ours or another program's, must make read again.
// moc cannot parse the engine's C++20 headers, and needs nothing from them.
#ifndef Q_MOC_RUN
#include "common/unsynced_files.h"
#include "internal.h"
#include "jet/database.h"
#include "row_order.h"
#endif
#include "bound_query.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace jet;
// Thousands of single-row writes: their syncs are not what is tested here.
using testsupport::createUnsynced;
using testsupport::openUnsynced;

namespace {

using Keys = std::vector<std::pair<std::string, bool>>; // column, descending

// A query "Q" over a table of the file, sorted by the keys.
Table sortedBy(const QString& path, const std::string& table, const Keys& keys) {
    std::vector<QueryPart> parts = {part(query::Type, query::SelectType),
                                    part(query::Flags, query::SelectStar),
                                    part(query::Source, 0, {}, table)};
    for (const auto& [column, descending] : keys)
        parts.push_back(
            part(query::OrderBy, 0, "[" + table + "].[" + column + "]", descending ? "D" : ""));
    return bindQuery(path, parts);
}

// Values from short lists, so that most keys tie with others: nulls, letter case, texts that
// share their first eight bytes or more, both zeros, the ends of the ranges.
FieldValues mixedRow(std::uint32_t n, std::uint32_t& seed) {
    auto pick = [&](std::size_t count) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % count;
    };
    static const std::vector<Value> dates = {Value{},         DateTime{45000},  DateTime{45000.5},
                                             DateTime{44000}, DateTime{-10.25}, DateTime{0}};
    static const std::vector<Value> texts = {Value{},
                                             std::string("abc"),
                                             std::string("ABC"),
                                             std::string("Abc"),
                                             std::string("abcdefghij1"),
                                             std::string("ABCDEFGHIJ2"),
                                             std::string("abcdefgh"),
                                             std::string(""),
                                             std::string("abcdefgh!"),
                                             std::string("zeta"),
                                             std::string("\xc3\x84rger"),
                                             std::string("abcdefghij1")};
    static const std::vector<Value> money = {
        Value{},          Currency{-150000},       Currency{0},
        Currency{150000}, Currency{INT64_MIN / 2}, Currency{INT64_MAX / 2}};
    static const std::vector<Value> doubles = {Value{}, -0.0, 0.0, -1.5, 2.25, 1e300, -1e300};
    return {{"id", std::int64_t{n}},
            {"d", dates[pick(dates.size())]},
            {"t", texts[pick(texts.size())]},
            {"c", money[pick(money.size())]},
            {"x", doubles[pick(doubles.size())]}};
}

QString mixedFile(const QTemporaryDir& dir) {
    const QString path = dir.filePath("mixed.mdb");
    auto db = createUnsynced(path.toStdString());
    db->createTable("T", {{"id", ColumnType::Long, 0},
                          {"d", ColumnType::DateTime, 0},
                          {"t", ColumnType::Text, 50},
                          {"c", ColumnType::Currency, 0},
                          {"x", ColumnType::Double, 0}});
    Table t = db->openTable("T");
    std::uint32_t seed = 7;
    for (std::uint32_t n = 0; n < 600; ++n)
        t.insert(mixedRow(n, seed));
    return path;
}

// What a stable sort of the rows in stored order by Jet's comparison of each key gives.
std::vector<Bookmark> expectedOrder(const QString& path, const std::string& table,
                                    const Keys& keys) {
    auto db = Database::open(path.toStdString(), {false, true});
    Table t = db->openTable(table);
    std::vector<int> columns;
    for (const auto& k : keys)
        columns.push_back(t.columnIndex(k.first));
    std::vector<std::pair<Bookmark, std::vector<Value>>> rows;
    t.scan([&](const Bookmark& bm, const std::vector<Value>& v) {
        rows.emplace_back(bm, v);
        return true;
    });
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto at = static_cast<std::size_t>(columns[i]);
            if (int c = compareValues(a.second[at], b.second[at]); c != 0)
                return keys[i].second ? c > 0 : c < 0;
        }
        return false;
    });
    std::vector<Bookmark> out;
    for (const auto& r : rows)
        out.push_back(r.first);
    return out;
}

// The log's record source: visits by their date.
QString logFile(const QTemporaryDir& dir, const std::vector<std::pair<std::string, Value>>& rows) {
    const QString path = dir.filePath("torvale.mdb");
    auto db = createUnsynced(path.toStdString());
    db->createTable("Visits",
                    {{"Date of service", ColumnType::DateTime, 0}, {"RO#", ColumnType::Text, 25}});
    Table t = db->openTable("Visits");
    for (const auto& [ro, date] : rows)
        t.insert({{"RO#", std::string(ro)}, {"Date of service", date}});
    db->createQuery("ByDate", "Visits", {}, "Date of service");
    return path;
}

std::vector<std::string> ros(Table& q, const std::vector<Bookmark>& order) {
    const int at = q.columnIndex("RO#");
    std::vector<std::string> out;
    for (const Bookmark& bm : order)
        out.push_back(std::get<std::string>(q.read(bm)[static_cast<std::size_t>(at)]));
    return out;
}

std::vector<std::string> readable(Table& q) {
    std::vector<DamagedRow> damaged;
    const auto order = q.readableBookmarks(damaged);
    return ros(q, order);
}

// As a file is found when a window opens it: not written for a while.
void letSettle() {
    std::this_thread::sleep_for(KeptOrder::Settle + std::chrono::milliseconds(200));
}

Bookmark bookmarkOf(Table& q, const std::string& ro) {
    for (const Bookmark& bm : q.bookmarks())
        if (std::get<std::string>(q.read(bm)[static_cast<std::size_t>(q.columnIndex("RO#"))]) == ro)
            return bm;
    return {};
}

// Where a row's bytes begin in a file of 4096-byte pages.
qsizetype rowStart(const QByteArray& file, Bookmark bm) {
    const qsizetype page = qsizetype(bm.page) * 4096;
    const qsizetype entry = page + 14 + 2 * bm.row;
    const auto offset =
        std::uint16_t(std::uint8_t(file[entry]) | std::uint8_t(file[entry + 1]) << 8);
    return page + (offset & rowflag::OffsetMask);
}

// Where a row's bytes end: where the row stored before it on the page begins.
qsizetype rowEnd(const QByteArray& file, Bookmark bm) {
    if (bm.row == 0)
        return qsizetype(bm.page + 1) * 4096;
    return rowStart(file, {bm.page, std::uint16_t(bm.row - 1)});
}

// A change to the last bytes of a row: at its distance from the row's end, a byte's new value.
using Damage = std::vector<std::pair<int, int>>;

} // namespace

Q_DECLARE_METATYPE(Keys)
Q_DECLARE_METATYPE(Damage)

class TestJetOrder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void orderIsAStableSortByJetsComparison_data();
    void orderIsAStableSortByJetsComparison();
    void fixturesComeInTheSameOrder_data();
    void fixturesComeInTheSameOrder();
    void equalDatesKeepTheStoredOrder();
    void keptOrderSeesEveryWrite_data();
    void keptOrderSeesEveryWrite();
    void keptOrderNamesTheDamagedRowsAgain();
    void damagedRowsAreNamedAsAFullReadingNamesThem_data();
    void damagedRowsAreNamedAsAFullReadingNamesThem();

private:
    QTemporaryDir dir_;
    QString mixed_;
};

void TestJetOrder::initTestCase() {
    QVERIFY(dir_.isValid());
    mixed_ = mixedFile(dir_);
}

void TestJetOrder::orderIsAStableSortByJetsComparison_data() {
    QTest::addColumn<Keys>("keys");
    QTest::newRow("date") << Keys{{"d", false}};
    QTest::newRow("date, descending") << Keys{{"d", true}};
    QTest::newRow("text") << Keys{{"t", false}};
    QTest::newRow("text, descending") << Keys{{"t", true}};
    QTest::newRow("double") << Keys{{"x", false}};
    QTest::newRow("money, then date descending") << Keys{{"c", false}, {"d", true}};
    QTest::newRow("text, then id descending") << Keys{{"t", false}, {"id", true}};
    QTest::newRow("double descending, then text") << Keys{{"x", true}, {"t", false}};
}

// Six hundred rows over several pages, most keys shared by many rows.
void TestJetOrder::orderIsAStableSortByJetsComparison() {
    QFETCH(Keys, keys);
    const QString& path = mixed_;
    const std::vector<Bookmark> expected = expectedOrder(path, "T", keys);
    QCOMPARE(expected.size(), std::size_t(600));
    Table q = sortedBy(path, "T", keys);
    QVERIFY(q.bookmarks() == expected);
    std::vector<DamagedRow> damaged;
    QVERIFY(q.readableBookmarks(damaged) == expected);
    QVERIFY(damaged.empty());
}

void TestJetOrder::fixturesComeInTheSameOrder_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("table");
    QTest::addColumn<Keys>("keys");
    const QString shared = qEnvironmentVariable("TORVALE_SHARED");
    const QString jet = shared + "/fixtures/jet/";
    if (shared.isEmpty()) {
        // A data function without rows is an error to QtTest: one row that skips says why.
        QTest::newRow("no shared fixtures") << QString() << QString() << Keys{};
        return;
    }
    QTest::newRow("another writer's log by date") << jet + "other-writer/torvale.mdb"
                                                  << "ByDate" << Keys{{"Date of service", false}};
    QTest::newRow("another writer's log by make, then shop descending")
        << jet + "other-writer/torvale.mdb"
        << "ByDate" << Keys{{"Car make", false}, {"Shop", true}};
    QTest::newRow("Jet 4, text then number descending")
        << jet + "jet4/compIndexTestV2000.mdb"
        << "Table1" << Keys{{"RS_AGENTE", false}, {"CD_AGENTE", true}};
    QTest::newRow("Jet 3, number descending") << jet + "jet3/compIndexTestV1997.mdb"
                                              << "Table1" << Keys{{"CD_AGENTE", true}};
}

// Files written by Jet and by another writer: the rows come as a stable sort by Jet's
// comparison puts them.
void TestJetOrder::fixturesComeInTheSameOrder() {
    QFETCH(QString, file);
    QFETCH(QString, table);
    QFETCH(Keys, keys);
    if (!QFile::exists(file))
        QSKIP("the shared fixtures are not here");
    const std::vector<Bookmark> expected = expectedOrder(file, table.toStdString(), keys);
    QVERIFY(expected.size() > 1);
    Table q = sortedBy(file, table.toStdString(), keys);
    std::vector<DamagedRow> damaged;
    QVERIFY(q.readableBookmarks(damaged) == expected);
    QVERIFY(damaged.empty());
    QVERIFY(q.bookmarks() == expected);
}

// Visits of the same day come in the order they were stored, ascending and descending alike;
// visits without a date come first, or last when descending.
void TestJetOrder::equalDatesKeepTheStoredOrder() {
    QTemporaryDir dir;
    const QString path = logFile(dir, {{"b", DateTime{2}},
                                       {"a", DateTime{1}},
                                       {"c", DateTime{2}},
                                       {"d", Value{}},
                                       {"e", DateTime{1}},
                                       {"f", DateTime{2.5}}});
    auto db = Database::open(path.toStdString(), {false, true});
    Table q = db->openTable("ByDate");
    QCOMPARE(ros(q, q.bookmarks()), (std::vector<std::string>{"d", "a", "e", "b", "c", "f"}));
    QCOMPARE(readable(q), (std::vector<std::string>{"d", "a", "e", "b", "c", "f"}));
    Table down = bindQuery(path, {part(query::Type, query::SelectType),
                                  part(query::Flags, query::SelectStar),
                                  part(query::Source, 0, {}, "Visits"),
                                  part(query::OrderBy, 0, "[Date of service]", "D")});
    QCOMPARE(readable(down), (std::vector<std::string>{"f", "b", "c", "a", "e", "d"}));
}

void TestJetOrder::keptOrderSeesEveryWrite_data() {
    QTest::addColumn<QString>("writer");
    QTest::newRow("the same table") << QStringLiteral("table");
    QTest::newRow("a second database on the path") << QStringLiteral("database");
    QTest::newRow("another process") << QStringLiteral("process");
    QTest::newRow("another program's bytes, in place") << QStringLiteral("bytes");
}

// The order is kept while the file is unchanged; a write moves a visit to another date, and the
// next open shows it there; a second write at once after that one is seen as well, however
// close together the file's clock puts them.
void TestJetOrder::keptOrderSeesEveryWrite() {
    QFETCH(QString, writer);
    QTemporaryDir dir;
    const QString path = logFile(
        dir, {{"RO1", DateTime{101.25}}, {"RO2", DateTime{102.25}}, {"RO3", DateTime{103.25}}});
    letSettle();
    auto db = openUnsynced(path.toStdString());
    Table q = db->openTable("ByDate");
    QCOMPARE(readable(q), (std::vector<std::string>{"RO1", "RO2", "RO3"}));
    const std::uint64_t found = KeptOrder::timesFound();
    QCOMPARE(readable(q), (std::vector<std::string>{"RO1", "RO2", "RO3"}));
    QCOMPARE(KeptOrder::timesFound(), found + 1);

    const Bookmark ro1 = bookmarkOf(q, "RO1");
    auto moveRO1 = [&](double from, double to) {
        if (writer == "table") {
            q.update(ro1, {{"Date of service", DateTime{to}}});
        } else if (writer == "database") {
            openUnsynced(path.toStdString())
                ->openTable("Visits")
                .update(ro1, {{"Date of service", DateTime{to}}});
        } else if (writer == "process") {
            const pid_t child = ::fork();
            if (child == 0) {
                try {
                    openUnsynced(path.toStdString())
                        ->openTable("Visits")
                        .update(ro1, {{"Date of service", DateTime{to}}});
                } catch (...) {
                    ::_exit(1);
                }
                ::_exit(0);
            }
            int status = -1;
            ::waitpid(child, &status, 0);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const QByteArray before(reinterpret_cast<const char*>(&from), sizeof from);
            const qsizetype at = f.readAll().indexOf(before);
            QVERIFY(at > 0);
            QVERIFY(f.seek(at));
            QCOMPARE(f.write(reinterpret_cast<const char*>(&to), sizeof to), qint64(sizeof to));
        }
    };
    moveRO1(101.25, 109.25);
    QCOMPARE(readable(q), (std::vector<std::string>{"RO2", "RO3", "RO1"}));
    moveRO1(109.25, 102.75);
    QCOMPARE(readable(q), (std::vector<std::string>{"RO2", "RO1", "RO3"}));
    // Read within a tick of the last write, where another write could leave no trace in the time
    // stamps, the order is read from the rows again.
    QCOMPARE(readable(q), (std::vector<std::string>{"RO2", "RO1", "RO3"}));
    QCOMPARE(KeptOrder::timesFound(), found + 1);
}

// A damaged row is named at each open, also where the order of the others is kept.
void TestJetOrder::keptOrderNamesTheDamagedRowsAgain() {
    QTemporaryDir dir;
    const QString path = logFile(
        dir,
        {{"RO1", DateTime{4}}, {"RO2", DateTime{3}}, {"RO3", DateTime{2}}, {"RO4", DateTime{1}}});
    Bookmark bad;
    {
        auto db = Database::open(path.toStdString(), {false, true});
        Table q = db->openTable("ByDate");
        bad = bookmarkOf(q, "RO3");
    }
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qsizetype at = rowStart(f.readAll(), bad);
        // A column count the row cannot hold the null mask of.
        QVERIFY(f.seek(at));
        QCOMPARE(f.write("\xff\xff", 2), qint64(2));
    }
    letSettle();
    auto db = Database::open(path.toStdString(), {false, true});
    Table q = db->openTable("ByDate");
    const std::uint64_t found = KeptOrder::timesFound();
    for (int open = 0; open < 2; ++open) {
        std::vector<DamagedRow> damaged;
        const auto order = q.readableBookmarks(damaged);
        QCOMPARE(ros(q, order), (std::vector<std::string>{"RO4", "RO2", "RO1"}));
        QCOMPARE(damaged.size(), std::size_t(1));
        QCOMPARE(damaged[0].at, bad);
        QVERIFY2(std::string(damaged[0].what).find("null mask") != std::string::npos,
                 damaged[0].what.c_str());
    }
    QCOMPARE(KeptOrder::timesFound(), found + 1);
    std::vector<DamagedRow> passed;
    std::vector<std::string> scanned;
    q.scan(
        [&](const Bookmark&, const std::vector<Value>& v) {
            scanned.push_back(
                std::get<std::string>(v[static_cast<std::size_t>(q.columnIndex("RO#"))]));
            return true;
        },
        &passed);
    QCOMPARE(scanned, (std::vector<std::string>{"RO4", "RO2", "RO1"}));
    QCOMPARE(passed.size(), std::size_t(1));
}

void TestJetOrder::damagedRowsAreNamedAsAFullReadingNamesThem_data() {
    // A visit's row ends in RO#'s end and start (two bytes each), the variable column count
    // (two) and the null mask (one), where RO# is bit 1.
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<bool>("named");
    QTest::newRow("text starting before the fixed area") << Damage{{5, 0}, {4, 0}} << true;
    QTest::newRow("text ending past the row") << Damage{{7, 0xff}, {6, 0x0f}} << true;
    QTest::newRow("text ending before it starts") << Damage{{7, 3}, {6, 0}} << true;
    QTest::newRow("null text with impossible offsets")
        << Damage{{7, 0xff}, {6, 0x0f}, {1, 0x01}} << false;
    QTest::newRow("more variable columns than the row holds") << Damage{{3, 0xff}} << true;
}

// Opening the ordered log names the same rows, in the same words, as reading every field of the
// table does, and lists all the others in their order.
void TestJetOrder::damagedRowsAreNamedAsAFullReadingNamesThem() {
    QFETCH(Damage, damage);
    QFETCH(bool, named);
    QTemporaryDir dir;
    const QString path = logFile(
        dir,
        {{"RO1", DateTime{4}}, {"RO2", DateTime{3}}, {"RO3", DateTime{2}}, {"RO4", DateTime{1}}});
    Bookmark bad;
    std::vector<Bookmark> before;
    {
        auto db = Database::open(path.toStdString(), {false, true});
        Table q = db->openTable("ByDate");
        bad = bookmarkOf(q, "RO3");
        std::vector<DamagedRow> none;
        before = q.readableBookmarks(none);
        QVERIFY(none.empty());
    }
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qsizetype end = rowEnd(f.readAll(), bad);
        for (const auto& [back, value] : damage) {
            QVERIFY(f.seek(end - back));
            const char byte = char(value);
            QCOMPARE(f.write(&byte, 1), qint64(1));
        }
    }
    auto db = Database::open(path.toStdString(), {false, true});
    std::vector<DamagedRow> full;
    db->openTable("Visits").scan([](const Bookmark&, const std::vector<Value>&) { return true; },
                                 &full);
    QCOMPARE(full.size(), std::size_t(named ? 1 : 0));
    std::vector<DamagedRow> damaged;
    const auto order = db->openTable("ByDate").readableBookmarks(damaged);
    QCOMPARE(damaged.size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        QCOMPARE(damaged[i].at, bad);
        QCOMPARE(damaged[i].what, full[i].what);
    }
    std::vector<Bookmark> expected = before;
    if (named)
        expected.erase(std::find(expected.begin(), expected.end(), bad));
    QVERIFY(order == expected);
}

QTEST_GUILESS_MAIN(TestJetOrder)
#include "test_jet_order.moc"
