// Compare and store: a row is updated or removed only while it still holds what the caller read,
// another handle's write landing after that read, or at the very moment our write operation asks
// for its lock (where a compare made under an earlier lock would already be over).
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

// moc cannot parse the standard library's concepts that the engine header pulls in.
#ifndef Q_MOC_RUN
#include "common/unsynced_files.h"
#endif

using jet::ColumnType;
using jet::StoreResult;
using jet::Value;

namespace {

// Our handle's calls: once armed, `interfere` runs when the handle next reads the clock, which
// it does as it starts to poll for its write lock. A compare made under an earlier lock would
// already be over by then.
class InterferingFiles : public jet::HookedFileAccess {
public:
    InterferingFiles() { syncs = false; }
    std::function<void()> interfere;

    std::uint64_t monotonicNs() override {
        if (interfere)
            std::exchange(interfere, nullptr)();
        return HookedFileAccess::monotonicNs();
    }
};

QByteArray bytesOf(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class CompareAndStoreTest : public QObject {
    Q_OBJECT
private slots:
    void storesOnlyWhatWasRead_data();
    void storesOnlyWhatWasRead();
    void valuesReadTwiceCompareEqual();
};

void CompareAndStoreTest::storesOnlyWhatWasRead_data() {
    QTest::addColumn<QString>("source");    // the table, or a query delivering fewer columns
    QTest::addColumn<QString>("elsewhere"); // what the other handle does meanwhile
    QTest::addColumn<bool>("remove");       // removeIf instead of updateIf
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("atLock"); // their write waits for our write operation's lock call
    struct Case {
        const char* name;
        const char* source;
        const char* elsewhere;
        StoreResult result;
    };
    const Case cases[] = {
        {"nothing", "T", "nothing", StoreResult::Stored},
        {"a field changed", "T", "change", StoreResult::Changed},
        {"its memo changed", "T", "memo", StoreResult::Changed},
        {"the same values stored again", "T", "same", StoreResult::Stored},
        {"the row removed", "T", "remove", StoreResult::Gone},
        {"another row changed", "T", "neighbour", StoreResult::Stored},
        {"through a query, a field changed", "Q", "change", StoreResult::Changed},
        {"through a query, a field it leaves out changed", "Q", "memo", StoreResult::Stored},
    };
    for (const bool atLock : {false, true})
        for (const bool remove : {false, true})
            for (const Case& c : cases)
                QTest::addRow("%s, %s: %s", remove ? "remove" : "update",
                              atLock ? "at our lock" : "after our read", c.name)
                    << QString::fromLatin1(c.source) << QString::fromLatin1(c.elsewhere) << remove
                    << int(c.result) << atLock;
}

void CompareAndStoreTest::storesOnlyWhatWasRead() {
    QFETCH(QString, source);
    QFETCH(QString, elsewhere);
    QFETCH(bool, remove);
    QFETCH(int, result);
    QFETCH(bool, atLock);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("t.mdb")).toStdString();
    {
        auto db = testsupport::createUnsynced(path);
        db->createTable("T", {{"id", ColumnType::Long, 0},
                              {"name", ColumnType::Text, 50},
                              {"amount", ColumnType::Currency, 0},
                              {"note", ColumnType::Memo, 0}});
        db->createQuery("Q", "T", {"amount", "name"}, "name");
        auto t = db->openTable("T");
        t.insert({{"id", std::int64_t{1}},
                  {"name", std::string("first")},
                  {"amount", jet::Currency{125000}},
                  {"note", std::string(3000, 'n')}});
        t.insert({{"id", std::int64_t{2}}, {"name", std::string("second")}});
    }
    InterferingFiles files;
    auto ours = jet::Database::open(path, {false, false, &files});
    auto theirs = testsupport::openUnsynced(path);
    jet::Table table = ours->openTable(source.toStdString());
    const std::vector<jet::Bookmark> rows = ours->openTable("T").bookmarks();
    const jet::Bookmark bm = rows[0];
    const std::vector<Value> read = table.read(bm);

    files.interfere = [&, bm] {
        jet::Table t = theirs->openTable("T");
        if (elsewhere == QLatin1String("change"))
            t.update(bm, {{"name", std::string("theirs")}});
        else if (elsewhere == QLatin1String("memo"))
            t.update(bm, {{"note", std::string(3000, 'm')}});
        else if (elsewhere == QLatin1String("same"))
            t.update(bm, {{"name", std::string("first")}});
        else if (elsewhere == QLatin1String("neighbour"))
            t.update(rows[1], {{"name", std::string("theirs")}});
        else if (elsewhere != QLatin1String("nothing"))
            t.remove(bm);
    };
    if (!atLock)
        std::exchange(files.interfere, nullptr)();
    std::vector<Value> found;
    const jet::FieldValues mine = {{"name", std::string("mine")}};
    const StoreResult got =
        remove ? table.removeIf(bm, read, &found) : table.updateIf(bm, read, mine, &found);
    if (atLock && files.interfere)
        QFAIL("the write never read the clock through the file-access seam before its lock");
    QCOMPARE(int(got), result);

    jet::Table check = theirs->openTable(source.toStdString());
    if (got == StoreResult::Changed) {
        // We are told what the row holds now, in the source's columns: the next compare's base.
        QCOMPARE(found, check.read(bm));
        QVERIFY(!(found == read));
    } else {
        QVERIFY(found.empty());
    }
    // Nothing of ours lands where the row was not as read; where it was, ours went in whole.
    const int name = check.columnIndex("name");
    const bool stored = got == StoreResult::Stored;
    if (stored && remove) {
        QVERIFY_THROWS_EXCEPTION(jet::Error, check.read(bm));
    } else if (got != StoreResult::Gone) {
        const Value now = check.read(bm)[std::size_t(name)];
        QCOMPARE(now == Value(std::string("mine")), stored);
    }
    // Their change to another row is kept whatever we did.
    if (elsewhere == QLatin1String("neighbour"))
        QCOMPARE(theirs->openTable("T").read(rows[1])[1], Value(std::string("theirs")));
    QVERIFY(theirs->check().sound());
}

// A row read and compared with itself is unchanged, whatever its values: a NaN, a long memo, a
// null, a date; the call that refuses stores nothing, byte for byte.
void CompareAndStoreTest::valuesReadTwiceCompareEqual() {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("t.mdb")).toStdString();
    auto db = testsupport::createUnsynced(path);
    db->createTable("T", {{"x", ColumnType::Double, 0},
                          {"when", ColumnType::DateTime, 0},
                          {"note", ColumnType::Memo, 0},
                          {"empty", ColumnType::Text, 10}});
    auto t = db->openTable("T");
    const jet::Bookmark bm = t.insert({{"x", std::numeric_limits<double>::quiet_NaN()},
                                       {"when", jet::DateTime{46023.5}},
                                       {"note", std::string(9000, 'z')}});
    const std::vector<Value> read = t.read(bm);
    QCOMPARE(int(t.updateIf(bm, read, {{"empty", std::string("set")}})), int(StoreResult::Stored));

    const QByteArray before = bytesOf(path);
    QCOMPARE(int(t.updateIf(bm, read, {{"empty", std::string("again")}})),
             int(StoreResult::Changed));
    QCOMPARE(int(t.removeIf(bm, read)), int(StoreResult::Changed));
    QCOMPARE(bytesOf(path), before);
    QVERIFY(std::isnan(std::get<double>(t.read(bm)[0])));
    QCOMPARE(int(t.removeIf(bm, t.read(bm))), int(StoreResult::Stored));
    QCOMPARE(int(t.updateIf(bm, read, {})), int(StoreResult::Gone));
}

QTEST_GUILESS_MAIN(CompareAndStoreTest)
#include "test_compare_and_store.moc"
