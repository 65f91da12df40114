// Files that other writers made and that have grown past what their inline global map covers:
// the writes that free pages there change the map's form and keep every map true.
#include "internal.h"
#include "jetwrite_support.h"
#include "pager.h"

#include <QTemporaryDir>
#include <QtTest>
#include <random>

using jet::ColumnType;
using jet::Value;
using namespace jetwrite;

namespace {

// The global map's form and, inline, how many pages it covers (0 for a reference map).
struct GlobalForm {
    bool isInline = false;
    std::uint32_t covers = 0;
};

GlobalForm globalForm(const std::string& path) {
    jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    const auto pg1 = db.readPage(1);
    const std::size_t start = jet::datapage::entry(db.fmt, pg1, 0) & jet::rowflag::OffsetMask;
    if (pg1[start] != 0)
        return {false, 0};
    return {true,
            static_cast<std::uint32_t>(jet::get32(pg1, start + 1) + (pg1.size() - start - 5) * 8)};
}

std::uint32_t pageCount(const std::string& path) {
    jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
    return db.pager.pageCount();
}

// Moves an inline global map's window to end 412 pages past the file's end, as a writer does
// that slides it to where the free pages are: the pages before the end in use, those after
// free.
void slideGlobalWindow(const std::string& path) {
    std::size_t at = 0, bits = 0;
    std::uint32_t pages = 0;
    {
        jet::DatabaseImpl db(path, {.exclusive = false, .readOnly = true});
        const auto pg1 = db.readPage(1);
        const std::size_t start = jet::datapage::entry(db.fmt, pg1, 0) & jet::rowflag::OffsetMask;
        at = db.fmt.pageSize + start;
        bits = (pg1.size() - start - 5) * 8;
        pages = db.pager.pageCount();
    }
    QByteArray row(static_cast<qsizetype>(5 + bits / 8), '\0');
    const std::uint32_t first = pages + 412 - static_cast<std::uint32_t>(bits);
    for (int k = 0; k < 4; ++k)
        row[1 + k] = static_cast<char>(first >> (8 * k));
    for (std::uint32_t p = pages; p < first + bits; ++p)
        row[static_cast<qsizetype>(5 + (p - first) / 8)] |=
            static_cast<char>(1 << ((p - first) % 8));
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(static_cast<qint64>(at)));
    QCOMPARE(f.write(row), row.size());
}

std::string note(std::mt19937& rng, std::size_t length) {
    std::string s(length, 'a');
    for (char& c : s)
        c = static_cast<char>('a' + rng() % 26);
    return s;
}

// Set TORVALE_JET_LONG for the full thousand writes on each file.
int rounds() {
    return qEnvironmentVariableIsSet("TORVALE_JET_LONG") ? 1000 : 100;
}

} // namespace

class GrownFileTest : public QObject {
    Q_OBJECT
private slots:
    void updatesAndDeletesKeepTheMapsTrue_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("table"); // empty: a table of its own is added to the file
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<bool>("slide"); // the global map's window moved past page 512
        const QString added = QString();
        QTest::newRow("other writer, Jet 4")
            << QStringLiteral("other-writer/torvale.mdb") << added << "n"
            << "note" << false;
        QTest::newRow("Jet-written, Jet 4")
            << QStringLiteral("jet4/testPromotionV2000.mdb") << added << "n"
            << "note" << false;
        QTest::newRow("Jet-written, reference global map")
            << QStringLiteral("jet4/testRefGlobalV2000.mdb") << added << "n"
            << "note" << false;
        QTest::newRow("Jet-written, Jet 3")
            << QStringLiteral("jet3/test2V1997.mdb") << "MSP_PROJECTS"
            << "PROJ_ID"
            << "PROJ_PROP_AUTHOR" << false;
        QTest::newRow("other writer, window past page 512")
            << QStringLiteral("other-writer/torvale.mdb") << added << "n"
            << "note" << true;
    }
    // The file is grown past its global map's reach with long values of several pages each;
    // then values are replaced, rows deleted and added, each write freeing or taking pages
    // beyond that reach, with every map true and the check clean after each.
    void updatesAndDeletesKeepTheMapsTrue() {
        if (!haveShared())
            QSKIP("needs ../shared (TORVALE_SHARED) for the other writers' files");
        QFETCH(QString, fixture);
        QFETCH(QString, table);
        QFETCH(QString, number);
        QFETCH(QString, memo);
        QFETCH(bool, slide);
        try {
            grow(fixture, table.isEmpty() ? "Grown" : table.toStdString(), table.isEmpty(),
                 number.toStdString(), memo.toStdString(), slide);
        } catch (const jet::Error& e) {
            QFAIL(e.what());
        }
    }

