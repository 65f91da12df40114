// What one row's save reads from the file: every page it needs once, however many steps of the
// write look at it (the row, its neighbours on the page, the definition, the maps, the indexes).
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <set>
#include <string_view>

// moc cannot parse the standard library's concepts that the engine header pulls in.
#ifndef Q_MOC_RUN
#include "jetwrite_support.h"
#endif

using jet::ColumnType;
using jet::StoreResult;
using jet::Value;

namespace {

// The file calls of one handle, counting the reads of each page of the database file itself
// (not of its journal or lock file) while `counting` is set.
class CountingFiles : public jet::HookedFileAccess {
public:
    explicit CountingFiles(std::string path, std::size_t pageSize)
        : path_(std::move(path)), pageSize_(pageSize) {
        syncs = false;
    }
    bool counting = false;
    std::map<std::uint32_t, int> reads; // page → times read

    int open(const std::string& path, int flags) override {
        const int fd = HookedFileAccess::open(path, flags);
        if (fd >= 0 && path == path_)
            mine_.insert(fd);
        return fd;
    }
    void close(int fd) override {
        mine_.erase(fd);
        HookedFileAccess::close(fd);
    }
    int writes = 0; // to the database file, counted or not
    void write(int fd, std::span<const std::uint8_t> data, std::uint64_t at,
               const std::string& path) override {
        if (mine_.count(fd))
            ++writes;
        HookedFileAccess::write(fd, data, at, path);
    }
    long read(int fd, std::span<std::uint8_t> out, std::uint64_t at) override {
        const long n = HookedFileAccess::read(fd, out, at);
        note(fd, at, n);
        return n;
    }
    long readv(int fd, const iovec* parts, int count, std::uint64_t at) override {
        const long n = HookedFileAccess::readv(fd, parts, count, at);
        note(fd, at, n);
        return n;
    }

private:
    void note(int fd, std::uint64_t at, long n) {
        if (!counting || n <= 0 || !mine_.count(fd))
            return;
        const auto end = at + static_cast<std::uint64_t>(n);
        for (std::uint64_t p = at / pageSize_; p * pageSize_ < end; ++p)
            ++reads[static_cast<std::uint32_t>(p)];
    }

    std::string path_;
    std::size_t pageSize_;
    std::set<int> mine_;
};

// A table with a memo, rows enough to fill more than a page, and a query over two of its columns.
void makeFile(const std::string& path, jet::Format format) {
    auto db = jetwrite::createUnsynced(path, format);
    db->createTable("T", {{"id", ColumnType::Long, 0},
                          {"name", ColumnType::Text, 255},
                          {"note", ColumnType::Memo, 0}});
    db->createQuery("Q", "T", {"name", "id"}, "");
    auto t = db->openTable("T");
    std::vector<jet::FieldValues> rows;
    for (std::int64_t i = 0; i < 60; ++i)
        rows.push_back({{"id", i},
                        {"name", std::string(90, char('a' + i % 26))},
                        {"note", std::string(i % 3 == 0 ? 2000 : 20, 'n')}});
    t.insertAll(rows);
}

// The pages read more than once by one save, as "page 6 ×3" each. A page the save changed is
// read once more at its commit, where the journal keeps what it held; no page more than that.
QString readTwice(const std::map<std::uint32_t, int>& reads, const QByteArray& before,
                  const QByteArray& after, std::size_t pageSize) {
    QString out;
    for (const auto& [page, times] : reads) {
        const qsizetype at = qsizetype(page * pageSize), size = qsizetype(pageSize);
        const bool changed = before.mid(at, size) != after.mid(at, size);
        if (times > (changed ? 2 : 1))
            out += QStringLiteral(" page %1 ×%2%3")
                       .arg(page)
                       .arg(times)
                       .arg(changed ? QStringLiteral(" (changed)") : QString());
    }
    return out;
}

} // namespace

class WriteReadsTest : public QObject {
    Q_OBJECT
private slots:
    void eachPageReadOnce_data();
    void eachPageReadOnce();
    void indexedFieldReadOnce_data();
    void indexedFieldReadOnce();
    void unchangedSaveWritesNothing();
};

