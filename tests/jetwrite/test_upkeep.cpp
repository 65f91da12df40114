// Compact, recover and backup: rows carried whole, refusals that leave the file as it was, a
// crash at every step of an in-place compact, salvage of damaged copies, backups during saves.
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#ifndef Q_MOC_RUN
#include "index_pages.h"
#include "internal.h"
#include "jet/upkeep.h"
#include "writer.h"
#endif

using namespace jetwrite;
using jet::ColumnType;
using jet::Value;

namespace {

using Rows = std::vector<std::vector<Value>>;

// The table argument may also name a query, as the compact test does with "Q". The database is
// opened read-only and closed on return, so a test can take the file's bytes or damage it right
// afterwards.
Rows rowsOf(const std::string& path, const std::string& table = "T") {
    auto db = openUnsynced(path, jet::OpenOptions{.readOnly = true});
    auto t = db->openTable(table);
    return allRows(t);
}

// The options carry the same file layer that armFaults and testFiles().steps work on. An upkeep
// call made with other options would not pass through the injected failures or be counted in the
// steps.
jet::UpkeepOptions options() {
    jet::UpkeepOptions o;
    o.files = &testFiles();
    return o;
}

// The text depends only on i and length, so a test can make the same value again. memo(3, 10)
// starts with the 7 characters "memo 3 " and adds 'a' + (7 + 3) % 26, which is 'k', then 'l' and
// 'm'. A length shorter than the prefix gives the prefix whole.
std::string memo(int i, std::size_t length) {
    std::string s = "memo " + std::to_string(i) + " ";
    while (s.size() < length)
        s += static_cast<char>('a' + (s.size() + static_cast<std::size_t>(i)) % 26);
    return s;
}

// A table whose rows were mostly deleted or rewritten with long memos, and a query over it: the
// free space compact is for.
std::string makeWorn(const QTemporaryDir& dir, int rows = 600) {
    std::string path = dir.filePath("worn.mdb").toStdString();
    auto db = createUnsynced(path);
    db->createTable("T", {{"serial", ColumnType::Long, 0},
                          {"label", ColumnType::Text, 100},
                          {"note", ColumnType::Memo, 0},
                          {"when", ColumnType::DateTime, 0}});
    db->createQuery("Q", "T", {}, "serial");
    auto t = db->openTable("T");
    std::vector<jet::FieldValues> batch;
    for (int i = 0; i < rows; ++i)
        batch.push_back({{"serial", Value(std::int64_t{i})},
                         {"label", Value("label " + std::to_string(i))},
                         {"note", Value(memo(i, 300))},
                         {"when", Value(jet::DateTime{45000.0 + i})}});
    // The bookmarks are used by batch position below: marks[i] is taken as the row with serial i.
    auto marks = t.insertAll(batch);
    // Of every ten rows, number 3 gets a longer memo, number 7 stays as inserted and the other
    // eight are removed. With 600 rows, 60 are rewritten and 60 left alone, so 120 remain. A memo
    // of 6000 characters does not fit in one 4096-byte page, so it gives the long value chains
    // that the recover test needs.
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (i % 10 == 3)
            t.update(marks[i], {{"note", Value(memo(static_cast<int>(i), 6000))}});
        else if (i % 10 != 7)
            t.remove(marks[i]);
    }
    return path;
}

// A fresh file holding the same rows, made the way a user would make one by hand.
std::uint64_t freshSize(const QTemporaryDir& dir, const Rows& rows) {
    std::string path = dir.filePath("fresh.mdb").toStdString();
    auto db = createUnsynced(path);
    db->createTable("T", {{"serial", ColumnType::Long, 0},
                          {"label", ColumnType::Text, 100},
                          {"note", ColumnType::Memo, 0},
                          {"when", ColumnType::DateTime, 0}});
    db->createQuery("Q", "T", {}, "serial");
    std::vector<jet::FieldValues> batch;
    // The values are taken by position, so the rows must come from a table with the four columns
    // in the order makeWorn declares them.
    for (const auto& r : rows)
        batch.push_back({{"serial", r[0]}, {"label", r[1]}, {"note", r[2]}, {"when", r[3]}});
    db->openTable("T").insertAll(batch);
    // The size is read while db is still open, so it counts what insertAll has put into the file
    // by then.
    return static_cast<std::uint64_t>(QFileInfo(QString::fromStdString(path)).size());
}

// Overwrites one whole page in place: page 5 of a 4096-byte format is bytes 20480 to 24575.
// ReadWrite does not truncate, so the other pages stay. A failed QVERIFY returns from this helper
// only, and the caller runs on with the failure recorded. The bytes reach the file at the latest
// when f is destroyed, before the caller reads it again.
void zeroPage(const std::string& path, std::uint32_t page, std::size_t pageSize = 4096) {
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(static_cast<qint64>(page) * static_cast<qint64>(pageSize)));
    f.write(QByteArray(static_cast<int>(pageSize), '\0'));
}

