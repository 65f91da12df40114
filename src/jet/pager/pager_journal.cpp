// The pager's journal: kept beside the file while a writer has it open, settled by the next
// opener after a crash (rolled back only where it proves to be the file's, else set aside).
#include "file_registry.h"
#include "journal.h"
#include "pager.h"
#include "pager_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace jet {

using namespace pager_support;

namespace {

// A read that fails is an error, never the end of the journal: cut short, a good journal would
// be set aside as damaged.
std::vector<std::uint8_t> readWhole(FileAccess& files, int fd, const std::string& path) {
    std::vector<std::uint8_t> out;
    // Sized once: a journal of a long batch runs to tens of megabytes, which doubling would double.
    FileStatus st;
    if (files.fstat(fd, st) == 0)
        out.reserve(static_cast<std::size_t>(st.size) + 1);
    std::uint8_t buf[65536];
    for (;;) {
        const long n = files.read(fd, buf, out.size());
        if (n < 0)
            throw ioError("cannot read journal", path);
        out.insert(out.end(), buf, buf + n);
        if (static_cast<std::size_t>(n) < sizeof buf)
            return out;
    }
}

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// Moves a journal to a name that says it was not applied, never over an earlier one nor over
// anything else at that name, also in a folder without hard links.
std::string setAside(const std::string& jpath, FileAccess& files) {
    const std::string base = jpath + ".not-applied-" + utcStamp();
    for (int k = 1; k < 10000; ++k) {
        const std::string to = k == 1 ? base : base + "-" + std::to_string(k);
        if (placeWithoutReplacing(files, jpath, to) == 0) {
            files.syncFolder(jpath);
            return to;
        }
        if (errno != EEXIST)
            break;
    }
    throw ioError("cannot set aside journal", jpath);
}

bool exists(FileAccess& files, const std::string& path) {
    FileStatus st;
    return files.stat(path, st) == 0;
}

// Whether a writer keeps the journal between its operations; asked of fd, a descriptor of the
// file. A folder that cannot tell is taken to have one: an idle journal left is harmless.
bool keptByAWriter(FileAccess& files, int fd) {
    return files.testLock(fd, F_RDLCK, JournalLockByte, 1) != LockResult::Granted;
}

} // namespace

void Pager::restore(int fd, const journal::Parsed& j) const {
    for (const auto& p : j.held)
        files_.write(fd, p.before, std::uint64_t{p.page} * j.pageSize, path_);
    files_.truncate(fd, std::uint64_t{j.pagesBefore} * j.pageSize, path_);
    files_.sync(fd, path_);
}

void Pager::restore(int fd, const journal::PartWalk& walk) const {
    const journal::Parsed& j = walk.header();
    walk.eachEntry([&](const journal::Entry& e) {
        if (e.beforeAt != 0)
            files_.write(fd, walk.original(e.beforeAt), std::uint64_t{e.page} * j.pageSize, path_);
    });
    files_.truncate(fd, std::uint64_t{j.pagesBefore} * j.pageSize, path_);
    files_.sync(fd, path_);
}

// Called under the shared lock: on a local folder a journal seen then belongs to a writer that
// died, since a live one would still hold the exclusive lock, or is one kept idle between
// operations. On a shared folder the locks may not reach the writer: the journal is settled only
// under the write right, which no live writer on any computer holds meanwhile.
void Pager::recoverIfHot() const {
    std::string jpath = journalPath(path_);
    if (ownsJournal() || !exists(files_, jpath))
        return;
    auto releaseRead = [this] {
        files_.lock(fd_, F_UNLCK, DataLockByte, 1, false);
        entry_->releaseRead(this);
    };
    if (protocol_) {
        const bool viaWritable = options_.readOnly;
        if (viaWritable) {
            // A live save's journal: the read notices the writer when it ends, and reads again.
            if (observe(path_, files_).writer)
                return;
            // A dead writer's: rolled back under the write right as a writer would, where this
            // computer may write the file at all.
            if (!mayOpenForWriting()) {
                settleJournal(io(), false);
                return;
            }
        }
        releaseRead();
        {
            const std::function<void()> settle = [this, viaWritable] {
                if (viaWritable)
                    settleThroughWritableOpen();
                else
                    settleUnderWriteLock();
            };
            auto lease = ShareLease::acquire(path_, files_, options_.lease, settle);
            settle();
            lease->release(false);
        }
        // The state before reading is what the right left.
        seen_ = observe(path_, files_);
        seenOwnSaves_ = ownSaves_;
        takeReadLock();
        return;
    }
    if (idleAndKept())
        return;
    if (!options_.readOnly) {
        releaseRead();
        settleUnderWriteLock();
        takeReadLock();
        return;
    }
    if (!mayOpenForWriting()) {
        // It cannot put old pages back, but it can tell a journal that is not the file's.
        settleJournal(fd_, false);
        return;
    }
    releaseRead();
    try {
        settleThroughWritableOpen();
    } catch (...) {
        takeReadLock();
        throw;
    }
    takeReadLock();
}

