// Sharing one file: two computers on one shared folder, locks that fail, the file replaced under
// a writer, two handles in one process, and readers that must not starve a writer.
#include "jetwrite_support.h"

#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef Q_MOC_RUN
#include "common/shared_mount.h"
#endif

using namespace std::chrono_literals;
using jet::Database;
using jet::Error;
using testsupport::SharedMount;

namespace {

// Short enough for tests; the dead writer's mark (2 * lease + margin) stays far above any wait.
jet::OpenOptions on(jet::FileAccess& files, std::chrono::milliseconds waitBound = 3000ms) {
    jet::OpenOptions o;
    o.files = &files;
    o.lease = {.lease = 2000ms, .margin = 1000ms, .waitBound = waitBound, .poll = 5ms};
    o.lockWait = 20s;
    return o;
}

std::string makeFile(const QTemporaryDir& dir) {
    const std::string path = dir.filePath("shared.mdb").toStdString();
    auto db = jetwrite::createUnsynced(path);
    db->createTable("Visits",
                    {{"Id", jet::ColumnType::Long, 0}, {"Who", jet::ColumnType::Text, 60}});
    return path;
}

jet::FieldValues row(std::int64_t id, const std::string& who) {
    return {{"Id", jet::Value(id)}, {"Who", jet::Value(who)}};
}

std::set<std::int64_t> idsIn(Database& db) {
    std::set<std::int64_t> out;
    db.openTable("Visits").scan([&](const jet::Bookmark&, const std::vector<jet::Value>& v) {
        out.insert(std::get<std::int64_t>(v[0]));
        return true;
    });
    return out;
}

std::set<std::int64_t> idsIn(const std::string& path) {
    auto db = jetwrite::openUnsynced(path, {.exclusive = false, .readOnly = true});
    return idsIn(*db);
}

bool sound(const std::string& path) {
    return jetwrite::openUnsynced(path, {.exclusive = false, .readOnly = true})->check().sound();
}

bool exists(const std::string& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// This computer's real calls and locks, as another process of it (the registry keeps processes
// apart by the id the calls give).
struct OtherProcess : jet::HookedFileAccess {
    explicit OtherProcess(long pid) : pid(pid) { syncs = false; }
    long processId() override { return pid; }
    long pid;
};

// A reader's computer on which the other computer saves once within each read of the file, after
// the read opened it afresh, while savesLeft lasts; it counts the reader's pauses.
struct SavesUnderEachRead : SharedMount {
    SavesUnderEachRead(std::string host, std::string path)
        : SharedMount(std::move(host)), path(std::move(path)) {}
    int open(const std::string& p, int flags) override {
        const int fd = SharedMount::open(p, flags);
        if (p == path && fd >= 0) {
            armed = true;
            fds.insert(fd);
        }
        return fd;
    }
    void close(int fd) override {
        fds.erase(fd);
        SharedMount::close(fd);
    }
    long read(int fd, std::span<std::uint8_t> out, std::uint64_t at) override {
        saveWithin(fd);
        return SharedMount::read(fd, out, at);
    }
    long readv(int fd, const iovec* parts, int count, std::uint64_t at) override {
        saveWithin(fd);
        return SharedMount::readv(fd, parts, count, at);
    }
    void pause(std::chrono::milliseconds d) override {
        ++pauses;
        SharedMount::pause(d);
    }
    std::string path;
    std::function<void()> save;
    int savesLeft = 0;
    int pauses = 0;

private:
    void saveWithin(int fd) {
        if (armed && save && savesLeft > 0 && fds.count(fd)) {
            armed = false;
            --savesLeft;
            save();
        }
    }
    bool armed = false;
    std::set<int> fds;
};

// Another computer that may read the file at path but not write it.
struct NotWritableMount : SharedMount {
    NotWritableMount(std::string host, std::string readOnlyPath)
        : SharedMount(std::move(host)), readOnlyPath(std::move(readOnlyPath)) {}
    int open(const std::string& path, int flags) override {
        if (path == readOnlyPath && (flags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        return SharedMount::open(path, flags);
    }
    std::string readOnlyPath;
};

// As smbnetfs may: the length of the database stays what this client first saw, while its
// pages read as another computer's save left them.
struct StaleLengthMount : SharedMount {
    using SharedMount::SharedMount;
    int open(const std::string& p, int flags) override {
        const int fd = SharedMount::open(p, flags);
        if (fd >= 0 && p == path)
            fds.insert(fd);
        return fd;
    }
    void close(int fd) override {
        fds.erase(fd);
        SharedMount::close(fd);
    }
    int fstat(int fd, jet::FileStatus& out) override {
        const int rc = SharedMount::fstat(fd, out);
        if (rc == 0 && fds.count(fd)) {
            if (!kept)
                kept = out.size;
            out.size = *kept;
        }
        return rc;
    }
    // As the kernel's FUSE client: reads end at the kept length too, this client's own writes
    // move it on, and only a forced look at the server (fstatFresh) tells the length it has now.
    bool cutsReads = false;
    long read(int fd, std::span<std::uint8_t> out, std::uint64_t at) override {
        if (cutsReads && kept && fds.count(fd))
            out = out.first(at >= *kept ? 0 : std::min<std::uint64_t>(out.size(), *kept - at));
        return SharedMount::read(fd, out, at);
    }
    long readv(int fd, const iovec* parts, int count, std::uint64_t at) override {
        long n = SharedMount::readv(fd, parts, count, at);
        if (cutsReads && kept && fds.count(fd) && n > 0)
            n = at >= *kept ? 0 : static_cast<long>(std::min<std::uint64_t>(n, *kept - at));
        return n;
    }
    void write(int fd, std::span<const std::uint8_t> data, std::uint64_t at,
               const std::string& p) override {
        SharedMount::write(fd, data, at, p);
        if (kept && fds.count(fd))
            kept = std::max<std::uint64_t>(*kept, at + data.size());
    }
    int fstatFresh(int fd, jet::FileStatus& out) override {
        if (cutsReads && fds.count(fd))
            kept.reset();
        return SharedMount::fstatFresh(fd, out);
    }
    std::string path;
    std::optional<std::uint64_t> kept;
    std::set<int> fds;
};

} // namespace

class TestSharing : public QObject {
    Q_OBJECT

private slots:
    void savesOfTwoComputersAreAllKept() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        SharedMount pcA("PC-A"), pcB("PC-B");
        auto a = Database::open(path, on(pcA));
        auto b = Database::open(path, on(pcB));
        std::set<std::int64_t> reported;
        for (std::int64_t i = 0; i < 4; ++i) {
            a->openTable("Visits").insert(row(i, "A"));
            reported.insert(i);
            b->openTable("Visits").insert(row(100 + i, "B"));
            reported.insert(100 + i);
            QVERIFY(idsIn(*a).count(100 + i));
            QVERIFY(idsIn(*b).count(i));
        }
        // At once, on two threads: locks do not reach across, only the write right keeps the
        // saves apart.
        std::mutex m;
        std::vector<std::string> failures;
        auto saves = [&](Database& db, std::int64_t first) {
            auto t = db.openTable("Visits");
            for (std::int64_t i = first; i < first + 12; ++i) {
                try {
                    t.insert(row(i, "x"));
                    std::lock_guard g(m);
                    reported.insert(i);
                } catch (const Error& e) {
                    std::lock_guard g(m);
                    failures.push_back(e.what());
                }
            }
        };
        std::thread ta([&] { saves(*a, 200); });
        std::thread tb([&] { saves(*b, 300); });
        ta.join();
        tb.join();
        QVERIFY2(failures.empty(), failures.empty() ? "" : failures.front().c_str());
        a.reset();
        b.reset();
        QCOMPARE(idsIn(path), reported);
        QVERIFY(sound(path));
        QVERIFY(!exists(path + "-writer"));
    }

    // A save here after another computer's save grew the file: the pages it added are found
    // past the length the client kept, never handed out again nor taken for damage.
    void aLengthKeptByTheClientIsNotBelieved() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        StaleLengthMount pcA("PC-A");
        pcA.path = path;
        SharedMount pcB("PC-B");
        auto a = Database::open(path, on(pcA));
        std::set<std::int64_t> reported = idsIn(*a);
        {
            auto b = Database::open(path, on(pcB));
            std::vector<jet::FieldValues> rows;
            for (std::int64_t i = 0; i < 400; ++i) {
                rows.push_back(row(1000 + i, std::string(60, 'b')));
                reported.insert(1000 + i);
            }
            b->openTable("Visits").insertAll(rows);
        }
        QVERIFY(pcA.kept && std::filesystem::file_size(path) > *pcA.kept);
        try {
            a->openTable("Visits").insert(row(1, "A"));
        } catch (const Error& e) {
            QFAIL(e.what());
        }
        reported.insert(1);
        QCOMPARE(idsIn(*a), reported);
        a.reset();
        QCOMPARE(idsIn(path), reported);
        QVERIFY(sound(path));
    }

    // As above, where the client also ends its reads at the length it kept (FUSE does, for its
    // attribute timeout, on descriptors opened since): a read after another computer's save sees
    // that save whole, and a save here goes after its pages rather than over them.
    void aLengthThatEndsReadsIsAskedAfresh() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        StaleLengthMount pcA("PC-A");
        pcA.path = path;
        pcA.cutsReads = true;
        SharedMount pcB("PC-B");
        auto a = Database::open(path, on(pcA));
        std::set<std::int64_t> reported = idsIn(*a);
        pcA.kept = std::filesystem::file_size(path);
        {
            auto b = Database::open(path, on(pcB));
            std::vector<jet::FieldValues> rows;
            for (std::int64_t i = 0; i < 400; ++i) {
                rows.push_back(row(1000 + i, std::string(60, 'b')));
                reported.insert(1000 + i);
            }
            b->openTable("Visits").insertAll(rows);
        }
        QVERIFY(std::filesystem::file_size(path) > *pcA.kept);
        try {
            QCOMPARE(idsIn(*a), reported);
            QVERIFY(a->check().sound());
            pcA.kept = std::filesystem::file_size(path) - 4096;
            a->openTable("Visits").insert(row(1, "A"));
        } catch (const Error& e) {
            QFAIL(e.what());
        }
        reported.insert(1);
        a.reset();
        QCOMPARE(idsIn(path), reported);
        QVERIFY(sound(path));
    }