private:
    void grow(const QString& fixture, const std::string& table, bool add, const std::string& number,
              const std::string& memo, bool slide) {
        QTemporaryDir dir;
        const std::string path = copyFixture(fixture, dir.path());
        QVERIFY(!path.empty());
        const GlobalForm before = globalForm(path);
        std::mt19937 rng(21);
        std::vector<jet::Bookmark> rows;
        std::size_t existing = 0;
        std::int64_t next = 1000000;
        auto row = [&](std::size_t length) {
            return jet::FieldValues{{number, Value(next++)}, {memo, note(rng, length)}};
        };
        {
            auto db = openUnsynced(path);
            if (add)
                db->createTable(table,
                                {{number, ColumnType::Long, 0}, {memo, ColumnType::Memo, 0}});
            auto t = db->openTable(table);
            existing = t.bookmarks().size();
            std::vector<jet::FieldValues> batch;
            const std::size_t pageSize = db->format() == jet::Format::Jet4 ? 4096 : 2048;
            // Past the inline map's reach; a reference map is grown by as much.
            const std::uint32_t reach = before.isInline ? before.covers : pageCount(path);
            const std::size_t wanted = std::size_t{reach} + 60 - pageCount(path);
            for (std::size_t i = 0; i < wanted / 3; ++i)
                batch.push_back(row(3 * pageSize));
            rows = t.insertAll(batch);
        }
        QVERIFY2(pageCount(path) > before.covers, "the file did not grow past the map's reach");
        QCOMPARE(globalForm(path).isInline, before.isInline);
        if (slide)
            slideGlobalWindow(path);
        QCOMPARE(mapsAreTrue(path, LongValues::MayBeUnmapped), QString());

        const int n = rounds();
        for (int round = 0; round < n; ++round) {
            {
                auto db = openUnsynced(path);
                auto t = db->openTable(table);
                const std::size_t k = rng() % rows.size();
                switch (rng() % 4) {
                case 0:
                    if (rows.size() > 20) {
                        t.remove(rows[k]);
                        rows.erase(rows.begin() + static_cast<long>(k));
                        break;
                    }
                    [[fallthrough]];
                case 1:
                    rows.push_back(t.insert(row(100 + rng() % 12000)));
                    break;
                default:
                    t.update(rows[k], {{memo, note(rng, rng() % 3 == 0 ? 10 : rng() % 15000)}});
                }
            }
            const QString fault = mapsAreTrue(path, LongValues::MayBeUnmapped);
            if (!fault.isEmpty())
                QFAIL(qPrintable(QStringLiteral("after write %1: %2").arg(round + 1).arg(fault)));
        }
        QVERIFY2(!globalForm(path).isInline, "no write freed a page beyond the map's reach");
        QCOMPARE(mdbtoolsReadsClean(path), QString());
        for (const char* reader : {"mdbtools", "mdbreader"}) {
            auto theirs = oracle(reader, path, table);
            QVERIFY2(theirs, reader);
            QCOMPARE(theirs->size(), qsizetype(rows.size() + (add ? 0 : existing)));
        }
    }
};

int main(int argc, char** argv) {
    // The long mode's thousand writes on a file outlast Qt Test's five minutes a case.
    if (qEnvironmentVariableIsSet("TORVALE_JET_LONG") &&
        !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    QCoreApplication app(argc, argv);
    GrownFileTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_grown_file.moc"