bool Pager::mayOpenForWriting() const {
    const int rw = files_.open(path_, O_RDWR);
    if (rw >= 0) {
        files_.close(rw);
        return true;
    }
    if (errno == EACCES || errno == EROFS)
        return false;
    throw ioError("cannot open", path_);
}

// A read-only handle's descriptor cannot take the exclusive lock: a writable one of its own
// does, as this handle's write claim. Leaves the handle holding nothing, as it found it.
void Pager::settleThroughWritableOpen() const {
    const int rw = files_.open(path_, O_RDWR);
    if (rw < 0)
        throw ioError("cannot open", path_);
    const std::uint64_t start = files_.monotonicNs();
    try {
        for (int tries = 0;; ++tries) {
            const FileEntry::Claim c = entry_->claimWrite(this);
            if (c == FileEntry::Claim::Granted)
                break;
            if (c == FileEntry::Claim::HeldByThisThread ||
                (files_.monotonicNs() - start) / 1'000'000 >=
                    static_cast<std::uint64_t>(options_.lockWait.count())) {
                entry_->dropWaiting(this);
                throw Error(err::FileInUse, "Could not read " + describe(path_) +
                                                ": another handle of this program is using it.");
            }
            files_.pause(std::chrono::milliseconds(std::min(tries + 1, 100)));
        }
        try {
            lockOrThrow(rw, F_WRLCK, DataLockByte, "another program on this computer");
            settleJournal(rw, true);
        } catch (...) {
            files_.lock(rw, F_UNLCK, DataLockByte, 1, false);
            entry_->releaseWrite(this);
            throw;
        }
    } catch (...) {
        files_.close(rw);
        throw;
    }
    files_.lock(rw, F_UNLCK, DataLockByte, 1, false);
    entry_->releaseWrite(this);
    files_.close(rw);
}

// A writer that keeps its journal between operations marks it idle; we hold the shared lock, so
// it is not within one. Told from the state alone, so that a read beside an open writer never
// needs the exclusive lock (which made readers queue behind each other).
bool Pager::idleAndKept() const {
    const int jfd = files_.open(journalPath(path_), O_RDONLY);
    if (jfd < 0)
        return false;
    std::uint8_t state[journal::StateAt + 4] = {};
    const long n = files_.read(jfd, state, 0);
    files_.close(jfd);
    return n == static_cast<long>(sizeof state) &&
           std::equal(std::begin(journal::IdleState), std::end(journal::IdleState),
                      state + journal::StateAt) &&
           keptByAWriter(files_, fd_);
}

