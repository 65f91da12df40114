// Index upkeep on files Jet and another Jet writer made: random batches of inserts, updates and
// deletes keep every index true (checked entry by entry against the rows), the file sound and
// readable by both independent readers; duplicates and empty required keys change nothing.
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#ifndef Q_MOC_RUN
#include "index_pages.h"
#endif

using namespace jetwrite;
using jet::ColumnType;
using jet::Value;

namespace {

// A value of the column's kind that every key encoder here can make: plain ASCII text.
std::optional<Value> randomValue(const jet::Column& c, std::mt19937& rng, int keySpace,
                                 int textLength) {
    // Both ends are drawn, so keySpace 3 gives 0 to 3, and keySpace 0 gives 0 each time. In that
    // last case every row gets the same value in a column, which makes the long runs of one key.
    std::uniform_int_distribution<int> pick(0, keySpace);
    switch (c.type) {
    case ColumnType::Boolean:
        return Value(pick(rng) % 2 == 0);
    case ColumnType::Byte:
        return Value(std::int64_t{pick(rng) % 256});
    case ColumnType::Integer:
        // The result lies between -15000 and 14999, inside the 16 bits of an Integer column for
        // any key space.
        return Value(std::int64_t{pick(rng) % 30000 - 15000});
    case ColumnType::Long:
        // One draw gives the size and another the sign, so keySpace 3 gives -3 to 3 and keys of
        // both signs stand side by side in the index.
        return Value(std::int64_t{pick(rng)} * (pick(rng) % 2 ? 1 : -1));
    case ColumnType::Currency:
        return Value(jet::Currency{std::int64_t{pick(rng)} * 100});
    case ColumnType::Double:
        // Dividing by 7 gives mostly fractions with no exact binary form, so these keys differ in
        // their low bytes as well as in their high ones.
        return Value(pick(rng) / 7.0);
    case ColumnType::DateTime:
        return Value(jet::DateTime{30000.0 + pick(rng)});
    case ColumnType::Text: {
        // The characters are picked by a draw from 0 to keySpace, so a small key space also
        // narrows the alphabet: keySpace 50 reaches only 'a' to 'Y', and keySpace 0 only 'a'.
        static const char letters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -";
        // At least 1, so that the range 0 to `most` drawn below is valid even where the column's
        // size or textLength is 0.
        const int most = std::max(1, std::min(c.size, textLength));
        std::string s = std::to_string(pick(rng));
        // With textLength 0 nothing is appended and the text is the drawn number alone; with
        // keySpace 0 as well, that is "0" in every row.
        const int extra = textLength == 0 ? 0 : std::uniform_int_distribution<int>(0, most)(rng);
        for (int i = 0; i < extra; ++i)
            s += letters[static_cast<std::size_t>(pick(rng)) % (sizeof(letters) - 1)];
        // The number and its extra letters together can be longer than the column, so the text is
        // cut to the column's size, or to 50 where the column gives none.
        s = s.substr(0, static_cast<std::size_t>(c.size > 0 ? c.size : 50));
        // Only trailing spaces go. The text begins with a digit, so the trimming stops there at
        // the latest.
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s.empty() ? Value(std::string("x")) : Value(s);
    }
    default:
        // Columns of any other kind get no value, and randomFields then leaves the field out of
        // the write altogether.
        return std::nullopt;
    }
}

// How alike the random rows are. The two numbers reach randomValue unchanged through batch and
// randomFields, and together they decide whether an index sees scattered keys that split many
// leaves or long runs of one key.
struct Workload {
    int keySpace = 0;   // small: many equal keys; large: few
    int textLength = 0; // the most characters of a text
};

// With `some` set, as for updates, each column is left out half of the time, so an update may
// change any subset of the fields, even none. Without it, as for inserts, each column that
// randomValue can fill gets a value. AutoNumber columns are left out in both cases.
jet::FieldValues randomFields(const jet::Table& t, std::mt19937& rng, const Workload& w,
                              bool some) {
    jet::FieldValues out;
    for (const jet::Column& c : t.columns()) {
        if (c.autoNumber || (some && rng() % 2 == 0))
            continue;
        if (auto v = randomValue(c, rng, w.keySpace, w.textLength))
            out.emplace_back(c.name, *v);
    }
    return out;
}

// The two errors that random rows may rightly meet: a key that a unique index already holds and an
// empty key where one is required. Any other number means that the write itself went wrong.
bool refusal(int number) {
    return number == jet::err::DuplicateKey || number == jet::err::NullKey;
}

// A write is counted under its own kind only once the call has returned, and under `refused` when
// it threw, so the four numbers add up to the operations tried.
struct Tally {
    int inserted = 0, updated = 0, removed = 0, refused = 0;
};

// One batch of writes; every refusal must be a duplicate or an empty required key.
void batch(jet::Table& t, std::mt19937& rng, int ops, const Workload& w, Tally& n) {
    // Kept in step with the table by hand: an insert adds its bookmark, a removal takes it out,
    // and an update keeps it. This relies on a bookmark still naming its row after an update, even
    // one that makes the row longer.
    std::vector<jet::Bookmark> rows = t.bookmarks();
    for (int i = 0; i < ops; ++i) {
        // Of the ten values, 0 to 5 insert, 6 and 7 update, 8 and 9 remove. The table therefore
        // grows: 500 operations try about 300 inserts against 100 removals. An empty table takes
        // an insert whatever the draw.
        const int kind = static_cast<int>(rng() % 10);
        try {
            if (kind < 6 || rows.empty()) {
                // When the insert throws, push_back is not reached, so a refused row leaves no
                // bookmark that a later update or removal could pick.
                rows.push_back(t.insert(randomFields(t, rng, w, false)));
                ++n.inserted;
            } else if (kind < 8) {
                t.update(rows[rng() % rows.size()], randomFields(t, rng, w, true));
                ++n.updated;
            } else {
                const std::size_t at = rng() % rows.size();
                t.remove(rows[at]);
                rows.erase(rows.begin() + static_cast<long>(at));
                ++n.removed;
            }
        } catch (const jet::Error& e) {
            // QFAIL records the failure and returns from this function only. The calling test goes
            // on to its next check, and the test still counts as failed.
            if (!refusal(e.number()))
                QFAIL(e.what());
            ++n.refused;
        }
    }
}

// Removes rows until at most `keep` are left, from the front, the back and the middle.
void thinOut(jet::Table& t, std::size_t keep) {
    std::vector<jet::Bookmark> rows = t.bookmarks();
    std::size_t k = 0;
    while (rows.size() > keep) {
        // The position is worked out anew from the rows left. Ten rows lose position 0, then 8 of
        // the nine left, then 4 of the eight left, and so on. Positions follow the order of
        // bookmarks(), not the order of any key.
        const std::size_t at = k % 3 == 0 ? 0 : k % 3 == 1 ? rows.size() - 1 : rows.size() / 2;
        t.remove(rows[at]);
        rows.erase(rows.begin() + static_cast<long>(at));
        ++k;
    }
}

// The most levels of page any index of the table has, its leaves counted.
int deepestIndex(const std::string& path, const std::string& table) {
    // A second, read-only opening that shares the file. randomBatchesKeepIndexesTrue calls this
    // while its own database is still open, so it sees only what the writes have already put into
    // the file.
    jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    jet::PageCache cache(db);
    auto entry = db.findObject(table);
    jet::TableDef def = db.readTableDef(cache, entry->tdefPage(), table);
    int deepest = 0;
    for (const jet::RealIndex& index : jet::readIndexDefs(db, def, table).real) {
        // The root counts as level 1, and each step down to a first child adds one: a root node
        // above leaves gives 2. Following the first child alone is enough where all leaves lie at
        // one depth. A node without entries ends the count, even if it has a tail.
        int depth = 1;
        for (std::uint32_t p = index.root;; ++depth) {
            jet::IndexPage pg = jet::parseIndexPage(db.fmt, db.readPage(p), p, table);
            if (pg.leaf || pg.entries.empty())
                break;
            p = pg.entries.front().child;
        }
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// A node's children as Jet reads them: the pages its entries name, then its tail.
std::vector<std::uint32_t> childrenOf(const jet::IndexPage& pg) {
    std::vector<std::uint32_t> out;
    // A leaf has no children here even if its tail field is set, so walks built on this function
    // never go down through a damaged leaf.
    if (pg.leaf)
        return out;
    for (const auto& e : pg.entries)
        out.push_back(e.child);
    // The tail comes last because it is the rightmost child; indexLevels needs this order to list
    // each level from left to right. A tail of 0 means that there is none.
    if (pg.tail != 0)
        out.push_back(pg.tail);
    return out;
}

// The pages of the table's first index at each depth, left to right, the root first.
std::vector<std::vector<std::uint32_t>> indexLevels(const std::string& path,
                                                    const std::string& table) {
    // Goes down one whole level at a time, starting from the root of the first index. A root with
    // three leaves gives {{root}, {a, b, c}}, so the size is the depth and the last level holds
    // the leaves in key order. The table must have at least one index, since real[0] is read
    // without a check.
    jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    jet::PageCache cache(db);
    jet::TableDef def = db.readTableDef(cache, db.findObject(table)->tdefPage(), table);
    std::vector<std::vector<std::uint32_t>> levels{
        {jet::readIndexDefs(db, def, table).real[0].root}};
    while (true) {
        std::vector<std::uint32_t> next;
        for (std::uint32_t p : levels.back())
            for (std::uint32_t c :
                 childrenOf(jet::parseIndexPage(db.fmt, db.readPage(p), p, table)))
                next.push_back(c);
        if (next.empty())
            return levels;
        levels.push_back(std::move(next));
    }
}

// Whether some leaf of the table's indexes shares a prefix that runs past its entries' keys into
// their row pointers, as long runs of one key make it.
bool prefixPastKey(const std::string& path, const std::string& table) {
    jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    const std::uint32_t owner = db.findObject(table)->tdefPage();
    for (std::uint32_t p = 3; p < db.pager.pageCount(); ++p) {
        auto bytes = db.readPage(p);
        // The page's own bytes decide: its type must be an index leaf and its owner field must
        // name this table's definition page. Leaves of all the table's indexes are therefore
        // looked at together.
        if (bytes[0] != jet::page::IndexLeaf || jet::get32(bytes, db.fmt.dataTdefOffset) != owner)
            continue;
        const jet::IndexPage pg = jet::parseIndexPage(db.fmt, bytes, p, table);
        // Strictly greater, because a prefix as long as the key covers only the key. With a key of
        // 5 bytes, a prefix of 5 does not count, and one of 6 takes in the first byte of the row
        // pointer. The test for no entries must come first, as front() needs one.
        if (!pg.entries.empty() && pg.prefixLength > pg.entries.front().key.size())
            return true;
    }
    return false;
}

// Only the value 1 turns the long mode on; an unset variable or a text that is no number reads as
// 0.
bool longMode() {
    return qEnvironmentVariableIntValue("TORVALE_INDEX_LONG") == 1;
}

// Whether each index's used-pages map holds exactly the pages its tree reaches, and each node
// page's level is one more than its children's (its tail among them); the first falsehood, or
// empty.
QString indexPagesTrue(const std::string& path, const std::string& table) {
    jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    jet::PageCache cache(db);
    jet::TableDef def = db.readTableDef(cache, db.findObject(table)->tdefPage(), table);
    const jet::IndexDefs defs = jet::readIndexDefs(db, def, table);
    for (const jet::RealIndex& index : defs.real) {
        // An index whose used-pages reference names page 0 has no map to compare with its tree, so
        // neither its map nor its levels are looked at.
        if (index.usedPages.page == 0)
            continue;
        std::set<std::uint32_t> reached, mapped;
        std::vector<std::uint32_t> todo{index.root};
        while (!todo.empty()) {
            const std::uint32_t p = todo.back();
            todo.pop_back();
            // Page 0 stands for "no link". A page is often reached more than once, from its parent
            // and from its left neighbour, so the set stops the second visit and keeps a ring of
            // links from running for ever.
            if (p == 0 || !reached.insert(p).second)
                continue;
            jet::IndexPage pg = jet::parseIndexPage(db.fmt, db.readPage(p), p, table);
            for (std::uint32_t c : childrenOf(pg)) {
                todo.push_back(c);
                const jet::IndexPage child = jet::parseIndexPage(db.fmt, db.readPage(c), c, table);
                // The check runs from the parent's side, once for every child link, so a child
                // named by two nodes is held against both.
                if (child.level + 1 != pg.level)
                    return QStringLiteral("page %1 of level %2 has a child of level %3")
                        .arg(p)
                        .arg(pg.level)
                        .arg(child.level);
            }
            // The sideways links are followed as well as the links down. A page that only a
            // neighbour names, with no parent entry, therefore counts as reached and has to be in
            // the map too.
            todo.push_back(pg.next);
            // For a node this repeats its last child, which the set drops again. It matters for a
            // leaf, whose tail childrenOf leaves out.
            todo.push_back(pg.tail);
        }
        for (std::uint32_t p : db.usageMapPages(cache, index.usedPages, table))
            mapped.insert(p);
        // The sets are compared page by page, while the message gives only their sizes. Two equal
        // numbers in it mean that the map and the tree hold different pages.
        if (mapped != reached)
            return QStringLiteral("index %1: its map holds %2 pages, its tree %3")
                .arg(QString::fromStdString(jet::indexName(defs, index)))
                .arg(mapped.size())
                .arg(reached.size());
    }
    return {};
}

// Has both outside readers read the table and compares the number of rows, not their values. The
// first reader that fails or miscounts is named in the result; an empty string means that both
// agree.
QString readersReadAll(const std::string& path, const std::string& table, std::size_t rows) {
    for (const QString& reader : {QStringLiteral("mdbtools"), QStringLiteral("mdbreader")}) {
        auto got = oracle(reader, path, table);
        if (!got)
            return reader + QStringLiteral(" could not read ") + QString::fromStdString(table);
        if (static_cast<std::size_t>(got->size()) != rows)
            return QStringLiteral("%1 read %2 rows of %3, not %4")
                .arg(reader)
                .arg(got->size())
                .arg(QString::fromStdString(table))
                .arg(rows);
    }
    return {};
}

// Truncating matters when a shorter image replaces a longer file, whose old end would otherwise
// stay. The QFile closes as the function returns, so the bytes can be read by the next opening.
void writeBytes(const std::string& path, const QByteArray& b) {
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(b);
}

// How many index pages the table owns.
int indexPages(const std::string& path, const std::string& table) {
    // Counts leaves and nodes of all the table's indexes by the type and owner written in each
    // page, not by any usage map. A freed page leaves the count only once one of those two has
    // changed.
    jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    const std::uint32_t owner = db.findObject(table)->tdefPage();
    int n = 0;
    for (std::uint32_t p = 3; p < db.pager.pageCount(); ++p) {
        auto pg = db.readPage(p);
        n += (pg[0] == jet::page::IndexLeaf || pg[0] == jet::page::IndexNode) &&
             jet::get32(pg, db.fmt.dataTdefOffset) == owner;
    }
    return n;
}

using Rows = std::vector<std::vector<Value>>;
using Write = std::function<void(jet::Table&)>;

// The write, with the hook (where given) armed for its own file calls only: the close that
// follows removes the idle journal, and is left out of them.
void runWrite(const std::string& path, const Write& write, std::function<void(int)> hook = {}) {
    // The database and the table are opened before the hook is armed, so the file calls of the
    // opening are not counted as steps. crashAtEveryStep depends on that: step n has to mean the
    // same file call each time the same write runs on the same bytes.
    auto db = openUnsynced(path);
    auto t = db->openTable("Table1");
    armFaults(std::move(hook));
    // Declared last and so destroyed first, before the table and the database close. It also runs
    // when the write throws, so a hook never stays armed for the next opening.
    struct Disarm {
        ~Disarm() { testFiles().beforeStep = {}; }
    } disarm;
    write(t);
}

// Opened for writing, unlike the read-only openings of the page helpers above. After a killed
// write this is the opening that undoes the half-done work, so the rows returned are those of a
// settled file.
Rows rowsOf(const std::string& path) {
    auto db = openUnsynced(path);
    auto t = db->openTable("Table1");
    return allRows(t);
}

// The first of a run of writes that changes how many index pages there are: the file before
// it and the write itself.
std::pair<QByteArray, Write> firstWriteThatMovesPages(const std::string& path,
                                                      const std::function<Write(int)>& writes) {
    // The write is already in the file when its effect on the page count is seen, which is why the
    // bytes are taken before each one. The caller can put those bytes back and run the returned
    // write again. After 5000 writes without a change the result is an empty pair, which
    // crashAtEveryStep tests for through the empty bytes.
    for (int i = 0; i < 5000; ++i) {
        const QByteArray before = bytesOf(path);
        const int pages = indexPages(path, "Table1");
        Write w = writes(i);
        runWrite(path, w);
        if (indexPages(path, "Table1") != pages)
            return {before, w};
    }
    return {};
}

} // namespace

// Each test works on its own copy of a fixture in a temporary folder, so the fixtures stay as they
// are and no test depends on another. The usual path is to write through the library, then judge
// the result with indexesTrue for the keys, checkFault for the file as a whole and, in many tests,
// the two outside readers.
class IndexWriteTest : public QObject {
    Q_OBJECT
private slots:
    // A skip in initTestCase skips every test of the class, so the tests below need not ask for
    // the fixtures again.
    void initTestCase() {
        if (!haveShared())
            QSKIP("TORVALE_SHARED is not set or holds no fixtures");
    }

    // Random inserts, updates and deletes on every indexed table kind of the fixtures, deep trees
    // and long runs of one key among them; TORVALE_INDEX_LONG=1 runs ten times as many.
    void randomBatchesKeepIndexesTrue_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("keySpace");
        QTest::addColumn<int>("textLength");
        QTest::addColumn<int>("depth"); // levels of index pages the writes must reach
        QTest::addColumn<bool>("runs"); // whether shared prefixes must reach the row pointers
        // The depth and the runs flag are there to keep a case honest: it fails if its writes did
        // not build a tree that deep or, with runs set, did not make a prefix that reaches the row
        // pointers.
        auto row = [](const char* name, const char* file, const char* table, int keySpace,
                      int textLength, int depth, bool runs = false) {
            QTest::newRow(name) << file << table << keySpace << textLength << depth << runs;
        };
        row("jet4 compIndexTest", "jet4/compIndexTestV2000.mdb", "Table1", 100000, 40, 2);
        row("jet3 compIndexTest", "jet3/compIndexTestV1997.mdb", "Table1", 100000, 40, 2);
        // Key space 0 and text length 0 make each column hold one single value, so the entries of
        // a leaf differ only in their row pointers.
        row("jet4 compIndexTest long runs", "jet4/compIndexTestV2000.mdb", "Table1", 0, 0, 2, true);
        row("jet3 compIndexTest long runs", "jet3/compIndexTestV1997.mdb", "Table1", 3, 0, 2, true);
        // Texts of up to 255 characters leave room for few keys on a page, so three levels are
        // reached without many more rows than in the other cases.
        row("jet4 bigIndexTest", "jet4/bigIndexTestV2000.mdb", "Table1", 50, 255, 3);
        row("jet4 indexTest Table1", "jet4/indexTestV2000.mdb", "Table1", 5000, 40, 2);
        row("jet4 indexTest Table3", "jet4/indexTestV2000.mdb", "Table3", 5000, 40, 2);
        row("jet3 indexTest Table1", "jet3/indexTestV1997.mdb", "Table1", 5000, 40, 2);
        row("jet3 testIndexCodes Table1", "jet3/testIndexCodesV1997.mdb", "Table1", 3000, 100, 3);
        row("jet3 testIndexCodes Table11", "jet3/testIndexCodesV1997.mdb", "Table11", 3000, 40, 2);
        row("other-writer ByDate", "other-writer/torvale.mdb", "ByDate", 40, 40, 2);
        row("other-writer Vehicles", "other-writer/Vehicle Data.mdb", "Vehicles", 300, 25, 2);
        row("other-writer Vehicles long runs", "other-writer/Vehicle Data.mdb", "Vehicles", 0, 0, 2,
            true);
    }

    void randomBatchesKeepIndexesTrue() {
        QFETCH(QString, fixture);
        QFETCH(QString, table);
        QFETCH(int, keySpace);
        QFETCH(int, textLength);
        QFETCH(int, depth);
        QFETCH(bool, runs);
        const Workload w{keySpace, textLength};
        const int rounds = longMode() ? 10 : 4, ops = longMode() ? 2500 : 500;
        QTemporaryDir dir;
        const std::string path = copyFixture(fixture, dir.path());
        QVERIFY(!path.empty());
        const std::string name = table.toStdString();
        // The seed comes from the case's own names, so every case has its own sequence and a
        // failing one can be run again. The added " runs" sets apart the two cases that share a
        // fixture and a table.
        std::mt19937 rng(static_cast<unsigned>(qHash(fixture + table + (runs ? " runs" : ""))));
        Tally n;
        {
            auto db = openUnsynced(path);
            auto t = db->openTable(name);
            // Checked before the first write, so that a fault found later must come from the
            // writes and not from the fixture.
            QCOMPARE(jetwrite::indexesTrue(t), QString());
            for (int round = 0; round < rounds; ++round) {
                batch(t, rng, ops, w, n);
                QCOMPARE(jetwrite::indexesTrue(t), QString());
                // Made after every round with the database still open, which narrows a fault down
                // to the last `ops` operations.
                QCOMPARE(jetwrite::checkFault(path), QString());
            }
            QCOMPARE(readersReadAll(path, name, t.bookmarks().size()), QString());
            // The writes must really have reached the depth asked for; a shallower tree would pass
            // all other checks without a node ever being split.
            QVERIFY(deepestIndex(path, name) >= depth);
            QCOMPARE(indexPagesTrue(path, name), QString());
            if (runs)
                QVERIFY(prefixPastKey(path, name));
            // Emptied down to a few rows, pages freed, then filled again.
            thinOut(t, 3);
            QCOMPARE(jetwrite::indexesTrue(t), QString());
            QCOMPARE(jetwrite::checkFault(path), QString());
            QCOMPARE(indexPagesTrue(path, name), QString());
            // batch reads the bookmarks again at its start, so none of the rows thinned out can be
            // picked. In the short mode this adds 500 * 3 / 5 = 300 operations.
            batch(t, rng, ops * 3 / 5, w, n);
            QCOMPARE(jetwrite::indexesTrue(t), QString());
        }
        if (longMode())
            qInfo("%d inserted, %d updated, %d removed, %d refused", n.inserted, n.updated,
                  n.removed, n.refused);
        // In the short mode there are 4 * 500 + 300 = 2300 operations, about 1380 of them inserts
        // and 460 each of updates and removals. The limits leave room for refusals, but fail a
        // case in which most writes were turned away.
        QVERIFY2(n.inserted > 1000, qPrintable(QString::number(n.inserted)));
        QVERIFY(n.updated > 100 && n.removed > 100);
        QCOMPARE(jetwrite::checkFault(path), QString());
        // A new opening after the first one has closed, so the row count comes from the file and
        // not from anything the writing database still held.
        auto db = openUnsynced(path);
        auto t = db->openTable(name);
        QCOMPARE(readersReadAll(path, name, t.bookmarks().size()), QString());
    }

    // One import large enough to give the index of the other writer's Vehicles three levels of
    // pages, as a year of a fleet's cards would: every index true by the walk Jet readers make,
    // the file sound, every row read by both readers.
    void largeImportKeepsIndexTrue() {
        if (!longMode())
            QSKIP("a 19 700-row import: set TORVALE_INDEX_LONG=1");
        QTemporaryDir dir;
        const std::string path = copyFixture("other-writer/Vehicle Data.mdb", dir.path());
        std::mt19937 rng(19700);
        static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        int made = 0;
        auto db = openUnsynced(path);
        auto t = db->openTable("Vehicles");
        const std::size_t before = t.bookmarks().size();
        // insertFrom asks for one row at a time until the function returns false, so the 19 700
        // rows are never all held here. The random makes arrive in no order and split leaves all
        // over the tree, and the years run from 1990 to 2019 again and again.
        t.insertFrom([&](jet::FieldValues& row) {
            if (made == 19700)
                return false;
            std::string make;
            for (int i = 0; i < 25; ++i)
                make += letters[rng() % (sizeof(letters) - 1)];
            // The whole row is assigned anew, so no field of the row before can stay in it.
            row = {{"Year", std::to_string(1990 + made % 30)},
                   {"Make", make},
                   {"Model", "Model " + std::to_string(made)},
                   {"VIN", "VIN" + std::to_string(100000000 + made)}};
            ++made;
            return true;
        });
        QCOMPARE(t.bookmarks().size(), before + 19700);
        QVERIFY(indexLevels(path, "Vehicles").size() >= 3);
        QCOMPARE(jetwrite::indexesTrue(t), QString());
        QCOMPARE(indexPagesTrue(path, "Vehicles"), QString());
        QCOMPARE(jetwrite::checkFault(path), QString());
        QCOMPARE(readersReadAll(path, "Vehicles", before + 19700), QString());
    }

    // A link changed in a copy whose index has several leaves: the index is false, and the
    // detail names the page and the link that is wrong.
    void checkNamesTheFirstWrongLink_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("damage");
        for (const char* f : {"jet4/compIndexTestV2000.mdb", "jet3/compIndexTestV1997.mdb"})
            for (const char* d : {"next skips a leaf", "previous names none", "leaves swapped",
                                  "tail reached twice", "leaf with a tail"})
                QTest::newRow(qPrintable(QString(f).section('/', 0, 0) + " " + d)) << f << d;
        // Three levels: the root naming the last leaf below a level of nodes.
        QTest::newRow("jet4 leaf beside nodes") << "jet4/bigIndexTestV2000.mdb"
                                                << "leaf beside nodes";
        QTest::newRow("jet4 node link skips a node") << "jet4/bigIndexTestV2000.mdb"
                                                     << "next skips a node";
    }

