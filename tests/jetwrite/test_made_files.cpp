// The files the engine makes beside a data file (journals, their temporary names, journals set
// aside, new files): never through a link, never over another's file, and on folders that have
// no hard links, no rename that refuses a name, or refuse to rename or remove an open file.
#include "jetwrite_support.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef Q_MOC_RUN
#include "pager.h"
#endif

using namespace jetwrite;
using jet::ColumnType;
using jet::Value;

namespace {

// A folder as a test wants it: this computer's name, process and random parts fixed, calls
// the folder lacks refused, and every name the engine makes or gives a file recorded.
class TestFolder : public jet::HookedFileAccess {
    std::uint64_t clock_ = 1'000'000'000;

public:
    std::string host = "pc1";
    long pid = 7;
    std::uint64_t nextRandom = 0x2a;
    bool sameRandom = false; // every random part the same: a name in the way stays in the way
    bool hardLinks = true;
    bool renameNoReplaceWorks = true;
    bool busyWhileOpen = false; // rename and remove refuse a file open here, as SMB does
    jet::FolderKind kind = jet::FolderKind::Local;
    std::vector<std::string> named; // in order, each once
    int syncCalls = 0;

    TestFolder() { syncs = false; }

    std::string hostName() override { return host; }
    long processId() override { return pid; }
    std::uint64_t randomId() override { return sameRandom ? nextRandom : nextRandom++; }
    jet::FolderKind folderKind(const std::string&) override { return kind; }
    // A clock of its own that waiting moves on: a writer cut off mid-save on a shared folder is
    // judged dead after its lease without the test sleeping through it.
    std::uint64_t monotonicNs() override { return clock_; }
    void pause(std::chrono::milliseconds d) override {
        clock_ += static_cast<std::uint64_t>(d.count()) * 1'000'000;
    }

    int create(const std::string& path, unsigned mode) override {
        note(path);
        const int fd = HookedFileAccess::create(path, mode);
        if (fd >= 0)
            open_[fd] = path;
        return fd;
    }
    int open(const std::string& path, int flags) override {
        const int fd = HookedFileAccess::open(path, flags);
        if (fd >= 0)
            open_[fd] = path;
        return fd;
    }
    void close(int fd) override {
        open_.erase(fd);
        HookedFileAccess::close(fd);
    }
    void sync(int fd, const std::string& path) override {
        ++syncCalls;
        HookedFileAccess::sync(fd, path);
    }
    void syncFolder(const std::string& path) override {
        ++syncCalls;
        HookedFileAccess::syncFolder(path);
    }
    int link(const std::string& from, const std::string& to) override {
        note(to);
        if (!hardLinks) {
            step();
            errno = EPERM;
            return -1;
        }
        if (busy(from))
            return -1;
        return HookedFileAccess::link(from, to);
    }
    int renameNoReplace(const std::string& from, const std::string& to) override {
        note(to);
        if (!renameNoReplaceWorks) {
            step();
            errno = EINVAL;
            return -1;
        }
        if (busy(from) || busy(to))
            return -1;
        return HookedFileAccess::renameNoReplace(from, to);
    }
    void rename(const std::string& from, const std::string& to) override {
        note(to);
        if (busy(from) || busy(to))
            throw jet::Error(jet::err::DiskIo, "cannot rename '" + from + "': busy");
        HookedFileAccess::rename(from, to);
    }
    void remove(const std::string& path) override {
        if (busy(path))
            throw jet::Error(jet::err::DiskIo, "cannot remove '" + path + "': busy");
        HookedFileAccess::remove(path);
    }
    bool anyOpen() const { return !open_.empty(); }

private:
    std::map<int, std::string> open_;

    void note(const std::string& path) {
        if (std::find(named.begin(), named.end(), path) == named.end())
            named.push_back(path);
    }
    bool busy(const std::string& path) {
        if (!busyWhileOpen)
            return false;
        for (const auto& [fd, p] : open_)
            if (p == path) {
                errno = EBUSY;
                return true;
            }
        return false;
    }
};

enum class InTheWay { LinkOutside, DanglingLink, HardLink, Folder, ForeignFile };
enum class Operation { Save, Create };

// What a test puts in the engine's way, and the files outside the data folder it points at.
struct Trap {
    QTemporaryDir outside;
    QString victim;
    QByteArray victimBytes = "someone else's file, not to be touched";
    QString nowhere;

