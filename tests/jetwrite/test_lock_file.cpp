// Jet's lock file beside an open database: our slot while the file is open, gone after, and no
// write while a Jet user (a child process holding a slot's user lock) may be in the file.
#include "common/jet_user.h"
#include "jetwrite_support.h"

#ifndef Q_MOC_RUN
#include "lock_file.h"
#endif

#include <QTemporaryDir>
#include <QtTest>

using jet::ColumnType;
using jet::LockFile;
using jet::LockFileSlot;
using jet::Value;
using jetwrite::bytesOf;
using testsupport::JetUser;
using testsupport::LockHolder;

namespace {

// The calls of this computer, or of one whose folder is a network share, under a name of its
// own; pauses are counted, and onPause runs at each.
class Computer : public jet::HookedFileAccess {
public:
    explicit Computer(std::string host = jet::FileAccess::standard().hostName(),
                      jet::FolderKind kind = jet::FolderKind::Local)
        : host_(std::move(host)), kind_(kind) {
        syncs = false;
    }
    std::string hostName() override { return host_; }
    jet::FolderKind folderKind(const std::string&) override { return kind_; }
    void pause(std::chrono::milliseconds) override {
        ++pauses;
        if (onPause)
            onPause(pauses);
    }
    int pauses = 0;
    std::function<void(int)> onPause;

private:
    std::string host_;
    jet::FolderKind kind_;
};

std::string makeFile(const QTemporaryDir& dir, const char* name = "f.mdb") {
    const std::string path = dir.filePath(name).toStdString();
    auto db = jetwrite::createUnsynced(path);
    db->createTable("T", {{"serial", ColumnType::Long, 0}, {"label", ColumnType::Text, 50}});
    return path;
}

void insertOne(jet::Database& db, int serial) {
    db.openTable("T").insert({{"serial", Value(std::int64_t{serial})}, {"label", "x"}});
}

std::vector<LockFileSlot> slotsOf(const std::string& path) {
    return LockFile::readSlots(LockFile::pathFor(path), jet::FileAccess::standard());
}

bool exists(const std::string& path) {
    return QFile::exists(QString::fromStdString(path));
}

// Whether another process would find the byte locked (our locks are open-file locks, which a
// test in this process cannot see as foreign).
bool lockedForOthers(const std::string& path, std::int64_t at) {
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(path.c_str(), O_RDONLY);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(at);
        fl.l_len = 1;
        if (fd < 0 || ::fcntl(fd, F_GETLK, &fl) != 0)
            ::_exit(2);
        ::_exit(fl.l_type == F_UNLCK ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

} // namespace

class LockFileTest : public QObject {
    Q_OBJECT

private slots:
    void pathOfTheLockFile_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("lockFile");
        QTest::newRow("mdb") << "dir/x.mdb"
                             << "dir/x.ldb";
        QTest::newRow("blank in the name") << "Vehicle Data.mdb"
                                           << "Vehicle Data.ldb";
        QTest::newRow("no extension") << "dir.v2/data"
                                      << "dir.v2/data.ldb";
        QTest::newRow("dot file") << "dir/.mdb"
                                  << "dir/.mdb.ldb";
    }
    void pathOfTheLockFile() {
        QFETCH(QString, database);
        QFETCH(QString, lockFile);
        QCOMPARE(QString::fromStdString(LockFile::pathFor(database.toStdString())), lockFile);
    }

    // While open, for writing or reading, one slot names this computer as Jet's default user
    // does, its user lock held on the lock file and the database for other processes to see;
    // closing clears it and, with no other slot, removes the lock file.
    void ourSlotWhileOpen_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("open for writing") << false;
        QTest::newRow("open read-only") << true;
    }
    void ourSlotWhileOpen() {
        QFETCH(bool, readOnly);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        const std::string ldb = LockFile::pathFor(path);
        QVERIFY(!exists(ldb));
        {
            auto db = jetwrite::openUnsynced(path, {.exclusive = false, .readOnly = readOnly});
            const auto found = slotsOf(path);
            QCOMPARE(found.size(), std::size_t{1});
            QCOMPARE(found[0].index, 0);
            QCOMPARE(found[0].computer, jet::FileAccess::standard().hostName());
            QCOMPARE(found[0].user, std::string("Admin"));
            QVERIFY(found[0].ours);
            QVERIFY(lockedForOthers(ldb, testsupport::userLockOf(0)));
            QVERIFY(!lockedForOthers(ldb, testsupport::userLockOf(1)));
            QVERIFY(lockedForOthers(path, testsupport::userLockOf(0)));
        }
        QVERIFY(!lockedForOthers(path, testsupport::userLockOf(0)));
        QVERIFY(!exists(ldb));
    }

