// Joining, reading and leaving Jet's lock file, with one slot per process and database file.
#include "lock_file.h"

#include "database.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <span>
#include <utility>

namespace jet {

namespace {

using SlotBytes = std::array<std::uint8_t, ldb::SlotSize>;

// A byte of our own, far from Jet's user locks: held shared while a process of ours joins and
// exclusive while one removes the file, so that no joiner takes a slot in a file being removed.
constexpr std::int64_t GuardLock = 0x10001000;
constexpr std::uint64_t GuardWaitNs = 5'000'000'000ULL;
constexpr std::chrono::milliseconds GuardStep{20};
constexpr int JoinAttempts = 20;

// Our slots say "Admin" as Jet's default user does; after its NUL, where Jet's readers stop,
// the user field carries our mark and a check of the computer field, so that a slot Jet takes
// over and writes with its own names is never mistaken for ours.
constexpr char UserName[] = "Admin";
constexpr char Mark[] = "Torvale";
constexpr std::size_t MarkAt = 8;
constexpr std::size_t CheckAt = MarkAt + sizeof Mark - 1;

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string quotedName(const std::string& s) {
    return "'" + s + "'";
}

std::uint32_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint32_t h = 2166136261u;
    for (std::uint8_t b : bytes)
        h = (h ^ b) * 16777619u;
    return h;
}

std::string checkText(std::span<const std::uint8_t> computer) {
    static const char digits[] = "0123456789abcdef";
    std::uint32_t h = fnv1a(computer);
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, h >>= 4)
        out[static_cast<std::size_t>(i)] = digits[h & 0xF];
    return out;
}

SlotBytes ourSlot(const std::string& computer) {
    SlotBytes s{};
    std::memcpy(s.data(), computer.data(), std::min(computer.size(), ldb::NameSize - 1));
    std::uint8_t* user = s.data() + ldb::NameSize;
    std::memcpy(user, UserName, sizeof UserName - 1);
    std::memcpy(user + MarkAt, Mark, sizeof Mark - 1);
    std::string check = checkText(std::span(s).first(ldb::NameSize));
    std::memcpy(user + CheckAt, check.data(), check.size());
    return s;
}

bool blank(std::span<const std::uint8_t> slot) {
    return std::all_of(slot.begin(), slot.end(), [](std::uint8_t b) { return b == 0; });
}

