// Bounded page reads, journaled atomic page writes and advisory locks on one file.
#include "pager.h"

#include "file_registry.h"
#include "journal.h"
#include "pager_support.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace jet {

namespace pager_support {

std::string describe(const std::string& path) {
    return "'" + path + "'";
}

Error ioError(const std::string& what, const std::string& path) {
    return Error(err::DiskIo, "Disk or network error: " + what + " " + describe(path) + ": " +
                                  std::strerror(errno));
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::uint8_t> readAt(FileAccess& files, int fd, std::uint64_t offset,
                                 std::size_t length, const std::string& path) {
    std::vector<std::uint8_t> out(length);
    if (files.read(fd, out, offset) != static_cast<long>(length))
        throw Error(err::Damaged, "File " + describe(path) + " is truncated or unreadable.");
    return out;
}

} // namespace pager_support

using namespace pager_support;

namespace {

std::uint64_t elapsedMs(FileAccess& files, std::uint64_t sinceNs) {
    return (files.monotonicNs() - sinceNs) / 1'000'000;
}

// Short at first, so that a lock held for a moment costs little; then no more than poll.
std::chrono::milliseconds backoff(int tries, std::chrono::milliseconds poll) {
    static constexpr int steps[] = {1, 2, 5, 10, 25, 50, 100};
    const int at = std::min<int>(tries, static_cast<int>(std::size(steps)) - 1);
    return std::min(std::chrono::milliseconds(steps[at]),
                    std::max(poll, std::chrono::milliseconds(1)));
}

std::string seconds(std::chrono::milliseconds d) {
    const auto s = (d.count() + 999) / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

} // namespace

Pager::Pager(const std::string& path, OpenOptions options)
    : path_(path), options_(options),
      files_(options.files ? *options.files : FileAccess::standard()) {
    fd_ = files_.open(path, options.readOnly ? O_RDONLY : O_RDWR);
    if (fd_ < 0 && !options.readOnly && (errno == EACCES || errno == EROFS)) {
        // A file we may not write opens read-only, as Jet does.
        fd_ = files_.open(path, O_RDONLY);
        options_.readOnly = true;
    }
    if (fd_ < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw Error(err::FileNotFound, "Could not find file " + describe(path) + ".");
        throw Error(err::DiskIo,
                    "Could not open file " + describe(path) + ": " + std::strerror(errno));
    }
    FileStatus st;
    if (files_.fstat(fd_, st) != 0 || !st.regular()) {
        files_.close(fd_);
        throw Error(err::UnrecognizedFormat, "File " + describe(path) + " is not a database file.");
    }
    shared_ = files_.folderKind(path) == FolderKind::Shared;
    // Marker and count would be left under the temporary name once the file has its own.
    protocol_ = shared_ && !options_.unpublished;
    entry_ = fileEntry(files_.hostName() + "/" + std::to_string(files_.processId()), st.device,
                       st.inode);
    bool wantExclusive = options_.exclusive && !options_.readOnly;
    const LockResult got =
        files_.lock(fd_, wantExclusive ? F_WRLCK : F_RDLCK, OpenLockByte, 1, false);
    if (got != LockResult::Granted) {
        const int e = errno;
        files_.close(fd_);
        if (got == LockResult::Unsupported) {
            errno = e;
            unsupportedLocks();
        }
        throw Error(err::FileInUse,
                    "Could not use " + describe(path) + "; file already in use" +
                        (wantExclusive ? "." : " (another program has it open exclusively)."));
    }
    try {
        ReadLock lock(*this);
    } catch (...) {
        files_.close(fd_);
        throw;
    }
}

Pager::~Pager() {
    if (inOperation_)
        rollback(); // never throws: what it cannot put back, the journal does at the next open
    closeJournal();
    if (fd_ >= 0)
        files_.close(fd_); // drops every lock of this open file
}

void Pager::unsupportedLocks() const {
    throw Error(err::DiskIo,
                "Could not use " + describe(path_) + ": the folder of " + describe(path_) +
                    " does not support file locks (" + std::strerror(errno) +
                    "), so a save could not be kept apart from other programs' reads and saves. "
                    "Copy the file to a folder on this computer, or have the share mounted with "
                    "file locks turned on.");
}

bool Pager::setLock(int fd, short type, off_t at, bool wait) const {
    if (!wait)
        return files_.lock(fd, type, at, 1, false) == LockResult::Granted;
    lockOrThrow(fd, type, at, "another program on this computer");
    return true;
}

// Polls instead of blocking in the kernel, so that a window keeps painting while it waits: tries
// until `done` says so, and past the bound throws 3045 with the text `tooLong` gives.
void Pager::pollWithinBound(const std::function<bool()>& done,
                            const std::function<std::string()>& tooLong) const {
    const std::uint64_t start = files_.monotonicNs();
    for (int tries = 0;; ++tries) {
        if (done())
            return;
        if (elapsedMs(files_, start) >= static_cast<std::uint64_t>(options_.lockWait.count()))
            throw Error(err::FileInUse, tooLong());
        files_.pause(backoff(tries, options_.lease.poll));
    }
}

void Pager::lockOrThrow(int fd, short type, off_t at, const char* holder) const {
    pollWithinBound(
        [&] {
            const LockResult r = files_.lock(fd, type, at, 1, false);
            if (r == LockResult::Unsupported)
                unsupportedLocks();
            return r == LockResult::Granted;
        },
        [&] {
            return "Could not use " + describe(path_) + ": it is " +
                   (type == F_WRLCK ? "being read or saved" : "being saved") + " by " + holder +
                   ", still after " + seconds(options_.lockWait) +
                   ". Try again once that program has finished, or close it.";
        });
}

void Pager::takeReadLock() const {
    // Another handle of this process first: the file's own locks do not keep those apart.
    pollWithinBound(
        [&] {
            const FileEntry::Claim c = entry_->claimRead(this);
            if (c == FileEntry::Claim::HeldByThisThread)
                throw Error(err::FileInUse,
                            "Could not read " + describe(path_) +
                                ": this program is saving it through another of its handles, "
                                "which must finish first.");
            return c == FileEntry::Claim::Granted;
        },
        [&] {
            return "Could not read " + describe(path_) +
                   ": another part of this program is saving it, still after " +
                   seconds(options_.lockWait) + ".";
        });
    try {
        // A writer that waits holds the pending byte: new readers queue behind it, so it waits
        // only for those already reading.
        pollWithinBound(
            [&] {
                lockOrThrow(fd_, F_RDLCK, PendingLockByte, "another program on this computer");
                const LockResult r = files_.lock(fd_, F_RDLCK, DataLockByte, 1, false);
                files_.lock(fd_, F_UNLCK, PendingLockByte, 1, false);
                if (r == LockResult::Unsupported)
                    unsupportedLocks();
                return r == LockResult::Granted;
            },
            [&] {
                return "Could not read " + describe(path_) +
                       ": it is being saved by another program on this computer, still after " +
                       seconds(options_.lockWait) +
                       ". Try again once that program has finished, or close it.";
            });
    } catch (...) {
        entry_->releaseRead(this);
        throw;
    }
}

void Pager::takeWriteLock() const {
    pollWithinBound(
        [&] {
            const FileEntry::Claim c = entry_->claimWrite(this);
            if (c == FileEntry::Claim::HeldByThisThread) {
                entry_->dropWaiting(this);
                throw Error(err::FileInUse,
                            "Could not save " + describe(path_) +
                                ": this program is reading or saving it through another of its "
                                "handles, which must finish first.");
            }
            return c == FileEntry::Claim::Granted;
        },
        [&] {
            entry_->dropWaiting(this);
            return "Could not save " + describe(path_) +
                   ": another part of this program is using it, still after " +
                   seconds(options_.lockWait) + ".";
        });
    try {
        lockOrThrow(fd_, F_WRLCK, PendingLockByte, "another program on this computer");
        try {
            lockOrThrow(fd_, F_WRLCK, DataLockByte, "another program on this computer");
        } catch (...) {
            files_.lock(fd_, F_UNLCK, PendingLockByte, 1, false);
            throw;
        }
        files_.lock(fd_, F_UNLCK, PendingLockByte, 1, false);
    } catch (...) {
        entry_->releaseWrite(this);
        throw;
    }
}

// Back to what the handle held before its operation: the shared lock of an enclosing read, or
// nothing.
void Pager::dropDataLock() const {
    entry_->releaseWrite(this);
    if (sharedDepth_ > 0) {
        // Downgrading in place never waits: we hold the exclusive lock.
        files_.lock(fd_, F_RDLCK, DataLockByte, 1, false);
        entry_->claimRead(this);
    } else {
        files_.lock(fd_, F_UNLCK, DataLockByte, 1, false);
    }
}

void Pager::openFresh() const {
    if (!shared_ || ioFd_ >= 0)
        return;
    // A network or FUSE client may keep pages of the descriptor it has; a fresh open by path
    // starts from what the server holds now, after any other computer's save.
    ioFd_ = files_.open(path_, options_.readOnly ? O_RDONLY : O_RDWR);
    if (ioFd_ < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw Error(err::FileNotFound, "File " + describe(path_) +
                                               " was removed while it was open. Nothing was "
                                               "read or saved; open it again where it is now.");
        throw ioError("cannot open", path_);
    }
}

void Pager::closeFresh() const {
    if (ioFd_ < 0)
        return;
    files_.close(ioFd_);
    ioFd_ = -1;
}

void Pager::freshLength() const {
    FileStatus st;
    if (files_.fstatFresh(io(), st) != 0) {
        if (errno == ENOENT || errno == ESTALE)
            throw Error(err::FileNotFound, "File " + describe(path_) +
                                               " was removed while it was open. Nothing was "
                                               "read or saved; open it again where it is now.");
        throw ioError("cannot read", path_);
    }
}

void Pager::proveSameFile() const {
    const std::string lost =
        "File " + describe(path_) +
        " was replaced or removed while it was open (a sync or backup program may have done "
        "that). Nothing was saved; open the file again and repeat the change.";
    FileStatus mine;
    if (files_.fstat(fd_, mine) != 0)
        throw ioError("cannot read", path_);
    if (!shared_) {
        FileStatus now;
        if (files_.stat(path_, now) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                throw Error(err::FileNotFound, lost);
            throw ioError("cannot read", path_);
        }
        if (now.device != mine.device || now.inode != mine.inode)
            throw Error(err::FileNotFound, lost);
        return;
    }
    // Inode numbers of such a client are its own invention: what the file holds tells it.
    FileStatus fresh;
    if (files_.fstat(io(), fresh) != 0)
        throw ioError("cannot read", path_);
    const std::size_t head = pageSize_ ? pageSize_ : 4096;
    std::vector<std::uint8_t> a(head), b(head);
    const long ra = files_.read(fd_, a, 0), rb = files_.read(io(), b, 0);
    if (fresh.size != mine.size || ra != rb || ra < 0 || a != b || !fresh.regular())
        throw Error(err::FileNotFound, lost);
}

Error Pager::movedError() const {
    return Error(err::ChangedElsewhere,
                 "File " + describe(path_) +
                     " was saved on another computer while it was being read here, so what was "
                     "read may be half of that save. Read it again (for example with Refresh).");
}

void Pager::pauseBeforeReadingAgain(int attempt) const {
    const auto poll = static_cast<std::uint64_t>(
        std::max(options_.lease.poll, std::chrono::milliseconds(1)).count());
    const std::uint64_t ceiling = poll << std::min(attempt, 6);
    files_.pause(std::chrono::milliseconds(files_.randomId() % (ceiling + 1)));
}

Pager::ReadLock::ReadLock(const Pager& pager) : pager_(pager) {
    outermost_ = !pager_.inOperation_ && pager_.sharedDepth_ == 0;
    pager_.lockShared();
}
Pager::ReadLock::~ReadLock() {
    pager_.unlockShared();
}

bool Pager::ReadLock::moved() const {
    if (!outermost_ || !pager_.protocol_)
        return false;
    ShareState now = observe(pager_.path_, pager_.files_);
    // Our own saves within the read count too, but are no one else's half save.
    now.saves -= std::min(now.saves, pager_.ownSaves_ - pager_.seenOwnSaves_);
    return !(now == pager_.seen_);
}

void Pager::lockShared() const {
    if (inOperation_ || sharedDepth_++ > 0)
        return;
    try {
        if (shared_)
            openFresh();
        if (protocol_) {
            // Another computer's save is waited for (its locks may not reach us), and a dead
            // one's journal rolled back under the write right, before anything is read.
            // A read-only handle rolls a dead writer's journal back too, where it may write the
            // file; else the wait says a repair needs an open for writing.
            std::function<void()> repair;
            if (!options_.readOnly)
                repair = [this] { settleUnderWriteLock(); };
            else if (mayOpenForWriting())
                repair = [this] { settleThroughWritableOpen(); };
            seen_ = waitForNoWriter(path_, files_, options_.lease, repair);
            seenOwnSaves_ = ownSaves_;
        }
        // After the count is noted: a save counted in it may have grown the file.
        if (shared_)
            freshLength();
        takeReadLock();
    } catch (...) {
        sharedDepth_ = 0;
        closeFresh();
        throw;
    }
    try {
        recoverIfHot();
    } catch (...) {
        sharedDepth_ = 0;
        files_.lock(fd_, F_UNLCK, DataLockByte, 1, false);
        entry_->releaseRead(this);
        closeFresh();
        throw;
    }
}

void Pager::unlockShared() const {
    if (inOperation_ || sharedDepth_ == 0 || --sharedDepth_ > 0)
        return;
    files_.lock(fd_, F_UNLCK, DataLockByte, 1, false);
    entry_->releaseRead(this);
    closeFresh();
}

std::uint32_t Pager::pageCount() const {
    if (pageSize_ == 0)
        return 0;
    if (inOperation_)
        return opPages_;
    FileStatus st;
    if (files_.fstat(io(), st) != 0)
        return 0;
    std::uint64_t pages = st.size / pageSize_;
    if (shared_) {
        // A network client may answer with a length it kept from before another computer's
        // save while it reads the new pages: the bytes past it tell the truth. (A FUSE client
        // ends reads at that length as well; freshLength has asked the server before this.)
        std::uint8_t probe = 0;
        while (files_.read(io(), std::span<std::uint8_t>(&probe, 1), pages * pageSize_) == 1)
            ++pages;
    }
    return static_cast<std::uint32_t>(pages);
}

std::vector<std::uint8_t> Pager::readBytes(std::uint64_t offset, std::size_t length) const {
    std::vector<std::uint8_t> out(length);
    readInto(offset, out);
    return out;
}

void Pager::readInto(std::uint64_t offset, std::span<std::uint8_t> out) const {
    const std::span<std::uint8_t> one[] = {out};
    readInto(offset, std::span<const std::span<std::uint8_t>>(one));
}

void Pager::readInto(std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const {
    if (partWritten_)
        throw partWrittenError();
    ReadLock lock(*this);
    if (lease_ && !lease_->renew())
        leaseLapsed();
    std::vector<iovec> left;
    left.reserve(parts.size());
    for (std::span<std::uint8_t> p : parts)
        if (!p.empty())
            left.push_back({p.data(), p.size()});
    std::size_t first = 0;
    while (first < left.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
        const long n = files_.readv(io(), left.data() + first, count, offset);
        if (n <= 0)
            throw Error(err::Damaged, "File " + describe(path_) + " is truncated or unreadable.");
        offset += static_cast<std::uint64_t>(n);
        // A short read leaves the rest of a part, and the parts after it, to the next read.
        for (auto got = static_cast<std::size_t>(n); got > 0;) {
            iovec& v = left[first];
            const std::size_t take = std::min(got, v.iov_len);
            v.iov_base = static_cast<std::uint8_t*>(v.iov_base) + take;
            v.iov_len -= take;
            got -= take;
            if (v.iov_len == 0)
                ++first;
        }
    }
}

std::vector<std::uint8_t> Pager::readPage(std::uint32_t n) const {
    if (inOperation_) {
        auto it = pending_.find(n);
        if (it != pending_.end())
            return it->second;
    }
    ReadLock lock(*this);
    if (pageSize_ == 0 || n >= pageCount())
        throw Error(err::Damaged, "File " + describe(path_) + " refers to page " +
                                      std::to_string(n) + ", which lies beyond its end.");
    return readBytes(static_cast<std::uint64_t>(n) * pageSize_, pageSize_);
}

void Pager::leaseLapsed() const {
    throw Error(err::DiskIo,
                "The save to " + describe(path_) +
                    " failed: it took longer than its write right on the shared folder lasts (" +
                    seconds(options_.lease.lease) +
                    "), so another computer may now save the file. Nothing more was written; "
                    "the unfinished save is rolled back by the next program that opens the "
                    "file. Try the change again.");
}

// Leaves the handle holding nothing, whatever it held before: its callers take their own lock.
void Pager::settleUnderWriteLock() const {
    takeWriteLock();
    auto release = [this] {
        files_.lock(fd_, F_UNLCK, DataLockByte, 1, false);
        entry_->releaseWrite(this);
    };
    try {
        settleJournal(io(), true);
    } catch (...) {
        release();
        throw;
    }
    release();
}

void Pager::begin() {
    if (options_.readOnly)
        throw Error(err::ReadOnly,
                    "Cannot update. Database or object " + describe(path_) + " is read-only.");
    if (inOperation_)
        throw Error(err::InvalidOperation,
                    "A write to " + describe(path_) + " is already in progress.");
    if (pageSize_ == 0)
        throw Error(err::Damaged, "File " + describe(path_) + " has no page size.");
    if (partWritten_)
        throw partWrittenError();
    // Readers never upgrade in place: two upgraders would wait on each other for ever.
    const int outerReads = sharedDepth_;
    if (outerReads > 0) {
        files_.lock(fd_, F_UNLCK, DataLockByte, 1, false);
        entry_->releaseRead(this);
    }
    const int readFd = ioFd_;
    // A save on a shared folder opens the file afresh; an enclosing read gets its own back.
    ioFd_ = -1;
    try {
        if (shared_)
            openFresh();
        if (protocol_) {
            // The write right first, holding no lock: a local reader that waits for it
            // holds none either.
            lease_ = ShareLease::acquire(path_, files_, options_.lease,
                                         [this] { settleUnderWriteLock(); });
        }
        takeWriteLock();
        try {
            // Pages go after the end another computer's last save left, not one kept from before.
            if (shared_)
                freshLength();
            proveSameFile();
            // Our own journal is idle between operations; one under its name that is not ours
            // replaced it, and is settled as any other.
            if (jfd_ >= 0 && !ownsJournal())
                dropJournal();
            if (jfd_ < 0)
                settleJournal(io(), true);
        } catch (...) {
            dropDataLock();
            throw;
        }
    } catch (...) {
        lease_.reset();
        closeFresh();
        ioFd_ = readFd;
        if (outerReads > 0) {
            // The enclosing read gets its lock back, waiting for it as any reader does; where
            // even that fails, the first failure is the one to tell.
            try {
                takeReadLock();
            } catch (...) {
            }
        }
        throw;
    }
    outerFd_ = readFd;
    filePages_ = pageCount();
    opPages_ = filePages_;
    pending_.clear();
    journaled_.clear();
    partAt_.clear();
    rewrites_.clear();
    spilledPages_ = filePages_;
    parts_ = 0;
    spillFailed_ = false;
    inOperation_ = true;
}

void Pager::writePage(std::uint32_t n, std::span<const std::uint8_t> data) {
    if (!inOperation_)
        throw Error(err::InvalidOperation,
                    "Page write to " + describe(path_) + " outside an operation.");
    if (data.size() != pageSize_ || n >= pageCount())
        throw Error(err::Damaged, "Page " + std::to_string(n) + " of " + describe(path_) +
                                      " cannot be written there.");
    if (lease_ && !lease_->renew())
        leaseLapsed();
    const auto [it, added] = pending_.try_emplace(n);
    if (!added)
        ++rewrites_[n];
    it->second.assign(data.begin(), data.end());
    spillIfFull();
}

std::uint32_t Pager::appendPage(std::span<const std::uint8_t> data) {
    if (!inOperation_)
        throw Error(err::InvalidOperation,
                    "Page write to " + describe(path_) + " outside an operation.");
    if (data.size() != pageSize_)
        throw Error(err::Damaged, "A page for " + describe(path_) + " has the wrong size.");
    if (lease_ && !lease_->renew())
        leaseLapsed();
    const std::uint32_t n = opPages_++;
    pending_[n].assign(data.begin(), data.end());
    spillIfFull();
    return n;
}

void Pager::endOperation(bool saved) {
    pending_.clear();
    journaled_.clear();
    rewrites_.clear();
    parts_ = 0;
    inOperation_ = false;
    // A page written and put back since still counts: a reader may have read it in between.
    saved = saved || std::exchange(touchedFile_, false);
    if (lease_) {
        std::unique_ptr<ShareLease> lease = std::move(lease_);
        try {
            lease->release(saved);
        } catch (...) {
            // The count could not go up: the marker stays, so readers see a writer and wait for
            // it, and the next opener breaks it. What was saved is in the file either way.
        }
        if (saved)
            ++ownSaves_;
    }
    closeFresh();
    ioFd_ = outerFd_;
    outerFd_ = -1;
    dropDataLock();
}

void Pager::rollback() {
    if (!inOperation_)
        return;
    // Without a journal, pages already in the file cannot be put back.
    if (options_.unpublished && touchedFile_)
        partWritten_ = true;
    try {
        undoWrites();
    } catch (...) {
        // The journal stays: the next writer or reader rolls the file back before using it.
        dropJournal();
    }
    endOperation(false);
}

void Pager::commit() {
    if (!inOperation_)
        return;
    if (spillFailed_) {
        rollback();
        throw Error(err::DiskIo, "The save to " + describe(path_) +
                                     " failed part way and was rolled back; nothing was saved.");
    }
    try {
        writeOut();
    } catch (...) {
        if (options_.unpublished && touchedFile_)
            partWritten_ = true;
        endOperation(false);
        throw;
    }
    endOperation(!pending_.empty());
}

void Pager::writeOut() {
    if (pending_.empty() && parts_ == 0)
        return;
    if (options_.unpublished) {
        // Nobody can see the file before it is published, which syncs it; a crash before that
        // leaves only a temporary name that is never given the real one.
        writeDirect(true);
        return;
    }
    const std::string jpath = journalPath(path_);
    try {
        writePart(true);
        if (lease_ && !lease_->holds())
            leaseLapsed();
        files_.sync(io(), path_);
        // On a shared folder the journal goes after each save: a kept one would look, from
        // another computer whose locks do not reach ours, like a dead writer's.
        if (shared_)
            dropJournal();
        // Not synced: a journal still live after a crash whose last part is there finds every
        // page new, which tells a finished operation, and is dropped instead of rolled back.
        if (jfd_ >= 0)
            files_.write(jfd_, journal::IdleState, journal::StateAt, jpath);
        else
            files_.remove(jpath);
    } catch (...) {
        // Put the old pages back while we still hold the lock; where even that fails the
        // journal stays and the next opener or writer rolls it back.
        try {
            undoWrites();
        } catch (...) {
        }
        dropJournal();
        throw;
    }
}

void Pager::spillIfFull() {
    const std::size_t limit = std::max<std::size_t>(1, options_.writeCache / pageSize_);
    if (pending_.size() <= limit)
        return;
    try {
        if (options_.unpublished)
            writeDirect(false);
        else
            writePart(false);
    } catch (...) {
        // The operation cannot go on: it is rolled back where the caller lets it, and never
        // committed.
        spillFailed_ = true;
        throw;
    }
}

// Tells this batch's journal from an earlier one's left further on in the same file. Not drawn
// from the random source, which names the journal's temporary file.
std::uint64_t Pager::batchId() const {
    static std::atomic<std::uint64_t> batches{0};
    return files_.monotonicNs() ^ (static_cast<std::uint64_t>(files_.processId()) << 40) ^
           (++batches << 20);
}

// The pages a spill keeps in the cache: those the batch keeps writing (table definition, usage
// maps, the last data and index pages), which would otherwise be written at every spill. Only
// pages the journal already covers qualify: an appended page needs an entry in the part that
// makes the file reach past it. At most a quarter of the cache, so that spills stay far apart.
std::unordered_set<std::uint32_t> Pager::pagesToKeep(bool last) {
    std::unordered_set<std::uint32_t> keep;
    if (last)
        return keep;
    const std::size_t most = std::max<std::size_t>(1, options_.writeCache / pageSize_) / 4;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hot; // rewrites, page
    for (const auto& [n, count] : rewrites_)
        if (count > 0 && n < spilledPages_ && pending_.contains(n))
            hot.emplace_back(count, n);
    const auto end = hot.begin() + static_cast<std::ptrdiff_t>(std::min(most, hot.size()));
    std::partial_sort(hot.begin(), end, hot.end(), std::greater<>());
    for (auto it = hot.begin(); it != end; ++it)
        keep.insert(it->second);
    return keep;
}

void Pager::writeDirect(bool last) {
    if (!shared_)
        proveSameFile();
    const std::unordered_set<std::uint32_t> keep = pagesToKeep(last);
    for (auto it = pending_.begin(); it != pending_.end();) {
        const std::uint32_t n = it->first;
        if (keep.contains(n)) {
            rewrites_[n] /= 2;
            ++it;
            continue;
        }
        touchedFile_ = true;
        files_.write(io(), it->second, static_cast<std::uint64_t>(n) * pageSize_, path_);
        rewrites_.erase(n);
        it = pending_.erase(it);
    }
    spilledPages_ = opPages_;
}

Error Pager::partWrittenError() const {
    return Error(err::DiskIo, "A save to " + describe(path_) +
                                  " failed part way and cannot be undone in this new file; "
                                  "it is not used further.");
}

void Pager::writePart(bool last) {
    if (!shared_)
        proveSameFile(); // one stat, no sync: a file replaced since begin takes nothing either
    const std::unordered_set<std::uint32_t> keep = pagesToKeep(last);
    std::vector<std::vector<std::uint8_t>> olds;
    olds.reserve(pending_.size()); // the changes point into it
    std::vector<journal::PageChange> changes;
    changes.reserve(pending_.size());
    std::vector<std::uint32_t> first;
    for (const auto& [n, data] : pending_) {
        if (keep.contains(n))
            continue;
        // Only a page's first old content is journaled: an earlier part already holds it, and
        // what the file has now is this operation's own.
        const bool isFirst = n < filePages_ && !journaled_.contains(n);
        if (isFirst) {
            olds.push_back(readBytes(static_cast<std::uint64_t>(n) * pageSize_, pageSize_));
            first.push_back(n);
        }
        changes.push_back(
            {n,
             isFirst ? std::span<const std::uint8_t>(olds.back()) : std::span<const std::uint8_t>(),
             data});
    }
    std::vector<std::uint8_t> bytes;
    if (parts_ == 0)
        bytes = journal::encodeHead(baseName(path_), pageSize_, filePages_, batchId(), chain_);
    const std::uint64_t partAt = parts_ == 0 ? bytes.size() : journalEnd_;
    journal::encodePart(bytes, chain_, parts_, last, opPages_, changes);
    if (lease_ && !lease_->holds())
        leaseLapsed();
    if (parts_ == 0) {
        writeJournal(bytes);
        journalEnd_ = bytes.size();
    } else {
        appendJournal(bytes);
        journalEnd_ += bytes.size();
    }
    partAt_.push_back(partAt);
    ++parts_;
    if (!last) // no part follows the commit's to ask
        journaled_.insert(first.begin(), first.end());
    for (auto it = pending_.begin(); it != pending_.end();) {
        const std::uint32_t n = it->first;
        if (keep.contains(n)) {
            // Halved, so that a page the batch has stopped writing goes at a later spill.
            rewrites_[n] /= 2;
            ++it;
            continue;
        }
        // Renewed as it goes, so that a long save keeps its right while it still holds.
        if (lease_ && !lease_->renew())
            leaseLapsed();
        touchedFile_ = true;
        files_.write(io(), it->second, static_cast<std::uint64_t>(n) * pageSize_, path_);
        rewrites_.erase(n);
        it = pending_.erase(it);
    }
    spilledPages_ = opPages_;
}

namespace {

// Errors of a folder that has no such call, as opposed to one that refused this name.
bool noRenameNoReplace(int e) {
    return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
}
bool noHardLinks(int e) {
    return e == EPERM || e == ENOSYS || e == EOPNOTSUPP;
}

} // namespace

namespace pager_support {

int placeWithoutReplacing(FileAccess& files, const std::string& from, const std::string& to) {
    if (files.renameNoReplace(from, to) == 0)
        return 0;
    if (!noRenameNoReplace(errno))
        return -1;
    if (files.link(from, to) == 0) {
        files.remove(from);
        return 0;
    }
    if (!noHardLinks(errno))
        return -1;
    // Neither call (smbnetfs): exclusive create reserves the name, and the plain rename then
    // replaces only that reservation, which is ours. A crash between the two leaves an empty
    // file under the name and the whole one beside it; nothing else is ever replaced.
    const int fd = files.create(to, 0600);
    if (fd < 0)
        return -1;
    FileStatus made{}, now{};
    const bool known = files.fstat(fd, made) == 0;
    files.close(fd);
    if (!known || files.stat(to, now) != 0 || !now.regular() || now.size != 0 ||
        now.device != made.device || now.inode != made.inode) {
        errno = EEXIST; // the reservation was replaced meanwhile: that file is not ours
        return -1;
    }
    files.rename(from, to);
    return 0;
}

} // namespace pager_support

std::string Pager::temporaryName(const std::string& path, std::string_view tag, FileAccess& files) {
    // Cut short: three of these nest in a new file's names, which must stay within NAME_MAX.
    std::string host = files.hostName().substr(0, 16);
    for (char& c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            c = '_';
    char random[17];
    std::snprintf(random, sizeof random, "%016llx",
                  static_cast<unsigned long long>(files.randomId()));
    return path + std::string(tag) + host + "-" + std::to_string(files.processId()) + "-" + random;
}

void Pager::syncClosed(const std::string& path, FileAccess& files) {
    const int fd = files.open(path, O_RDONLY);
    if (fd < 0)
        throw ioError("cannot open", path);
    try {
        files.sync(fd, path);
    } catch (...) {
        files.close(fd);
        throw;
    }
    files.close(fd);
}

void Pager::publish(const std::string& from, const std::string& to, FileAccess& files) {
    // The writes into an unpublished file were never synced: they reach the disk before the
    // name does.
    syncClosed(from, files);
    if (placeWithoutReplacing(files, from, to) != 0) {
        if (errno == EEXIST)
            throw Error(err::FileExists, "Database " + describe(to) + " already exists.");
        throw ioError("cannot create", to);
    }
    files.syncFolder(to);
}

void Pager::createFile(const std::string& path, std::span<const std::uint8_t> content,
                       FileAccess& files) {
    // The umask applies to the mode, as for any new file; a name in the way (a link, another
    // writer's file) is never opened, and a fresh random part is tried instead.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 4; ++attempt) {
        temp = temporaryName(path, "-new-", files);
        fd = files.create(temp, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw Error(err::FileNotFound, "Could not find the folder of " + describe(path) + ".");
        throw ioError("cannot create", temp);
    }
    try {
        files.write(fd, content, 0, temp);
        files.sync(fd, temp);
    } catch (...) {
        files.close(fd);
        try {
            files.remove(temp);
        } catch (...) {
        }
        throw;
    }
    files.close(fd); // closed before it is named: SMB renames no open file
    try {
        publish(temp, path, files);
    } catch (...) {
        try {
            files.remove(temp);
        } catch (...) {
        }
        throw;
    }
}

} // namespace jet