void Pager::settleJournal(int fd, bool mayWrite) const {
    const std::string jpath = journalPath(path_);
    int jfd = files_.open(jpath, O_RDONLY);
    if (jfd < 0) {
        if (errno == ENOENT)
            return;
        throw ioError("cannot open journal", jpath);
    }
    // Closed however this ends; a journal in parts is read from it as it is settled.
    // Closed before the journal is removed or renamed: SMB does neither to an open file.
    struct Closer {
        FileAccess& files;
        int fd;
        void close() {
            if (fd >= 0)
                files.close(std::exchange(fd, -1));
        }
        ~Closer() { close(); }
    } closer{files_, jfd};
    std::uint8_t first8[8] = {};
    if (files_.read(jfd, first8, 0) < 0)
        throw ioError("cannot read journal", jpath);
    FileStatus jst;
    if (files_.fstat(jfd, jst) != 0)
        throw ioError("cannot read journal", jpath);
    const journal::ReadJournal readJournal = [&](std::uint64_t at, std::span<std::uint8_t> out) {
        const long n = files_.read(jfd, out, at);
        if (n < 0)
            throw ioError("cannot read journal", jpath);
        return static_cast<std::size_t>(n);
    };
    std::vector<std::uint8_t> bytes;
    journal::Parsed j;
    journal::PartWalk walk(readJournal, jst.size);
    const bool inParts = journal::inParts(first8);
    journal::Verdict verdict;
    if (inParts) {
        verdict = walk.open();
        j = walk.header();
    } else {
        // Earlier layouts hold a single operation that was held in memory whole when written.
        bytes = readWhole(files_, jfd, jpath);
        verdict = journal::parse(bytes, j);
    }
    if (verdict == journal::Verdict::Finished)
        return;
    if (verdict == journal::Verdict::Idle) {
        // Left by a writer that is gone: nothing to roll back. A live one still uses it.
        closer.close();
        if (mayWrite && !keptByAWriter(files_, fd))
            files_.remove(jpath);
        return;
    }
    if (verdict == journal::Verdict::RollBack) {
        FileStatus st;
        if (files_.fstat(fd, st) != 0)
            throw ioError("cannot read", path_);
        const auto readPage = [&](std::uint32_t n) {
            return readAt(files_, fd, std::uint64_t{n} * j.pageSize, j.pageSize, path_);
        };
        verdict =
            inParts ? journal::prove(walk, baseName(path_), st.size, readPage, options_.writeCache)
                    : journal::prove(j, baseName(path_), st.size, readPage);
    }
    if (verdict == journal::Verdict::Committed) {
        closer.close();
        if (mayWrite)
            files_.remove(jpath);
        return;
    }
    if (verdict == journal::Verdict::RollBack) {
        if (!mayWrite)
            throw Error(err::Damaged, "File " + describe(path_) +
                                          " holds an unfinished write; open it for writing once "
                                          "to repair it.");
        if (inParts)
            restore(fd, walk);
        else
            restore(fd, j);
        closer.close();
        files_.remove(jpath);
        files_.syncFolder(path_);
        return;
    }
    // Rolled into a file it was not written for, a journal would overwrite the user's pages.
    closer.close();
    const std::string aside = setAside(jpath, files_);
    notices_.push_back({"The journal " + describe(jpath) + " of an interrupted write was not " +
                            "applied to " + describe(path_) + ": " + journal::reason(verdict, j) +
                            ". The file was opened as it stands; " + "the journal was kept as " +
                            describe(aside) + ".",
                        aside});
}

void Pager::undoWrites() {
    if (parts_ == 0)
        return;
    const std::string jpath = journalPath(path_);
    // Once the right has lapsed another computer may be saving: the journal is left for it to
    // roll back, and nothing more is written here.
    if (lease_ && !lease_->holds()) {
        parts_ = 0;
        dropJournal();
        return;
    }
    if (touchedFile_) {
        // Part by part, as written: only one part is in memory however long the batch grew.
        const int fd = jfd_ >= 0 ? jfd_ : files_.open(jpath, O_RDONLY);
        if (fd < 0)
            throw ioError("cannot open journal", jpath);
        try {
            for (std::size_t i = 0; i < partAt_.size(); ++i) {
                const std::uint64_t end = i + 1 < partAt_.size() ? partAt_[i + 1] : journalEnd_;
                const auto part = readAt(files_, fd, partAt_[i],
                                         static_cast<std::size_t>(end - partAt_[i]), jpath);
                const bool whole = journal::eachOriginal(
                    part, pageSize_, [&](std::uint32_t n, std::span<const std::uint8_t> before) {
                        files_.write(io(), before, std::uint64_t{n} * pageSize_, path_);
                    });
                if (!whole)
                    throw Error(err::Damaged,
                                "The journal " + describe(jpath) + " cannot be read back.");
            }
        } catch (...) {
            if (fd != jfd_)
                files_.close(fd);
            throw;
        }
        if (fd != jfd_)
            files_.close(fd);
        files_.truncate(io(), std::uint64_t{filePages_} * pageSize_, path_);
        files_.sync(io(), path_);
    }
    parts_ = 0;
    dropJournal(); // closed before it is removed
    files_.remove(jpath);
}

void Pager::appendJournal(std::span<const std::uint8_t> bytes) {
    const std::string jpath = journalPath(path_);
    // A journal not kept between operations (on a shared folder) is opened for each part; we
    // hold the write right, so the name is still ours.
    const int fd = jfd_ >= 0 ? jfd_ : files_.open(jpath, O_RDWR);
    if (fd < 0)
        throw ioError("cannot open journal", jpath);
    try {
        // Where the journal must grow, zeros follow for the next few parts: a sync of bytes the
        // file already has changes no size, which spares each spill a commit of the file
        // system's own journal (a tenth of an import's time at a million rows).
        FileStatus st;
        const std::uint64_t end = journalEnd_ + bytes.size();
        const bool grows = files_.fstat(fd, st) == 0 && st.size < end;
        files_.write(fd, bytes, journalEnd_, jpath);
        if (grows) {
            static const std::vector<std::uint8_t> zeros(std::size_t{64} << 10);
            const std::uint64_t ahead = std::max<std::size_t>(pageSize_, options_.writeCache / 2);
            for (std::uint64_t at = end; at < end + ahead; at += zeros.size())
                files_.write(fd, zeros, at, jpath);
        }
        files_.sync(fd, jpath);
    } catch (...) {
        if (fd != jfd_)
            files_.close(fd);
        throw;
    }
    if (fd != jfd_)
        files_.close(fd);
}