// The pages of table T: its data pages and those of its memo column's values.
struct TablePages {
    std::vector<std::uint32_t> data, values;
};
// Reads the page numbers from the table's own usage maps, so a test can aim damage at a page known
// to belong to T. The numbers count from the start of the file and can go straight to zeroPage.
// The file must hold a T whose definition can still be read, so this is called before the damage
// is done.
TablePages pagesOf(const std::string& path) {
    jet::DatabaseImpl db(path, unsynced(jet::OpenOptions{.readOnly = true}));
    jet::PageCache cache(db);
    auto e = db.findObject("T");
    jet::TableDef def = db.readTableDef(cache, e->tdefPage(), "T");
    TablePages out;
    out.data = db.usageMapPages(cache, def.usedPages, "T");
    // A column without long value maps adds nothing, so for makeWorn's table the values come from
    // the memo column.
    for (const auto& c : def.columns)
        if (auto maps = jet::longValueMaps(def, c))
            for (auto p : db.usageMapPages(cache, maps->used, "T"))
                out.values.push_back(p);
    return out;
}

// The rows that export of a damaged file reads whole.
Rows readableRows(const std::string& path) {
    auto db = openUnsynced(path, jet::OpenOptions{.readOnly = true});
    auto t = db->openTable("T");
    Rows out;
    // Handing scan this list lets it pass over rows whose own bytes are damaged instead of ending
    // there. The list itself is dropped, since only the rows read whole matter to the caller.
    std::vector<jet::DamagedRow> damaged;
    try {
        t.scan(
            [&](const jet::Bookmark&, const std::vector<Value>& row) {
                out.push_back(row);
                return true;
            },
            &damaged);
    } catch (const jet::Error&) {
        // Damage beyond the rows' own bytes ends export's read; what it read so far stands.
    }
    return out;
}

// Order does not matter, and have may hold more rows than want. Equal rows in want may all match a
// single row in have, so this does not count duplicates; makeWorn's serials differ, so its rows
// cannot hide one another that way. An empty want gives true.
bool containsAll(const Rows& have, const Rows& want) {
    for (const auto& w : want)
        if (std::find(have.begin(), have.end(), w) == have.end())
            return false;
    return true;
}

// Every table of a file, system tables among them, as the engine reads it in stored order, the
// numbers of catalogue objects put as the names of those objects: a compact may give a table
// another number, since that number is its definition's page.
std::map<std::string, Rows> everyTable(const std::string& path) {
    jet::DatabaseImpl db(path, unsynced(jet::OpenOptions{.readOnly = true}));
    jet::PageCache cache(db);
    // Filled from every catalogue entry, not just the tables, because rows of the system tables
    // also refer to queries and other objects. The type is part of the text, so two objects of one
    // name but different kinds stay apart: an entry "Gadget" of type 77 becomes "Gadget#77".
    std::map<std::int64_t, std::string> names;
    for (const auto& e : db.catalogEntries())
        names[e.id] = e.name + "#" + std::to_string(e.type);
    std::map<std::string, Rows> out;
    for (const auto& e : db.catalogEntries()) {
        if (e.type != jet::catalog::TypeTable)
            continue;
        jet::TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
        // The entry is made before the scan, so a table with no rows still appears, with an empty
        // list, and its loss would show in the comparison.
        Rows& rows = out[e.name];
        db.scanRows(cache, def, e.name, [&](jet::Bookmark, std::span<const std::uint8_t> bytes) {
            auto values = db.decodeRow(cache, def, bytes, e.name);
            for (std::size_t k = 0; k < def.columns.size(); ++k) {
                const std::string& c = def.columns[k].column.name;
                // Only these columns are translated. An ordinary integer column that happens to
                // hold an object's number must keep it, or two files with different data could
                // compare equal.
                const bool id =
                    (e.name == "MSysObjects" && (c == "Id" || c == "ParentId")) ||
                    ((e.name == "MSysACEs" || e.name == "MSysQueries") && c == "ObjectId");
                // A number that no catalogue entry carries stays as it is and is then compared as
                // a plain number. A null is not an int64 and is left alone too.
                if (auto n = std::get_if<std::int64_t>(&values[k]); id && n && names.count(*n))
                    values[k] = Value(names[*n]);
            }
            rows.push_back(std::move(values));
            return true;
        });
    }
    return out;
}

// What a reader prints of every user table, each table's lines sorted: the readers deliver
// relocated rows at their new place, so their order is not the stored order.
QString readerView(const QString& reader, const std::string& path) {
    Run r = run(sharedDir() + QStringLiteral("/tools/jet-oracle"),
                {reader, QString::fromStdString(path)});
    // The failure comes back as text in place of a view, and the caller has to look for the
    // "failed" prefix before it compares two results.
    if (r.exitCode != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(r.err);
    QMap<QString, QStringList> tables;
    QString table;
    // A line starting with "# " names the table that the following lines belong to. Output of "#
    // B", "2", "1", "# A", "x" becomes "# A", "x", "# B", "1", "2": QMap orders the tables by name
    // and each list is sorted below. A table with a heading but no lines gets no entry.
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.startsWith("# "))
            table = QString::fromUtf8(line.mid(2));
        else if (!line.isEmpty())
            tables[table] << QString::fromUtf8(line);
    }
    QString out;
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        it->sort();
        out += "# " + it.key() + "\n" + it->join('\n') + "\n";
    }
    return out;
}

} // namespace

