// Writes into damaged files: where the check names damage, a write refuses and leaves the file as
// it was, or goes ahead without adding damage of its own; each of the losses the check finds
// refuses every kind of write.
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_MOC_RUN
#include "index_pages.h"
#include "internal.h"
#endif

#include <map>

using namespace jetwrite;
using jet::ColumnType;
using jet::Value;

namespace {

// The variable counts by being set at all, so a value of 0 turns the long mode on as well.
bool longMode() {
    return qEnvironmentVariableIsSet("TORVALE_JET_LONG");
}

// Truncates first, so a shorter damaged copy keeps no tail of the one saved before it. A failed
// check here marks the running test as failed but returns from this helper alone; its caller
// carries on.
void save(const std::string& path, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// `at` is an offset into the whole file, not into a page. The cast lends the bytes to the engine's
// reader without copying them.
std::uint32_t get32At(const QByteArray& b, qsizetype at) {
    return jet::get32(
        std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())),
        std::size_t(at));
}
// Stores the low byte first: 0x00012345 becomes 45 23 01 00. Writing through the array detaches it
// from any copy that shares its data, so a variant can be changed while the good bytes it came
// from stay as they were.
void put32At(QByteArray& b, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// The check's problems, one a line. A row count that is off is named by how far it is off,
// since each row written moves both of its numbers.
QStringList problemsOf(const std::string& path) {
    // sweepFile compares these lists as text before and after the writes, so a line must read the
    // same for as long as the damage behind it is the same.
    QStringList all;
    try {
        // Opened read-only, so that taking the list is not itself a write into the damaged file.
        const jet::CheckReport report =
            jet::Database::open(path, {.exclusive = false, .readOnly = true})->check();
        for (const auto& p : report.fileProblems)
            all << QString::fromStdString(p);
        for (const auto& t : report.tables)
            for (const auto& p : t.problems)
                all << QString::fromStdString(t.name + ": " + p);
        // The indexes of user tables, as the tool's check reads them too.
        auto db = jet::Database::open(path, {.exclusive = false, .readOnly = true});
        // Only a definite False becomes a problem; any other result of an index check is passed
        // over.
        for (const auto& name : db->tableNames())
            for (const auto& c : db->openTable(name).checkIndexes())
                if (c.result == jet::IndexCheck::Result::False)
                    all << QString::fromStdString(name + ": index " + c.name + ": " + c.detail);
    } catch (const jet::Error& e) {
        // A file that cannot be opened still yields a line, so an empty list means that it opened
        // and nothing was found. Problems gathered before the error stay in the list.
        all << QStringLiteral("does not open: ") + QString::fromStdString(e.what());
    }
    static const QRegularExpression counts(
        QStringLiteral("Its definition counts (\\d+) rows, but (\\d+) were found"));
    // "counts 326 rows, but 325 were found" becomes "off by 1". After six more rows are inserted
    // the numbers would be 332 and 331, still off by 1, so the old damage is not taken for a new
    // one. The figure is negative when more rows are found than counted.
    for (QString& p : all) {
        const auto m = counts.match(p);
        if (m.hasMatch())
            p.replace(m.capturedStart(), m.capturedLength(),
                      QStringLiteral("Its definition's count is off by %1")
                          .arg(m.captured(1).toLongLong() - m.captured(2).toLongLong()));
    }
    return all;
}

// Values any column of the kind takes, different for each n, long values spilling onto pages.
std::optional<Value> valueFor(const jet::Column& c, int n) {
    // With no value returned, rowFor leaves the column out of the row altogether, so an AutoNumber
    // is not set by hand.
    if (c.autoNumber)
        return std::nullopt;
    switch (c.type) {
    case ColumnType::Boolean:
        return Value(n % 2 == 0);
    case ColumnType::Byte:
        // The remainder keeps the value within a byte, whatever n is.
        return Value(std::int64_t{n % 250});
    case ColumnType::Integer:
        // Stays within a signed 16-bit column for n up to 12767.
        return Value(std::int64_t{20000 + n});
    case ColumnType::Long:
        return Value(std::int64_t{900000 + n});
    case ColumnType::Currency:
        return Value(jet::Currency{10000LL * n});
    case ColumnType::Single:
    case ColumnType::Double:
        return Value(0.5 + n);
    case ColumnType::DateTime:
        return Value(jet::DateTime{45000.0 + n});
    case ColumnType::Text: {
        std::string s = "w" + std::to_string(n) + " written into a damaged file";
        // Cut to the column's size; n stands near the front so that it survives most cuts. For n =
        // 3 and a size of 10 the value is "w3 written". The lower bound of 1 keeps a zero or
        // negative size from turning into an empty string or a huge unsigned length.
        s.resize(std::min<std::size_t>(s.size(), std::size_t(std::max(c.size, 1))));
        return Value(s);
    }
    case ColumnType::Memo:
        // Both length and letter depend on n: n = 0 gives 2500 times 'a', n = 7 gives 2759 times
        // 'h'.
        return Value(std::string(std::size_t(2500 + 37 * n), char('a' + n % 26)));
    case ColumnType::OLE:
        return Value(jet::Bytes(std::size_t(2600 + 41 * n), std::uint8_t(n)));
    case ColumnType::Binary:
        // Between 1 and 8 bytes, and no longer than the column where its size is at least 1.
        return Value(jet::Bytes(std::size_t(std::clamp(c.size, 1, 8)), std::uint8_t(n)));
    default:
        // A column of any other type is left out of the row, as an AutoNumber is.
        return std::nullopt;
    }
}

jet::FieldValues rowFor(const std::vector<jet::Column>& columns, int n) {
    jet::FieldValues row;
    for (const auto& c : columns)
        if (auto v = valueFor(c, n))
            row.emplace_back(c.name, *v);
    return row;
}

// The plain enum's values index the arrays of Outcome and the names below, so the order here must
// match the order there. WriteKinds comes last and is the number of kinds.
enum Write { Insert, Update, Delete, WriteKinds };
const char* const WriteNames[WriteKinds] = {"insert", "update", "delete"};

// Each kind of write on `table`: whether it went ahead, or the error it refused with.
struct Outcome {
    // Each write starts as not done; it is set once its call returns without an error, and
    // otherwise `refusal` under the same index says why.
    bool wrote[WriteKinds] = {};
    QString refusal[WriteKinds];
    bool anyWrote() const { return wrote[Insert] || wrote[Update] || wrote[Delete]; }
};

// Tries insert, update and delete in that order through one handle, each on top of what the
// earlier ones left in the file. A refusal is recorded and does not stop the next attempt, but an
// exception that is not a jet::Error leaves the function.
Outcome tryWrites(const std::string& path, const std::string& table) {
    Outcome o;
    auto attempt = [&](Write w, const std::function<void()>& f) {
        try {
            f();
            o.wrote[w] = true;
        } catch (const jet::Error& e) {
            o.refusal[w] = QString::fromStdString(e.what());
        }
    };
    // Declared ahead of the table, so it is destroyed after it, and outside the try block, so both
    // last through the three attempts.
    std::unique_ptr<jet::Database> db;
    std::optional<jet::Table> t;
    try {
        db = openUnsynced(path);
        t.emplace(db->openTable(table));
    } catch (const jet::Error& e) {
        // A file or table that does not open counts as a refusal of all three kinds, with the same
        // reason for each.
        for (auto& r : o.refusal)
            r = QString::fromStdString(e.what());
        return o;
    }
    attempt(Insert, [&] {
        // Six rows in a single call. In one memo column they hold 2500 to 2685 characters each,
        // 15,555 in all, which is more than three pages of 4096 bytes, so the insert has to find
        // room beyond the pages already begun.
        std::vector<jet::FieldValues> rows;
        for (int n = 0; n < 6; ++n)
            rows.push_back(rowFor(t->columns(), n));
        t->insertAll(rows);
    });
    // Taken after the insert, so a table that was empty at first can still have rows to update and
    // delete.
    std::vector<jet::Bookmark> marks;
    try {
        std::vector<jet::DamagedRow> damaged;
        // The rows that cannot be read go into `damaged`, which is not used here: the update and
        // the delete need a row that can be read.
        marks = t->readableBookmarks(damaged);
    } catch (const jet::Error& e) {
        o.refusal[Update] = o.refusal[Delete] = QString::fromStdString(e.what());
        return o;
    }
    // front() and back() below are undefined on an empty vector, so this case has to end here.
    if (marks.empty()) {
        o.refusal[Update] = o.refusal[Delete] = QStringLiteral("no readable row");
        return o;
    }
    // 7 lies outside the 0 to 5 used by the insert, so numbers, dates and long values differ from
    // the inserted ones. The update takes the first mark and the delete the last; with a single
    // readable row both act on that row.
    attempt(Update, [&] { t->update(marks.front(), rowFor(t->columns(), 7)); });
    attempt(Delete, [&] { t->remove(marks.back()); });
    return o;
}

// One damaged copy of a fixture, and the table to write into.
struct Variant {
    QString name;
    QByteArray bytes;
    std::string table;
};

// Where the pieces of a file lie: each page's kind and owner, and each user table's definition.
struct Layout {
    std::uint32_t pageSize = 0, pages = 0;
    std::vector<std::uint8_t> kind;
    // Read from the same place on every page but page 0, whatever the page's kind. The number
    // means an owner only on data and index pages, which is why tableOf looks at the kind first.
    std::vector<std::uint32_t> owner;            // a data or index page's definition page
    std::map<std::uint32_t, std::string> tables; // user tables by definition page
    std::map<std::uint32_t, jet::TableDef> defs;
    // Counted from the start of the file, so variantsOf can use it directly as an index into the
    // file's bytes.
    std::size_t globalMapRow = 0; // offset in the file of the global map's row
};

Layout layoutOf(const std::string& path) {
    using namespace jet;
    // Everything returned is copied into the Layout, since the database and its cache end with
    // this function.
    DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    PageCache cache(db);
    Layout l;
    l.pageSize = db.fmt.pageSize;
    l.pages = db.pager.pageCount();
    for (std::uint32_t p = 0; p < l.pages; ++p) {
        const auto pg = db.readPage(p);
        l.kind.push_back(pg[0]);
        l.owner.push_back(p > 0 ? get32(pg, db.fmt.dataTdefOffset) : 0);
    }
    for (const auto& e : db.catalogEntries())
        if (e.isUserTable()) {
            // Both maps get the same keys, and variantsOf relies on it when it looks up a table's
            // name by the page of its definition.
            l.tables[e.tdefPage()] = e.name;
            l.defs[e.tdefPage()] = db.readTableDef(cache, e.tdefPage(), e.name);
        }
    const auto pg1 = db.readPage(1);
    // The map is row 0 of page 1. Its row table entry carries flags beside the offset, so the
    // entry is masked first; with pages of 4096 bytes and an offset of 3840 the row starts at byte
    // 7936 of the file.
    l.globalMapRow =
        std::size_t{db.fmt.pageSize} + (datapage::entry(db.fmt, pg1, 0) & rowflag::OffsetMask);
    return l;
}

// Damaged copies of one file: each page zeroed, cuts, and changed bytes in the fields that hold
// its structure together. Writes go to the table whose page is damaged where there is one.
std::vector<Variant> variantsOf(const std::string& path, const std::string& mainTable, bool all) {
    // Every variant starts from a fresh copy of these bytes, so each carries one damage and a
    // fault can be traced to it.
    const QByteArray good = bytesOf(path);
    const Layout l = layoutOf(path);
    const qsizetype ps = l.pageSize;
    std::vector<Variant> out;
    // The owner comes first for data and index pages, then the table whose definition the page is.
    // Any other page, such as one that belongs to a system table, falls to the main table, so that
    // its damage is still met by some write.
    auto tableOf = [&](std::uint32_t p) {
        if (p < l.pages && (l.kind[p] == jet::page::Data || l.kind[p] == jet::page::IndexLeaf ||
                            l.kind[p] == jet::page::IndexNode))
            if (auto it = l.tables.find(l.owner[p]); it != l.tables.end())
                return it->second;
        if (auto it = l.tables.find(p); it != l.tables.end())
            return it->second;
        return mainTable;
    };
    auto add = [&](QString name, QByteArray b, std::string table) {
        out.push_back({std::move(name), std::move(b), std::move(table)});
    };
    // Zeroing: every page in the long mode, else the pages of the main table and a few others.
    for (std::uint32_t p = 1; p < l.pages; ++p) {
        // Pages without a user table count as the main table's here and are therefore all zeroed.
        // In the short mode another table's page is taken if its number divides by 5: page 10 is,
        // page 11 is not.
        const std::string table = tableOf(p);
        if (!all && table != mainTable && p % 5 != 0)
            continue;
        QByteArray b = good;
        b.replace(qsizetype{p} * ps, ps, QByteArray(ps, '\0'));
        add(QStringLiteral("page %1 zeroed").arg(p), b, table);
    }
    // Cutting whole pages leaves a length that still divides into pages, with references to pages
    // that are gone; cutting half a page leaves a length that does not divide. The check finds
    // these in different ways, so both are tried.
    add(QStringLiteral("one page short"), good.left(good.size() - ps), mainTable);
    add(QStringLiteral("half a page short"), good.left(good.size() - ps / 2), mainTable);
    add(QStringLiteral("two pages short"), good.left(good.size() - 2 * ps), mainTable);
    // The division by the page size comes first, so each cut falls on a page boundary: of 100
    // pages, k = 3 keeps 37.
    if (all)
        for (int k = 3; k < 8; ++k)
            add(QStringLiteral("cut to %1/8").arg(k), good.left(good.size() / ps * k / 8 * ps),
                mainTable);
    for (const auto& [first, def] : l.defs) {
        const std::string& table = l.tables.at(first);
        if (!all && table != mainTable)
            continue;
        const qsizetype tdef = qsizetype{first} * ps;
        // The row count's place in the definition page depends on the format, which the page size
        // tells apart.
        const qsizetype count = tdef + (l.pageSize == 4096 ? 16 : 12);
        // -1 becomes the largest unsigned number and the sum wraps, so 325 turns into 324. A count
        // of 0 would turn into 4294967295, which is a wrong count just as well.
        for (int delta : {1, -1}) {
            QByteArray b = good;
            put32At(b, count, get32At(b, count) + std::uint32_t(delta));
            add(QStringLiteral("%1: row count %2").arg(QString::fromStdString(table)).arg(delta), b,
                table);
        }
        // Pages of the table marked free in an inline global map that starts at page 0.
        if (good[qsizetype(l.globalMapRow)] == 0 &&
            get32At(good, qsizetype(l.globalMapRow) + 1) == 0) {
            // The definition page belongs to the table too, but is not found by owner, so it is
            // put in by hand.
            std::vector<std::uint32_t> mine{first};
            for (std::uint32_t p = 3; p < l.pages; ++p)
                if (l.owner[p] == first && l.kind[p] != 0)
                    mine.push_back(p);
            for (std::uint32_t p : mine) {
                // The bitmap lies on page 1, so a bit that would fall at or beyond the start of
                // page 2 has no place in it.
                if (qsizetype(l.globalMapRow + 5 + p / 8) >= (qsizetype{2} * ps))
                    continue;
                QByteArray b = good;
                // The bitmap follows one type byte and a four-byte start page, hence the 5. With a
                // start page of 0, page 19 is bit 3 of the bitmap's byte 2, and setting the bit
                // marks the page free.
                b[qsizetype(l.globalMapRow + 5 + p / 8)] =
                    char(b[qsizetype(l.globalMapRow + 5 + p / 8)] | (1 << (p % 8)));
                add(QStringLiteral("%1: page %2 marked free")
                        .arg(QString::fromStdString(table))
                        .arg(p),
                    b, table);
            }
        }
    }
    // Links, tails and row tables changed on the table's index and data pages.
    const jet::FormatInfo fmt = l.pageSize == 4096 ? jet::jet4Format() : jet::jet3Format();
    const jet::IndexLayout& il = jet::indexLayout(fmt);
    for (std::uint32_t p = 3; p < l.pages; ++p) {
        const std::string table = tableOf(p);
        if (!all && table != mainTable)
            continue;
        const qsizetype at = qsizetype{p} * ps;
        const QString where = QStringLiteral("page %1").arg(p);
        if (l.kind[p] == jet::page::IndexLeaf || l.kind[p] == jet::page::IndexNode) {
            for (auto [field, name] :
                 {std::pair{il.pagePrev, "previous"}, std::pair{il.pageNext, "next"},
                  std::pair{il.pageTail, "tail"}}) {
                QByteArray b = good;
                const std::uint32_t v = get32At(b, at + qsizetype(field));
                // Each branch gives a number other than the old one, so the variant does differ
                // from the good file. On page 10 a link of 0 becomes 10, the page itself; 9
                // becomes 11; and any other number becomes 9.
                put32At(b, at + qsizetype(field), v == 0 ? p : v == p - 1 ? p + 1 : p - 1);
                add(where + QStringLiteral(": %1 link changed").arg(name), b, table);
            }
        } else if (l.kind[p] == jet::page::Data && l.owner[p] == l.defs.begin()->first) {
            QByteArray b = good;
            // Raises the low byte of the count alone: 12 rows become 13, and the bytes after the
            // last real entry are then read as one more row's offset.
            b[at + qsizetype(fmt.dataRowCountOffset)] =
                char(b[at + qsizetype(fmt.dataRowCountOffset)] + 1);
            add(where + QStringLiteral(": one row more in its row table"), b, table);
            // Back to the good bytes, or this variant would carry the raised row count as well.
            b = good;
            // This is the high byte of the first entry, so the offset becomes 7936 to 8191, beyond
            // the end of even a 4096-byte page.
            b[at + qsizetype(fmt.dataRowTableOffset) + 1] = char(0x1F);
            add(where + QStringLiteral(": first row's offset out of the page"), b, table);
        }
    }
    return out;
}

struct SweepCounts {
    // The counts add up: `variants` is `named` plus `unnamed`, and `named` is `refused` plus
    // `wroteSound` plus `wroteDamage`.
    int variants = 0, named = 0, unnamed = 0, refused = 0, wroteSound = 0, wroteDamage = 0;
    QStringList faults; // each variant where a write added damage
};

// Each variant is saved over the same path, checked, written to and checked again. The counts go
// into `c`, and a failed check returns early with the counts so far, so the caller must ask
// whether the test has failed.
void sweepFile(const QString& relative, const std::string& table, bool all, SweepCounts& c) {
    QTemporaryDir dir;
    const std::string source = copyFixture(relative, dir.path());
    QVERIFY(!source.empty());
    const std::string path = dir.filePath("damaged.mdb").toStdString();
    // A fixture with a problem of its own would make variants count as named for damage that is
    // not theirs.
    QVERIFY2(problemsOf(source).isEmpty(), qPrintable(problemsOf(source).join('\n')));
    // Only the writes that the sound file takes say something about the damaged one.
    save(path, bytesOf(source));
    const Outcome sound = tryWrites(path, table);
    // If even the sound copy refused the insert, a refusal on a damaged copy would prove nothing.
    // The update and the delete are allowed to refuse here.
    QVERIFY2(sound.wrote[Insert], qPrintable(sound.refusal[Insert]));
    for (const Variant& v : variantsOf(source, table, all)) {
        ++c.variants;
        save(path, v.bytes);
        const QStringList before = problemsOf(path);
        // With nothing named there is no damage that a write could be expected to notice, so the
        // variant is counted and not written to.
        if (before.isEmpty()) {
            ++c.unnamed;
            continue;
        }
        ++c.named;
        const Outcome o = tryWrites(path, v.table);
        bool wrote = false;
        for (int w = 0; w < WriteKinds; ++w)
            wrote = wrote || (o.wrote[w] && sound.wrote[w]);
        if (!o.anyWrote()) {
            ++c.refused;
            // A refusal must also leave no trace, so a changed byte is a fault even when every
            // write reported an error.
            if (bytesOf(path) != v.bytes)
                c.faults << relative + ", " + v.name + ": refused, but the file changed";
            continue;
        }
        // Only problems that were not there before count against the writes; one that has gone, or
        // that stays the same, does not.
        QStringList added;
        for (const QString& p : problemsOf(path))
            if (!before.contains(p))
                added << p;
        if (added.isEmpty()) {
            ++c.wroteSound;
            if (longMode())
                qInfo("%s, %s: a write went ahead beside: %s", qPrintable(relative),
                      qPrintable(v.name), qPrintable(before.join(" | ")));
            continue;
        }
        ++c.wroteDamage;
        QStringList went;
        for (int w = 0; w < WriteKinds; ++w)
            if (o.wrote[w])
                went << QString::fromLatin1(WriteNames[w]);
        c.faults << relative + ", " + v.name + " (" + QString::fromStdString(v.table) +
                        "): " + went.join('+') +
                        " went ahead and the check then finds: " + added.join(" | ") +
                        "  [before: " + before.join(" | ") + "]";
    }
}

// A copy of the other writer's visits grown to several pages of rows, of long values and of
// index leaves, so that each damage leaves whole pages around it.
std::string grownVisits(const QTemporaryDir& dir) {
    const std::string path = copyFixture(QStringLiteral("other-writer/torvale.mdb"), dir.path());
    if (path.empty())
        return path;
    // The handle closes when the function returns, before the caller reads the file's bytes.
    auto db = openUnsynced(path);
    // The fixture's 25 rows and these 300 make the 325 that the test data below expects, so the
    // two must change together. The long values run from 1500 to 1799 characters, some 495,000 in
    // all, and so take many pages.
    std::vector<jet::FieldValues> rows;
    for (int n = 0; n < 300; ++n)
        rows.push_back(
            {{"Date of service", Value(jet::DateTime{44000.0 + n})},
             {"Shop", "Repair shop " + std::to_string(n % 97) + " on a long and winding road"},
             {"RO#", "RO " + std::to_string(n)},
             {"Task1", std::string(std::size_t(1500 + n), char('a' + n % 26))}});
    db->openTable("ByDate").insertAll(rows);
    return path;
}

// Where the damages below go: a data page and a long value page with live rows, the
// definition's row count, an inline global map from page 0, and a leaf whose next link can be
// sent past its neighbour.
struct Targets {
    // A page number of 0 means that no such page was found; the test checks the ones it needs
    // before it damages anything.
    std::uint32_t pageSize = 0, dataPage = 0, valuePage = 0, leaf = 0, farLeaf = 0;
    // The first two are offsets from the start of the file, but `leafNext` is an offset within a
    // page, to be added to where the leaf begins.
    std::size_t rowCount = 0, globalMapRow = 0, leafNext = 0;
};

Targets targetsOf(const std::string& path, const std::string& table) {
    using namespace jet;
    DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    PageCache cache(db);
    Targets t;
    t.pageSize = db.fmt.pageSize;
    TableDef def;
    for (const auto& e : db.catalogEntries())
        if (e.name == table)
            def = db.readTableDef(cache, e.tdefPage(), e.name);
    t.rowCount = std::size_t{def.firstPage} * t.pageSize + db.fmt.tdefRowCountOffset;
    // Takes the first page that holds a live row. Zeroing one without live rows would lose no row,
    // and the definition's count would still agree.
    for (std::uint32_t p : db.usageMapPages(cache, def.usedPages, table))
        if (t.dataPage == 0 && datapage::anyLive(db.fmt, db.readPage(p)))
            t.dataPage = p;
    const IndexLayout& il = indexLayout(db.fmt);
    t.leafNext = il.pageNext;
    for (std::uint32_t p = 3; p < db.pager.pageCount(); ++p) {
        // A long value page has the letters LVAL where another data page names its owner. Each
        // match replaces the one before, so the last stays; the case that cuts off a page needs it
        // to be the last page of the file.
        const auto pg = db.readPage(p);
        // The last: the catalogue keeps long values of its own on the first ones.
        if (pg[0] == page::Data && std::memcmp(&pg[4], "LVAL", 4) == 0 &&
            datapage::anyLive(db.fmt, pg))
            t.valuePage = p;
        // The first leaf of an index of three leaves or more, and its last one.
        if (pg[0] == page::IndexLeaf && get32(pg, 4) == def.firstPage &&
            get32(pg, il.pagePrev) == 0 && get32(pg, il.pageNext) != 0 && t.leaf == 0) {
            // Starts at the second leaf, hence a count of 2, and follows the next links until one
            // is 0. The file is still undamaged here, so the chain comes to an end.
            std::uint32_t last = get32(pg, il.pageNext), count = 2;
            while (get32(db.readPage(last), il.pageNext) != 0) {
                last = get32(db.readPage(last), il.pageNext);
                ++count;
            }
            // With two leaves the last one already is the first one's next page, and sending the
            // link there would change nothing.
            if (count >= 3) {
                t.leaf = p;
                t.farLeaf = last;
            }
        }
    }
    const auto pg1 = db.readPage(1);
    t.globalMapRow =
        std::size_t{t.pageSize} + (datapage::entry(db.fmt, pg1, 0) & rowflag::OffsetMask);
    return t;
}

// What `torvale-db check` says of the file, its exit code first.
QString toolCheck(const std::string& path) {
    // The exit code leads the text so that one string answers both questions: whether it starts
    // with "0:", and whether it names the damage.
    const Run r = run(toolPath(), {QStringLiteral("check"), QString::fromStdString(path)});
    return QString::number(r.exitCode) + QStringLiteral(": ") + QString::fromUtf8(r.out) +
           QString::fromUtf8(r.err);
}
} // namespace

