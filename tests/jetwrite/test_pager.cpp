// Atomic page writes: the journal, its rollback after a failure or a killed writer, and locks.
// moc cannot parse the standard library's concepts that the engine headers pull in.
#ifndef Q_MOC_RUN
#include "pager.h"
#endif

#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using jet::Pager;

namespace {

constexpr std::uint32_t PageSize = 4096;

std::vector<std::uint8_t> page(std::uint8_t fill) {
    return std::vector<std::uint8_t>(PageSize, fill);
}

std::string makeFile(const QTemporaryDir& dir, int pages) {
    std::string path = dir.filePath("f.mdb").toStdString();
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < pages; ++i) {
        auto p = page(static_cast<std::uint8_t>(i + 1));
        out.write(reinterpret_cast<const char*>(p.data()), PageSize);
    }
    return path;
}

// The fill byte of every page, as a string: the whole state of the file in a glance.
std::string state(const std::string& path) {
    Pager p(path, {});
    p.setPageSize(PageSize);
    std::string s;
    for (std::uint32_t i = 0; i < p.pageCount(); ++i) {
        auto data = p.readPage(i);
        for (auto b : data)
            if (b != data[0])
                return "torn page " + std::to_string(i);
        s += static_cast<char>('0' + data[0]);
    }
    return s;
}

// The operation under test: overwrite two pages and append two.
void operation(Pager& p) {
    p.begin();
    p.writePage(0, page(7));
    p.writePage(2, page(8));
    p.appendPage(page(9));
    p.appendPage(page(5));
    p.commit();
}

const std::string Before = "123";
const std::string After = "72895";

// A second operation on the same pager: overwrite one page, append one.
void secondOperation(Pager& p) {
    p.begin();
    p.writePage(1, page(3));
    p.appendPage(page(6));
    p.commit();
}
const std::string AfterSecond = "738956";

// Records every call and makes it for real; it may end the process before call killAt, or
// within it where it is a journal write of at least two sectors (cut at a sector, as a power
// loss may: the journal is rewritten in place).
struct Recorder : jet::FileAccess {
    struct Call {
        std::string kind, path;
    };
    std::vector<Call> calls;
    std::size_t killAt = 0;
    bool tear = false;

    void before(const char* kind, const std::string& path) {
        calls.push_back({kind, path});
        if (calls.size() == killAt)
            _exit(3);
    }
    void write(int fd, std::span<const std::uint8_t> data, std::uint64_t at,
               const std::string& path) override {
        if (tear && calls.size() + 1 == killAt && data.size() >= 1024 &&
            path.find("-journal") != std::string::npos) {
            FileAccess::write(fd, data.first(data.size() / 1024 * 512), at, path);
            _exit(3);
        }
        before("write", path);
        FileAccess::write(fd, data, at, path);
    }
    void sync(int fd, const std::string& path) override {
        before("sync", path);
        FileAccess::sync(fd, path);
    }
    void syncFolder(const std::string& path) override {
        before("syncFolder", path);
        FileAccess::syncFolder(path);
    }
    void truncate(int fd, std::uint64_t length, const std::string& path) override {
        before("truncate", path);
        FileAccess::truncate(fd, length, path);
    }
    void remove(const std::string& path) override {
        before("remove", path);
        FileAccess::remove(path);
    }
    void rename(const std::string& from, const std::string& to) override {
        before("rename", to);
        FileAccess::rename(from, to);
    }
    int count(const std::string& kind, std::size_t from = 0) const {
        int n = 0;
        for (std::size_t i = from; i < calls.size(); ++i)
            n += calls[i].kind == kind;
        return n;
    }
};

