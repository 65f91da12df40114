// Bounded page reads, journaled atomic page writes and advisory locks on one file.
#include "pager.h"

#include "journal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace jet {

namespace {

// Lock bytes far beyond any real page, so locks never touch data. Open-file-description locks:
// two openers inside one process exclude each other too, and closing one does not drop the other.
constexpr off_t OpenLockByte = 0x7fff'0000'0000LL;
constexpr off_t DataLockByte = OpenLockByte + 1;

Pager::FaultHook& faultHook() {
    static Pager::FaultHook hook;
    return hook;
}

bool& syncEnabled() {
    static bool on = true;
    return on;
}

std::string describe(const std::string& path) {
    return "'" + path + "'";
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Error ioError(const std::string& what, const std::string& path) {
    return Error(err::DiskIo, "Disk or network error: " + what + " " + describe(path) + ": " +
                                  std::strerror(errno));
}

// Blocks (wait) or tries once; false where another holder has a conflicting lock.
bool setLock(int fd, short type, off_t at, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EACCES)
            return false;
        return false;
    }
}

void writeAll(int fd, const std::uint8_t* data, std::size_t n, off_t at, const std::string& path) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(fd, data + done, n - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            throw ioError("cannot write", path);
        }
        done += static_cast<std::size_t>(w);
    }
}

void syncFd(int fd, const std::string& path) {
    if (syncEnabled() && ::fsync(fd) != 0)
        throw ioError("cannot sync", path);
}

void syncFolder(const std::string& path) {
    if (!syncEnabled())
        return;
    std::string dir = folderOf(path);
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0)
        throw ioError("cannot open folder", dir);
    int rc = ::fsync(d);
    ::close(d);
    if (rc != 0 && errno != EINVAL)
        throw ioError("cannot sync folder", dir);
}

std::vector<std::uint8_t> readWhole(int fd) {
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
        at += n;
    }
    return out;
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Raw bytes of the file, outside the pager's own locking; 3049 where the file is shorter.
std::vector<std::uint8_t> readAt(int fd, std::uint64_t offset, std::size_t length,
                                 const std::string& path) {
    std::vector<std::uint8_t> out(length);
    std::size_t done = 0;
    while (done < length) {
        ssize_t n =
            ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Error(err::Damaged, "File " + describe(path) + " is truncated or unreadable.");
        done += static_cast<std::size_t>(n);
    }
    return out;
}