// Each data row works on its own copy in a temporary directory, so no damage carries over from one
// row to the next.
class DamagedWritesTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each data row, so without the fixtures every case is skipped
    // rather than failed.
    void init() {
        if (!haveShared())
            QSKIP("needs ../shared (TORVALE_SHARED) for the fixtures");
    }

    // Each loss the check finds: the check names it, and then every kind of write refuses with
    // the damage named and the file unchanged to the byte.
    void eachDamageRefusesEveryWrite_data() {
        // The number picks the damage in the switch of the test below. `checkSays` is looked for
        // in the output of the tool's check, `refusalSays` in the error of each write and of the
        // import.
        QTest::addColumn<int>("damage");
        QTest::addColumn<QString>("checkSays");
        QTest::addColumn<QString>("refusalSays");
        QTest::newRow("a zeroed data page") << 0 << "Its definition counts 325 rows"
                                            << "counts 325 rows, but";
        QTest::newRow("a zeroed long value page") << 1 << "row at page"
                                                  << "lies on a damaged page";
        QTest::newRow("a row count off by one")
            << 2 << "Its definition counts 326 rows, but 325 were found"
            << "counts 326 rows, but 325 were found";
        QTest::newRow("a page in use marked free") << 3 << "free, but it is a data page"
                                                   << "free, but it is a data page";
        QTest::newRow("a leaf link out of order") << 4 << "as its next page, where key order puts"
                                                  << "as its next page, where key order puts";
        QTest::newRow("a truncated last page") << 5 << "whole number of pages"
                                               << "whole number of pages";
        // The missing page's number must not be handed out again: the long values that lay on
        // it would run into the new rows.
        QTest::newRow("a file one page short") << 6 << "outside the file"
                                               << "cut short";
    }
    void eachDamageRefusesEveryWrite() {
        QFETCH(int, damage);
        QFETCH(QString, checkSays);
        QFETCH(QString, refusalSays);
        QTemporaryDir dir;
        const std::string path = grownVisits(dir);
        QVERIFY(!path.empty());
        // The grown file must be sound first, or the check could be reporting something other than
        // the damage made below.
        QCOMPARE(checkFault(path), QString());
        const Targets at = targetsOf(path, "ByDate");
        QVERIFY(at.dataPage > 0);
        QVERIFY(at.valuePage > 0);
        QVERIFY(at.leaf > 0);
        QByteArray b = bytesOf(path);
        const qsizetype ps = at.pageSize;
        switch (damage) {
        case 0:
            b.replace(qsizetype{at.dataPage} * ps, ps, QByteArray(ps, '\0'));
            break;
        case 1:
            b.replace(qsizetype{at.valuePage} * ps, ps, QByteArray(ps, '\0'));
            break;
        case 2:
            put32At(b, qsizetype(at.rowCount), get32At(b, qsizetype(at.rowCount)) + 1);
            break;
        case 3: {
            const auto row = qsizetype(at.globalMapRow);
            // The bit arithmetic below holds only for an inline map whose first bit is page 0, so
            // both are confirmed first.
            QCOMPARE(int(b[row]), 0); // an inline map from page 0
            QCOMPARE(get32At(b, row + 1), 0u);
            // For page 42 this sets bit 2 of the byte at row + 10. The page itself is untouched;
            // only the map now contradicts it.
            b[row + 5 + at.dataPage / 8] =
                char(b[row + 5 + at.dataPage / 8] | (1 << (at.dataPage % 8)));
            break;
        }
        case 4:
            // The link skips at least one leaf but still leads to a real leaf of the same index,
            // so the page it names looks right by itself and only the order gives the damage away.
            put32At(b, qsizetype{at.leaf} * ps + qsizetype(at.leafNext), at.farLeaf);
            break;
        case 5:
            // Half a page, so the length is no longer a multiple of the page size.
            b.chop(ps / 2);
            break;
        case 6:
            // The cut must take away a page that live long values lie on, or no row would point
            // outside the file.
            QVERIFY(qsizetype{at.valuePage} == b.size() / ps - 1); // the last page
            b.chop(ps);
            break;
        }
        save(path, b);
        const QString said = toolCheck(path);
        // The check has to fail and also name this very damage; a nonzero exit for some other
        // reason is not enough.
        QVERIFY2(!said.startsWith(QStringLiteral("0:")) && said.contains(checkSays),
                 qPrintable(said));

        // Stays null if the open itself refuses. The single writes are then passed over, but the
        // import below is still tried.
        std::unique_ptr<jet::Database> db;
        try {
            db = openUnsynced(path);
        } catch (const jet::Error& e) {
            // Damage the open finds refuses the file for writing as a whole.
            QCOMPARE(e.number(), jet::err::Damaged);
            QVERIFY2(QString::fromUtf8(e.what()).contains(refusalSays), e.what());
        }
        if (db) {
            jet::Table t = db->openTable("ByDate");
            std::vector<jet::DamagedRow> damaged;
            const std::vector<jet::Bookmark> marks = t.readableBookmarks(damaged);
            // With three marks or more, the second and the last are different rows, so the update
            // and the delete have separate targets.
            QVERIFY(marks.size() > 2);
            const std::vector<std::pair<const char*, std::function<void()>>> writes = {
                {"insert",
                 [&] {
                     t.insert({{"Shop", "New shop"}, {"RO#", "RO new"}});
                 }},
                {"update",
                 [&] {
                     t.update(marks[1], {{"Shop", "Changed shop"}});
                 }},
                {"delete", [&] { t.remove(marks.back()); }},
            };
            // The writes share one handle, so the later ones also show that a refusal does not
            // wear off after the first.
            for (const auto& [name, write] : writes) {
                try {
                    write();
                    QFAIL(qPrintable(QStringLiteral("the %1 went ahead").arg(name)));
                } catch (const jet::Error& e) {
                    QCOMPARE(e.number(), jet::err::Damaged);
                    const QString message = QString::fromUtf8(e.what());
                    // The message must let a user find the trouble: the table, the file and the
                    // damage all have to be in it.
                    QVERIFY2(message.contains(QStringLiteral("ByDate")) &&
                                 message.contains(QString::fromStdString(path)) &&
                                 message.contains(refusalSays),
                             e.what());
                }
                // Compared after each write rather than once at the end, so a failure names the
                // write that changed the file.
                QVERIFY2(bytesOf(path) == b, name);
            }
        }
        // Our handle is closed before the tool opens the file in a process of its own, and before
        // the look for a journal at the end.
        db.reset();
        const QString csv = dir.filePath("visits.csv");
        QFile in(csv);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write("Shop,RO#\nImported shop,RO 9000\n");
        // Closing flushes the rows to the disk; the tool would otherwise find an empty or partial
        // file.
        in.close();
        const Run imported =
            run(toolPath(), {QStringLiteral("import"), QStringLiteral("--csv"),
                             QString::fromStdString(path), QStringLiteral("ByDate"), csv});
        QVERIFY2(
            imported.exitCode != 0 && QString::fromUtf8(imported.err).contains(refusalSays) &&
                QString::fromUtf8(imported.err).contains(QStringLiteral("Nothing was imported")),
            imported.err.constData());
        QVERIFY(bytesOf(path) == b);
        // A journal left behind could be rolled back into the file at the next open, so a refusal
        // must not leave one.
        QVERIFY(!QFile::exists(QString::fromStdString(path) + QStringLiteral("-journal")));
    }

    // Damaged copies of the fixtures: where the check names damage, every write either refuses
    // with the file unchanged or adds no damage the check finds. The long mode takes every
    // page of every file and more cuts.
    void sweep_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("table");
        QTest::newRow("other writer's visits") << "other-writer/torvale.mdb"
                                               << "ByDate";
        QTest::newRow("other writer's vehicles") << "other-writer/Vehicle Data.mdb"
                                                 << "Vehicles";
        // The ordinary run stops after the two files above.
        if (!longMode())
            return;
        QTest::newRow("other writer's board") << "other-writer/vmr.mdb"
                                              << "Reminder";
        QTest::newRow("Jet 4 prefix-compressed index") << "jet4/compIndexTestV2000.mdb"
                                                       << "Table1";
        QTest::newRow("Jet 4 long values") << "jet4/test2V2000.mdb"
                                           << "MSP_PROJECTS";
        QTest::newRow("Jet 4 relocated rows") << "jet4/overflowTestV2000.mdb"
                                              << "Table1";
        QTest::newRow("Jet 4 deleted rows") << "jet4/delTestV2000.mdb"
                                            << "Table";
        QTest::newRow("Jet 3 prefix-compressed index") << "jet3/compIndexTestV1997.mdb"
                                                       << "Table1";
        QTest::newRow("Jet 3 long values") << "jet3/test2V1997.mdb"
                                           << "MSP_PROJECTS";
        QTest::newRow("Jet 3 relocated rows") << "jet3/overflowTestV1997.mdb"
                                              << "Table1";
        QTest::newRow("Jet 4 indexes") << "jet4/indexTestV2000.mdb"
                                       << "Table1";
        QTest::newRow("Jet 4 deleted columns") << "jet4/delColTestV2000.mdb"
                                               << "Table1";
        QTest::newRow("Jet 4 fixed text") << "jet4/fixedTextTestV2000.mdb"
                                          << "users";
        QTest::newRow("Jet 4 compressed Unicode") << "jet4/testUnicodeCompV2003.mdb"
                                                  << "Table";
        QTest::newRow("Jet 4 large text index") << "jet4/bigIndexTestV2000.mdb"
                                                << "Table1";
        QTest::newRow("Jet 4 every kind") << "jet4/testV2000.mdb"
                                          << "Table1";
        QTest::newRow("Jet 3 indexes") << "jet3/indexTestV1997.mdb"
                                       << "Table1";
        QTest::newRow("Jet 3 every kind") << "jet3/testV1997.mdb"
                                          << "Table1";
        QTest::newRow("Jet 3 deleted columns") << "jet3/delColTestV1997.mdb"
                                               << "Table1";
        QTest::newRow("Jet 3 key codes") << "jet3/testIndexCodesV1997.mdb"
                                         << "Table1";
    }
    void sweep() {
        QFETCH(QString, file);
        QFETCH(QString, table);
        SweepCounts c;
        sweepFile(file, table.toStdString(), longMode(), c);
        // A failed check in sweepFile returns from that function only, so without this question
        // the counts of an unfinished sweep would be reported.
        if (QTest::currentTestFailed())
            return;
        qInfo("%s: %d variants; the check names damage in %d (none in %d); of those, every "
              "write refused in %d, a write went ahead adding no damage in %d, adding damage in %d",
              qPrintable(file), c.variants, c.named, c.unnamed, c.refused, c.wroteSound,
              c.wroteDamage);
        // Every fault is printed before the single verdict below, which ends the test and gives
        // just their number.
        for (const QString& f : c.faults)
            qWarning("%s", qPrintable(f));
        QVERIFY2(c.faults.isEmpty(), qPrintable(QString::number(c.faults.size()) +
                                                QStringLiteral(" variants: see above")));
    }
};

// Written out instead of using Qt Test's macro, because the time limit has to be in the
// environment before the tests start. 3600000 milliseconds is one hour, and a limit the caller has
// set is kept.
int main(int argc, char** argv) {
    // The long mode's sweep outlasts Qt Test's five minutes a case.
    if (longMode() && !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    QCoreApplication app(argc, argv);
    DamagedWritesTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_damaged_writes.moc"