    // A lock file that holds another slot stays when we leave, that slot as it was and ours
    // cleared: a Jet user still in the file, or a slot left by one who has gone.
    void otherSlotsKeepTheLockFile_data() {
        QTest::addColumn<bool>("userPresent");
        QTest::newRow("Jet user in the file") << true;
        QTest::newRow("slot of a user who has gone") << false;
    }
    void otherSlotsKeepTheLockFile() {
        QFETCH(bool, userPresent);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        const std::string ldb = LockFile::pathFor(path);
        std::unique_ptr<JetUser> jet;
        if (userPresent) {
            jet = std::make_unique<JetUser>(ldb, "JETPC", 0);
            QVERIFY(jet->holding());
        } else {
            QVERIFY(testsupport::writeLockSlot(ldb, 2, "GONEPC"));
        }
        const QByteArray before = bytesOf(ldb);
        int ours = -1;
        {
            auto db = jetwrite::openUnsynced(path, {.exclusive = false, .readOnly = true});
            const auto found = slotsOf(path);
            QCOMPARE(found.size(), std::size_t{2});
            ours = userPresent ? 1 : 0;
            QCOMPARE(found[userPresent ? 1 : 0].index, ours);
            QVERIFY(found[userPresent ? 1 : 0].ours);
        }
        QVERIFY(exists(ldb));
        QByteArray after = bytesOf(ldb);
        QVERIFY(after.size() >= before.size());
        QCOMPARE(after.mid(ours * 64, 64), QByteArray(64, '\0'));
        after.replace(ours * 64, 64, before.mid(ours * 64, 64).leftJustified(64, '\0'));
        QCOMPARE(after.left(before.size()), before);
    }