    Trap() {
        victim = outside.filePath("victim");
        nowhere = outside.filePath("nowhere");
        QFile f(victim);
        f.open(QIODevice::WriteOnly);
        f.write(victimBytes);
        f.close();
        ::chmod(victim.toLocal8Bit().constData(), 0600);
    }
    void set(InTheWay what, const QString& at) const {
        const QByteArray a = at.toLocal8Bit();
        switch (what) {
        case InTheWay::LinkOutside:
            QVERIFY(::symlink(victim.toLocal8Bit().constData(), a.constData()) == 0);
            break;
        case InTheWay::DanglingLink:
            QVERIFY(::symlink(nowhere.toLocal8Bit().constData(), a.constData()) == 0);
            break;
        case InTheWay::HardLink:
            QVERIFY(::link(victim.toLocal8Bit().constData(), a.constData()) == 0);
            break;
        case InTheWay::Folder:
            QVERIFY(QDir().mkdir(at));
            break;
        case InTheWay::ForeignFile: {
            QFile f(at);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("another writer's file");
            break;
        }
        }
    }
    // Nothing outside the data folder was written, made or given another mode.
    void checkOutside() const {
        QCOMPARE(bytesOf(victim), victimBytes);
        struct stat st {};
        QVERIFY(::stat(victim.toLocal8Bit().constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, 0600u);
        QVERIFY(!QFileInfo::exists(nowhere));
        QCOMPARE(
            QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
            QStringList{"victim"});
    }
};

void makeTable(const std::string& path) {
    auto db = createUnsynced(path);
    db->createTable("T", {{"serial", ColumnType::Long, 0}, {"label", ColumnType::Text, 255}});
    auto t = db->openTable("T");
    for (int i = 1; i <= 2; ++i)
        t.insert({{"serial", Value(std::int64_t{i})}, {"label", std::string(100, 'a')}});
}

std::size_t rowCount(const std::string& path) {
    auto db = openUnsynced(path);
    auto t = db->openTable("T");
    return allRows(t).size();
}

void save(const std::string& path, jet::FileAccess& files, int serial = 3) {
    auto db = jet::Database::open(path, {.files = &files});
    db->openTable("T").insert(
        {{"serial", Value(std::int64_t{serial})}, {"label", std::string(100, 'b')}});
}

void runOperation(Operation op, const std::string& path, jet::FileAccess& files) {
    if (op == Operation::Save) {
        save(path, files);
    } else {
        auto db = jet::Database::create(path, jet::Format::Jet4, &files);
        db->createTable("T", {{"serial", ColumnType::Long, 0}});
    }
}

// Every name the operation writes, made or given to a file, as names inside dir.
QStringList namesWritten(Operation op) {
    QTemporaryDir dry;
    const std::string path = dry.filePath("f.mdb").toStdString();
    if (op == Operation::Save)
        makeTable(path);
    TestFolder files;
    runOperation(op, path, files);
    QStringList out;
    for (const std::string& n : files.named)
        out << QFileInfo(QString::fromStdString(n)).fileName();
    return out;
}

// What lies in the folder besides the data file, its leftovers named.
QStringList leftBeside(const QString& dir) {
    QStringList out = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    out.removeAll("f.mdb");
    // Jet's lock file has tests of its own; a process cut off leaves it, harmless without its lock.
    out.removeAll("f.ldb");
    // The count of saves that a shared folder keeps stays, as the file does.
    out.removeAll("f.mdb-saves");
    return out;
}

// A fork that ends the process before the call numbered step: what it leaves is what a crash
// leaves there: Ended (3), Finished (0), or the operation failed.
enum Outcome { Finished = 0, Ended = 3 };
int runUntil(int step, const std::function<void(TestFolder&)>& setUp,
             const std::function<void(TestFolder&)>& operation) {
    const pid_t child = fork();
    if (child == 0) {
        TestFolder files;
        setUp(files);
        files.beforeStep = [step](int n) {
            if (n == step)
                _exit(3);
        };
        try {
            operation(files);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "step %d: %s\n", step, e.what());
            _exit(4);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Q_DECLARE_METATYPE(InTheWay)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(jet::FolderKind)

class MadeFilesTest : public QObject {
    Q_OBJECT
private slots:
    // Each name a save or a new file writes, with something in the way: a temporary name is
    // left alone and another one taken; the file's own name refuses; the journal's name is
    // settled as any journal left there (set aside, or refused where it is a folder).
    void nameInTheWay_data() {
        QTest::addColumn<Operation>("op");
        QTest::addColumn<QString>("name");
        QTest::addColumn<InTheWay>("what");
        const std::pair<const char*, InTheWay> kinds[] = {
            {"link out of the folder", InTheWay::LinkOutside},
            {"dangling link", InTheWay::DanglingLink},
            {"hard link to another file", InTheWay::HardLink},
            {"folder", InTheWay::Folder},
            {"another writer's file", InTheWay::ForeignFile}};
        for (Operation op : {Operation::Save, Operation::Create}) {
            QStringList names = namesWritten(op);
            if (op == Operation::Create)
                QVERIFY(names.contains("f.mdb"));
            QVERIFY(names.contains(op == Operation::Save ? "f.mdb-journal"
                                                         : "f.mdb-new-pc1-7-000000000000002a"));
            for (const QString& name : names)
                for (const auto& [label, what] : kinds)
                    QTest::addRow("%s: %s at %s", op == Operation::Save ? "save" : "new file",
                                  label, qPrintable(name))
                        << op << name << what;
        }
    }

    void nameInTheWay() {
        QFETCH(Operation, op);
        QFETCH(QString, name);
        QFETCH(InTheWay, what);
        QTemporaryDir dir;
        const std::string path = dir.filePath("f.mdb").toStdString();
        if (op == Operation::Save)
            makeTable(path);
        const QByteArray before = bytesOf(path);
        Trap trap;
        trap.set(what, dir.filePath(name));
        if (QTest::currentTestFailed())
            return;
        struct stat planted {};
        QVERIFY(::lstat(dir.filePath(name).toLocal8Bit().constData(), &planted) == 0);

        const bool target = name == "f.mdb";
        const bool journal = name.endsWith("-journal");
        TestFolder files;
        std::string message;
        try {
            runOperation(op, path, files);
        } catch (const jet::Error& e) {
            message = e.what();
        }
        trap.checkOutside();
        QVERIFY(!files.anyOpen());
        if (target) {
            QVERIFY2(message.find("'" + path + "' already exists") != std::string::npos,
                     message.c_str());
        } else if (journal && what == InTheWay::Folder) {
            QVERIFY2(message.find("cannot read journal '" + dir.filePath(name).toStdString() +
                                  "': Is a directory") != std::string::npos,
                     message.c_str());
            if (op == Operation::Save)
                QCOMPARE(bytesOf(path), before);
        } else {
            QVERIFY2(message.empty(), message.c_str());
            QCOMPARE(rowCount(path), op == Operation::Save ? std::size_t{3} : std::size_t{0});
        }
        if (!journal) {
            // Not ours: left as it was, under its name.
            struct stat now {};
            QVERIFY(::lstat(dir.filePath(name).toLocal8Bit().constData(), &now) == 0);
            QCOMPARE(now.st_ino, planted.st_ino);
            QCOMPARE(now.st_mode, planted.st_mode);
            if (what == InTheWay::ForeignFile)
                QCOMPARE(bytesOf(dir.filePath(name)), QByteArray("another writer's file"));
        }
        // Nothing of ours is left behind but a journal set aside.
        QStringList left = leftBeside(dir.path());
        left.removeAll(name);
        for (const QString& l : left)
            QVERIFY2(l.contains("-journal.not-applied-"), qPrintable(l));
    }

    // Where every random part is the same, a name in the way cannot be passed by: the save
    // and the new file are refused, each with a message that names it.
    void nameInTheWayForGood_data() {
        QTest::addColumn<Operation>("op");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("said");
        QTest::newRow("journal's temporary name")
            << Operation::Save << "f.mdb-journal-new-pc1-7-000000000000002a"
            << "cannot create journal '%1': File exists";
        QTest::newRow("new file's temporary name")
            << Operation::Create << "f.mdb-new-pc1-7-000000000000002a"
            << "cannot create '%1': another file is in the way";
    }

    void nameInTheWayForGood() {
        QFETCH(Operation, op);
        QFETCH(QString, name);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const std::string path = dir.filePath("f.mdb").toStdString();
        if (op == Operation::Save)
            makeTable(path);
        const QByteArray before = bytesOf(path);
        Trap trap;
        trap.set(InTheWay::LinkOutside, dir.filePath(name));
        TestFolder files;
        files.sameRandom = true;
        try {
            runOperation(op, path, files);
            QFAIL("it wrote with a link in the way");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), jet::err::DiskIo);
            QVERIFY2(QString::fromUtf8(e.what()).contains(said.arg(dir.filePath(name))), e.what());
        }
        trap.checkOutside();
        QCOMPARE(bytesOf(path), before);
        QCOMPARE(leftBeside(dir.path()), QStringList{name});
    }

    // The names a journal is set aside under, taken by something else for the next seconds:
    // each is passed by, and the journal kept whole under a name of its own.
    void setAsideNameInTheWay_data() {
        QTest::addColumn<InTheWay>("what");
        QTest::newRow("link out of the folder") << InTheWay::LinkOutside;
        QTest::newRow("dangling link") << InTheWay::DanglingLink;
        QTest::newRow("hard link to another file") << InTheWay::HardLink;
        QTest::newRow("folder") << InTheWay::Folder;
        QTest::newRow("another file") << InTheWay::ForeignFile;
    }

    void setAsideNameInTheWay() {
        QFETCH(InTheWay, what);
        QTemporaryDir dir;
        const std::string path = dir.filePath("f.mdb").toStdString();
        makeTable(path);
        const QString journal = dir.filePath("f.mdb-journal");
        const QByteArray foreign = "TVJRNL01 a journal of an earlier kind";
        {
            QFile f(journal);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(foreign);
        }
        Trap trap;
        QStringList taken;
        const std::time_t now = std::time(nullptr);
        for (std::time_t t = now - 1; t <= now + 3; ++t) {
            std::tm tm{};
            ::gmtime_r(&t, &tm);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
            taken << QStringLiteral("f.mdb-journal.not-applied-") + stamp;
            trap.set(what, dir.filePath(taken.back()));
        }
        TestFolder files;
        std::vector<jet::Notice> notices;
        {
            auto db = jet::Database::open(path, {.files = &files});
            notices = db->takeNotices();
        }
        trap.checkOutside();
        QCOMPARE(notices.size(), std::size_t{1});
        const QString aside = QString::fromStdString(notices[0].setAside);
        QVERIFY2(aside.endsWith("-2"), qPrintable(aside));
        QVERIFY(QFileInfo(aside).isFile() && !QFileInfo(aside).isSymLink());
        QCOMPARE(bytesOf(aside), foreign);
        QVERIFY(!QFileInfo::exists(journal));
        for (const QString& t : taken)
            QVERIFY(QFileInfo(dir.filePath(t)).exists() || QFileInfo(dir.filePath(t)).isSymLink());
    }

    // Writers on two computers, or in two process namespaces with the same process number:
    // one cut off while writing its journal leaves that journal beside the file, and the other
    // saves beside it without touching it.
    void twoWritersNeverShareATemporaryJournal_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("pid");
        QTest::addColumn<int>("random");
        QTest::newRow("another computer, same process number and random part")
            << "pc2" << 7 << 0x2a;
        QTest::newRow("another process") << "pc1" << 8 << 0x2a;
        QTest::newRow("another random part") << "pc1" << 7 << 0x2b;
        QTest::newRow("the same names: the random part is drawn again") << "pc1" << 7 << 0x2a;
    }