// The tests build or copy a database into a temporary directory of their own, run one upkeep
// operation on it, and compare rows and raw bytes before and after. A slot whose name ends in
// _data supplies the rows for the slot of the same name without that ending. Several tests fork a
// second process, to hold the file open, to save into it or to die partway.
class TestUpkeep : public QObject {
    Q_OBJECT

private slots:
    void compactCarriesEveryRowAndShrinks() {
        QTemporaryDir dir;
        std::string worn = makeWorn(dir);
        Rows before = rowsOf(worn);
        Rows queried = rowsOf(worn, "Q");
        QByteArray original = bytesOf(worn);
        std::string out = dir.filePath("out.mdb").toStdString();
        jet::CompactResult r = jet::compact(worn, out, options());
        // The source is compared byte for byte, not just row for row, so even a changed header or
        // lock byte from compact would fail here.
        QCOMPARE(bytesOf(worn), original);
        QCOMPARE(rowsOf(out), before);
        QCOMPARE(rowsOf(out, "Q"), queried);
        QVERIFY(openUnsynced(out, jet::OpenOptions{.readOnly = true})->check().sound());
        QVERIFY2(r.bytesAfter < r.bytesBefore, qPrintable(QString::number(r.bytesAfter)));
        const std::uint64_t fresh = freshSize(dir, before);
        // Being smaller than the worn file is not enough: the result may not exceed a new file
        // into which the same remaining rows were inserted once.
        QVERIFY2(r.bytesAfter <= fresh,
                 qPrintable(QStringLiteral("compacted %1, fresh %2").arg(r.bytesAfter).arg(fresh)));
        qInfo("worn %llu bytes, compacted %llu, fresh %llu",
              static_cast<unsigned long long>(r.bytesBefore),
              static_cast<unsigned long long>(r.bytesAfter),
              static_cast<unsigned long long>(fresh));
        // Skipping comes after the engine's own checks, so those run on every machine and only the
        // comparison with the independent readers depends on the shared directory.
        if (!haveShared())
            QSKIP("TORVALE_SHARED is not set: the independent readers are not compared");
        QCOMPARE(mdbtoolsReadsClean(out), QString());
        for (const char* reader : {"mdbtools", "mdbreader"}) {
            auto rows = oracle(QString::fromLatin1(reader), out, "T");
            QVERIFY2(rows, reader);
            QCOMPARE(static_cast<std::size_t>(rows->size()), before.size());
        }
    }