    // A Jet user found at open, or come since, keeps every write out: the open for writing or
    // the write is refused naming its computer and user, and the file stays as it was; once the
    // user has left, writes work again.
    // Its user lock is looked for on the lock file and on the database, as Jet's papers leave it
    // open which of the two Jet locks.
    void jetUserKeepsWritesOut_data() {
        QTest::addColumn<bool>("atOpen");
        QTest::addColumn<bool>("onDatabase");
        QTest::newRow("user there at open") << true << false;
        QTest::newRow("user come since the open") << false << false;
        QTest::newRow("user lock on the database") << true << true;
    }
    void jetUserKeepsWritesOut() {
        QFETCH(bool, atOpen);
        QFETCH(bool, onDatabase);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        const std::string ldb = LockFile::pathFor(path);
        const QByteArray before = bytesOf(path);
        std::unique_ptr<jet::Database> db;
        std::unique_ptr<LockHolder> jet;
        if (!atOpen)
            db = jetwrite::openUnsynced(path);
        const int slot = atOpen ? 0 : 1;
        if (onDatabase) {
            QVERIFY(testsupport::writeLockSlot(ldb, slot, "JETPC"));
            jet = std::make_unique<LockHolder>(path, testsupport::userLockOf(slot));
        } else {
            jet = std::make_unique<JetUser>(ldb, "JETPC", slot);
        }
        QVERIFY(jet->holding());
        try {
            if (atOpen)
                db = jetwrite::openUnsynced(path);
            insertOne(*db, 1);
            QFAIL("the write went ahead");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), jet::err::LockedByUser);
            const std::string m = e.what();
            QVERIFY2(m.find("locked by user 'Admin' on machine 'JETPC'") != std::string::npos,
                     e.what());
            QVERIFY2(m.find("open in a program on that computer") != std::string::npos, e.what());
        }
        QVERIFY(bytesOf(path) == before);
        QVERIFY(!exists(jet::Pager::journalPath(path)));

        jet->leave();
        if (atOpen)
            db = jetwrite::openUnsynced(path);
        insertOne(*db, 2);
        db.reset();
        auto check = jet::Database::open(path, {.exclusive = false, .readOnly = true});
        QCOMPARE(check->openTable("T").bookmarks().size(), std::size_t{1});
        QVERIFY(check->check().sound());
    }

    // An exclusive open makes no lock file, as Jet makes none, yet still looks for Jet users.
    void exclusiveOpenLooksOnly() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        {
            auto db = jetwrite::openUnsynced(path, {.exclusive = true, .readOnly = false});
            QVERIFY(!exists(LockFile::pathFor(path)));
        }
        JetUser jet(LockFile::pathFor(path), "JETPC");
        QVERIFY(jet.holding());
        QVERIFY_THROWS_EXCEPTION(
            jet::Error, jetwrite::openUnsynced(path, {.exclusive = true, .readOnly = false}));
    }

    // On a folder whose locks may not reach other computers, a slot that is not ours may be a
    // Jet user's however free its lock looks, and keeps writes out; a slot another computer's
    // copy of this program wrote does not, and is never taken or cleared by us.
    void sharedFolder_data() {
        QTest::addColumn<bool>("otherIsOurs");
        QTest::newRow("slot of a Jet program, no lock held") << false;
        QTest::newRow("slot of this program on another computer") << true;
    }
    void sharedFolder() {
        QFETCH(bool, otherIsOurs);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        const std::string ldb = LockFile::pathFor(path);
        if (otherIsOurs) {
            // The other computer's copy stays in the file (it dies there, as far as we see).
            pid_t child = ::fork();
            if (child == 0) {
                Computer other("OTHERPC", jet::FolderKind::Shared);
                auto db = jet::Database::open(
                    path, {.exclusive = false, .readOnly = false, .files = &other});
                ::_exit(db ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            QVERIFY(testsupport::writeLockSlot(ldb, 0, "JETPC"));
        }
        const QByteArray before = bytesOf(path);
        Computer here(jet::FileAccess::standard().hostName(), jet::FolderKind::Shared);
        const jet::OpenOptions options{.exclusive = false, .readOnly = false, .files = &here};
        if (!otherIsOurs) {
            try {
                jet::Database::open(path, options);
                QFAIL("opened for writing beside a possible Jet user");
            } catch (const jet::Error& e) {
                QCOMPARE(e.number(), jet::err::LockedByUser);
                QVERIFY2(std::string(e.what()).find("'JETPC'") != std::string::npos, e.what());
            }
            QVERIFY(bytesOf(path) == before);
            QCOMPARE(slotsOf(path).size(), std::size_t{1});
            return;
        }
        {
            auto db = jet::Database::open(path, options);
            insertOne(*db, 1);
            const auto found = slotsOf(path);
            QCOMPARE(found.size(), std::size_t{2});
            QVERIFY(found[0].computer == "OTHERPC" || found[1].computer == "OTHERPC");
            QVERIFY(found[0].computer != found[1].computer);
            QVERIFY(found[0].ours && found[1].ours);
        }
        // No one here can tell that the other computer has gone: the file stays, its slot too.
        const auto found = slotsOf(path);
        QCOMPARE(found.size(), std::size_t{1});
        QCOMPARE(found[0].computer, std::string("OTHERPC"));
    }

    // On a network folder a Jet program elsewhere, not seeing our lock, may write its names
    // over our slot: from then on it is a possible Jet user like any other.
    void sharedFolderSlotTakenOver() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        Computer here(jet::FileAccess::standard().hostName(), jet::FolderKind::Shared);
        auto db =
            jet::Database::open(path, {.exclusive = false, .readOnly = false, .files = &here});
        insertOne(*db, 1);
        const auto found = slotsOf(path);
        QCOMPARE(found.size(), std::size_t{1});
        QVERIFY(testsupport::writeLockSlot(LockFile::pathFor(path), found[0].index, "JETPC"));
        const QByteArray before = bytesOf(path);
        try {
            insertOne(*db, 2);
            QFAIL("the write went ahead");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), jet::err::LockedByUser);
            QVERIFY2(std::string(e.what()).find("'JETPC'") != std::string::npos, e.what());
        }
        QVERIFY(bytesOf(path) == before);
    }

    // Two Database objects on one file in one process share one slot: neither waits for the
    // other, both write, and the slot goes only with the last of them.
    void twoHandlesInOneProcess() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        const std::string ldb = LockFile::pathFor(path);
        auto a = jetwrite::openUnsynced(path);
        auto b = jetwrite::openUnsynced(dir.path().toStdString() + "/./f.mdb");
        insertOne(*a, 1);
        insertOne(*b, 2);
        insertOne(*a, 3);
        QCOMPARE(slotsOf(path).size(), std::size_t{1});
        a.reset();
        QCOMPARE(slotsOf(path).size(), std::size_t{1});
        QVERIFY(lockedForOthers(ldb, testsupport::userLockOf(0)));
        insertOne(*b, 4);
        QCOMPARE(b->openTable("T").bookmarks().size(), std::size_t{4});
        b.reset();
        QVERIFY(!exists(ldb));
    }

    // A copy of this program that is joining or leaving holds the lock file a moment; an opener
    // meanwhile waits through its calls' pause (a window's keeps painting), then goes on.
    void waitForAnotherJoinerPauses() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        const std::string ldb = LockFile::pathFor(path);
        auto other = std::make_unique<LockHolder>(ldb, 0x10001000);
        QVERIFY(other->holding());
        Computer here;
        here.onPause = [&](int n) {
            if (n == 3)
                other->leave();
        };
        auto db =
            jet::Database::open(path, {.exclusive = false, .readOnly = false, .files = &here});
        QVERIFY(here.pauses >= 3);
        insertOne(*db, 1);
        QCOMPARE(slotsOf(path).size(), std::size_t{1});
    }

    // Whatever else lies at the lock file's name is never written through: the file opens and
    // takes writes, without a slot, and the other file is as it was.
    void foreignFileAtTheName_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("symlink") << "symlink";
        QTest::newRow("hard link") << "hard link";
        QTest::newRow("file too long for a lock file") << "long file";
    }
    void foreignFileAtTheName() {
        QFETCH(QString, what);
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        const QString ldb = QString::fromStdString(LockFile::pathFor(path));
        const QString target = dir.filePath("target");
        QByteArray content(what == "long file" ? 20000 : 100, 'k');
        {
            QFile f(what == "long file" ? ldb : target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        if (what == "symlink")
            QVERIFY(QFile::link(target, ldb));
        else if (what == "hard link")
            QVERIFY(::link(target.toLocal8Bit().constData(), ldb.toLocal8Bit().constData()) == 0);
        {
            auto db = jetwrite::openUnsynced(path);
            insertOne(*db, 1);
        }
        QCOMPARE(bytesOf(what == "long file" ? ldb : target), content);
        QVERIFY(QFileInfo(ldb).exists() || QFileInfo(ldb).isSymLink());
    }

    // A folder that grants no one write (a read-only share, the shared fixtures) gets no lock
    // file, whoever opens it; the file still opens for reading.
    void folderWithoutWriteGetsNone() {
        QTemporaryDir dir;
        const std::string path = makeFile(dir);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        {
            auto db = jet::Database::open(path, {.exclusive = false, .readOnly = true});
            QCOMPARE(db->tableNames().size(), std::size_t{1});
            QVERIFY(!exists(LockFile::pathFor(path)));
        }
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(LockFileTest)
#include "test_lock_file.moc"
