// A Jet user simulated by a child process: its names in a slot of a lock file and that slot's
// user lock held, as a Jet program's locks appear through Wine or a share (POSIX locks).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Writes a slot's names (computer, user), NUL padded, into a lock file, making it if needed.
inline bool writeLockSlot(const std::string& lockPath, int slot, const std::string& computer,
                          const std::string& user = "Admin") {
    char bytes[64] = {};
    std::memcpy(bytes, computer.data(), std::min<std::size_t>(computer.size(), 32));
    std::memcpy(bytes + 32, user.data(), std::min<std::size_t>(user.size(), 32));
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, bytes, sizeof bytes, off_t{slot} * 64) == sizeof bytes;
    ::close(fd);
    return ok;
}

// A child process that holds a one-byte write lock at `at` of the file at `path` until leave()
// (or the end of this object); with `slot` >= 0 it first writes that slot's names, and the lock
// is the slot's user lock.
class LockHolder {
public:
    LockHolder(const std::string& path, std::int64_t at, int slot = -1,
               const std::string& computer = {}, const std::string& user = "Admin") {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            if (slot >= 0 && !writeLockSlot(path, slot, computer, user))
                ::_exit(2);
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = static_cast<off_t>(at);
            fl.l_len = 1;
            if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0)
                ::_exit(3);
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1)
                ::_exit(4);
            while (::read(hold[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char c = 0;
        holding_ = child_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { leave(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return holding_; }
    // Ends the child, and with it its lock; its names stay in the slot, as Jet leaves them.
    void leave() {
        if (hold_ >= 0)
            ::close(hold_);
        hold_ = -1;
        if (child_ > 0)
            ::waitpid(child_, nullptr, 0);
        child_ = -1;
        holding_ = false;
    }

private:
    pid_t child_ = -1;
    int hold_ = -1;
    bool holding_ = false;
};

// Jet's user lock of slot n of a lock file.
constexpr std::int64_t userLockOf(int slot) {
    return 0x10000001 + slot;
}

// A Jet program in the file: slot `slot` of the lock file names `computer` and its lock is held.
class JetUser : public LockHolder {
public:
    JetUser(const std::string& lockPath, const std::string& computer, int slot = 0)
        : LockHolder(lockPath, userLockOf(slot), slot, computer) {}
};

} // namespace testsupport