    void twoWritersNeverShareATemporaryJournal() {
        QFETCH(QString, host);
        QFETCH(int, pid);
        QFETCH(int, random);
        QTemporaryDir dir;
        const std::string path = dir.filePath("f.mdb").toStdString();
        makeTable(path);
        const QString first = dir.filePath("f.mdb-journal-new-pc1-7-000000000000002a");
        // Its steps: the lock file's create and slot at open, create the journal, write it (cut
        // off there, half written by hand).
        QCOMPARE(runUntil(
                     4, [](TestFolder&) {}, [&](TestFolder& files) { save(path, files); }),
                 int{Ended});
        QVERIFY(QFileInfo::exists(first));
        {
            QFile f(first);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("half a journal");
        }
        TestFolder second;
        second.host = host.toStdString();
        second.pid = pid;
        second.nextRandom = static_cast<std::uint64_t>(random);
        save(path, second, 4);
        QCOMPARE(bytesOf(first), QByteArray("half a journal"));
        QCOMPARE(rowCount(path), std::size_t{3});
        QCOMPARE(leftBeside(dir.path()), QStringList{QFileInfo(first).fileName()});
    }

    // Folders without hard links (smbnetfs), and without a rename that refuses a name either:
    // new files are still made, never over a file already there, and journals set aside.
    void folderWithoutLinks_data() {
        QTest::addColumn<bool>("renameNoReplace");
        QTest::newRow("no hard links") << true;
        QTest::newRow("no hard links, no rename that refuses a name") << false;
    }