void WriteReadsTest::eachPageReadOnce_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("source"); // the table, or a query delivering fewer columns
    QTest::addColumn<QString>("op");
    const char* ops[] = {
        "update",          // one short field
        "update memo",     // a long value written anew and the old one freed
        "update grown",    // the row no longer fits its page and moves
        "updateIf",        // compared, then rewritten
        "updateIf memo",   // compared with its long value, which is then replaced
        "remove",          // its long value freed
        "removeIf",        // compared, then removed
        "updateIf changed" // compared and refused: nothing written
    };
    // New files are made in Jet 4 only; Jet 3 saves are counted on the fixtures below.
    for (const auto& [format, name] : {std::pair{jet::Format::Jet4, "Jet 4"}})
        for (const char* source : {"T", "Q"})
            for (const char* op : ops) {
                // The query delivers no memo to change.
                if (source[0] == 'Q' && std::string_view(op).ends_with("memo"))
                    continue;
                QTest::addRow("%s, %s: %s", name, source, op)
                    << int(format) << QString::fromLatin1(source) << QString::fromLatin1(op);
            }
}

void WriteReadsTest::eachPageReadOnce() {
    QFETCH(int, format);
    QFETCH(QString, source);
    QFETCH(QString, op);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("t.mdb")).toStdString();
    makeFile(path, jet::Format(format));
    const std::size_t pageSize = jet::Format(format) == jet::Format::Jet3 ? 2048 : 4096;

    CountingFiles files(path, pageSize);
    auto db = jet::Database::open(path, {false, false, &files});
    jet::Table table = db->openTable(source.toStdString());
    const std::vector<jet::Bookmark> rows = db->openTable("T").bookmarks();
    const jet::Bookmark bm = rows[3]; // a row with a long memo, with rows around it
    std::vector<Value> read = table.read(bm);
    if (op.endsWith(QLatin1String("changed")))
        read[0] = Value(std::string("not what it holds"));

    const jet::FieldValues plain = {{"name", std::string("mine")}};
    const jet::FieldValues memo = {{"note", std::string(3000, 'm')}};
    const jet::FieldValues grown = {{"name", std::string(255, 'g')}};
    const bool withMemo = op.endsWith(QLatin1String("memo"));
    const QByteArray before = jetwrite::bytesOf(path);
    files.counting = true;
    StoreResult result = StoreResult::Stored;
    if (op == QLatin1String("update"))
        table.update(bm, plain);
    else if (op == QLatin1String("update memo"))
        table.update(bm, memo);
    else if (op == QLatin1String("update grown"))
        table.update(bm, grown);
    else if (op.startsWith(QLatin1String("updateIf")))
        result = table.updateIf(bm, read, withMemo ? memo : plain);
    else if (op == QLatin1String("remove"))
        table.remove(bm);
    else
        result = table.removeIf(bm, read);
    files.counting = false;

    QVERIFY2(files.reads.count(bm.page),
             "the row's page was not seen read: the count sees nothing");
    const QString twice = readTwice(files.reads, before, jetwrite::bytesOf(path), pageSize);
    QVERIFY2(twice.isEmpty(), qPrintable(QStringLiteral("read more than once:") + twice));

    // The save itself did what it was asked, and the file is sound after it.
    QCOMPARE(int(result), int(op.endsWith(QLatin1String("changed")) ? StoreResult::Changed
                                                                    : StoreResult::Stored));
    jet::Table t = db->openTable("T");
    if (op.startsWith(QLatin1String("remove"))) {
        QVERIFY_THROWS_EXCEPTION(jet::Error, t.read(bm));
    } else {
        const std::vector<Value> now = t.read(bm);
        if (op == QLatin1String("update grown"))
            QCOMPARE(now[1], Value(std::string(255, 'g')));
        else if (withMemo)
            QCOMPARE(now[2], Value(std::string(3000, 'm')));
        else if (op.endsWith(QLatin1String("changed")))
            QCOMPARE(now[1], Value(std::string(90, 'd')));
        else
            QCOMPARE(now[1], Value(std::string("mine")));
    }
    QCOMPARE(t.read(rows[4])[0], Value(std::int64_t{4}));
    QVERIFY(db->check().sound());
}