    // Every file other Jet software made compacts into one of its own format, code page and sort
    // order (the header page as it was), with every table, system tables among them, row for row
    // in stored order, indexes rebuilt true, no larger than it was; both readers see the same rows.
    // Recover of it carries the same.
    void compactCarriesEveryFixture_data() {
        QTest::addColumn<QString>("fixture");
        // The one row with an empty name is what the test body turns into a skip with a message.
        if (!haveShared()) {
            QTest::newRow("no fixtures") << QString();
            return;
        }
        const QString root = sharedDir() + QStringLiteral("/fixtures/jet/");
        // The row's name and its value are the same relative path, group and file name, so a
        // failing row tells which fixture to open.
        for (const char* group : {"jet3", "jet4", "other-writer", "templates"})
            for (const QString& f :
                 QDir(root + group).entryList({QStringLiteral("*.mdb")}, QDir::Files, QDir::Name))
                QTest::newRow(qPrintable(QString(group) + "/" + f))
                    << QString(group) + QStringLiteral("/") + f;
    }
    void compactCarriesEveryFixture() {
        QFETCH(QString, fixture);
        if (fixture.isEmpty())
            QSKIP("TORVALE_SHARED holds no Jet fixtures");
        QTemporaryDir dir;
        // All work is done on a copy in the temporary directory, so the shared fixture is never
        // opened by compact or recover here.
        const std::string source = copyFixture(fixture, dir.path());
        const std::string out = dir.filePath("out.mdb").toStdString();
        const QByteArray original = bytesOf(source);
        jet::CompactResult r;
        try {
            r = jet::compact(source, out, options());
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QCOMPARE(bytesOf(source), original);

        const QByteArray after = bytesOf(out);
        // The byte at 0x14 of the header tells the page size: 0 means pages of 2048 bytes,
        // anything else is taken as 4096. It decides how much of the file counts as the header
        // page in this comparison and in the one after recover.
        const int pageSize = original.at(0x14) == 0 ? 2048 : 4096;
        QCOMPARE(after.left(pageSize), original.left(pageSize));
        QVERIFY2(after.size() <= original.size(),
                 qPrintable(
                     QStringLiteral("%1 bytes became %2").arg(original.size()).arg(after.size())));
        QCOMPARE(r.bytesAfter, static_cast<std::uint64_t>(after.size()));
        {
            jet::DatabaseImpl db(out, unsynced(jet::OpenOptions{.readOnly = true}));
            jet::CheckReport check = db.check(true);
            // The problems are gathered first so that a failure prints what check found, for the
            // file and for each table, instead of a bare false.
            QStringList problems;
            for (const auto& p : check.fileProblems)
                problems << QString::fromStdString(p);
            for (const auto& t : check.tables)
                for (const auto& p : t.problems)
                    problems << QString::fromStdString(t.name + ": " + p);
            QVERIFY2(check.sound(), qPrintable(problems.join("; ")));
            // Every page is in use: no free page is left in the new file.
            jet::PageCache cache(db);
            QCOMPARE(db.usageMapPages(cache, jet::GlobalMap, {}, true).size(), std::size_t{0});
        }
        const auto before = everyTable(source), now = everyTable(out);
        // Equal counts together with the lookup of each source table below mean that no table was
        // lost and none was added.
        QCOMPARE(now.size(), before.size());
        for (const auto& [name, rows] : before) {
            // This check has to come before at(), which throws for a missing name.
            QVERIFY2(now.count(name), name.c_str());
            QVERIFY2(now.at(name) == rows, name.c_str());
        }
        for (const char* reader : {"mdbtools", "mdbreader"}) {
            const QString theirs = readerView(reader, source);
            // Without this, a reader that fails in the same way on both files would give two equal
            // texts and pass the comparison.
            QVERIFY2(!theirs.startsWith("failed"), qPrintable(theirs));
            QCOMPARE(readerView(reader, out), theirs);
        }

        // Recover of the same sound file loses nothing and keeps the format and indexes alike.
        const std::string saved = dir.filePath("saved.mdb").toStdString();
        jet::RecoverResult rr;
        try {
            rr = jet::recover(source, saved, options());
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QVERIFY(!rr.anythingLost());
        QCOMPARE(bytesOf(saved).left(pageSize), original.left(pageSize));
        {
            jet::DatabaseImpl db(saved, unsynced(jet::OpenOptions{.readOnly = true}));
            QVERIFY(db.check(true).sound());
        }
        const auto recovered = everyTable(saved);
        for (const auto& [name, rows] : before)
            QVERIFY2(recovered.count(name) && recovered.at(name) == rows, name.c_str());
    }

    // An object of a kind compact does not know may keep its content where compact cannot see
    // it: the file is refused, naming it, and left as it was.
    void compactRefusesAnUnknownKind() {
        QTemporaryDir dir;
        std::string path = makeWorn(dir, 20);
        {
            // The block closes this exclusive handle before compact opens the same file; otherwise
            // the refusal could come from the file being in use rather than from the unknown kind.
            jet::DatabaseImpl db(path, unsynced(jet::OpenOptions{.exclusive = true}));
            jet::WriteSession s(db);
            jet::PageCache cache(db);
            jet::TableDef objects =
                db.readTableDef(cache, jet::catalog::ObjectsPage, "MSysObjects");
            jet::insertByName(s, objects,
                              {{"Id", Value(std::int64_t{0x0F000777})},
                               {"ParentId", Value(std::int64_t{0x0F000000})},
                               {"Name", Value(std::string("Gadget"))},
                               {"Type", Value(std::int64_t{77})},
                               {"Flags", Value(std::int64_t{0})}});
            // The new row and the rebuilt indexes go into the same session and are saved by one
            // commit, so the file compact sees has a catalogue whose indexes match its rows.
            jet::rebuildCatalogIndexes(s);
            s.commit();
        }
        QByteArray original = bytesOf(path);
        // Both entry points must refuse alike and leave nothing behind: neither the output file
        // nor the kept copy may exist afterwards. QFAIL inside the try does not throw; it records
        // the failure and returns from the test.
        for (bool inPlace : {false, true}) {
            try {
                if (inPlace)
                    jet::compactInPlace(path, options());
                else
                    jet::compact(path, dir.filePath("out.mdb").toStdString(), options());
                QFAIL("compacted");
            } catch (const jet::Error& e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains("'Gadget' is of an unknown kind"),
                         e.what());
            }
            QCOMPARE(bytesOf(path), original);
            QVERIFY(!QFile::exists(dir.filePath("out.mdb")));
            QVERIFY(!QFile::exists(QString::fromStdString(path) + ".before-compact"));
        }
    }

    void compactInPlaceKeepsTheOldFile() {
        QTemporaryDir dir;
        std::string worn = makeWorn(dir, 200);
        Rows before = rowsOf(worn);
        QByteArray original = bytesOf(worn);
        jet::compactInPlace(worn, options());
        QCOMPARE(rowsOf(worn), before);
        QCOMPARE(bytesOf(worn + ".before-compact"), original);
        // The next compact replaces the kept file.
        QByteArray compacted = bytesOf(worn);
        // The kept name is already taken this time. Afterwards it must hold the result of the
        // first compact, not the original file.
        jet::compactInPlace(worn, options());
        QCOMPARE(bytesOf(worn + ".before-compact"), compacted);
        QCOMPARE(rowsOf(worn), before);
    }

    void compactInPlaceRefusedWhileOpenOrDamaged() {
        QTemporaryDir dir;
        std::string worn = makeWorn(dir, 100);
        QByteArray original = bytesOf(worn);
        int ready[2];
        QVERIFY(pipe(ready) == 0);
        pid_t other = fork();
        // The child opens the file, reports it through the pipe and then sleeps with the file open
        // until it is killed. The parent's read blocks until that byte arrives, so the compact
        // below is sure to meet an open file.
        if (other == 0) {
            auto db = jet::Database::open(worn);
            char c = 1;
            (void)!write(ready[1], &c, 1);
            pause();
            _exit(0);
        }
        char c = 0;
        QVERIFY(read(ready[0], &c, 1) == 1);
        // The outcome is only noted here and checked after the child has been killed and reaped,
        // because a failing check returns from the test at once. An error with a number other than
        // FileInUse leaves it false.
        bool refused = false;
        try {
            jet::compactInPlace(worn, options());
        } catch (const jet::Error& e) {
            refused = e.number() == jet::err::FileInUse;
        }
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
        QVERIFY2(refused, "compacted while another process had the file open");
        QCOMPARE(bytesOf(worn), original);
        zeroPage(worn, pagesOf(worn).data.front());
        QByteArray damaged = bytesOf(worn);
        try {
            jet::compactInPlace(worn, options());
            QFAIL("compacted a damaged file");
        } catch (const jet::Error& e) {
            // The error number lets a program tell damage from other refusals, and the message
            // must point the user to recover.
            QCOMPARE(e.number(), jet::err::Damaged);
            QVERIFY2(QString::fromUtf8(e.what()).contains("recover"), e.what());
        }
        QCOMPARE(bytesOf(worn), damaged);
    }

    // The new file is written under a name no other program knows: no journal is made for it.
    void compactAndRecoverMakeNoJournal() {
        QTemporaryDir dir;
        const std::string worn = makeWorn(dir, 60);
        // Notes each path before passing the call on, so the files are really created and the
        // operations run as usual. The object must outlive both calls below, because the options
        // hold only a pointer to it.
        struct Made : jet::HookedFileAccess {
            std::vector<std::string> made;
            int create(const std::string& path, unsigned mode) override {
                made.push_back(path);
                return HookedFileAccess::create(path, mode);
            }
        } files;
        files.syncs = false;
        jet::UpkeepOptions o;
        o.files = &files;
        const std::string compacted = dir.filePath("compacted.mdb").toStdString();
        const std::string recovered = dir.filePath("recovered.mdb").toStdString();
        jet::compact(worn, compacted, o);
        jet::recover(worn, recovered, o);
        // If the operations did not go through this file layer, the list would be empty and the
        // loop below would pass without having checked anything.
        QVERIFY(!files.made.empty());
        for (const std::string& path : files.made)
            QVERIFY2(path.find("-journal") == std::string::npos, path.c_str());
        const Rows before = rowsOf(worn);
        QCOMPARE(rowsOf(compacted), before);
        QCOMPARE(rowsOf(recovered), before);
    }

    // A failure at any changing call of an in-place compact, or the process dying there, leaves
    // the file whole: the old one, or the compacted one once the rename went through.
    void compactInPlaceCrashAtEveryStep() {
        QTemporaryDir dir;
        std::string worn = makeWorn(dir, 60);
        const Rows before = rowsOf(worn);
        const QByteArray original = bytesOf(worn);
        const std::string copy = dir.filePath("copy.mdb").toStdString();
        // QFile::copy does not overwrite an existing file, so the old copy must be removed first.
        // The kept file from the previous round goes too, so that each round starts from the same
        // state.
        auto fresh = [&] {
            QFile::remove(QString::fromStdString(copy));
            QFile::remove(QString::fromStdString(copy) + ".before-compact");
            QFile::copy(QString::fromStdString(worn), QString::fromStdString(copy));
        };
        // Equal bytes mean the old file still stands. Any other content must be a sound database
        // with the same rows, that is, the finished compact. A failing check returns from this
        // lambda only, so the loop goes on to the next step.
        auto whole = [&](int fail) {
            if (bytesOf(copy) == original)
                return;
            QVERIFY2(openUnsynced(copy, jet::OpenOptions{.readOnly = true})->check().sound(),
                     qPrintable(QString::number(fail)));
            QCOMPARE(rowsOf(copy), before);
        };
        fresh();
        // A run with a handler that does nothing counts the changing calls; the loop below then
        // fails each of them once, from 1 up to that count.
        armFaults([](int) {});
        jet::compactInPlace(copy, options());
        const int steps = testFiles().steps;
        armFaults({});
        // Guards against a count so low that the loop would prove next to nothing, for instance
        // because the file layer was not used.
        QVERIFY(steps > 10);
        for (int fail = 1; fail <= steps; ++fail) {
            fresh();
            armFaults([fail](int step) {
                if (step == fail)
                    throw jet::Error(jet::err::DiskIo, "injected failure");
            });
            // Whether the injected error gets out or not is not judged here; only the state of the
            // file afterwards is.
            try {
                jet::compactInPlace(copy, options());
            } catch (const jet::Error&) {
            }
            armFaults({});
            whole(fail);
            // The same step where the process dies there, its cleanup never run.
            fresh();
            // The child gets its own copy of memory, so arming its faults does not touch the
            // parent. _exit ends it without destructors or exit handlers, which is as close as the
            // test comes to a killed process.
            pid_t child = fork();
            if (child == 0) {
                armFaults([fail](int step) {
                    if (step == fail)
                        _exit(3);
                });
                // Nothing may escape this block: an exception would unwind into the child's copy
                // of the test runner, and two processes would then go on running the tests.
                try {
                    jet::compactInPlace(copy, options());
                } catch (...) {
                }
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            whole(fail);
        }
        qInfo("%d steps", steps);
    }

    void recoverSalvagesDamagedCopies_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("zeroed data page") << "data";
        QTest::newRow("zeroed long value page") << "value";
        QTest::newRow("truncated") << "truncate";
        QTest::newRow("looped long value chain") << "loop";
    }
    void recoverSalvagesDamagedCopies() {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        std::string path = makeWorn(dir, 900);
        TablePages pages = pagesOf(path);
        // The damage below needs a data page in the middle of the table and at least one memo
        // page; a smaller table could leave nothing to salvage.
        QVERIFY(pages.data.size() > 3 && !pages.values.empty());
        if (damage == "data")
            zeroPage(path, pages.data[pages.data.size() / 2]);
        else if (damage == "value")
            zeroPage(path, pages.values.front());
        else if (damage == "truncate") {
            // Cuts off the last three pages whole, so what remains still ends on a page boundary.
            QFile f(QString::fromStdString(path));
            QVERIFY(f.resize(f.size() - 3 * 4096));
        } else {
            // A chained value's part made to point at itself.
            jet::DatabaseImpl db(path, unsynced(jet::OpenOptions{.readOnly = true}));
            // Used to recognise a part that continues: its first four bytes name a page in this
            // set. The set makes the test for each row cheap.
            std::set<std::uint32_t> valuePages(pages.values.begin(), pages.values.end());
            bool looped = false;
            for (std::uint32_t p : pages.values) {
                std::vector<std::uint8_t> pg = db.readPage(p);
                // The page holds its row count at byte 12 and, from byte 14, one two-byte entry
                // per row with flag bits and the row's start.
                const unsigned n = jet::get16(pg, 12);
                for (unsigned row = 0; row < n && !looped; ++row) {
                    const std::uint16_t entry = jet::get16(pg, 14 + 2 * row);
                    // Rows are packed from the end of the page downwards, so a row ends where the
                    // one before it starts, and row 0 ends with the page. With entries 4000 and
                    // 3900 on a 4096-byte page, row 0 is bytes 4000 to 4095 and row 1 is 3900 to
                    // 3999.
                    const std::size_t start = entry & jet::rowflag::OffsetMask;
                    const std::size_t end =
                        row == 0 ? pg.size() : jet::get16(pg, 14 + 2 * (row - 1)) & 0x1FFF;
                    if ((entry & jet::rowflag::Deleted) || end < start + 8)
                        continue;
                    // A part whose first word does not lead to another value page of this table is
                    // passed over, since it is not a link in a chain.
                    if (!valuePages.count(jet::get32(pg, start) >> 8))
                        continue;
                    // The link packs the page number above an 8-bit row number. For row 2 of page
                    // 37 it is 37 * 256 + 2 = 9474, so following the chain from this part leads
                    // back to the same part again and again.
                    jet::put32(pg, start, (p << 8) | row);
                    looped = true;
                }
                if (looped) {
                    QFile f(QString::fromStdString(path));
                    QVERIFY(f.open(QIODevice::ReadWrite));
                    f.seek(static_cast<qint64>(p) * 4096);
                    f.write(reinterpret_cast<const char*>(pg.data()),
                            static_cast<qint64>(pg.size()));
                    break;
                }
            }
            // Without a chained value the file would be undamaged, and the checks on losses below
            // would fail for a misleading reason.
            QVERIFY(looped);
        }
        const QByteArray damaged = bytesOf(path);
        // Read after the damage and before recover, this is the least that recover has to save. It
        // may save more, so the check below asks for containment and not for equality.
        const Rows readable = readableRows(path);
        const std::string out = dir.filePath("out.mdb").toStdString();
        jet::RecoverResult r = jet::recover(path, out, options());
        QCOMPARE(bytesOf(path), damaged);
        QVERIFY(openUnsynced(out, jet::OpenOptions{.readOnly = true})->check().sound());
        const Rows saved = rowsOf(out);
        QVERIFY2(
            containsAll(saved, readable),
            qPrintable(
                QStringLiteral("%1 saved, %2 readable").arg(saved.size()).arg(readable.size())));
        QVERIFY(r.anythingLost());
        QCOMPARE(r.tables.size(), std::size_t{1});
        QVERIFY(!r.tables[0].lost.empty());
        QCOMPARE(r.tables[0].rows, saved.size());
        QCOMPARE(r.queries, std::vector<std::string>{"Q"});
        // Nothing beside the damaged file: no copy, lock file or marker.
        QStringList beside = QDir(dir.path()).entryList(QDir::Files);
        beside.removeAll(QStringLiteral("worn.mdb"));
        beside.removeAll(QStringLiteral("out.mdb"));
        QVERIFY2(beside.isEmpty(), qPrintable(beside.join(' ')));
    }

    // Damage to the catalogue: a broken index of it costs nothing; a query's unreadable row costs
    // the query, named, and never the table's rows.
    void recoverAroundADamagedCatalogue_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("broken catalogue index") << "index";
        QTest::newRow("damaged catalogue row") << "row";
    }
    void recoverAroundADamagedCatalogue() {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        std::string path = makeWorn(dir, 100);
        const Rows before = rowsOf(path);
        {
            jet::DatabaseImpl db(path, unsynced(jet::OpenOptions{.readOnly = true}));
            jet::PageCache cache(db);
            jet::TableDef objects =
                db.readTableDef(cache, jet::catalog::ObjectsPage, "MSysObjects");
            // Page 0 is the file's header and can be neither an index root nor a row's page, so it
            // serves as "not found" until one of the branches sets it.
            std::uint32_t page = 0;
            std::vector<std::uint8_t> pg;
            if (damage == "index") {
                auto defs = jet::readIndexDefs(db, objects, "MSysObjects");
                QVERIFY(!defs.real.empty());
                page = defs.real.front().root;
                pg = db.readPage(page);
                // The first 504 bytes of the index root stay as they were and the rest of the page
                // is overwritten, so the page still starts like an index page but its remaining
                // content is nonsense.
                std::fill(pg.begin() + 0x1F8, pg.end(), std::uint8_t{0xA5});
            } else {
                db.scanRows(cache, objects, "MSysObjects",
                            [&](jet::Bookmark bm, std::span<const std::uint8_t> row) {
                                auto v = db.decodeRow(cache, objects, row, "MSysObjects");
                                if (v[2] != Value(std::string("Q")))
                                    return true;
                                page = bm.page;
                                pg = db.readPage(page);
                                // The row's last bytes (its variable offsets) made to point
                                // past its end.
                                const std::size_t start =
                                    jet::get16(pg, 14 + 2 * bm.row) & jet::rowflag::OffsetMask;
                                // This is the position just past the row within the page. For a
                                // row of 60 bytes starting at 3900 it is 3960, and the bytes
                                // overwritten are 3956 to 3959.
                                const std::size_t at = start + row.size();
                                pg[at - 1] = 0xFF;
                                pg[at - 2] = 0xFF;
                                pg[at - 3] = 0xFF;
                                pg[at - 4] = 0xFF;
                                // The row has been found, so the scan stops here instead of
                                // reading on through the catalogue.
                                return false;
                            });
            }
            QVERIFY(page != 0);
            QFile f(QString::fromStdString(path));
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(static_cast<qint64>(page) * 4096);
            f.write(reinterpret_cast<const char*>(pg.data()), static_cast<qint64>(pg.size()));
        }
        // Makes sure the damage is of a kind that check notices; otherwise a clean recovery below
        // would show nothing.
        QVERIFY(!openUnsynced(path, jet::OpenOptions{.readOnly = true})->check().sound());
        const std::string out = dir.filePath("out.mdb").toStdString();
        jet::RecoverResult r = jet::recover(path, out, options());
        QVERIFY(openUnsynced(out, jet::OpenOptions{.readOnly = true})->check().sound());
        QCOMPARE(rowsOf(out), before);
        // A lost catalogue row must be reported as exactly one lost object. With only the index
        // broken, the rows of the catalogue are still there, so the query has to come through.
        if (damage == "row") {
            QVERIFY(r.anythingLost());
            QCOMPARE(r.lostObjects.size(), std::size_t{1});
            QVERIFY2(QString::fromStdString(r.lostObjects[0]).contains("catalogue row"),
                     r.lostObjects[0].c_str());
        } else {
            QCOMPARE(r.queries, std::vector<std::string>{"Q"});
        }
    }

