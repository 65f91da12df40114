// Batches larger than the write cache: spilled into the file through a journal in parts, and
// still all or nothing after a crash at any step, to readers of this computer and of others.
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef Q_MOC_RUN
#include "common/shared_mount.h"
#include "journal.h"
#include "pager.h"
#endif

using namespace jetwrite;
using namespace std::chrono_literals;
using jet::ColumnType;
using jet::Value;

namespace {

constexpr std::size_t FewPages = 4 * 4096;
constexpr int BatchRows = 2000;

void writeBytes(const std::string& path, const QByteArray& b) {
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}

QString journalOf(const std::string& path) {
    return QString::fromStdString(jet::Pager::journalPath(path));
}

jet::OpenOptions smallCache() {
    jet::OpenOptions o;
    o.writeCache = FewPages;
    return o;
}

std::vector<jet::FieldValues> batch(int rows) {
    std::vector<jet::FieldValues> out;
    for (int i = 0; i < rows; ++i)
        out.push_back({{"serial", Value(std::int64_t{1000 + i})},
                       {"label", std::string(4 + i % 8, static_cast<char>('a' + i % 26))}});
    return out;
}

// A table with a few rows and an index, so that the batch rewrites the same pages (definition,
// usage maps, index) in many of its parts.
std::string makeBase(const QTemporaryDir& dir) {
    const std::string path = dir.filePath("base.mdb").toStdString();
    auto db = createUnsynced(path);
    db->createTable("T", {{"serial", ColumnType::Long, 0}, {"label", ColumnType::Text, 80}});
    auto t = db->openTable("T");
    for (int i = 1; i <= 20; ++i)
        t.insert({{"serial", Value(std::int64_t{i})}, {"label", std::string(60, 'x')}});
    return path;
}

std::size_t rowCount(const std::string& path) {
    auto db = openUnsynced(path, {.exclusive = false, .readOnly = true});
    return db->openTable("T").bookmarks().size();
}

void insertBatch(const std::string& path) {
    auto db = openUnsynced(path, smallCache());
    struct Disarm {
        ~Disarm() { testFiles().beforeStep = {}; }
    } disarm;
    db->openTable("T").insertAll(batch(BatchRows));
}

QString problemsOf(const std::string& path) {
    auto db = openUnsynced(path, {.exclusive = false, .readOnly = true});
    const jet::CheckReport report = db->check();
    QString out = report.sound() ? QString() : QStringLiteral("not sound");
    for (const auto& t : report.tables)
        for (const auto& p : t.problems)
            out += QString::fromStdString(t.name + ": " + p) + "\n";
    return out + mapsAreTrue(path);
}

// A journal of a batch in three parts, each writing the table's first page again and the last
// two appending a page: the head and the bytes where each part ends.
struct ThreeParts {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> ends;
};
ThreeParts threeParts(std::uint64_t batchId) {
    const std::vector<std::uint8_t> old(512, 1), a(512, 2), b(512, 3), c(512, 4);
    jet::journal::Digest chain{};
    ThreeParts j;
    j.bytes = jet::journal::encodeHead("f.mdb", 512, 4, batchId, chain);
    jet::journal::encodePart(j.bytes, chain, 0, false, 4, {{2, old, a}});
    j.ends.push_back(j.bytes.size());
    jet::journal::encodePart(j.bytes, chain, 1, false, 5, {{2, {}, b}, {4, {}, a}});
    j.ends.push_back(j.bytes.size());
    jet::journal::encodePart(j.bytes, chain, 2, true, 6, {{2, {}, c}, {5, {}, b}});
    j.ends.push_back(j.bytes.size());
    return j;
}

// A journal of many parts over a file of 8 pages of 2048 bytes: part k writes page 0 again, page
// k % 8 (its original the first time, the page's number + 1 in every byte) and appends page
// 8 + k; page p < 8 holds `content(k)` after part k wrote it, and an appended page k + 100.
constexpr std::uint32_t ManyParts = 30;
constexpr std::size_t PageBytes = 2048;
std::uint8_t content(std::uint32_t part) {
    return static_cast<std::uint8_t>(part + 10);
}
std::vector<std::uint8_t> manyParts() {
    jet::journal::Digest chain{};
    std::vector<std::uint8_t> out = jet::journal::encodeHead("f.mdb", PageBytes, 8, 11, chain);
    std::set<std::uint32_t> journaled;
    for (std::uint32_t k = 0; k < ManyParts; ++k) {
        std::vector<std::vector<std::uint8_t>> pages;
        pages.reserve(6); // the changes point into it
        std::vector<jet::journal::PageChange> changes;
        auto change = [&](std::uint32_t n, std::uint8_t now) {
            const bool first = n < 8 && journaled.insert(n).second;
            pages.emplace_back(PageBytes, now);
            const auto& after = pages.back();
            pages.push_back(first ? std::vector<std::uint8_t>(PageBytes, std::uint8_t(n + 1))
                                  : std::vector<std::uint8_t>());
            changes.push_back({n, pages.back(), after});
        };
        change(0, content(k));
        if (k % 8 != 0)
            change(k % 8, content(k));
        change(8 + k, std::uint8_t(k + 100));
        jet::journal::encodePart(out, chain, k, k + 1 == ManyParts, 9 + k, changes);
    }
    return out;
}

} // namespace