    void readerNeverRollsBackALiveSave() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        SharedMount pcA("PC-A"), pcB("PC-B"), pcC("PC-C");
        // A lease short enough to be renewed several times within the save.
        auto quick = [](jet::FileAccess& files, std::chrono::milliseconds waitBound) {
            jet::OpenOptions o = on(files, waitBound);
            o.lease.lease = 1000ms;
            return o;
        };
        auto a = Database::open(path, quick(pcA, 3000ms));
        auto b = Database::open(path, quick(pcB, 300ms));
        jet::OpenOptions checker = quick(pcC, 10000ms); // as the tool's check opens a file
        checker.readOnly = true;
        auto c = Database::open(path, checker);
        a->openTable("Visits").insert(row(1, "A"));
        // PC-A's save runs for over a second, renewing its lease; PC-B gives up waiting for it,
        // PC-C, a read-only check, waits it out and never takes the live journal for a dead one.
        std::atomic<bool> saving{false};
        std::string refused;
        bool checked = false;
        std::set<std::int64_t> seenByC;
        std::thread other([&] {
            while (!saving)
                std::this_thread::yield();
            try {
                b->check();
                refused = "read went ahead";
            } catch (const Error& e) {
                refused = e.what();
            }
            checked = c->check().sound();
            seenByC = idsIn(*c);
        });
        std::int64_t next = 2;
        a->openTable("Visits").insertFrom([&](jet::FieldValues& r) {
            saving = true;
            std::this_thread::sleep_for(8ms);
            r = row(next++, "A");
            return next <= 201;
        });
        other.join();
        QVERIFY2(refused.find("PC-A") != std::string::npos, refused.c_str());
        QVERIFY(checked);
        QCOMPARE(seenByC.size(), std::size_t{200});
        QCOMPARE(idsIn(*b).size(), std::size_t{200});
    }

    void readerReadsAgainWhenASaveMovesUnderIt() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        SharedMount pcA("PC-A"), pcB("PC-B");
        auto a = Database::open(path, on(pcA));
        auto b = Database::open(path, on(pcB));
        auto ta = a->openTable("Visits");
        auto tb = b->openTable("Visits");
        for (std::int64_t i = 0; i < 3; ++i)
            ta.insert(row(i, "A"));
        // A whole save of PC-A lands between two of PC-B's reads.
        std::int64_t next = 10;
        int reads = 0;
        pcB.beforeRead = [&] {
            if (++reads == 2)
                ta.insert(row(next++, "A"));
        };
        QCOMPARE(tb.bookmarks().size(), std::size_t{4});
        reads = 0;
        QCOMPARE(idsIn(*b).size(), std::size_t{5});
        pcB.beforeRead = nullptr;

        // Once rows are handed out, the scan cannot start over: it says so instead of giving
        // them twice.
        int given = 0;
        try {
            tb.scan([&](const jet::Bookmark&, const std::vector<jet::Value>&) {
                if (given++ == 0)
                    ta.insert(row(next++, "A"));
                return true;
            });
            QFAIL("a scan under a save of another computer went through");
        } catch (const Error& e) {
            QCOMPARE(e.number(), jet::err::ChangedElsewhere);
            QVERIFY(std::string(e.what()).find("another computer") != std::string::npos);
        }
        QCOMPARE(given, 5);
        QCOMPARE(idsIn(*b).size(), std::size_t{6});
    }

    // Another computer saving back to back, one save under each of the reader's attempts: a run
    // of such saves is outlasted, with pauses between attempts, and only an endless one ends in
    // the clear refusal, after a bounded number of attempts.
    void readerOutlastsARunOfSaves_data() {
        QTest::addColumn<int>("saves");
        QTest::addColumn<bool>("read");
        QTest::newRow("one save") << 1 << true;
        QTest::newRow("seven saves back to back") << 7 << true;
        QTest::newRow("saves without end") << 1000 << false;
    }
    void readerOutlastsARunOfSaves() {
        QFETCH(int, saves);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        SharedMount pcA("PC-A");
        SavesUnderEachRead pcB("PC-B", path);
        auto a = Database::open(path, on(pcA));
        auto b = Database::open(path, on(pcB));
        auto ta = a->openTable("Visits");
        ta.insert(row(0, "A"));
        std::int64_t next = 1;
        pcB.savesLeft = saves;
        pcB.save = [&] { ta.insert(row(next++, "A")); };
        try {
            const bool ok = b->check().sound();
            QVERIFY(read);
            QVERIFY(ok);
        } catch (const Error& e) {
            QVERIFY2(!read, e.what());
            QCOMPARE(e.number(), jet::err::ChangedElsewhere);
            QVERIFY(std::string(e.what()).find("another computer") != std::string::npos);
            QVERIFY(pcB.savesLeft > 0);
        }
        pcB.save = nullptr;
        QVERIFY2(pcB.pauses >= std::min(saves, 7), qPrintable(QString::number(pcB.pauses)));
        QCOMPARE(idsIn(*b).size(), static_cast<std::size_t>(next));
    }

    void writerStalledPastItsLeaseStopsAndIsRolledBack() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        SharedMount pcA("PC-A"), pcB("PC-B");
        auto a = Database::open(path, on(pcA));
        auto ta = a->openTable("Visits");
        ta.insert(row(1, "A"));
        const QByteArray before = jetwrite::bytesOf(path);
        int pageWrites = 0;
        pcA.beforeWrite = [&](const std::string& p) {
            // Stalled after its journal, as a suspended laptop: its own clock runs on.
            if (p == path && ++pageWrites == 1)
                pcA.moveClockOn(5s);
        };
        try {
            jet::FieldValues big = row(2, "A");
            ta.insertAll({big, row(3, "A"), row(4, "A")});
            QFAIL("a save past its lease was reported done");
        } catch (const Error& e) {
            const std::string what = e.what();
            QVERIFY2(what.find("failed") != std::string::npos, what.c_str());
            QVERIFY2(what.find("write right") != std::string::npos, what.c_str());
        }
        pcA.beforeWrite = nullptr;
        QCOMPARE(pageWrites, 1); // nothing more after the lease lapsed
        QVERIFY(exists(path + "-journal"));
        a.reset();

        auto b = Database::open(path, on(pcB));
        QVERIFY(!exists(path + "-journal"));
        QCOMPARE(idsIn(*b), (std::set<std::int64_t>{1}));
        QVERIFY(b->check().sound());
        QCOMPARE(jetwrite::bytesOf(path), before);
    }

    // The other PC opens for writing, read-only (as check does), or read-only where it may not
    // write the file: the first two roll the dead writer's journal back under the write right;
    // the last refuses clearly and leaves marker, journal and file as they are.
    void writerKilledMidSaveIsRolledBackByTheOther_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("mayWrite");
        QTest::newRow("writer") << false << true;
        QTest::newRow("read-only") << true << true;
        QTest::newRow("read-only, file not writable here") << true << false;
    }
    void writerKilledMidSaveIsRolledBackByTheOther() {
        QFETCH(bool, readOnly);
        QFETCH(bool, mayWrite);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        {
            SharedMount pcA("PC-A");
            Database::open(path, on(pcA))->openTable("Visits").insert(row(1, "A"));
        }
        const QByteArray before = jetwrite::bytesOf(path);
        const pid_t child = ::fork();
        if (child == 0) {
            // PC-A dies after its first page write, leaving its marker and a hot journal.
            SharedMount pcA("PC-A");
            auto a = Database::open(path, on(pcA));
            pcA.beforeWrite = [&](const std::string& p) {
                static int pages = 0;
                if (p == path && ++pages == 2)
                    ::_exit(0);
            };
            try {
                a->openTable("Visits").insertAll({row(2, "A"), row(3, "A"), row(4, "A")});
            } catch (...) {
            }
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(exists(path + "-writer"));
        QVERIFY(exists(path + "-journal"));
        const QByteArray torn = jetwrite::bytesOf(path);
        QVERIFY(torn != before);

        // PC-B judges the marker dead only after it went unrenewed for 2 * lease + margin.
        NotWritableMount pcB("PC-B", mayWrite ? std::string() : path);
        jet::OpenOptions o = on(pcB);
        o.lease.lease = 100ms;
        o.lease.margin = 50ms;
        o.readOnly = readOnly;
        if (!mayWrite) {
            try {
                Database::open(path, o)->check();
                QFAIL("a read-only open that may not write rolled a journal back");
            } catch (const Error& e) {
                QVERIFY2(std::string(e.what()).find("for writing") != std::string::npos, e.what());
            }
            QVERIFY(exists(path + "-writer"));
            QVERIFY(exists(path + "-journal"));
            QCOMPARE(jetwrite::bytesOf(path), torn);
            return;
        }
        auto b = Database::open(path, o);
        QVERIFY(!exists(path + "-writer"));
        QVERIFY(!exists(path + "-journal"));
        QVERIFY(!exists(path + "-writer-break"));
        QCOMPARE(jetwrite::bytesOf(path), before);
        QVERIFY(b->check().sound());
        b.reset();
        auto w = Database::open(path, on(pcB));
        w->openTable("Visits").insert(row(5, "B"));
        QCOMPARE(idsIn(*w), (std::set<std::int64_t>{1, 5}));
    }

    void everyLockCallFailingSaysSo_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("exclusive");
        QTest::addColumn<bool>("atSave"); // locks work at open and fail at the save
        QTest::newRow("open") << false << false << false;
        QTest::newRow("open read-only") << true << false << false;
        QTest::newRow("open exclusive") << false << true << false;
        QTest::newRow("save") << false << false << true;
    }
    void everyLockCallFailingSaysSo() {
        QFETCH(bool, readOnly);
        QFETCH(bool, exclusive);
        QFETCH(bool, atSave);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        const QByteArray before = jetwrite::bytesOf(path);
        SharedMount nolocks("here");
        nolocks.shared = false;
        nolocks.locksFail = !atSave;
        jet::OpenOptions o = on(nolocks);
        o.readOnly = readOnly;
        o.exclusive = exclusive;
        try {
            auto db = Database::open(path, o);
            nolocks.locksFail = true;
            db->openTable("Visits").insert(row(1, "x"));
            QFAIL("went ahead without its lock");
        } catch (const Error& e) {
            const std::string what = e.what();
            QVERIFY2(what.find("the folder of '" + path + "' does not support file locks") !=
                         std::string::npos,
                     what.c_str());
            QVERIFY2(what.find("in use") == std::string::npos, what.c_str());
        }
        QCOMPARE(jetwrite::bytesOf(path), before);
    }

    void fileReplacedOrRemovedUnderAWriter_data() {
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("removed");
        QTest::newRow("local, replaced") << false << false;
        QTest::newRow("local, removed") << false << true;
        QTest::newRow("shared, replaced") << true << false;
        QTest::newRow("shared, removed") << true << true;
    }
    void fileReplacedOrRemovedUnderAWriter() {
        QFETCH(bool, shared);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        const std::string older = path + ".older";
        std::filesystem::copy_file(path, older);
        SharedMount mount("PC-A");
        mount.shared = shared;
        OtherProcess local(::getpid());
        auto db = Database::open(path, on(shared ? static_cast<jet::FileAccess&>(mount) : local));
        auto t = db->openTable("Visits");
        for (std::int64_t i = 0; i < 200; ++i)
            t.insert(row(i, "a name that fills pages"));
        // As a sync or backup program does: an older copy put in its place, or the file gone.
        if (removed)
            std::filesystem::remove(path);
        else
            std::filesystem::rename(older, path);
        const QByteArray now = jetwrite::bytesOf(path);
        try {
            t.insert(row(500, "lost?"));
            QFAIL("a save into a file no longer at its path was reported done");
        } catch (const Error& e) {
            const std::string what = e.what();
            QVERIFY2(what.find(removed ? "removed" : "replaced") != std::string::npos,
                     what.c_str());
            QVERIFY2(what.find(path) != std::string::npos, what.c_str());
        }
        QCOMPARE(exists(path), !removed);
        QCOMPARE(jetwrite::bytesOf(path), now);
        // On a shared folder no journal outlives a save; a local writer's idle one may stay.
        if (shared)
            QVERIFY(!exists(path + "-journal"));
    }

    void twoHandlesInOneProcess() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        OtherProcess files(::getpid());
        auto a = Database::open(path, on(files));
        auto b = Database::open(path, on(files));
        auto ta = a->openTable("Visits");
        auto tb = b->openTable("Visits");
        ta.insert(row(1, "a"));
        tb.insert(row(2, "b"));
        QCOMPARE(idsIn(*a), (std::set<std::int64_t>{1, 2}));
        QCOMPARE(idsIn(*b), (std::set<std::int64_t>{1, 2}));

        // A save through one handle while the same thread reads through the other would wait
        // for itself: it is refused at once, and the read goes on.
        int rows = 0;
        std::string refused;
        ta.scan([&](const jet::Bookmark&, const std::vector<jet::Value>&) {
            ++rows;
            try {
                tb.insert(row(3, "b"));
            } catch (const Error& e) {
                refused = e.what();
            }
            return true;
        });
        QCOMPARE(rows, 2);
        QVERIFY2(refused.find("another of its handles") != std::string::npos, refused.c_str());

        // On two threads, each waits for the other as another process would.
        std::atomic<bool> done{false};
        std::atomic<int> checks{0};
        std::atomic<bool> started{false};
        std::thread reader([&] {
            started = true;
            do {
                QVERIFY(a->check().sound());
                ++checks;
            } while (!done);
        });
        // A thread slow to start on a busy machine would otherwise miss every save.
        while (!started)
            std::this_thread::yield();
        for (std::int64_t i = 10; i < 20; ++i)
            tb.insert(row(i, "b"));
        done = true;
        reader.join();
        QVERIFY(checks > 0);
        QCOMPARE(idsIn(*a).size(), std::size_t{12});
    }

    void readersDoNotStarveAWriter_data() {
        QTest::addColumn<bool>("otherProcesses");
        QTest::newRow("readers in this process") << false;
        QTest::newRow("readers in other processes") << true;
    }
    void readersDoNotStarveAWriter() {
        QFETCH(bool, otherProcesses);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        {
            auto db = jetwrite::openUnsynced(path);
            auto t = db->openTable("Visits");
            for (std::int64_t i = 0; i < 300; ++i)
                t.insert(row(i, "a visit"));
        }
        OtherProcess writerFiles(::getpid()), firstReader(otherProcesses ? 9001 : ::getpid()),
            secondReader(otherProcesses ? 9002 : ::getpid());
        auto writer = Database::open(path, on(writerFiles));
        std::atomic<bool> done{false};
        std::atomic<int> scans{0};
        auto scanning = [&](OtherProcess& files) {
            auto db = Database::open(path, on(files));
            auto t = db->openTable("Visits");
            while (!done) {
                // Back to back, without a pause: one reader always holds the file.
                t.scan([](const jet::Bookmark&, const std::vector<jet::Value>&) { return true; });
                ++scans;
            }
        };
        std::thread r1([&] { scanning(firstReader); });
        std::thread r2([&] { scanning(secondReader); });
        while (scans < 4)
            std::this_thread::yield();
        std::string failure;
        auto t = writer->openTable("Visits");
        try {
            for (std::int64_t i = 1000; i < 1030; ++i)
                t.insert(row(i, "saved"));
        } catch (const Error& e) {
            failure = e.what();
        }
        done = true;
        r1.join();
        r2.join();
        QVERIFY2(failure.empty(), failure.c_str());
        QCOMPARE(idsIn(*writer).size(), std::size_t{330});
    }
};

QTEST_GUILESS_MAIN(TestSharing)
#include "test_sharing.moc"