std::string nameIn(std::span<const std::uint8_t> field) {
    auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

bool isOurs(std::span<const std::uint8_t> slot) {
    auto user = slot.subspan(ldb::NameSize);
    if (user[MarkAt - 1] != 0 || std::memcmp(user.data() + MarkAt, Mark, sizeof Mark - 1) != 0)
        return false;
    std::string check = checkText(slot.first(ldb::NameSize));
    return std::memcmp(user.data() + CheckAt, check.data(), check.size()) == 0;
}

LockFileSlot parse(int index, std::span<const std::uint8_t> slot) {
    return {index, nameIn(slot.first(ldb::NameSize)), nameIn(slot.subspan(ldb::NameSize)),
            isOurs(slot)};
}

std::vector<std::uint8_t> readAll(FileAccess& files, int fd) {
    std::vector<std::uint8_t> bytes(ldb::SlotSize * ldb::MaxSlots);
    long n = files.read(fd, bytes, 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    bytes.resize(bytes.size() / ldb::SlotSize * ldb::SlotSize);
    return bytes;
}

std::span<const std::uint8_t> slotAt(const std::vector<std::uint8_t>& bytes, int i) {
    return std::span(bytes).subspan(static_cast<std::size_t>(i) * ldb::SlotSize, ldb::SlotSize);
}

bool samePlace(const FileStatus& a, const FileStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

// Whether the lock file's folder may be given one: a folder that grants no one write is left as
// it stands even where the process could write it anyway (as root), as Jet leaves a read-only
// share.
bool folderTakesFiles(FileAccess& files, const std::string& lockPath) {
    FileStatus folder;
    return files.stat(folderOf(lockPath), folder) != 0 || (folder.mode & 0222) != 0;
}

} // namespace

struct LockFile::Shared {
    std::pair<std::uint64_t, std::uint64_t> key;
    std::string lockPath;
    FolderKind kind = FolderKind::Local;
    int fd = -1;
    int slot = -1;
    bool userLocked = false;
    FileStatus status; // of the lock file we hold
    int users = 0;     // the LockFiles of this process on this slot
    // The same user lock, shared, on the database itself: Jet's papers tie a user lock to the
    // commit bytes of the database's header page, which reads as a lock on the database file;
    // so a Jet that locks there sees us too, and we see it.
    int databaseFd = -1;

    // writing: a change to the lock file that fails fails the open.
    void join(FileAccess& files, const std::string& databasePath, bool writing);
    void leave(FileAccess& files);
    // Closes the lock file, removing it where it is plainly unused.
    void close(FileAccess& files);
};

namespace {

// Every Database of this process on one file shares its slot; recursive, as a window's wait
// may run another window's open in the same thread.
std::recursive_mutex registryMutex;
std::map<std::pair<std::uint64_t, std::uint64_t>, LockFile::Shared*>& registry() {
    static std::map<std::pair<std::uint64_t, std::uint64_t>, LockFile::Shared*> r;
    return r;
}

// Holds the guard byte shared while the path still names the open file; false where the file
// went or was replaced meanwhile (the caller opens it again) or the wait ran out.
bool guardShared(FileAccess& files, int fd, const std::string& lockPath, bool& unsupported) {
    const std::uint64_t until = files.monotonicNs() + GuardWaitNs;
    for (;;) {
        LockResult r = files.lock(fd, F_RDLCK, GuardLock, 1, false);
        if (r == LockResult::Unsupported) {
            unsupported = true;
            break;
        }
        if (r == LockResult::Granted)
            break;
        if (files.monotonicNs() >= until)
            throw Error(err::FileInUse, "Could not use the lock file " + quotedName(lockPath) +
                                            ": another program kept it busy for too long.");
        files.pause(GuardStep);
    }
    FileStatus open, named;
    if (files.fstat(fd, open) == 0 && files.stat(lockPath, named) == 0 && samePlace(open, named))
        return true;
    if (!unsupported)
        files.lock(fd, F_UNLCK, GuardLock, 1, false);
    return false;
}

} // namespace

void LockFile::Shared::join(FileAccess& files, const std::string& databasePath, bool writing) {
    FileStatus db;
    unsigned mode = 0644;
    if (files.stat(databasePath, db) == 0 && db.regular())
        mode = db.mode & 0666;
    for (int attempt = 0; attempt < JoinAttempts; ++attempt) {
        int f = files.open(lockPath, O_RDWR | O_NOFOLLOW);
        if (f < 0 && errno == ENOENT) {
            if (!folderTakesFiles(files, lockPath))
                return;
            f = files.create(lockPath, mode);
            if (f < 0 && errno == EEXIST)
                continue;
        }
        if (f < 0)
            return; // a folder or file we may not write, or not a file at all: no slot
        // Never written through a second name, nor into a file that cannot be a lock file: too
        // long, or not whole slots.
        if (files.fstat(f, status) != 0 || !status.regular() || status.links != 1 ||
            status.size > ldb::SlotSize * ldb::MaxSlots || status.size % ldb::SlotSize != 0) {
            files.close(f);
            return;
        }
        bool unsupported = false;
        bool guarded = false;
        try {
            guarded = guardShared(files, f, lockPath, unsupported);
        } catch (...) {
            files.close(f);
            throw;
        }
        if (!guarded) {
            files.close(f);
            continue;
        }
        fd = f;
        break;
    }
    if (fd < 0)
        return;

    const std::vector<std::uint8_t> bytes = readAll(files, fd);
    databaseFd = files.open(databasePath, O_RDONLY);
    const std::string computer = files.hostName();
    const SlotBytes mine = ourSlot(computer);
    // On a network folder a Jet program elsewhere, whose locks we may not see, takes the first
    // slot it can lock, and so may another computer's copy of this program: a slot of our own
    // anywhere keeps us out of their way.
    const int start =
        kind == FolderKind::Shared ? static_cast<int>(files.randomId() % ldb::MaxSlots) : 0;
    for (int k = 0; k < ldb::MaxSlots && slot < 0; ++k) {
        const int i = (start + k) % ldb::MaxSlots;
        std::span<const std::uint8_t> was;
        if (static_cast<std::size_t>(i + 1) * ldb::SlotSize <= bytes.size())
            was = slotAt(bytes, i);
        // Where locks may not reach the other computers, a slot with names in it may be theirs
        // however free its lock looks; one of ours from this computer is ours to take again.
        const bool free = was.empty() || blank(was) ||
                          (isOurs(was) && nameIn(was.first(ldb::NameSize)) ==
                                              nameIn(std::span(mine).first(ldb::NameSize)));
        if (kind == FolderKind::Shared && !free)
            continue;
        LockResult r = files.lock(fd, F_WRLCK, ldb::FirstUserLock + i, 1, false);
        if (r == LockResult::Busy)
            continue;
        if (r == LockResult::Unsupported && !free)
            continue;
        if (databaseFd >= 0) {
            LockResult d = files.lock(databaseFd, F_RDLCK, ldb::FirstUserLock + i, 1, false);
            if (d == LockResult::Busy) {
                if (r == LockResult::Granted)
                    files.lock(fd, F_UNLCK, ldb::FirstUserLock + i, 1, false);
                continue;
            }
        }
        userLocked = r == LockResult::Granted;
        slot = i;
    }
    if (slot >= 0) {
        try {
            files.write(fd, mine, static_cast<std::uint64_t>(slot) * ldb::SlotSize, lockPath);
        } catch (const Error&) {
            if (userLocked)
                files.lock(fd, F_UNLCK, ldb::FirstUserLock + slot, 1, false);
            slot = -1;
            userLocked = false;
            files.lock(fd, F_UNLCK, GuardLock, 1, false);
            close(files);
            // A writer must be seen by Jet users; a reader may do without its slot.
            if (writing)
                throw;
            return;
        }
    }
    files.lock(fd, F_UNLCK, GuardLock, 1, false);
    if (slot < 0) {
        if (databaseFd >= 0)
            files.close(databaseFd);
        databaseFd = -1;
        files.close(fd);
        fd = -1;
        if (bytes.size() >= ldb::SlotSize * ldb::MaxSlots)
            throw Error(err::FileInUse, "Could not use " + quotedName(databasePath) +
                                            ": its lock file has no free slot (" +
                                            std::to_string(ldb::MaxSlots) + " users).");
    }
}

void LockFile::Shared::leave(FileAccess& files) {
    if (fd < 0)
        return;
    try {
        if (slot >= 0) {
            const SlotBytes none{};
            files.write(fd, none, static_cast<std::uint64_t>(slot) * ldb::SlotSize, lockPath);
        }
    } catch (...) {
        // The slot keeps our names; with its lock gone, no one takes it for a user.
    }
    if (userLocked)
        files.lock(fd, F_UNLCK, ldb::FirstUserLock + slot, 1, false);
    close(files);
}

void LockFile::Shared::close(FileAccess& files) {
    if (databaseFd >= 0)
        files.close(databaseFd); // and its user lock with it
    databaseFd = -1;
    // Only where every computer's locks reach this one can we know that the last user has gone;
    // a file with another slot's names is never removed.
    if (kind == FolderKind::Local &&
        files.lock(fd, F_WRLCK, GuardLock, 1, false) == LockResult::Granted) {
        const std::vector<std::uint8_t> bytes = readAll(files, fd);
        FileStatus named, now;
        // Only a file of nothing but blank slots goes: bytes past the last whole slot are not ours.
        if (files.fstat(fd, now) == 0 && now.size == bytes.size() && blank(bytes) &&
            files.testLock(fd, F_WRLCK, ldb::FirstUserLock, ldb::MaxSlots) == LockResult::Granted &&
            files.stat(lockPath, named) == 0 && samePlace(named, status)) {
            try {
                files.remove(lockPath);
            } catch (...) {
                // A lock file left behind is taken again by the next user.
            }
        }
    }
    files.close(fd); // drops the guard with every other lock of ours
    fd = -1;
}

std::string LockFile::pathFor(const std::string& databasePath) {
    const auto slash = databasePath.rfind('/');
    const auto dot = databasePath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return databasePath + ".ldb";
    return databasePath.substr(0, dot) + ".ldb";
}

LockFile::LockFile(const std::string& databasePath, FileAccess& files, Use use)
    : databasePath_(databasePath), lockPath_(pathFor(databasePath)), files_(files) {
    if (use == Use::None)
        return;
    if (use != Use::WriteExclusive)
        join(use == Use::Write);
    if (use == Use::Read)
        return;
    try {
        refuseWhileJetUser();
    } catch (...) {
        release();
        throw;
    }
}

void LockFile::join(bool writing) {
    // The database's own identity, so that two paths to one file share one slot.
    int f = files_.open(databasePath_, O_RDONLY);
    if (f < 0)
        return;
    FileStatus db;
    const int rc = files_.fstat(f, db);
    files_.close(f);
    if (rc != 0 || !db.regular())
        return;
    std::lock_guard<std::recursive_mutex> hold(registryMutex);
    auto key = std::make_pair(db.device, db.inode);
    if (auto it = registry().find(key); it != registry().end()) {
        shared_ = it->second;
        ++shared_->users;
        return;
    }
    auto s = std::make_unique<Shared>();
    s->key = key;
    s->lockPath = lockPath_;
    s->kind = files_.folderKind(databasePath_);
    s->join(files_, databasePath_, writing);
    s->users = 1;
    shared_ = s.release();
    registry().emplace(key, shared_);
}

LockFile::~LockFile() {
    release();
}

void LockFile::release() {
    if (!shared_)
        return;
    std::lock_guard<std::recursive_mutex> hold(registryMutex);
    Shared* s = std::exchange(shared_, nullptr);
    if (--s->users > 0)
        return;
    registry().erase(s->key);
    s->leave(files_);
    delete s;
}

int LockFile::slot() const {
    return shared_ ? shared_->slot : -1;
}

std::vector<LockFileSlot> LockFile::readSlots(const std::string& lockPath, FileAccess& files) {
    std::vector<LockFileSlot> out;
    int fd = files.open(lockPath, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return out;
    const std::vector<std::uint8_t> bytes = readAll(files, fd);
    files.close(fd);
    for (int i = 0; static_cast<std::size_t>(i) * ldb::SlotSize < bytes.size(); ++i)
        if (!blank(slotAt(bytes, i)))
            out.push_back(parse(i, slotAt(bytes, i)));
    return out;
}

std::optional<LockFileSlot> LockFile::jetUser() const {
    // Read afresh by its name each time: a Jet program may have made a new lock file since, and
    // on a network folder our open file may show what the client cached.
    int fd = files_.open(lockPath_, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        FileAccess& files;
        int fd;
        ~Closer() { files.close(fd); }
    } closer{files_, fd};
    FileStatus st;
    if (files_.fstat(fd, st) != 0 || !st.regular())
        return std::nullopt;
    std::lock_guard<std::recursive_mutex> hold(registryMutex);
    // Our own locks are those of the open file that holds them; another open of the same file
    // would find them held.
    const bool held = shared_ && shared_->fd >= 0 && samePlace(st, shared_->status);
    const int lockFd = held ? shared_->fd : fd;
    int databaseFd = -1;
    struct DatabaseCloser {
        FileAccess& files;
        int& fd;
        ~DatabaseCloser() {
            if (fd >= 0)
                files.close(fd);
        }
    } databaseCloser{files_, databaseFd};
    const FolderKind kind = shared_ ? shared_->kind : files_.folderKind(databasePath_);
    const std::vector<std::uint8_t> bytes = readAll(files_, fd);
    for (int i = 0; static_cast<std::size_t>(i) * ldb::SlotSize < bytes.size(); ++i) {
        auto s = slotAt(bytes, i);
        // Our own slot is passed by while it holds what we wrote; a program whose locks do not
        // reach us may have taken it over.
        if (blank(s) || isOurs(s))
            continue;
        if (kind == FolderKind::Shared)
            return parse(i, s);
        if (files_.testLock(lockFd, F_WRLCK, ldb::FirstUserLock + i, 1) != LockResult::Granted)
            return parse(i, s);
        // Asked through the open that holds our own lock on the database, where there is one.
        int onDatabase = shared_ ? shared_->databaseFd : -1;
        if (onDatabase < 0) {
            if (databaseFd < 0)
                databaseFd = files_.open(databasePath_, O_RDONLY);
            onDatabase = databaseFd;
        }
        if (onDatabase >= 0 &&
            files_.testLock(onDatabase, F_WRLCK, ldb::FirstUserLock + i, 1) == LockResult::Busy)
            return parse(i, s);
    }
    return std::nullopt;
}

void LockFile::refuseWhileJetUser() const {
    auto user = jetUser();
    if (!user)
        return;
    const std::string computer = user->computer.empty() ? "(no name)" : user->computer;
    throw Error(err::LockedByUser,
                "Couldn't update " + quotedName(databasePath_) + "; currently locked by user " +
                    quotedName(user->user) + " on machine " + quotedName(computer) +
                    ": the file is open in a program on that computer, and nothing is written "
                    "to it while that program has it open.");
}

} // namespace jet