// Puts back the old pages and length that a journal holds, and syncs.
void restore(int fd, const journal::Parsed& j, const std::string& path) {
    for (const auto& p : j.held)
        writeAll(fd, p.before.data(), p.before.size(), static_cast<off_t>(p.page) * j.pageSize,
                 path);
    if (::ftruncate(fd, static_cast<off_t>(j.pagesBefore) * j.pageSize) != 0)
        throw ioError("cannot truncate", path);
    syncFd(fd, path);
}

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// Moves a journal to a name that says it was not applied, never over an earlier one.
std::string setAside(const std::string& jpath) {
    const std::string base = jpath + ".not-applied-" + utcStamp();
    for (int k = 1; k < 10000; ++k) {
        const std::string to = k == 1 ? base : base + "-" + std::to_string(k);
        if (::renameat2(AT_FDCWD, jpath.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            syncFolder(jpath);
            return to;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            break;
        // A file system without that rename: link refuses an existing name too.
        if (::link(jpath.c_str(), to.c_str()) == 0) {
            ::unlink(jpath.c_str());
            syncFolder(jpath);
            return to;
        }
        if (errno != EEXIST)
            break;
    }
    throw ioError("cannot set aside journal", jpath);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

void Pager::setFaultHook(FaultHook hook) {
    faultHook() = std::move(hook);
}

void Pager::setSyncEnabled(bool on) {
    syncEnabled() = on;
}

void Pager::step() const {
    ++steps_;
    if (faultHook())
        faultHook()(steps_);
}

Pager::Pager(const std::string& path, OpenOptions options) : path_(path), options_(options) {
    fd_ = ::open(path.c_str(), (options.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd_ < 0 && !options.readOnly && (errno == EACCES || errno == EROFS)) {
        // A file we may not write opens read-only, as Jet does.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        options_.readOnly = true;
    }
    if (fd_ < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw Error(err::FileNotFound, "Could not find file " + describe(path) + ".");
        throw Error(err::DiskIo,
                    "Could not open file " + describe(path) + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw Error(err::UnrecognizedFormat, "File " + describe(path) + " is not a database file.");
    }
    bool wantExclusive = options_.exclusive && !options_.readOnly;
    if (!setLock(fd_, wantExclusive ? F_WRLCK : F_RDLCK, OpenLockByte, false)) {
        ::close(fd_);
        throw Error(err::FileInUse,
                    "Could not use " + describe(path) + "; file already in use" +
                        (wantExclusive ? "." : " (another program has it open exclusively)."));
    }
    try {
        ReadLock lock(*this);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

Pager::~Pager() {
    if (fd_ >= 0)
        ::close(fd_); // drops every lock of this open file
}

Pager::ReadLock::ReadLock(const Pager& pager) : pager_(pager) {
    pager_.lockShared();
}
Pager::ReadLock::~ReadLock() {
    pager_.unlockShared();
}

void Pager::lockShared() const {
    if (inOperation_ || sharedDepth_++ > 0)
        return;
    setLock(fd_, F_RDLCK, DataLockByte, true);
    try {
        recoverIfHot();
    } catch (...) {
        sharedDepth_ = 0;
        setLock(fd_, F_UNLCK, DataLockByte, false);
        throw;
    }
}

void Pager::unlockShared() const {
    if (inOperation_ || sharedDepth_ == 0 || --sharedDepth_ > 0)
        return;
    setLock(fd_, F_UNLCK, DataLockByte, false);
}

// Called under the shared lock: a journal seen then belongs to a writer that died, since a live
// one would still hold the exclusive lock.
void Pager::recoverIfHot() const {
    std::string jpath = journalPath(path_);
    if (!exists(jpath))
        return;
    int rw = options_.readOnly ? ::open(path_.c_str(), O_RDWR | O_CLOEXEC) : ::dup(fd_);
    if (rw < 0 && options_.readOnly && (errno == EACCES || errno == EROFS)) {
        // It cannot put old pages back, but it can tell a journal that is not the file's.
        settleJournal(fd_, false);
        return;
    }
    if (rw < 0)
        throw ioError("cannot open", path_);
    // A dup shares our open file description and so our lock; a fresh descriptor has its own.
    setLock(fd_, F_UNLCK, DataLockByte, false);
    setLock(rw, F_WRLCK, DataLockByte, true);
    try {
        settleJournal(rw, true);
    } catch (...) {
        setLock(rw, F_UNLCK, DataLockByte, false);
        ::close(rw);
        setLock(fd_, F_RDLCK, DataLockByte, true);
        throw;
    }
    setLock(rw, F_UNLCK, DataLockByte, false);
    ::close(rw);
    setLock(fd_, F_RDLCK, DataLockByte, true);
}

void Pager::settleJournal(int fd, bool mayWrite) const {
    const std::string jpath = journalPath(path_);
    int jfd = ::open(jpath.c_str(), O_RDONLY | O_CLOEXEC);
    if (jfd < 0) {
        if (errno == ENOENT)
            return;
        throw ioError("cannot open journal", jpath);
    }
    const std::vector<std::uint8_t> bytes = readWhole(jfd);
    ::close(jfd);
    journal::Parsed j;
    journal::Verdict verdict = journal::parse(bytes, j);
    if (verdict == journal::Verdict::Finished)
        return;
    if (verdict == journal::Verdict::RollBack) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            throw ioError("cannot read", path_);
        verdict = journal::prove(
            j, baseName(path_), static_cast<std::uint64_t>(st.st_size), [&](std::uint32_t n) {
                return readAt(fd, std::uint64_t{n} * j.pageSize, j.pageSize, path_);
            });
    }
    if (verdict == journal::Verdict::RollBack) {
        if (!mayWrite)
            throw Error(err::Damaged, "File " + describe(path_) +
                                          " holds an unfinished write; open it for writing once "
                                          "to repair it.");
        restore(fd, j, path_);
        if (::unlink(jpath.c_str()) != 0 && errno != ENOENT)
            throw ioError("cannot remove journal", jpath);
        syncFolder(path_);
        return;
    }
    // Rolled into a file it was not written for, a journal would overwrite the user's pages.
    const std::string aside = setAside(jpath);
    notices_.push_back({"The journal " + describe(jpath) + " of an interrupted write was not " +
                            "applied to " + describe(path_) + ": " + journal::reason(verdict, j) +
                            ". The file was opened as it stands; " + "the journal was kept as " +
                            describe(aside) + ".",
                        aside});
}

std::uint32_t Pager::pageCount() const {
    if (pageSize_ == 0)
        return 0;
    if (inOperation_) {
        // Pages appended by the operation follow the file's end without a gap, so the last
        // pending page tells the count; counting them one by one made a long batch quadratic.
        if (!pending_.empty() && pending_.rbegin()->first >= filePages_)
            return pending_.rbegin()->first + 1;
        return filePages_;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size) / pageSize_);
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
    ReadLock lock(*this);
    std::vector<iovec> left;
    left.reserve(parts.size());
    for (std::span<std::uint8_t> p : parts)
        if (!p.empty())
            left.push_back({p.data(), p.size()});
    std::size_t first = 0;
    while (first < left.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
        ssize_t n = ::preadv(fd_, left.data() + first, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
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

void Pager::begin() {
    if (options_.readOnly)
        throw Error(err::ReadOnly,
                    "Cannot update. Database or object " + describe(path_) + " is read-only.");
    if (inOperation_)
        throw Error(err::InvalidOperation,
                    "A write to " + describe(path_) + " is already in progress.");
    if (pageSize_ == 0)
        throw Error(err::Damaged, "File " + describe(path_) + " has no page size.");
    // Readers never upgrade in place: two upgraders would wait on each other for ever.
    if (sharedDepth_ > 0)
        setLock(fd_, F_UNLCK, DataLockByte, false);
    setLock(fd_, F_WRLCK, DataLockByte, true);
    try {
        settleJournal(fd_, true);
    } catch (...) {
        setLock(fd_, sharedDepth_ > 0 ? F_RDLCK : F_UNLCK, DataLockByte, sharedDepth_ > 0);
        throw;
    }
    filePages_ = pageCount();
    pending_.clear();
    inOperation_ = true;
}

void Pager::writePage(std::uint32_t n, std::span<const std::uint8_t> data) {
    if (!inOperation_)
        throw Error(err::InvalidOperation,
                    "Page write to " + describe(path_) + " outside an operation.");
    if (data.size() != pageSize_ || n >= pageCount())
        throw Error(err::Damaged, "Page " + std::to_string(n) + " of " + describe(path_) +
                                      " cannot be written there.");
    pending_[n].assign(data.begin(), data.end());
}

std::uint32_t Pager::appendPage(std::span<const std::uint8_t> data) {
    if (!inOperation_)
        throw Error(err::InvalidOperation,
                    "Page write to " + describe(path_) + " outside an operation.");
    if (data.size() != pageSize_)
        throw Error(err::Damaged, "A page for " + describe(path_) + " has the wrong size.");
    std::uint32_t n = pageCount();
    pending_[n].assign(data.begin(), data.end());
    return n;
}

void Pager::rollback() {
    if (!inOperation_)
        return;
    pending_.clear();
    inOperation_ = false;
    setLock(fd_, sharedDepth_ > 0 ? F_RDLCK : F_UNLCK, DataLockByte, sharedDepth_ > 0);
}

void Pager::commit() {
    if (!inOperation_)
        return;
    try {
        writeOut();
    } catch (...) {
        rollback();
        throw;
    }
    rollback(); // nothing pending any more: only ends the operation and its lock
}

void Pager::writeOut() {
    if (pending_.empty())
        return;
    steps_ = 0;
    const std::string jpath = journalPath(path_);
    const std::string temp = jpath + "-new";
    std::vector<std::vector<std::uint8_t>> olds;
    olds.reserve(pending_.size()); // the changes point into it
    std::vector<journal::PageChange> changes;
    for (const auto& [n, data] : pending_) {
        if (n < filePages_)
            olds.push_back(readBytes(static_cast<std::uint64_t>(n) * pageSize_, pageSize_));
        changes.push_back({n,
                           n < filePages_ ? std::span<const std::uint8_t>(olds.back())
                                          : std::span<const std::uint8_t>(),
                           data});
    }
    const std::vector<std::uint8_t> bytes =
        journal::encode(baseName(path_), pageSize_, filePages_, pageCount(), changes);

    // The journal holds copies of the file's pages: nobody may read it who may not read those.
    struct stat st {};
    mode_t mode = ::fstat(fd_, &st) == 0 ? (st.st_mode & 0666) : 0600;
    // Written under another name and renamed once synced, so that a journal under its own name
    // is always whole: one cut short was never ours to apply.
    int jfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (jfd >= 0)
        ::fchmod(jfd, mode); // a journal left by an earlier writer keeps its old mode otherwise
    if (jfd < 0)
        throw ioError("cannot create journal", temp);
    bool named = false;
    try {
        step();
        writeAll(jfd, bytes.data(), bytes.size(), 0, temp);
        step();
        syncFd(jfd, temp);
        step();
        if (::rename(temp.c_str(), jpath.c_str()) != 0)
            throw ioError("cannot create journal", jpath);
        named = true;
        step();
        syncFolder(path_);
    } catch (...) {
        ::close(jfd);
        ::unlink(named ? jpath.c_str() : temp.c_str()); // the file itself is untouched
        throw;
    }
    ::close(jfd);

    try {
        for (const auto& [n, data] : pending_) {
            step();
            writeAll(fd_, data.data(), data.size(), static_cast<off_t>(n) * pageSize_, path_);
        }
        step();
        syncFd(fd_, path_);
        step();
        if (::unlink(jpath.c_str()) != 0)
            throw ioError("cannot remove journal", jpath);
    } catch (...) {
        // Put the old pages back while we still hold the lock; where even that fails the
        // journal stays and the next opener or writer rolls it back.
        try {
            journal::Parsed j;
            journal::parse(bytes, j);
            restore(fd_, j, path_);
            if (::unlink(jpath.c_str()) == 0)
                syncFolder(path_);
        } catch (...) {
        }
        throw;
    }
    // The journal's removal need not reach the disk: should it come back, rolling it back
    // leaves the before state, which is still whole.
}

void Pager::publish(const std::string& from, const std::string& to) {
    // link refuses an existing name, so a file that appeared meanwhile is never replaced.
    int rc = ::link(from.c_str(), to.c_str());
    int linkErr = errno;
    if (rc == 0)
        ::unlink(from.c_str());
    if (rc != 0) {
        if (linkErr == EEXIST)
            throw Error(err::FileExists, "Database " + describe(to) + " already exists.");
        errno = linkErr;
        throw ioError("cannot create", to);
    }
    syncFolder(to);
}

void Pager::createFile(const std::string& path, std::span<const std::uint8_t> content) {
    std::string temp = path + "-new-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw Error(err::FileNotFound, "Could not find the folder of " + describe(path) + ".");
        throw ioError("cannot create", path);
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    try {
        if (::fchmod(fd, 0666 & ~mask) != 0)
            throw ioError("cannot set permissions of", temp);
        writeAll(fd, content.data(), content.size(), 0, temp);
        syncFd(fd, temp);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    try {
        publish(temp, path);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

} // namespace jet