    void checkNamesTheFirstWrongLink() {
        QFETCH(QString, fixture);
        QFETCH(QString, damage);
        QTemporaryDir dir;
        const std::string path = copyFixture(fixture, dir.path());
        const bool deep = fixture.contains("bigIndex");
        {
            auto db = openUnsynced(path);
            auto t = db->openTable("Table1");
            std::vector<jet::FieldValues> rows;
            // 7919 is prime and shares no factor with 100000, so the 800 long keys all differ and
            // arrive out of order: i = 1 gives 107919, and i = 13 gives 102947, since 13 * 7919 =
            // 102947 leaves 2947. The 240 letters after them make the keys long enough for a third
            // level.
            for (int i = 0; i < (deep ? 800 : 1200); ++i)
                if (deep)
                    rows.push_back({{"col1", std::to_string(100000 + i * 7919 % 100000) +
                                                 std::string(240, 'k')}});
                else
                    rows.push_back(
                        {{"CD_AGENTE", Value(std::int64_t{5000 + i})},
                         {"RS_AGENTE", "agent " + std::to_string(i) + std::string(30, 'x')}});
            t.insertAll(rows);
            QCOMPARE(jetwrite::indexesTrue(t), QString());
        }
        // Read only after the block above has closed the database, and before any damage. All page
        // numbers used below, in the damage and in the expected messages, come from this true
        // picture of the tree.
        const auto levels = indexLevels(path, "Table1");
        // The damages use leaves[3] and, in the deep tree, nodes[2], so there must be at least
        // four leaves and three nodes above them.
        QVERIFY(levels.size() >= (deep ? 3u : 2u) && levels.back().size() >= 4);
        QVERIFY(levels[levels.size() - 2].size() >= 3 || !deep);
        const auto& leaves = levels.back();
        QByteArray bytes = bytesOf(path);
        // Used only for the page size and the offsets of the link fields, which depend on the
        // file's format. The damage itself is done to the bytes in memory and written out in one
        // go.
        jet::DatabaseImpl probe(path, {.exclusive = false, .readOnly = true});
        const jet::IndexLayout& L = jet::indexLayout(probe.fmt);
        const std::size_t ps = probe.fmt.pageSize;
        // Writes a link as four bytes, the lowest first, as page numbers stand in the file: page
        // 258 becomes 2, 1, 0, 0. The function `get` below is its reverse.
        auto put = [&](std::uint32_t page, std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                bytes[static_cast<qsizetype>(page * ps + at + i)] = static_cast<char>(v >> (8 * i));
        };
        auto get = [&](std::uint32_t page, std::size_t at) {
            std::uint32_t v = 0;
            for (int i = 3; i >= 0; --i)
                v = (v << 8) |
                    static_cast<std::uint8_t>(bytes[static_cast<qsizetype>(page * ps + at + i)]);
            return v;
        };
        const std::uint32_t root = levels.front().front();
        QString expected;
        if (damage == "next skips a leaf") {
            // Only this one link changes. leaves[2] still names leaves[1] as its previous page and
            // its parent still lists it, which is how the check can tell which page belongs there.
            put(leaves[1], L.pageNext, leaves[3]);
            expected = QStringLiteral("page %1 links to page %2 as its next page, where key order "
                                      "puts page %3")
                           .arg(leaves[1])
                           .arg(leaves[3])
                           .arg(leaves[2]);
        } else if (damage == "previous names none") {
            put(leaves[2], L.pagePrev, 0);
            expected = QStringLiteral("page %1 links to none as its previous page, where key "
                                      "order puts page %2")
                           .arg(leaves[2])
                           .arg(leaves[1]);
        } else if (damage == "leaves swapped") {
            // Both leaves' links and their places among the leaves swapped: each link is true of
            // its neighbours, but the keys run backwards.
            const QByteArray a =
                bytes.mid(static_cast<qsizetype>(leaves[1] * ps), static_cast<qsizetype>(ps));
            const QByteArray b =
                bytes.mid(static_cast<qsizetype>(leaves[2] * ps), static_cast<qsizetype>(ps));
            bytes.replace(static_cast<qsizetype>(leaves[1] * ps), static_cast<qsizetype>(ps), b);
            bytes.replace(static_cast<qsizetype>(leaves[2] * ps), static_cast<qsizetype>(ps), a);
            // Moving whole pages moved their links too: leaves[1] now names itself as previous and
            // leaves[3] as next, while leaves[2] names leaves[0] and itself. Exchanging the two
            // fields gives both places the links they had at first, so only the entries are out of
            // order.
            for (std::size_t at : {L.pagePrev, L.pageNext}) {
                const std::uint32_t x = get(leaves[1], at), y = get(leaves[2], at);
                put(leaves[1], at, y);
                put(leaves[2], at, x);
            }
            // A node's entry carries the last key of its child page. After the swap that no longer
            // holds, so the fault is reported for the parent and not for either leaf.
            expected = QStringLiteral("page %1 has an entry that is not the last of its child page")
                           .arg(levels[levels.size() - 2].front());
        } else if (damage == "tail reached twice") {
            // leaves[0] is already the first child of the first node, so a tail naming it makes
            // the walk from the root meet it a second time.
            put(levels[levels.size() - 2].back(), L.pageTail, leaves[0]);
            expected = QStringLiteral("page %1 is reached twice").arg(leaves[0]);
        } else if (damage == "leaf with a tail") {
            put(leaves[1], L.pageTail, leaves[2]);
            expected = QStringLiteral("page %1 is a leaf with a tail link").arg(leaves[1]);
        } else if (damage == "next skips a node") {
            const auto& nodes = levels[levels.size() - 2];
            put(nodes[0], L.pageNext, nodes[2]);
            expected = QStringLiteral("page %1 links to page %2 as its next page, where key order "
                                      "puts page %3")
                           .arg(nodes[0])
                           .arg(nodes[2])
                           .arg(nodes[1]);
        } else {
            // The shape an index got where the root named the last leaf below a level of nodes.
            put(root, L.pageTail, leaves.back());
            expected = QStringLiteral("page %1 is a leaf at another depth").arg(leaves.back());
        }
        writeBytes(path, bytes);
        auto db = openUnsynced(path);
        auto t = db->openTable("Table1");
        const QString found = jetwrite::indexesTrue(t);
        QVERIFY2(found.contains(expected), qPrintable(found + " / " + expected));
        // The command-line tool must find the same fault in the same words and end with a failing
        // exit code. Both its streams are searched, so it does not matter which of them carries
        // the message.
        const auto run = jetwrite::run(toolPath(), {"check", QString::fromStdString(path)});
        QVERIFY(run.exitCode != 0);
        QVERIFY2((run.out + run.err).contains(expected.toUtf8()), (run.out + run.err).constData());
        if (damage != "next skips a leaf")
            return;
        // Writes that split the leaf after the wrong link must relink its neighbour: refused, the
        // file as it was.
        const auto bytesOfLeaf =
            bytes.mid(static_cast<qsizetype>(leaves[2] * ps), static_cast<qsizetype>(ps));
        // The first entry of leaves[2] leads to a row, and that row's key is then given to 800 new
        // rows. They all belong at that leaf, which cannot hold them and has to split. The
        // expected error is Damaged and not DuplicateKey, so the index must allow equal keys.
        const jet::IndexPage leaf = jet::parseIndexPage(
            probe.fmt,
            std::span(reinterpret_cast<const std::uint8_t*>(bytesOfLeaf.constData()), ps),
            leaves[2], "Table1");
        const Value key = t.read(leaf.entries.front().row)[0];
        std::vector<jet::FieldValues> rows(800, jet::FieldValues{{"CD_AGENTE", key}});
        try {
            t.insertAll(rows);
            QFAIL("rows were added through a wrong link");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), jet::err::Damaged);
            QVERIFY2(std::string(e.what()).find("page " + std::to_string(leaves[1])) !=
                         std::string::npos,
                     e.what());
        }
        // The whole batch is refused with the damaged file kept as it was, the wrong link
        // included: nothing is half written and nothing is repaired on the way.
        QVERIFY(bytesOf(path) == bytes);
    }

    // A key a unique index holds already, or an empty one where a required index needs one, is
    // refused and the file stays as it was, byte for byte.
    void refusedKeysChangeNothing_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("table");
        QTest::newRow("jet4 primary key") << "jet4/indexTestV2000.mdb"
                                          << "Table1";
        QTest::newRow("jet3 primary key") << "jet3/indexTestV1997.mdb"
                                          << "Table1";
        QTest::newRow("jet4 second table") << "jet4/indexTestV2000.mdb"
                                           << "Table2";
    }

    void refusedKeysChangeNothing() {
        QFETCH(QString, fixture);
        QFETCH(QString, table);
        QTemporaryDir dir;
        const std::string path = copyFixture(fixture, dir.path());
        auto db = openUnsynced(path);
        auto t = db->openTable(table.toStdString());
        const auto rows = t.bookmarks();
        QVERIFY(rows.size() > 2);
        jet::FieldValues copy;
        const std::vector<Value> first = t.read(rows[0]);
        // All columns are named, the key's among them, so the same list serves as an insert that
        // repeats row 0 and as an update that would turn row 1 into it.
        for (std::size_t i = 0; i < t.columns().size(); ++i)
            copy.emplace_back(t.columns()[i].name, first[i]);
        const QByteArray before = bytesOf(path);
        // The same fields with every value null. The fields are named, not left out, so the update
        // really empties the key and does not keep the old one.
        jet::FieldValues empty = copy;
        for (auto& [name, value] : empty)
            value = Value();
        struct Refused {
            const char* what;
            int number;
            std::function<void()> write;
        };
        // The functions hold references to the locals above and run inside this test only. All
        // four are measured against one copy of the bytes, which works because none of them may
        // change the file.
        const std::vector<Refused> writes = {
            {"insert of a copy", jet::err::DuplicateKey, [&] { t.insert(copy); }},
            {"update to another row's key", jet::err::DuplicateKey,
             [&] { t.update(rows[1], copy); }},
            {"insert without a key", jet::err::NullKey, [&] { t.insert(empty); }},
            {"update emptying the key", jet::err::NullKey, [&] { t.update(rows[1], empty); }},
        };
        for (const auto& [what, number, write] : writes) {
            try {
                write();
                QFAIL(what);
            } catch (const jet::Error& e) {
                QCOMPARE(e.number(), number);
                // The right error number is not enough: the message has to name the index that
                // refused the key.
                QVERIFY2(std::string(e.what()).find("index '") != std::string::npos, e.what());
            }
            QVERIFY2(bytesOf(path) == before, what);
        }
        QCOMPARE(jetwrite::indexesTrue(t), QString());
    }

    // A key this program cannot make as Jet would is refused before anything is written.
    void keyThatCannotBeMadeChangesNothing() {
        QTemporaryDir dir;
        const std::string path = copyFixture("jet4/testV2000.mdb", dir.path());
        auto db = openUnsynced(path);
        auto t = db->openTable("Table1");
        const QByteArray before = bytesOf(path);
        // In UTF-16 this character takes two units, D83D and DE00, the surrogates that
        // randomTextsOfEveryCharacter leaves out of its texts.
        const std::string privateUse = "key \U0001F600"; // beyond U+FFFF, which no file keys
        try {
            t.insert({{"A", privateUse}});
            QFAIL("a key that cannot be made was written");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), jet::err::ReadOnly);
            QVERIFY2(std::string(e.what()).find("'A'") != std::string::npos, e.what());
        }
        QCOMPARE(bytesOf(path), before);
        QCOMPARE(jetwrite::indexesTrue(t), QString());
    }

    // Text beyond Latin-1, as people type it, in the indexed column of another writer's file:
    // added, changed and deleted with the index true, and both readers read every row.
    void textOfEveryScriptInOtherWritersFile() {
        QTemporaryDir dir;
        const std::string path = copyFixture("other-writer/Vehicle Data.mdb", dir.path());
        QVERIFY(!path.empty());
        // Typographic quotes and a dash, the euro sign, accented Latin, Greek, Cyrillic, Chinese
        // and Japanese. They are handed over as UTF-8, which is also how fromStdString reads them
        // back below.
        const std::vector<std::string> makes = {"Joe\u2019s Garage",
                                                "\u201cQuoted\u201d",
                                                "Rover \u2013 Land",
                                                "\u20ac Cars",
                                                "\u0160koda",
                                                "\u0152uvre",
                                                "\u0391\u03b8\u03ae\u03bd\u03b1",
                                                "\u0416\u0438\u0433\u0443\u043b\u0438",
                                                "\u4e2d\u534e\u6c7d\u8f66",
                                                "\u30c8\u30e8\u30bf"};
        std::vector<jet::Bookmark> added;
        QStringList ours;
        {
            auto db = openUnsynced(path);
            auto t = db->openTable("Vehicles");
            // Twenty rounds of ten makes give 200 rows, and added[round * 10 + m] holds makes[m]
            // with the round's number after it.
            for (int round = 0; round < 20; ++round)
                for (const std::string& make : makes)
                    added.push_back(t.insert({{"Make", make + " " + std::to_string(round)}}));
            QCOMPARE(jetwrite::indexesTrue(t), QString());
            // Every third row gets the next make in the list without a number, so row 0 changes
            // from makes[0] + " 0" to plain makes[1]. Row 30 gets the same text, so the index must
            // hold equal keys too.
            for (std::size_t i = 0; i < added.size(); i += 3)
                t.update(added[i], {{"Make", makes[(i + 1) % makes.size()]}});
            // Rows 1, 5, 9 and so on go. Some of them, row 9 for one, were changed just above, so
            // the removal has to find their new key and not their first one.
            for (std::size_t i = 1; i < added.size(); i += 4)
                t.remove(added[i]);
            QCOMPARE(jetwrite::indexesTrue(t), QString());
            QCOMPARE(readersReadAll(path, "Vehicles", t.bookmarks().size()), QString());
            const std::size_t make = static_cast<std::size_t>(
                std::find_if(t.columns().begin(), t.columns().end(),
                             [](const jet::Column& c) { return c.name == "Make"; }) -
                t.columns().begin());
            // std::get throws for a value that is no text, so every row of the table, the
            // fixture's own included, needs a make.
            for (const jet::Bookmark& b : t.bookmarks())
                ours << QString::fromStdString(std::get<std::string>(t.read(b).at(make)));
        }
        QCOMPARE(jetwrite::checkFault(path), QString());
        auto got = oracle(QStringLiteral("mdbreader"), path, "Vehicles");
        QVERIFY(got);
        QStringList read;
        for (const QJsonObject& row : *got)
            read << row.value("Make").toString();
        // The reader may give the rows in another order than bookmarks() does, so both lists are
        // sorted. Equal texts stay in them as often as they occur, so a lost or doubled row shows.
        read.sort();
        ours.sort();
        QCOMPARE(read, ours);
        // The text of added[199], the last row. 199 is no multiple of 3 and leaves 3 when divided
        // by 4, so it was neither changed nor removed and must still read as it was first stored.
        QVERIFY(ours.contains(QString::fromStdString(makes[9] + " 19")));
    }

    // Random texts over every character of U+0001 to U+FFFD in another writer's indexed column:
    // each row is stored with a key the index check finds true, or refused for the character
    // it names with the file unchanged; both readers read every row stored.
    void randomTextsOfEveryCharacter() {
        QTemporaryDir dir;
        const std::string path = copyFixture("other-writer/Vehicle Data.mdb", dir.path());
        QVERIFY(!path.empty());
        std::mt19937 rng(21);
        int stored = 0, refused = 0;
        auto db = openUnsynced(path);
        auto t = db->openTable("Vehicles");
        for (int i = 0; i < 1500; ++i) {
            std::u16string units;
            const std::size_t length = 1 + rng() % 12;
            while (units.size() < length) {
                const auto c = static_cast<char16_t>(1 + rng() % 0xFFFD);
                // Single surrogates are no characters and would not survive the change to UTF-8.
                // They are drawn again, so the text keeps its chosen length of 1 to 12.
                if (c < 0xD800 || c >= 0xE000)
                    units += c;
            }
            const std::string make = QString::fromStdU16String(units).left(50).toStdString();
            // Taken again for every row, since each row stored changes the file and a refusal has
            // to be compared with the state just before it.
            const QByteArray before = bytesOf(path);
            try {
                t.insert({{"Make", make}});
                ++stored;
            } catch (const jet::Error& e) {
                QCOMPARE(e.number(), jet::err::ReadOnly);
                QVERIFY2(std::string(e.what()).find("holds the character") != std::string::npos,
                         e.what());
                QVERIFY(bytesOf(path) == before);
                ++refused;
            }
        }
        qInfo("%d rows stored, %d refused", stored, refused);
        // At least 1301 of the 1500 texts must be stored. Without this limit a writer that refused
        // nearly everything would pass the test.
        QVERIFY(stored > 1300);
        QCOMPARE(jetwrite::indexesTrue(t), QString());
        const auto rows = t.bookmarks();
        // Every fifth row goes, the fixture's own among them, so the keys made above must also be
        // found again for removal.
        for (std::size_t i = 0; i < rows.size(); i += 5)
            t.remove(rows[i]);
        QCOMPARE(jetwrite::indexesTrue(t), QString());
        QCOMPARE(readersReadAll(path, "Vehicles", t.bookmarks().size()), QString());
    }

    // Rows added in one operation keep every index true; a batch whose rows clash with each
    // other in a unique index stores none of them.
    void batchKeepsIndexesTrue() {
        QTemporaryDir dir;
        const std::string path = copyFixture("jet4/indexTestV2000.mdb", dir.path());
        auto db = openUnsynced(path);
        auto t = db->openTable("Table1");
        std::mt19937 rng(7);
        // No refusal is caught around the large insertAll, so a clash in a unique index would fail
        // the test. The wide key space makes clashes rare, and the fixed seed gives the same rows
        // on each run with one standard library.
        const Workload w{1000000, 40};
        std::vector<jet::FieldValues> rows;
        for (int i = 0; i < 800; ++i)
            rows.push_back(randomFields(t, rng, w, false));
        const std::size_t before = t.bookmarks().size();
        t.insertAll(rows);
        QCOMPARE(jetwrite::indexesTrue(t), QString());
        QCOMPARE(t.bookmarks().size(), before + rows.size());
        const QByteArray unchanged = bytesOf(path);
        // The insertAll above has stored rows[0] already, so these two clash with a stored row as
        // well as with each other. Neither may be left in the file.
        std::vector<jet::FieldValues> clashing = {rows[0], rows[0]};
        try {
            t.insertAll(clashing);
            QFAIL("two rows of one key were both stored");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), jet::err::DuplicateKey);
        }
        QCOMPARE(bytesOf(path), unchanged);
        QCOMPARE(jetwrite::indexesTrue(t), QString());
        QCOMPARE(jetwrite::checkFault(path), QString());
    }

    // A write that splits a leaf, and one that frees a leaf, cut off at each of their page
    // writes: by a failing disk (the file stays as it was) and by a killed process (the file is
    // found before or after, its indexes true).
    void crashAtEveryStep_data() {
        QTest::addColumn<bool>("splitting");
        QTest::newRow("insert splitting a leaf") << true;
        QTest::newRow("delete freeing a leaf") << false;
    }

    void crashAtEveryStep() {
        QFETCH(bool, splitting);
        QTemporaryDir dir;
        const std::string work = copyFixture("jet4/compIndexTestV2000.mdb", dir.path());
        // The number is captured by value because the returned write outlives this call and is run
        // many times later. The keys rise as 1000, 1007, 1014, so each new row sorts after the
        // ones this function added before.
        auto insertAt = [](int i) -> Write {
            return [i](jet::Table& t) {
                t.insert({{"CD_AGENTE", Value(std::int64_t{1000 + 7 * i})},
                          {"RS_AGENTE", std::string("agent ") + std::to_string(i)},
                          {"DC_AGENTE", std::string("desk")}});
            };
        };
        auto [base, write] = firstWriteThatMovesPages(work, insertAt);
        // The delete case starts from the tree that the inserts have just grown. The last row is
        // then removed time after time until the number of index pages changes, and that removal
        // takes the insert's place.
        if (!splitting) {
            runWrite(work, write);
            std::tie(base, write) = firstWriteThatMovesPages(work, [](int) -> Write {
                // The row is looked up when the write runs, not when it is made. Run again on the
                // same base bytes, it therefore removes the same row.
                return [](jet::Table& t) { t.remove(t.bookmarks().back()); };
            });
        }
        QVERIFY(!base.isEmpty());
        const std::string path = dir.filePath("victim.mdb").toStdString();
        writeBytes(path, base);
        const Rows before = rowsOf(path);
        int steps = 0;
        // An undisturbed run that only notes the highest step number. The loop below can then cut
        // the write off once at each step from 1 to that number.
        runWrite(path, write, [&](int step) { steps = std::max(steps, step); });
        const Rows after = rowsOf(path);
        // The write must take several steps and change the rows. Otherwise cutting it off would
        // prove little, and "before" could not be told from "after".
        QVERIFY(steps > 3 && after != before);
        for (int n = 1; n <= steps; ++n) {
            const QByteArray label = QByteArray::number(n);
            // The file still holds the result of the run before, either the counting run or the
            // child of the last round, so each attempt starts from the same bytes again.
            writeBytes(path, base);
            bool threw = false;
            try {
                // The steps before n have gone through when the error comes. With n = 3, two are
                // done, and the comparison with `base` below holds only if the writer undoes them.
                runWrite(path, write, [n](int step) {
                    if (step == n)
                        throw jet::Error(jet::err::DiskIo, "no space left on device");
                });
            } catch (const jet::Error& e) {
                // Only the very error thrown by the hook counts. A write that succeeded, or that
                // failed with another number, leaves this false and fails the round.
                threw = e.number() == jet::err::DiskIo;
            }
            QVERIFY2(threw, label);
            QVERIFY2(bytesOf(path) == base, label);

            writeBytes(path, base);
            // The child stands for the killed process. It must leave through _exit on every path,
            // because an ordinary return would carry on with the rest of the test in a second
            // process.
            pid_t child = fork();
            if (child == 0) {
                try {
                    // _exit runs no destructors, so the child neither undoes nor finishes its
                    // write, and the file and its journal stay as they were at step n.
                    runWrite(path, write, [n](int step) {
                        if (step == n)
                            _exit(3);
                    });
                } catch (...) {
                    _exit(4);
                }
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            // 3 means stopped at step n. 0 would mean that the write ended without reaching it, 4
            // that it threw, and a signal is no normal exit at all. Only 3 shows that the cut was
            // made.
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 3, label);
            const Rows now = rowsOf(path); // rolls the journal back
            // Either state is right, as the cut may fall before or after the point where the write
            // counts as done. A mix of the two is not. The rows are compared whole, values as well
            // as number.
            QVERIFY2(now == before || now == after, label);
            // Opened after rowsOf has settled the file, so the index check and the file check
            // judge the state the next user of the file would find.
            auto db = openUnsynced(path);
            auto t = db->openTable("Table1");
            QVERIFY2(jetwrite::indexesTrue(t).isEmpty(),
                     label + ": " + jetwrite::indexesTrue(t).toUtf8());
            QVERIFY2(jetwrite::checkFault(path).isEmpty(),
                     label + ": " + jetwrite::checkFault(path).toUtf8());
        }
    }
};

QTEST_MAIN(IndexWriteTest)
#include "test_index_write.moc"