bool Pager::ownsJournal() const {
    if (jfd_ < 0)
        return false;
    FileStatus st;
    return files_.stat(journalPath(path_), st) == 0 && st.device == journalDev_ &&
           st.inode == journalIno_;
}

void Pager::dropJournal() {
    if (jfd_ < 0)
        return;
    files_.close(jfd_);
    jfd_ = -1;
    setLock(fd_, F_UNLCK, JournalLockByte, false);
}

void Pager::writeJournal(std::span<const std::uint8_t> bytes) {
    if (jfd_ < 0)
        return createJournal(bytes);
    const std::string jpath = journalPath(path_);
    try {
        // Idle until the state is written, last: a journal cut off before that has nothing to
        // roll back, since the file is written only once the whole journal is synced. It is
        // never made shorter: a change of length would cost the sync a change of the inode.
        files_.write(jfd_, bytes.subspan(journal::StateAt + 4), journal::StateAt + 4, jpath);
        files_.write(jfd_, bytes.first(journal::StateAt + 4), 0, jpath);
        files_.sync(jfd_, jpath);
    } catch (...) {
        dropJournal(); // closed before it is removed
        try {
            files_.remove(jpath); // the file itself is untouched
        } catch (...) {
        }
        throw;
    }
}

// The journal is written under a name of this writer's own, closed, and only then named, so
// that a journal under its name is always whole and no file is renamed while open (SMB refuses
// that). On a local folder it is opened again and kept for the next operations, which then
// sync no folder; on a shared one it is made and removed by every operation, so that nothing
// of ours stays open under a name another computer may need to rename or remove.
void Pager::createJournal(std::span<const std::uint8_t> bytes) {
    const std::string jpath = journalPath(path_);
    // The journal holds copies of the file's pages: nobody may read it who may not read those.
    FileStatus file{};
    const unsigned mode = files_.fstat(fd_, file) == 0 ? (file.mode & 0666) : 0600;
    std::string temp;
    int jfd = -1;
    for (int attempt = 0; jfd < 0 && attempt < 4; ++attempt) {
        temp = temporaryName(jpath, "-new-", files_);
        jfd = files_.create(temp, mode);
        if (jfd < 0 && errno != EEXIST)
            break;
    }
    if (jfd < 0)
        throw ioError("cannot create journal", temp);
    FileStatus written{};
    bool named = false;
    try {
        files_.write(jfd, bytes, 0, temp);
        files_.sync(jfd, temp);
        if (files_.fstat(jfd, written) != 0)
            throw ioError("cannot read", temp);
        files_.close(jfd);
        jfd = -1;
        // Replaces only what begin() left at the name: a finished journal, or the idle one of
        // another writer of this computer, which then finds its own gone.
        files_.rename(temp, jpath);
        named = true;
        files_.syncFolder(path_);
    } catch (...) {
        if (jfd >= 0)
            files_.close(jfd);
        try {
            files_.remove(named ? jpath : temp); // the file itself is untouched
        } catch (...) {
        }
        throw;
    }
    if (files_.folderKind(path_) != FolderKind::Local)
        return; // removed by writeOut once the file is written
    // Kept unless another writer of the file keeps one already (ours is then removed at the
    // end of this operation). Opened by name again, so proven to be the file just written.
    if (!setLock(fd_, F_WRLCK, JournalLockByte, false))
        return;
    FileStatus reopened{};
    const int kept = files_.open(jpath, O_RDWR | O_NOFOLLOW);
    if (kept >= 0 && files_.fstat(kept, reopened) == 0 && reopened.regular() &&
        reopened.device == written.device && reopened.inode == written.inode) {
        jfd_ = kept;
        journalDev_ = reopened.device;
        journalIno_ = reopened.inode;
        return;
    }
    if (kept >= 0)
        files_.close(kept);
    setLock(fd_, F_UNLCK, JournalLockByte, false);
}

// The journal goes with the last close; it is idle, so one that comes back after a crash is
// removed by the next opener. A writer busy with the file meanwhile owns whatever is there.
void Pager::closeJournal() {
    if (jfd_ < 0)
        return;
    const bool ours = (inOperation_ || setLock(fd_, F_WRLCK, DataLockByte, false)) && ownsJournal();
    dropJournal(); // closed before it is removed
    if (!ours)
        return;
    try {
        files_.remove(journalPath(path_));
        files_.syncFolder(path_);
    } catch (...) {
    }
}

} // namespace jet