// Two operations and a close, in a child that may be ended at call n; its exit status.
int twoOperationsInChild(const std::string& path, std::size_t n, bool tear) {
    pid_t child = fork();
    if (child == 0) {
        Recorder files;
        files.killAt = n;
        files.tear = tear;
        {
            Pager p(path, {.files = &files});
            p.setPageSize(PageSize);
            operation(p);
            secondOperation(p);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string journalState(const std::string& path) {
    std::ifstream in(Pager::journalPath(path), std::ios::binary);
    char state[12] = {};
    in.read(state, sizeof state);
    return in ? std::string(state + 8, 4) : std::string();
}

// A journal under its name, or one set aside (a journal cut short under its temporary name is
// never applied, and the next write reuses that name).
QStringList leftBeside(const std::string& path) {
    QFileInfo f(QString::fromStdString(path));
    return f.dir().entryList({f.fileName() + "-journal", f.fileName() + "-journal.*"}, QDir::Files);
}

class PagerTest : public QObject {
    Q_OBJECT
private slots:
    void commitWritesAndDropsJournal() {
        QTemporaryDir dir;
        auto path = makeFile(dir, 3);
        {
            Pager p(path, {});
            p.setPageSize(PageSize);
            p.begin();
            p.writePage(1, page(4));
            QCOMPARE(p.readPage(1), page(4)); // pending writes read back within the operation
            QCOMPARE(p.appendPage(page(6)), 3u);
            QCOMPARE(p.pageCount(), 4u);
            p.commit();
        }
        QCOMPARE(state(path), std::string("1436"));
        QVERIFY(!QFile::exists(QString::fromStdString(Pager::journalPath(path))));
    }

    // The journal holds copies of the file's pages, so it is no more readable than the file.
    void journalKeepsTheFilesPermissions() {
        QTemporaryDir dir;
        auto path = makeFile(dir, 2);
        QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner);
        jet::HookedFileAccess files;
        Pager p(path, {.files = &files});
        p.setPageSize(PageSize);
        QFileDevice::Permissions seen;
        files.beforeStep = [&](int step) {
            if (step == 5) // the journal is made, written, synced and named by now
                seen = QFile::permissions(QString::fromStdString(Pager::journalPath(path)));
        };
        p.begin();
        p.writePage(1, page(5));
        p.commit();
        QCOMPARE(seen, QFile::permissions(QString::fromStdString(path)));
        QVERIFY(!(seen & (QFile::ReadGroup | QFile::ReadOther)));
    }

    void rollbackLeavesFileUntouched() {
        QTemporaryDir dir;
        auto path = makeFile(dir, 3);
        Pager p(path, {});
        p.setPageSize(PageSize);
        p.begin();
        p.writePage(0, page(9));
        p.appendPage(page(9));
        p.rollback();
        QCOMPARE(p.pageCount(), 3u);
        QCOMPARE(p.readPage(0), page(1));
    }

    void failingWriteAtEveryStepLeavesBefore() {
        for (int n = 1;; ++n) {
            QTemporaryDir dir;
            auto path = makeFile(dir, 3);
            bool failed = false;
            {
                jet::HookedFileAccess files;
                Pager p(path, {.files = &files});
                p.setPageSize(PageSize);
                files.beforeStep = [n](int step) {
                    if (step == n)
                        throw jet::Error(jet::err::DiskIo, "disk full");
                };
                try {
                    operation(p);
                } catch (const jet::Error& e) {
                    failed = true;
                    QCOMPARE(e.number(), jet::err::DiskIo);
                }
                files.beforeStep = {}; // the close is tested apart
            }
            if (!failed) {
                QCOMPARE(state(path), After);
                QVERIFY(n > 5);
                break;
            }
            QCOMPARE(state(path), Before);
            QVERIFY(!QFile::exists(QString::fromStdString(Pager::journalPath(path))));
        }
    }

    void killedWriterAtEveryStepLeavesBeforeOrAfter() {
        for (int n = 1;; ++n) {
            QTemporaryDir dir;
            auto path = makeFile(dir, 3);
            pid_t child = fork();
            if (child == 0) {
                jet::HookedFileAccess files;
                Pager p(path, {.files = &files});
                p.setPageSize(PageSize);
                files.beforeStep = [n](int step) {
                    if (step == n)
                        _exit(3);
                };
                operation(p);
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            QVERIFY(WIFEXITED(status));
            std::string s = state(path); // opening rolls a hot journal back
            if (WEXITSTATUS(status) == 0) {
                QCOMPARE(s, After);
                break;
            }
            QVERIFY2(s == Before || s == After, s.c_str());
            QVERIFY(!QFile::exists(QString::fromStdString(Pager::journalPath(path))));
        }
    }

    // Later operations write the kept journal in place: two syncs and no folder sync each; it
    // is idle between them and goes with the close.
    void keptJournalCostsTwoSyncs() {
        QTemporaryDir dir;
        auto path = makeFile(dir, 3);
        Recorder files;
        {
            Pager p(path, {.files = &files});
            p.setPageSize(PageSize);
            operation(p);
            QCOMPARE(files.count("syncFolder"), 1);
            QCOMPARE(journalState(path), std::string("IDLE"));
            for (int k = 0; k < 2; ++k) {
                const std::size_t from = files.calls.size();
                secondOperation(p);
                QCOMPARE(files.count("sync", from), 2);
                QCOMPARE(files.count("syncFolder", from) + files.count("rename", from) +
                             files.count("remove", from),
                         0);
                QCOMPARE(journalState(path), std::string("IDLE"));
            }
        }
        QVERIFY(leftBeside(path).isEmpty());
        QCOMPARE(state(path), AfterSecond + "6");
    }

    // Ended before any call of two operations and the close, or within a long write: the file
    // is as before, between or after them once reopened, and never behind a sync of the file
    // that was made (the journal's invalidation after it need not have reached the disk). No
    // journal is left, and none is set aside.
    void killedAtEveryCallOfTwoOperations_data() {
        QTest::addColumn<bool>("tear");
        QTest::newRow("ended before the call") << false;
        QTest::newRow("ended within a long write") << true;
    }

    void killedAtEveryCallOfTwoOperations() {
        QFETCH(bool, tear);
        const std::vector<std::string> states = {Before, After, AfterSecond};
        QTemporaryDir dry;
        auto dryPath = makeFile(dry, 3);
        Recorder files;
        {
            Pager p(dryPath, {.files = &files});
            p.setPageSize(PageSize);
            operation(p);
            secondOperation(p);
        }
        QVERIFY(files.count("sync") == 4 && files.count("syncFolder") == 2);
        for (std::size_t n = 1; n <= files.calls.size() + 1; ++n) {
            QTemporaryDir dir;
            auto path = makeFile(dir, 3);
            const int status = twoOperationsInChild(path, n, tear);
            const QByteArray label =
                QByteArray::number(int(n)) + " " +
                (n <= files.calls.size() ? files.calls[n - 1].kind.c_str() : "end");
            std::size_t synced = 0; // syncs of the file made before call n
            for (std::size_t i = 0; i + 1 < n && i < files.calls.size(); ++i)
                synced += files.calls[i].kind == "sync" && files.calls[i].path == dryPath;
            const std::string s = state(path);
            QVERIFY2(status == (n > files.calls.size() ? 0 : 3), label);
            QVERIFY2(s == states[synced] || (synced < 2 && s == states[synced + 1]),
                     label + ": " + s.c_str());
            QVERIFY2(leftBeside(path).isEmpty(),
                     label + ": " + leftBeside(path).join(' ').toUtf8());
        }
    }

    // While a writer keeps its journal idle, other openers read the file as it stands and leave
    // the journal alone; a second writer saves through a journal of its own, and the first
    // makes its own again for its next save.
    void idleJournalOfALiveWriterIsLeftAlone() {
        QTemporaryDir dir;
        auto path = makeFile(dir, 3);
        Recorder files;
        Pager a(path, {.files = &files});
        a.setPageSize(PageSize);
        operation(a);
        for (bool readOnly : {false, true}) {
            Pager other(path, {.exclusive = false, .readOnly = readOnly});
            other.setPageSize(PageSize);
            QCOMPARE(other.pageCount(), 5u);
            QCOMPARE(other.readPage(0), page(7));
            QVERIFY(other.takeNotices().empty());
            QCOMPARE(journalState(path), std::string("IDLE"));
        }
        {
            Pager b(path, {});
            b.setPageSize(PageSize);
            b.begin();
            b.writePage(2, page(4));
            b.commit();
            QVERIFY(leftBeside(path).isEmpty());
        }
        const std::size_t from = files.calls.size();
        secondOperation(a);
        QCOMPARE(files.count("syncFolder", from), 1);
        QCOMPARE(journalState(path), std::string("IDLE"));
        QCOMPARE(state(path), std::string("734956"));
    }

    // An idle journal whose writer died is nothing to roll back: the next opener, also one that
    // only reads, removes it and says nothing.
    void idleJournalOfADeadWriterIsRemoved_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("opened for writing") << false;
        QTest::newRow("opened to read") << true;
    }

    void idleJournalOfADeadWriterIsRemoved() {
        QFETCH(bool, readOnly);
        QTemporaryDir dir;
        auto path = makeFile(dir, 3);
        pid_t child = fork();
        if (child == 0) {
            Pager p(path, {});
            p.setPageSize(PageSize);
            operation(p);
            _exit(0); // no close
        }
        int status = 0;
        waitpid(child, &status, 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(journalState(path), std::string("IDLE"));
        Pager p(path, {.exclusive = false, .readOnly = readOnly});
        p.setPageSize(PageSize);
        QVERIFY(p.takeNotices().empty());
        QVERIFY(leftBeside(path).isEmpty());
        QCOMPARE(state(path), After);
    }

    // A disk that fails at any call of a save through the kept journal: the save reports it,
    // the file is as the save before left it, and the next save works and makes a journal anew.
    void failingCallOfALaterSaveLeavesTheEarlierOne() {
        for (int n = 1;; ++n) {
            QTemporaryDir dir;
            auto path = makeFile(dir, 3);
            jet::HookedFileAccess files;
            bool failed = false;
            {
                Pager p(path, {.files = &files});
                p.setPageSize(PageSize);
                operation(p);
                files.steps = 0;
                files.beforeStep = [n](int step) {
                    if (step == n)
                        throw jet::Error(jet::err::DiskIo, "disk full");
                };
                try {
                    secondOperation(p);
                } catch (const jet::Error& e) {
                    failed = e.number() == jet::err::DiskIo;
                }
                files.beforeStep = {};
                QCOMPARE(state(path), failed ? After : AfterSecond);
                if (!failed) {
                    QVERIFY(n > 5);
                    break;
                }
                QVERIFY(leftBeside(path).isEmpty());
                secondOperation(p);
                QCOMPARE(journalState(path), std::string("IDLE"));
            }
            QCOMPARE(state(path), AfterSecond);
            QVERIFY(leftBeside(path).isEmpty());
        }
    }

    void hotJournalIsRolledBackByReadOnlyOpener() {
        QTemporaryDir dir;
        auto path = makeFile(dir, 3);
        pid_t child = fork();
        if (child == 0) {
            jet::HookedFileAccess files;
            Pager p(path, {.files = &files});
            p.setPageSize(PageSize);
            // Step 7 is the second page write: the file is between the two states.
            files.beforeStep = [](int step) {
                if (step == 7)
                    _exit(3);
            };
            operation(p);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        QCOMPARE(WEXITSTATUS(status), 3);
        QVERIFY(QFile::exists(QString::fromStdString(Pager::journalPath(path))));
        Pager ro(path, {.exclusive = false, .readOnly = true});
        ro.setPageSize(PageSize);
        QCOMPARE(ro.pageCount(), 3u);
        QCOMPARE(ro.readPage(0), page(1));
        QCOMPARE(state(path), Before);
    }

    void exclusiveOpenExcludesOthers() {
        QTemporaryDir dir;
        auto path = makeFile(dir, 1);
        {
            Pager shared(path, {});
            try {
                Pager ex(path, {.exclusive = true, .readOnly = false});
                QFAIL("an exclusive open beside a shared one succeeded");
            } catch (const jet::Error& e) {
                QCOMPARE(e.number(), jet::err::FileInUse);
            }
        }
        Pager ex(path, {.exclusive = true, .readOnly = false});
        for (bool readOnly : {false, true}) {
            try {
                Pager other(path, {.exclusive = false, .readOnly = readOnly});
                QFAIL("a second open beside an exclusive one succeeded");
            } catch (const jet::Error& e) {
                QCOMPARE(e.number(), jet::err::FileInUse);
                QVERIFY(std::string(e.what()).find("in use") != std::string::npos);
            }
        }
    }

    void readOnlyRefusesWrites() {
        QTemporaryDir dir;
        auto path = makeFile(dir, 1);
        Pager p(path, {.exclusive = false, .readOnly = true});
        p.setPageSize(PageSize);
        try {
            p.begin();
            QFAIL("began a write on a read-only file");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), jet::err::ReadOnly);
        }
    }

    // A file nobody can see yet takes no journal and no sync, whether its pages wait for the
    // commit or spill before it; publishing syncs it before it takes its name.
    void unpublishedWriteKeepsNoJournal_data() {
        QTest::addColumn<bool>("spill");
        QTest::newRow("pages held to the commit") << false;
        QTest::newRow("pages spilled") << true;
    }
    void unpublishedWriteKeepsNoJournal() {
        QFETCH(bool, spill);
        QTemporaryDir dir;
        auto path = makeFile(dir, 3);
        Recorder files;
        {
            jet::OpenOptions o{.files = &files, .unpublished = true};
            if (spill)
                o.writeCache = PageSize;
            Pager p(path, o);
            p.setPageSize(PageSize);
            operation(p);
            secondOperation(p);
            QCOMPARE(p.readPage(4), page(5));
        }
        for (const auto& c : files.calls)
            QVERIFY2(c.path.find("-journal") == std::string::npos, c.path.c_str());
        QCOMPARE(files.count("sync") + files.count("syncFolder"), 0);
        QVERIFY(leftBeside(path).isEmpty());
        const std::string named = dir.filePath("named.mdb").toStdString();
        const std::size_t from = files.calls.size();
        Pager::publish(path, named, files);
        QCOMPARE(files.count("sync"), 1);
        QCOMPARE(files.calls.at(from).kind, std::string("sync"));
        QCOMPARE(files.calls.at(from).path, path);
        QCOMPARE(state(named), AfterSecond);
    }

    // Without a journal a failed operation cannot put back what it already wrote into an
    // unpublished file: the pager then refuses to go on, so that its maker discards the file
    // instead of finishing it half saved. Nothing written yet, it goes on as usual.
    void unpublishedFailureAfterWritingRefusesMore_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("refused");
        QTest::newRow("rolled back before any write") << "rollback" << false;
        QTest::newRow("rolled back after a spill") << "spill" << true;
        QTest::newRow("commit failing part way") << "commit" << true;
    }
    void unpublishedFailureAfterWritingRefusesMore() {
        QFETCH(QString, how);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        auto path = makeFile(dir, 3);
        jet::HookedFileAccess files;
        jet::OpenOptions o{.files = &files, .unpublished = true};
        if (how == "spill")
            o.writeCache = PageSize;
        Pager p(path, o);
        p.setPageSize(PageSize);
        p.begin();
        p.writePage(0, page(7));
        p.writePage(2, page(8));
        if (how == "commit") {
            files.beforeStep = [](int step) {
                if (step == 2)
                    throw jet::Error(jet::err::DiskIo, "disk full");
            };
            QVERIFY_THROWS_EXCEPTION(jet::Error, p.commit());
            files.beforeStep = {};
        } else {
            p.rollback();
        }
        if (!refused) {
            QCOMPARE(p.readPage(0), page(1));
            secondOperation(p);
            QCOMPARE(p.readPage(1), page(3));
            return;
        }
        for (const auto& attempt :
             std::vector<std::function<void()>>{[&] { p.begin(); }, [&] { p.readPage(1); }}) {
            try {
                attempt();
                QFAIL("went on with a half-written file");
            } catch (const jet::Error& e) {
                QCOMPARE(e.number(), jet::err::DiskIo);
            }
        }
    }

    void createFileNeverReplaces() {
        QTemporaryDir dir;
        std::string path = dir.filePath("new.mdb").toStdString();
        auto content = page(3);
        Pager::createFile(path, content);
        try {
            Pager::createFile(path, page(4));
            QFAIL("createFile replaced a file");
        } catch (const jet::Error&) {
        }
        QCOMPARE(state(path), std::string("3"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }
};

} // namespace

QTEST_GUILESS_MAIN(PagerTest)
#include "test_pager.moc"