class SpillTest : public QObject {
    Q_OBJECT
private slots:
    // A batch of thousands of rows through a cache of four pages: the file grows while the
    // batch runs, a failing disk at any step puts it back byte for byte, and a process killed at
    // any step leaves it before or after once reopened, checked clean.
    void crashAtEveryStepOfASpillingBatch() {
        QTemporaryDir dir;
        const std::string base = makeBase(dir);
        const QByteArray baseBytes = bytesOf(base);
        const std::size_t before = rowCount(base);

        const std::string done = dir.filePath("after.mdb").toStdString();
        writeBytes(done, baseBytes);
        int steps = 0;
        bool grewWithinTheBatch = false;
        armFaults([&](int step) {
            steps = std::max(steps, step);
            grewWithinTheBatch =
                grewWithinTheBatch || QFileInfo(QString::fromStdString(done)).size() >
                                          baseBytes.size() + qint64{FewPages};
        });
        insertBatch(done);
        QVERIFY2(grewWithinTheBatch, "the batch never spilled");
        QCOMPARE(rowCount(done), before + BatchRows);
        QCOMPARE(problemsOf(done), QString());

        const std::string path = dir.filePath("victim.mdb").toStdString();
        for (int n = 1; n <= steps; ++n) {
            const QByteArray label = QByteArray::number(n) + " of " + QByteArray::number(steps);
            writeBytes(path, baseBytes);
            armFaults([n](int step) {
                if (step == n)
                    throw jet::Error(jet::err::DiskIo, "no space left on device");
            });
            bool threw = false;
            try {
                insertBatch(path);
            } catch (const jet::Error& e) {
                threw = e.number() == jet::err::DiskIo;
            }
            QVERIFY2(threw, label);
            QVERIFY2(bytesOf(path) == baseBytes, label);
            QVERIFY2(!QFile::exists(journalOf(path)), label);

            writeBytes(path, baseBytes);
            const pid_t child = fork();
            if (child == 0) {
                armFaults([n](int step) {
                    if (step == n)
                        _exit(3);
                });
                try {
                    insertBatch(path);
                } catch (...) {
                    _exit(4);
                }
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 3, label);
            const std::size_t now = rowCount(path); // rolls the hot journal back
            QVERIFY2(now == before || now == before + BatchRows,
                     label + ": " + QByteArray::number(qulonglong(now)));
            QVERIFY2(problemsOf(path).isEmpty(), label + ": " + problemsOf(path).toUtf8());
            QVERIFY2(!QFile::exists(journalOf(path)), label);
        }
    }