    void folderWithoutLinks() {
        QFETCH(bool, renameNoReplace);
        QTemporaryDir dir;
        const std::string path = dir.filePath("f.mdb").toStdString();
        TestFolder files;
        files.hardLinks = false;
        files.renameNoReplaceWorks = renameNoReplace;
        {
            auto db = jet::Database::create(path, jet::Format::Jet4, &files);
            db->createTable("T",
                            {{"serial", ColumnType::Long, 0}, {"label", ColumnType::Text, 255}});
        }
        QCOMPARE(leftBeside(dir.path()), QStringList());
        save(path, files);
        QCOMPARE(rowCount(path), std::size_t{1});

        // Never over a file there, whether it came before the new file or while it was made.
        const std::string other = dir.filePath("g.mdb").toStdString();
        const std::string ready = dir.filePath("ready").toStdString();
        QVERIFY(QFile::copy(QString::fromStdString(path), QString::fromStdString(ready)));
        {
            QFile f(QString::fromStdString(other));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the user's own");
        }
        try {
            jet::Pager::publish(ready, other, files);
            QFAIL("a file was named over another");
        } catch (const jet::Error& e) {
            QCOMPARE(e.number(), jet::err::FileExists);
        }
        QCOMPARE(bytesOf(other), QByteArray("the user's own"));
        QVERIFY(QFileInfo::exists(QString::fromStdString(ready)));

        // A journal not the file's is set aside twice, under two names.
        for (const QByteArray& foreign : {QByteArray("TVJRNL01 one"), QByteArray("TVJRNL01 two")}) {
            QFile f(dir.filePath("f.mdb-journal"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(foreign);
            f.close();
            auto db = jet::Database::open(path, {.files = &files});
            QCOMPARE(db->takeNotices().size(), std::size_t{1});
        }
        QSet<QByteArray> kept;
        for (const QString& a :
             QDir(dir.path()).entryList({"f.mdb-journal.not-applied-*"}, QDir::Files))
            kept << bytesOf(dir.filePath(a));
        QCOMPARE(kept, (QSet<QByteArray>{"TVJRNL01 one", "TVJRNL01 two"}));
    }

    // A new file made under a temporary name, filled and then named (as init does): nothing of
    // the write right, its count or Jet's lock file stays under any temporary name, on a shared
    // folder as on a local one, and the published file is shared as any other afterwards.
    void newFileLeavesNothingUnderItsTemporaryNames_data() {
        QTest::addColumn<jet::FolderKind>("kind");
        QTest::newRow("local folder") << jet::FolderKind::Local;
        QTest::newRow("shared folder") << jet::FolderKind::Shared;
    }

    void newFileLeavesNothingUnderItsTemporaryNames() {
        QFETCH(jet::FolderKind, kind);
        QTemporaryDir dir;
        const std::string path = dir.filePath("f.mdb").toStdString();
        TestFolder files;
        files.kind = kind;
        const std::string temp = jet::Pager::temporaryName(path, "-init-", files);
        {
            auto db = jet::Database::create(temp, jet::Format::Jet4,
                                            jet::OpenOptions{.files = &files, .unpublished = true});
            db->createTable("T",
                            {{"serial", ColumnType::Long, 0}, {"label", ColumnType::Text, 255}});
            db->openTable("T").insert({{"serial", Value(std::int64_t{1})}, {"label", "a"}});
        }
        jet::Pager::publish(temp, path, files);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{"f.mdb"});

        // Made where it stands, the file is opened shared as any other once it is made.
        const std::string direct = dir.filePath("g.mdb").toStdString();
        jet::Database::create(direct, jet::Format::Jet4, &files)
            ->createTable("T", {{"serial", ColumnType::Long, 0}});
        QStringList left =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        left.removeAll("f.mdb");
        left.removeAll("g.mdb");
        left.removeAll("g.ldb");
        left.removeAll("g.mdb-saves");
        QCOMPARE(left, QStringList());
        save(path, files);
        QCOMPARE(rowCount(path), std::size_t{2});
        if (kind == jet::FolderKind::Shared)
            QVERIFY(QFileInfo::exists(dir.filePath("f.mdb-saves")));
    }

    // A new file in such a folder, the process ended before each of its calls: under its name
    // there is nothing or the whole file; only where the reservation was made and the finished
    // file not yet named is it empty, and then a later new file refuses it too.
    void newFileCutOffAtEveryStep_data() { folderWithoutLinks_data(); }

    void newFileCutOffAtEveryStep() {
        QFETCH(bool, renameNoReplace);
        auto setUp = [renameNoReplace](TestFolder& files) {
            files.hardLinks = false;
            files.renameNoReplaceWorks = renameNoReplace;
        };
        int empties = 0;
        for (int step = 1;; ++step) {
            QTemporaryDir dir;
            const std::string path = dir.filePath("f.mdb").toStdString();
            const int outcome = runUntil(step, setUp, [&](TestFolder& files) {
                jet::Database::create(path, jet::Format::Jet4, &files);
            });
            QVERIFY(outcome == Finished || outcome == Ended);
            const bool finished = outcome == Finished;
            const QFileInfo made(QString::fromStdString(path));
            if (made.exists() && made.size() == 0) {
                ++empties;
                QVERIFY(!renameNoReplace);
            } else if (made.exists()) {
                auto db = openUnsynced(path);
                QVERIFY(db->tableNames().empty());
            }
            if (made.exists()) {
                const QByteArray there = bytesOf(path);
                TestFolder files;
                setUp(files);
                try {
                    jet::Database::create(path, jet::Format::Jet4, &files);
                    QFAIL("made over a file there");
                } catch (const jet::Error& e) {
                    QCOMPARE(e.number(), jet::err::FileExists);
                }
                QCOMPARE(bytesOf(path), there);
            }
            if (finished) {
                QVERIFY(made.exists() && made.size() > 0);
                QCOMPARE(leftBeside(dir.path()), QStringList());
                QVERIFY(step > 10);
                break;
            }
        }
        QCOMPARE(empties, renameNoReplace ? 0 : 1);
    }

    // A folder as smbnetfs is (shared, no hard links, no rename that refuses a name, nothing
    // open renamed or removed), a save ended before each of its calls: the next opener finds
    // the rows before or after it, and at most a temporary journal that was never named.
    void smbLikeFolderSaveCutOffAtEveryStep() {
        auto setUp = [](TestFolder& files) {
            files.kind = jet::FolderKind::Shared;
            files.hardLinks = false;
            files.renameNoReplaceWorks = false;
            files.busyWhileOpen = true;
        };
        for (int step = 1;; ++step) {
            QTemporaryDir dir;
            const std::string path = dir.filePath("f.mdb").toStdString();
            makeTable(path);
            const int outcome = runUntil(step, setUp, [&](TestFolder& files) {
                auto db = jet::Database::open(path, {.files = &files});
                auto t = db->openTable("T");
                for (int i = 3; i <= 4; ++i)
                    t.insert(
                        {{"serial", Value(std::int64_t{i})}, {"label", std::string(200, 'd')}});
            });
            QVERIFY(outcome == Finished || outcome == Ended);
            const bool finished = outcome == Finished;
            TestFolder files;
            setUp(files);
            std::size_t rows = 0;
            {
                auto db = jet::Database::open(path, {.files = &files});
                QVERIFY(db->takeNotices().empty());
                auto t = db->openTable("T");
                rows = allRows(t).size();
            }
            QVERIFY2(rows >= 2 && rows <= 4, qPrintable(QString::number(step)));
            for (const QString& l : leftBeside(dir.path()))
                QVERIFY2(l.startsWith("f.mdb-journal-new-pc1-7-"), qPrintable(l));
            if (finished) {
                QCOMPARE(rows, std::size_t{4});
                QCOMPARE(leftBeside(dir.path()), QStringList());
                QVERIFY(step > 10);
                break;
            }
        }
    }

    // A folder that refuses to rename or remove a file while it is open: saves, a failed save
    // and closes still work, on a local folder with the journal kept between saves and on a
    // shared one with a journal per save. The local one costs the syncs it did before.
    void folderRefusingOpenFiles_data() {
        QTest::addColumn<jet::FolderKind>("kind");
        QTest::addColumn<int>("syncsOfLaterSaves");
        QTest::addColumn<int>("firstPageWrite"); // of a later save
        QTest::newRow("local folder") << jet::FolderKind::Local << 2 << 4;
        QTest::newRow("shared folder") << jet::FolderKind::Shared << 5 << 6;
    }

    void folderRefusingOpenFiles() {
        QFETCH(jet::FolderKind, kind);
        QFETCH(int, syncsOfLaterSaves);
        QFETCH(int, firstPageWrite);
        QTemporaryDir dir;
        const std::string path = dir.filePath("f.mdb").toStdString();
        makeTable(path);
        TestFolder files;
        files.busyWhileOpen = true;
        files.kind = kind;
        {
            auto db = jet::Database::open(path, {.files = &files});
            auto t = db->openTable("T");
            for (int i = 3; i <= 5; ++i) {
                const int syncsBefore = files.syncCalls;
                t.insert({{"serial", Value(std::int64_t{i})}, {"label", std::string(10, 'c')}});
                if (i > 3)
                    QCOMPARE(files.syncCalls - syncsBefore, syncsOfLaterSaves);
                QCOMPARE(leftBeside(dir.path()).isEmpty(), kind == jet::FolderKind::Shared);
            }
            // A save that fails at its first page write: rolled back, and the next one works.
            files.steps = 0;
            files.beforeStep = [firstPageWrite](int step) {
                if (step == firstPageWrite)
                    throw jet::Error(jet::err::DiskIo, "disk full");
            };
            QVERIFY_THROWS_EXCEPTION(jet::Error, t.insert({{"serial", Value(std::int64_t{9})}}));
            files.beforeStep = {};
            t.insert({{"serial", Value(std::int64_t{6})}});
        }
        QVERIFY(!files.anyOpen());
        QCOMPARE(leftBeside(dir.path()), QStringList());
        QCOMPARE(rowCount(path), std::size_t{6});
    }
};

QTEST_GUILESS_MAIN(MadeFilesTest)
#include "test_made_files.moc"
