// The calls through which the engine reaches files, folders, locks, the host's identity and the
// clock: one object per open file, so that a test can make any of them fail, end the process
// there, or stand for another computer, without touching any other file's calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <sys/uio.h>

namespace jet {

// What a lock call found: granted, held by someone else, or not possible on that file at all
// (errno then says why: ENOLCK, EOPNOTSUPP, EINVAL ... as on a share without lock support).
enum class LockResult { Granted, Busy, Unsupported };

// Local: a folder of this computer's own disks, where byte-range locks reach every process that
// can open the file. Shared: a network or FUSE mount, where they may not reach other computers.
enum class FolderKind { Local, Shared };

// What identifies a file and what it is, as stat tells it.
struct FileStatus {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t links = 0;
    std::int64_t modifiedNs = 0; // since the epoch
    unsigned mode = 0;           // st_mode: kind and permissions
    bool regular() const;
    bool directory() const;
    bool symlink() const;
};

// The real calls. Those that change files or folders throw 3026 (the disk or the file system
// failed) naming the file; create, link and renameNoReplace return -1 with errno set instead, as
// their callers tell "already there" from a failure. Reading calls return what the system call
// returns (-1 with errno on failure) and never throw.
class FileAccess {
public:
    virtual ~FileAccess() = default;

    // Changing calls: numbered steps for HookedFileAccess.
    virtual void write(int fd, std::span<const std::uint8_t> data, std::uint64_t at,
                       const std::string& path);
    virtual void sync(int fd, const std::string& path);
    // Makes the names in the folder of path durable (a creation, rename or removal).
    virtual void syncFolder(const std::string& path);
    virtual void truncate(int fd, std::uint64_t length, const std::string& path);
    // A file already gone counts as removed.
    virtual void remove(const std::string& path);
    virtual void rename(const std::string& from, const std::string& to);
    // A new file opened for reading and writing, never through a link and never over anything
    // already at path (O_CREAT | O_EXCL | O_NOFOLLOW); the descriptor, or -1 with errno.
    virtual int create(const std::string& path, unsigned mode);
    // 0, or -1 with errno (EEXIST where `to` exists; EPERM where the folder has no hard links).
    virtual int link(const std::string& from, const std::string& to);
    // rename that refuses an existing `to` (EEXIST); EINVAL or ENOSYS where the folder cannot.
    virtual int renameNoReplace(const std::string& from, const std::string& to);

    // Reading calls: not numbered.
    // ::open with O_CLOEXEC added; the descriptor or -1 with errno.
    virtual int open(const std::string& path, int flags);
    virtual void close(int fd);
    // pread until `out` is full or the file ends: the bytes read, or -1 with errno.
    virtual long read(int fd, std::span<std::uint8_t> out, std::uint64_t at);
    // One preadv: the bytes read (fewer than asked at the end of the file), or -1 with errno.
    virtual long readv(int fd, const iovec* parts, int count, std::uint64_t at);
    // An open-file-description lock (F_OFD_SETLK, or F_OFD_SETLKW where wait) of `length` bytes
    // at `at`; type is F_RDLCK, F_WRLCK or F_UNLCK.
    virtual LockResult lock(int fd, short type, std::int64_t at, std::int64_t length, bool wait);
    // Whether that lock would be granted now, taking nothing (F_OFD_GETLK).
    virtual LockResult testLock(int fd, short type, std::int64_t at, std::int64_t length);
    // lstat: a symlink is told as itself. 0, or -1 with errno.
    virtual int stat(const std::string& path, FileStatus& out);
    virtual int fstat(int fd, FileStatus& out);
    // As fstat, but the file system is asked past any attributes a network or FUSE client keeps
    // (statx with AT_STATX_FORCE_SYNC), so a length another computer's save changed is seen, and
    // the client's later reads of the descriptor reach that length. Then fstat tells the result.
    virtual int fstatFresh(int fd, FileStatus& out);
    // The kind of folder that holds path, from its file system.
    virtual FolderKind folderKind(const std::string& path);

    // Who and when.
    virtual std::string hostName(); // as Jet writes a computer name: the host name
    virtual std::string bootId();   // changes when the computer starts again
    virtual long processId();
    virtual std::uint64_t monotonicNs(); // this computer's own clock, never set back
    virtual std::uint64_t randomId();    // never 0
    // Waits while a lock or a lease is held elsewhere; a window's override keeps painting.
    virtual void pause(std::chrono::milliseconds duration);

    // What every file uses unless its opener names another.
    static FileAccess& standard();
};

// For tests, fuzzers and benchmarks: runs a hook before every changing call, numbered from 1
// since steps was last set to 0 (it may throw, as a full disk does, or end the process; calls
// made while no hook is set are not counted), and may leave out the syncs.
class HookedFileAccess : public FileAccess {
public:
    std::function<void(int step)> beforeStep;
    bool syncs = true;
    int steps = 0;

    void write(int fd, std::span<const std::uint8_t> data, std::uint64_t at,
               const std::string& path) override;
    void sync(int fd, const std::string& path) override;
    void syncFolder(const std::string& path) override;
    void truncate(int fd, std::uint64_t length, const std::string& path) override;
    void remove(const std::string& path) override;
    void rename(const std::string& from, const std::string& to) override;
    int create(const std::string& path, unsigned mode) override;
    int link(const std::string& from, const std::string& to) override;
    int renameNoReplace(const std::string& from, const std::string& to) override;

protected:
    virtual void step();
};

} // namespace jet