    // The commands: a wrong command line is exit 2 with the usage, a refusal exit 1 with one
    // message and the file unchanged, a recovery with losses exit 1 and the losses named.
    void toolCommands() {
        QTemporaryDir dir;
        std::string worn = makeWorn(dir, 50);
        const QString file = QString::fromStdString(worn);
        const QByteArray original = bytesOf(worn);
        // Too few and too many arguments are both tried, and each must fail on the command line
        // itself, before any file is touched.
        for (const QStringList& wrong :
             {QStringList{"compact"}, QStringList{"compact", file, "a", "b"},
              QStringList{"recover", file}, QStringList{"backup", file}}) {
            Run r = run(toolPath(), wrong);
            QCOMPARE(r.exitCode, 2);
            QVERIFY(r.err.contains("usage:"));
        }
        Run help = run(toolPath(), {"--help"});
        for (const char* command : {"compact FILE [OUT]", "recover FILE OUT", "backup FILE DEST"})
            QVERIFY2(help.out.contains(command), command);

        // The destination is the source itself, which exists, so the refusal for existing files
        // also keeps a backup from overwriting its own source.
        Run into = run(toolPath(), {"backup", file, file});
        QCOMPARE(into.exitCode, 1);
        QVERIFY2(into.err.contains("already there"), into.err.constData());
        QCOMPARE(bytesOf(worn), original);

        const QString copy = dir.filePath("copy.mdb");
        Run backup = run(toolPath(), {"backup", file, copy});
        QCOMPARE(backup.exitCode, 0);
        QVERIFY(backup.out.endsWith("done\n"));
        // With no other process saving, the backup is the same file byte for byte.
        QCOMPARE(bytesOf(copy), original);

        Run compact = run(toolPath(), {"compact", copy});
        QCOMPARE(compact.exitCode, 0);
        QVERIFY2(compact.out.contains("table T: "), compact.out.constData());
        QVERIFY(QFile::exists(copy + ".before-compact"));

        // The page is looked up in the compacted copy, since compact may have moved the table's
        // pages. The steps from here on use this damaged copy and leave the worn file alone.
        zeroPage(copy.toStdString(), pagesOf(copy.toStdString()).data.front());
        const QByteArray damaged = bytesOf(copy);
        Run refused = run(toolPath(), {"compact", copy});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("use recover"), refused.err.constData());
        QCOMPARE(bytesOf(copy), damaged);
        Run rescued = run(toolPath(), {"recover", copy, dir.filePath("rescued.mdb")});
        QCOMPARE(rescued.exitCode, 1);
        QVERIFY2(rescued.out.contains("lost"), rescued.out.constData());
        QCOMPARE(bytesOf(copy), damaged);
    }

    // A save cut off by a killed process leaves a hot journal: recover rolls it back into its own
    // copy and leaves the file and the journal exactly as they were.
    void recoverAppliesAHotJournalToItsCopyOnly() {
        QTemporaryDir dir;
        std::string path = makeWorn(dir, 200);
        const Rows before = rowsOf(path);
        pid_t child = fork();
        if (child == 0) {
            auto db = openUnsynced(path);
            auto t = db->openTable("T");
            auto marks = t.bookmarks();
            // The journal and the first pages of the save are written, then the process dies.
            int written = 0;
            // Counts the changing calls itself and ends the process at the sixth, after the
            // database was opened, so the steps counted are those of the insert.
            armFaults([&written](int) {
                if (++written == 6)
                    _exit(3);
            });
            std::vector<jet::FieldValues> rows;
            for (int i = 0; i < 300; ++i)
                rows.push_back(
                    {{"serial", Value(std::int64_t{10000 + i})}, {"note", Value(memo(i, 900))}});
            t.insertAll(rows);
            // Reached only if the save finished in fewer than six changing calls. The parent
            // requires status 3, so a save that was not cut off fails the test instead of passing
            // for a crash.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        QCOMPARE(WEXITSTATUS(status), 3);
        const std::string journal = jet::Pager::journalPath(path);
        QVERIFY(QFile::exists(QString::fromStdString(journal)));
        // Both files are recorded after the child's death and before recover, because neither may
        // change: the journal is still needed to repair the damaged file itself.
        const QByteArray file = bytesOf(path), hot = bytesOf(journal);
        const std::string out = dir.filePath("out.mdb").toStdString();
        jet::RecoverResult r = jet::recover(path, out, options());
        QCOMPARE(bytesOf(path), file);
        QCOMPARE(bytesOf(journal), hot);
        // The message must not call front() on an empty list, as it may be evaluated even when the
        // check passes.
        QVERIFY2(r.notices.empty(), r.notices.empty() ? "" : r.notices.front().c_str());
        QVERIFY(!r.anythingLost());
        // None of the serials from 10000 up may appear, since the save that added them was never
        // committed.
        QCOMPARE(rowsOf(out), before);
    }

    void recoverOfASoundFileLosesNothing() {
        QTemporaryDir dir;
        std::string path = makeWorn(dir, 100);
        std::string out = dir.filePath("out.mdb").toStdString();
        jet::RecoverResult r = jet::recover(path, out, options());
        QVERIFY(!r.anythingLost());
        QCOMPARE(rowsOf(out), rowsOf(path));
    }

    // Backups taken while another process saves in a loop: each is sound and holds the rows of
    // one committed save (each save appends the next serial, so a backup of n rows holds 0..n-1).
    void backupWhileAnotherProcessSaves() {
        QTemporaryDir dir;
        std::string path = dir.filePath("live.mdb").toStdString();
        {
            // The parent closes its handle at the end of this block, before the fork, so the child
            // does not inherit an open database.
            auto db = createUnsynced(path);
            db->createTable("T", {{"serial", ColumnType::Long, 0}, {"note", ColumnType::Memo, 0}});
        }
        // Any non-zero integer in TORVALE_LONG selects the long run of 100 backups; an unset or
        // non-numeric value reads as 0 and gives 20.
        const int backups = qEnvironmentVariableIntValue("TORVALE_LONG") ? 100 : 20;
        // The child inserts without end until the parent kills it. An exception ends the loop
        // early, and the child then leaves through _exit instead of returning into the test
        // runner.
        pid_t writer = fork();
        if (writer == 0) {
            try {
                auto db = jet::Database::open(path);
                auto t = db->openTable("T");
                for (std::int64_t i = 0;; ++i)
                    t.insert(
                        {{"serial", Value(i)}, {"note", Value(memo(static_cast<int>(i), 700))}});
            } catch (...) {
            }
            _exit(1);
        }
        int taken = 0;
        std::size_t largest = 0;
        for (int i = 0; i < backups; ++i) {
            std::string dest = dir.filePath(QStringLiteral("b%1.mdb").arg(i)).toStdString();
            jet::BackupResult r = jet::backup(path, dest, options());
            QVERIFY2(r.check.sound(), dest.c_str());
            Rows rows = rowsOf(dest);
            // Row k must hold serial k, so a backup of three rows has to be 0, 1, 2. A backup that
            // mixed pages of two saves could show a gap or a row out of place. An empty backup,
            // taken before the first insert, passes.
            for (std::size_t k = 0; k < rows.size(); ++k)
                QCOMPARE(rows[k][0], Value(static_cast<std::int64_t>(k)));
            largest = std::max(largest, rows.size());
            ++taken;
            QFile::remove(QString::fromStdString(dest));
        }
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        QCOMPARE(taken, backups);
        // Without this, backups that were all taken of the still empty table would pass every
        // check above.
        QVERIFY2(largest > 0, "the writer saved nothing while the backups were taken");
    }

    void backupRefusesAnExistingDest() {
        QTemporaryDir dir;
        std::string path = makeWorn(dir, 10);
        std::string dest = dir.filePath("there.mdb").toStdString();
        QFile f(QString::fromStdString(dest));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("mine");
        // Closing writes the buffered text out, so the file already holds "mine" when backup meets
        // it.
        f.close();
        QVERIFY_THROWS_EXCEPTION(jet::Error, jet::backup(path, dest, options()));
        QCOMPARE(bytesOf(dest), QByteArray("mine"));
    }
};

// The test needs no GUI application object. The class is declared in a .cpp file, so its moc
// output has to be included here, after the class.
QTEST_GUILESS_MAIN(TestUpkeep)
#include "test_upkeep.moc"
