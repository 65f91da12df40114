// A second computer inside the test process, seeing the data folder as a network mount does: its
// own host, boot and process, a clock a test can move on, and locks that never reach the others.
#pragma once

#include "jet/file_access.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

// As sshfs or smbnetfs: the folder is Shared and every lock is granted, since the locks of one
// mount do not reach another. Syncs are left out (tests look at what the process wrote). The
// clock is this computer's real one plus what the test moved it on by; pause sleeps for real, so
// that threads standing for computers take their turns.
class SharedMount : public jet::HookedFileAccess {
public:
    explicit SharedMount(std::string host, long pid = 4242)
        : host_(std::move(host)), boot_("boot-of-" + host_), pid_(pid) {
        syncs = false;
    }

    void moveClockOn(std::chrono::milliseconds d) {
        offsetNs_ += static_cast<std::uint64_t>(d.count()) * 1'000'000ULL;
    }

    // Run before every read of a file and every write, for a test to let another computer act,
    // or time pass, in the middle of a read or a save.
    std::function<void()> beforeRead;
    std::function<void(const std::string& path)> beforeWrite;
    // Where false, the mount says its folder is local (for the lock cases).
    bool shared = true;
    // Every lock call fails as on a share without lock support (ENOLCK).
    std::atomic<bool> locksFail{false};

    std::string hostName() override { return host_; }
    std::string bootId() override { return boot_; }
    long processId() override { return pid_; }
    std::uint64_t monotonicNs() override { return FileAccess::monotonicNs() + offsetNs_; }
    std::uint64_t randomId() override { return FileAccess::randomId(); }
    void pause(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    jet::FolderKind folderKind(const std::string&) override {
        return shared ? jet::FolderKind::Shared : jet::FolderKind::Local;
    }
    jet::LockResult lock(int, short, std::int64_t, std::int64_t, bool) override {
        return granted();
    }
    jet::LockResult testLock(int, short, std::int64_t, std::int64_t) override { return granted(); }
    void write(int fd, std::span<const std::uint8_t> data, std::uint64_t at,
               const std::string& path) override {
        if (beforeWrite)
            beforeWrite(path);
        HookedFileAccess::write(fd, data, at, path);
    }
    long read(int fd, std::span<std::uint8_t> out, std::uint64_t at) override {
        if (beforeRead)
            beforeRead();
        return FileAccess::read(fd, out, at);
    }
    long readv(int fd, const iovec* parts, int count, std::uint64_t at) override {
        if (beforeRead)
            beforeRead();
        return FileAccess::readv(fd, parts, count, at);
    }

private:
    jet::LockResult granted() {
        if (!locksFail)
            return jet::LockResult::Granted;
        errno = ENOLCK;
        return jet::LockResult::Unsupported;
    }

    std::string host_, boot_;
    long pid_;
    std::atomic<std::uint64_t> offsetNs_{0};
};

} // namespace testsupport