    // A reader in another process polls the row count while a batch spills: it waits on the
    // write lock for the whole batch, so it sees the old count or the new one, never between.
    void readerOfThisComputerNeverSeesHalfABatch() {
        QTemporaryDir dir;
        const std::string path = makeBase(dir);
        const std::size_t before = rowCount(path);
        const qint64 baseSize = QFileInfo(QString::fromStdString(path)).size();
        int pipeFds[2];
        QVERIFY(pipe(pipeFds) == 0);
        const pid_t writer = fork();
        if (writer == 0) {
            ::close(pipeFds[0]);
            bool told = false;
            armFaults([&](int) {
                // Once parts of the batch are in the file: the reader is told to look, and the
                // writer lingers so that it does.
                struct stat now {};
                if (!told && ::stat(path.c_str(), &now) == 0 && now.st_size > baseSize) {
                    told = true;
                    const char go = 'g';
                    if (::write(pipeFds[1], &go, 1) != 1)
                        _exit(5);
                    ::usleep(300'000);
                }
            });
            try {
                insertBatch(path);
            } catch (...) {
                _exit(4);
            }
            _exit(0);
        }
        ::close(pipeFds[1]);
        char go = 0;
        QCOMPARE(::read(pipeFds[0], &go, 1), ssize_t{1});
        ::close(pipeFds[0]);
        QVERIFY2(QFileInfo(QString::fromStdString(path)).size() > baseSize,
                 "nothing was spilled when the reader looked");
        std::set<std::size_t> seen;
        for (int status = 0; waitpid(writer, &status, WNOHANG) == 0;)
            seen.insert(rowCount(path));
        seen.insert(rowCount(path));
        QVERIFY(!seen.empty());
        for (std::size_t n : seen)
            QVERIFY2(n == before || n == before + BatchRows, QByteArray::number(qulonglong(n)));
        QCOMPARE(*seen.rbegin(), before + BatchRows);
    }

    // On a shared folder, where locks do not reach the other computer, the write right stays
    // held from the first spill to the commit: the other computer's read waits for it (or gives
    // up), never reading half a batch; once the batch is in, it reads all of it.
    void readerOfAnotherComputerNeverSeesHalfABatch() {
        QTemporaryDir dir;
        const std::string path = makeBase(dir);
        const std::size_t before = rowCount(path);
        testsupport::SharedMount pcA("PC-A"), pcB("PC-B");
        jet::OpenOptions a = smallCache();
        a.files = &pcA;
        a.lease = {.lease = 2000ms, .margin = 1000ms, .waitBound = 3000ms, .poll = 5ms};
        jet::OpenOptions b = a;
        b.files = &pcB;
        b.lease.waitBound = 50ms;
        auto writer = jet::Database::open(path, a);
        auto reader = jet::Database::open(path, b);
        std::atomic<bool> writing = true;
        std::atomic<int> journalParts = 0, readsMidBatch = 0;
        std::atomic<bool> reading = false;
        pcA.beforeWrite = [&](const std::string& p) {
            journalParts += p == jet::Pager::journalPath(path);
            // A read under way with parts of the batch in the file, and the rest to come.
            readsMidBatch += reading && journalParts >= 2;
            if (p == path)
                std::this_thread::sleep_for(3ms); // a slow network, so that the reader looks in
        };
        std::vector<std::string> outcomes;
        std::thread look([&] {
            while (writing) {
                reading = true;
                try {
                    outcomes.push_back(std::to_string(reader->openTable("T").bookmarks().size()));
                    reading = false;
                } catch (const jet::Error& e) {
                    reading = false;
                    outcomes.push_back(e.number() == jet::err::FileInUse ? "refused" : e.what());
                }
            }
        });
        try {
            writer->openTable("T").insertAll(batch(BatchRows));
        } catch (...) {
            writing = false;
            look.join();
            throw;
        }
        writing = false;
        look.join();
        pcA.beforeWrite = nullptr;
        QVERIFY(readsMidBatch > 0);
        QVERIFY2(journalParts > 5, "the batch never spilled");
        for (const auto& o : outcomes)
            QVERIFY2(o == "refused" || o == std::to_string(before) ||
                         o == std::to_string(before + BatchRows),
                     o.c_str());
        QCOMPARE(reader->openTable("T").bookmarks().size(), before + BatchRows);
        QVERIFY(!QFile::exists(journalOf(path)));
    }

    // The tool's import through a cache of four pages, on real syncs: a value refused at the last
    // line, after many spills, leaves the file as it was byte for byte; without it every row is in.
    void importRefusedAtItsLastLineLeavesTheFile() {
        QTemporaryDir dir;
        const std::string path = makeBase(dir);
        const QByteArray before = bytesOf(path);
        const QString csv = dir.filePath("rows.csv");
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("serial,label\n");
        for (int i = 0; i < BatchRows; ++i)
            f.write(QByteArray::number(1000 + i) + ",row " + QByteArray::number(i) + "\n");
        const qint64 whole = f.pos();
        f.write("not a number,last\n");
        f.close();
        qputenv("TORVALE_WRITE_CACHE", QByteArray::number(qulonglong(FewPages)));
        struct Unset {
            ~Unset() { qunsetenv("TORVALE_WRITE_CACHE"); }
        } unset;
        const QStringList args = {"import", QString::fromStdString(path), "T", "--csv", csv};
        const Run refused = run(toolPath(), args);
        QVERIFY2(refused.exitCode != 0, refused.out);
        QVERIFY2(refused.err.contains("Nothing was imported"), refused.err);
        QVERIFY(bytesOf(path) == before);
        QVERIFY(!QFile::exists(journalOf(path)));

        QVERIFY(QFile::resize(csv, whole));
        const Run imported = run(toolPath(), args);
        QVERIFY2(imported.exitCode == 0, imported.err);
        QCOMPARE(rowCount(path), std::size_t{20} + BatchRows);
        QCOMPARE(problemsOf(path), QString());
    }

    // What a journal in parts proves after a crash: the parts written in full before the writer
    // stopped, never a part cut short or one of another batch left further on in the file.
    void journalInParts_data() {
        QTest::addColumn<int>("cut");    // bytes left off the end
        QTest::addColumn<int>("flip");   // a byte changed this far from the end, or -1
        QTest::addColumn<bool>("stale"); // the parts of another batch follow
        QTest::addColumn<int>("parts");  // the parts read; 0 for a damaged journal
        QTest::addColumn<bool>("last");
        QTest::newRow("whole") << 0 << -1 << false << 3 << true;
        QTest::newRow("last part cut short") << 40 << -1 << false << 2 << false;
        QTest::newRow("last part with a byte changed") << 0 << 50 << false << 2 << false;
        QTest::newRow("another batch's parts after the second") << 0 << -1 << true << 2 << false;
    }
    void journalInParts() {
        QFETCH(int, cut);
        QFETCH(int, flip);
        QFETCH(bool, stale);
        QFETCH(int, parts);
        QFETCH(bool, last);
        ThreeParts j = threeParts(7);
        std::vector<std::uint8_t> bytes = j.bytes;
        if (stale) {
            // This batch wrote two parts over a longer journal of an earlier batch.
            const ThreeParts earlier = threeParts(8);
            bytes.assign(j.bytes.begin(), j.bytes.begin() + static_cast<long>(j.ends[1]));
            bytes.insert(bytes.end(), earlier.bytes.begin() + static_cast<long>(j.ends[1]),
                         earlier.bytes.end());
        }
        bytes.resize(bytes.size() - static_cast<std::size_t>(cut));
        if (flip >= 0)
            bytes[bytes.size() - static_cast<std::size_t>(flip)] ^= 0x20;
        jet::journal::Parsed p;
        QCOMPARE(jet::journal::parse(bytes, p), jet::journal::Verdict::RollBack);
        QCOMPARE(int(p.parts), parts);
        QCOMPARE(p.last, last);
        QCOMPARE(p.pagesBefore, 4u);
        QCOMPARE(p.pagesAfter, parts == 3 ? 6u : 5u);
        QCOMPARE(p.held.size(), std::size_t{1});
        QCOMPARE(p.held[0].page, 2u);
        QCOMPARE(p.held[0].before[0], std::uint8_t{1}); // the first old content, not a later one
        QCOMPARE(p.held[0].after.size(), std::size_t(parts));
    }

    // The file holding what the first part wrote, or the second, or the last (sector by sector
    // as a torn write leaves it) is rolled back; holding all the last part wrote it is saved,
    // but only where the last part is there.
    void journalInPartsProvesTheFile_data() {
        QTest::addColumn<QByteArray>("page2");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("parts");
        QTest::addColumn<int>("verdict");
        using V = jet::journal::Verdict;
        QTest::newRow("old content") << QByteArray(512, 1) << 4 << 3 << int(V::RollBack);
        QTest::newRow("the first part's") << QByteArray(512, 2) << 4 << 3 << int(V::RollBack);
        QTest::newRow("the second part's") << QByteArray(512, 3) << 5 << 3 << int(V::RollBack);
        QTest::newRow("all of the last part") << QByteArray(512, 4) << 6 << 3 << int(V::Committed);
        QTest::newRow("all of two parts, the third not there")
            << QByteArray(512, 3) << 5 << 2 << int(V::RollBack);
        QTest::newRow("content of no part") << QByteArray(512, 9) << 6 << 3 << int(V::FileChanged);
    }
    void journalInPartsProvesTheFile() {
        QFETCH(QByteArray, page2);
        QFETCH(int, pages);
        QFETCH(int, parts);
        QFETCH(int, verdict);
        const ThreeParts j = threeParts(7);
        std::vector<std::uint8_t> bytes(j.bytes.begin(),
                                        j.bytes.begin() + static_cast<long>(j.ends[parts - 1]));
        jet::journal::Parsed p;
        QCOMPARE(jet::journal::parse(bytes, p), jet::journal::Verdict::RollBack);
        // Appended pages hold what the last part that has them wrote.
        auto readPage = [&](std::uint32_t n) {
            if (n == 2)
                return std::vector<std::uint8_t>(page2.begin(), page2.end());
            if (n == 4)
                return std::vector<std::uint8_t>(512, 2);
            if (n == 5)
                return std::vector<std::uint8_t>(512, 3);
            return std::vector<std::uint8_t>(512, 0);
        };
        QCOMPARE(int(jet::journal::prove(p, "f.mdb", std::uint64_t(pages) * 512, readPage)),
                 verdict);
    }

    // A journal of many parts proven with a bound that holds the proofs of a page or a few:
    // range by range, it reaches the verdict of the whole journal in memory, wherever the page
    // that decides it lies.
    void manyPartsProvenInRanges_data() {
        QTest::addColumn<int>("page"); // the page that differs from the batch's end, or -1
        QTest::addColumn<QByteArray>("holds");
        QTest::addColumn<int>("pages"); // the file's length in pages
        QTest::addColumn<int>("verdict");
        using V = jet::journal::Verdict;
        const int all = 8 + int(ManyParts);
        const qsizetype size = PageBytes;
        const QByteArray zeros(size, 0);
        QByteArray torn(size, char(content(ManyParts - 2))); // page 4's last two contents
        torn.replace(0, size / 2, QByteArray(size / 2, char(content(ManyParts - 10))));
        QTest::newRow("all of the batch") << -1 << QByteArray() << all << int(V::Committed);
        QTest::newRow("the last held page as it was")
            << 7 << QByteArray(size, 8) << all << int(V::RollBack);
        QTest::newRow("a page with an earlier part's content")
            << 5 << QByteArray(size, char(content(5))) << all << int(V::RollBack);
        QTest::newRow("a page torn between two parts' contents")
            << 4 << torn << all << int(V::RollBack);
        QTest::newRow("the last appended page never written")
            << all - 1 << zeros << all << int(V::RollBack);
        QTest::newRow("the file cut back to its first pages")
            << -1 << QByteArray() << 8 << int(V::RollBack);
        QTest::newRow("the last appended page of no part")
            << all - 1 << QByteArray(size, 1) << all << int(V::FileChanged);
        QTest::newRow("the first page of no part")
            << 0 << QByteArray(size, 3) << all << int(V::FileChanged);
    }
    void manyPartsProvenInRanges() {
        QFETCH(int, page);
        QFETCH(QByteArray, holds);
        QFETCH(int, pages);
        QFETCH(int, verdict);
        const std::vector<std::uint8_t> bytes = manyParts();
        auto readPage = [&](std::uint32_t n) {
            if (int(n) == page)
                return std::vector<std::uint8_t>(holds.begin(), holds.end());
            if (n >= 8)
                return std::vector<std::uint8_t>(PageBytes, std::uint8_t(n - 8 + 100));
            // The last part that wrote the page: page 0 is written by every part.
            std::uint32_t last = 0;
            for (std::uint32_t k = 0; k < ManyParts; ++k)
                if (n == 0 || k % 8 == n)
                    last = k;
            return std::vector<std::uint8_t>(PageBytes, content(last));
        };
        jet::journal::Parsed whole;
        QCOMPARE(jet::journal::parse(bytes, whole), jet::journal::Verdict::RollBack);
        QCOMPARE(whole.parts, ManyParts);
        const std::uint64_t size = std::uint64_t(pages) * PageBytes;
        QCOMPARE(int(jet::journal::prove(whole, "f.mdb", size, readPage)), verdict);
        std::size_t reads = 0;
        const jet::journal::ReadJournal read = [&](std::uint64_t at, std::span<std::uint8_t> out) {
            ++reads;
            const std::size_t n = at >= bytes.size() ? 0 : std::min(out.size(), bytes.size() - at);
            std::copy_n(bytes.begin() + static_cast<long>(at), n, out.begin());
            return n;
        };
        std::vector<std::size_t> readsPerBound;
        for (const std::size_t bound : {std::size_t{0}, std::size_t{1000}, std::size_t{1} << 20}) {
            jet::journal::PartWalk walk(read, bytes.size());
            QCOMPARE(walk.open(), jet::journal::Verdict::RollBack);
            QCOMPARE(walk.header().parts, ManyParts);
            QCOMPARE(walk.header().pagesAfter, 8 + ManyParts);
            reads = 0;
            QCOMPARE(int(jet::journal::prove(walk, "f.mdb", size, readPage, bound)), verdict);
            readsPerBound.push_back(reads);
        }
        // A verdict found early stops the walk; otherwise a tighter bound reads the journal again.
        if (verdict != int(jet::journal::Verdict::FileChanged))
            QVERIFY2(readsPerBound[0] > readsPerBound[1] && readsPerBound[1] > readsPerBound[2],
                     "the small bounds did not prove in ranges");
    }

    // A batch killed after many spills, settled by an opener whose cache holds a page: proven
    // and rolled back range by range, the file is as before byte for byte and checks clean.
    void killedBatchRolledBackWithinASmallBound() {
        QTemporaryDir dir;
        const std::string base = makeBase(dir);
        const QByteArray baseBytes = bytesOf(base);
        int steps = 0;
        armFaults([&](int step) { steps = std::max(steps, step); });
        const std::string path = dir.filePath("victim.mdb").toStdString();
        writeBytes(path, baseBytes);
        insertBatch(path);
        for (const int n : {steps / 3, steps * 2 / 3, steps - 3}) {
            const QByteArray label = QByteArray::number(n) + " of " + QByteArray::number(steps);
            writeBytes(path, baseBytes);
            const pid_t child = fork();
            if (child == 0) {
                armFaults([n](int step) {
                    if (step == n)
                        _exit(3);
                });
                insertBatch(path);
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 3, label);
            {
                QFile f(journalOf(path));
                QVERIFY2(f.open(QIODevice::ReadOnly), label);
                const QByteArray j = f.readAll();
                jet::journal::Parsed p;
                jet::journal::parse(
                    std::span(reinterpret_cast<const std::uint8_t*>(j.constData()), j.size()), p);
                QVERIFY2(p.parts >= 3, label + ": " + QByteArray::number(p.parts) + " parts");
            }
            jet::OpenOptions tiny;
            tiny.writeCache = 512;
            openUnsynced(path, tiny).reset();
            QVERIFY2(!QFile::exists(journalOf(path)), label);
            const std::size_t now = rowCount(path);
            QVERIFY2(now == 20 || now == 20 + BatchRows, label);
            if (now == 20)
                QVERIFY2(bytesOf(path) == baseBytes, label);
            QVERIFY2(problemsOf(path).isEmpty(), label + ": " + problemsOf(path).toUtf8());
        }
    }

    // A journal of the layout before batches grew in parts, left by a crash of an earlier
    // version, is still rolled back.
    void journalOfTheEarlierLayoutRollsBack() {
        QTemporaryDir dir;
        const std::string path = makeBase(dir);
        const QByteArray before = bytesOf(path);
        const std::uint32_t pageSize = 4096;
        const auto pages = static_cast<std::uint32_t>(before.size() / pageSize);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(before.constData());
        // Its last page changed and one to be appended, as a writer killed mid-save leaves it.
        const std::uint32_t changed = pages - 1;
        std::vector<std::uint8_t> old(raw + std::size_t{changed} * pageSize,
                                      raw + std::size_t{pages} * pageSize);
        std::vector<std::uint8_t> now = old, appended(pageSize, 0x5a);
        now[100] ^= 0xff;
        const auto journal = jet::journal::encode("base.mdb", pageSize, pages, pages + 1,
                                                  {{changed, old, now}, {pages, {}, appended}});
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(journal.data()), 8),
                 QByteArray("TVJRNL03"));
        QByteArray torn = before;
        torn.replace(qsizetype{changed} * pageSize, pageSize,
                     QByteArray(reinterpret_cast<const char*>(now.data()), pageSize));
        writeBytes(path, torn);
        writeBytes(jet::Pager::journalPath(path),
                   QByteArray(reinterpret_cast<const char*>(journal.data()),
                              static_cast<qsizetype>(journal.size())));
        QCOMPARE(rowCount(path), std::size_t{20});
        QVERIFY(bytesOf(path) == before);
        QVERIFY(!QFile::exists(journalOf(path)));
    }
};

QTEST_GUILESS_MAIN(SpillTest)
#include "test_spill.moc"