void WriteReadsTest::indexedFieldReadOnce_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::newRow("other writer, indexed text") << "other-writer/Vehicle Data.mdb"
                                                << "Vehicles"
                                                << "Make"
                                                << "Zephyr";
    QTest::newRow("Jet 4, indexed text") << "jet4/indexTestV2000.mdb"
                                         << "Table1"
                                         << "data"
                                         << "zz";
    QTest::newRow("Jet 3, indexed text") << "jet3/indexTestV1997.mdb"
                                         << "Table1"
                                         << "data"
                                         << "zz";
}

// A change to an indexed field walks the index to move its key: each of its pages read once too.
void WriteReadsTest::indexedFieldReadOnce() {
    QFETCH(QString, fixture);
    QFETCH(QString, table);
    QFETCH(QString, field);
    QFETCH(QString, value);
    if (!jetwrite::haveShared())
        QSKIP("TORVALE_SHARED is not set or holds no fixtures");
    QTemporaryDir dir;
    const std::string path = jetwrite::copyFixture(fixture, dir.path());
    QVERIFY(!path.empty());
    const std::size_t pageSize = fixture.startsWith(QLatin1String("jet3")) ? 2048 : 4096;
    CountingFiles files(path, pageSize);
    auto db = jet::Database::open(path, {false, false, &files});
    jet::Table t = db->openTable(table.toStdString());
    if (t.columnIndex(field.toStdString()) < 0)
        QSKIP("the fixture's table has no such field");
    const std::vector<jet::Bookmark> rows = t.bookmarks();
    QVERIFY(!rows.empty());
    const jet::Bookmark bm = rows[rows.size() / 2];
    const std::vector<Value> read = t.read(bm);

    const QByteArray before = jetwrite::bytesOf(path);
    files.counting = true;
    const StoreResult r = t.updateIf(bm, read, {{field.toStdString(), value.toStdString()}});
    files.counting = false;
    QCOMPARE(int(r), int(StoreResult::Stored));
    QVERIFY(files.reads.count(bm.page));
    const QString twice = readTwice(files.reads, before, jetwrite::bytesOf(path), pageSize);
    QVERIFY2(twice.isEmpty(), qPrintable(QStringLiteral("read more than once:") + twice));
    QCOMPARE(t.read(bm)[std::size_t(t.columnIndex(field.toStdString()))],
             Value(value.toStdString()));
    for (const jet::IndexCheck& x : t.checkIndexes())
        QVERIFY2(x.result == jet::IndexCheck::Result::Sound, (x.name + ": " + x.detail).c_str());
}

// Storing the values a row already holds leaves every page as it was: nothing is journaled or
// written, while a real change after it is written as ever.
void WriteReadsTest::unchangedSaveWritesNothing() {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("t.mdb")).toStdString();
    makeFile(path, jet::Format::Jet4);
    CountingFiles files(path, 4096);
    auto db = jet::Database::open(path, {false, false, &files});
    jet::Table t = db->openTable("T");
    const jet::Bookmark bm = t.bookmarks()[3];
    const std::vector<Value> read = t.read(bm);
    const QByteArray before = jetwrite::bytesOf(path);
    files.writes = 0;
    t.update(bm, {{"name", read[1]}, {"id", read[0]}});
    QCOMPARE(int(t.updateIf(bm, read, {{"name", read[1]}})), int(StoreResult::Stored));
    QCOMPARE(files.writes, 0);
    QCOMPARE(jetwrite::bytesOf(path), before);
    t.update(bm, {{"name", std::string("changed")}});
    QVERIFY(files.writes > 0);
    QCOMPARE(t.read(bm)[1], Value(std::string("changed")));
    QVERIFY(db->check().sound());
}

QTEST_GUILESS_MAIN(WriteReadsTest)
#include "test_write_reads.moc"
