// Another computer inside the test process: its own host name, boot, process and clock, a pause
// that moves that clock on instead of sleeping, and, where a test asks, turns taken with others.
#pragma once

#include "jet/file_access.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testsupport {

// Runs bodies on threads of their own, one at a time: each call of a computer through the seam
// hands the turn to a body picked by the seed, so one seed is one interleaving, run again alike.
// With `stay`, the body that runs keeps the turn with that chance: long runs of one computer's
// calls, as a fast computer beside a slow one makes.
class Turns {
public:
    explicit Turns(unsigned seed, double stay = 0) : random_(seed), stay_(stay) {}

    // Runs every body to its end; the first exception of any is thrown here.
    void run(const std::vector<std::function<void()>>& bodies) {
        done_.assign(bodies.size(), false);
        current_ = 0;
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            threads.emplace_back([this, i, &bodies] {
                wait(i);
                try {
                    bodies[i]();
                } catch (...) {
                    std::lock_guard lock(mutex_);
                    if (!failure_)
                        failure_ = std::current_exception();
                }
                std::unique_lock lock(mutex_);
                done_[i] = true;
                handOn();
            });
        }
        for (auto& t : threads)
            t.join();
        if (failure_)
            std::rethrow_exception(failure_);
    }

    void yield(std::size_t self) {
        {
            std::unique_lock lock(mutex_);
            if (std::uniform_real_distribution<double>(0, 1)(random_) < stay_)
                return;
            handOn();
        }
        wait(self);
    }

private:
    void wait(std::size_t self) {
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return current_ == self; });
    }
    // With the mutex held.
    void handOn() {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < done_.size(); ++i) {
            if (!done_[i])
                open.push_back(i);
        }
        if (open.empty())
            return;
        current_ = open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(random_)];
        turn_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable turn_;
    std::mt19937 random_;
    double stay_;
    std::vector<bool> done_;
    std::size_t current_ = 0;
    std::exception_ptr failure_;
};

class SimulatedComputer : public jet::FileAccess {
public:
    explicit SimulatedComputer(std::string host, long pid = 4242)
        : host_(std::move(host)), pid_(pid), boot_("boot-of-" + host_) {}

    // Moves this computer's clock on, as time passing while it does nothing.
    void advance(std::chrono::milliseconds d) {
        clockNs += static_cast<std::uint64_t>(d.count()) * 1'000'000ULL;
    }
    std::chrono::milliseconds elapsedSince(std::uint64_t startNs) const {
        return std::chrono::milliseconds((clockNs - startNs) / 1'000'000ULL);
    }

    std::uint64_t clockNs = 1'000'000'000'000ULL; // far from 0, as a computer up for a while
    // An old network client that drops O_EXCL: create opens a file already there.
    bool dropsExclusive = false;
    // What create says of a name already there: sshfs, losing a race to another mount, says
    // EPERM (SFTP's bare "failure").
    int existsErrno = EEXIST;
    // As sshfs: fstat of an open file asks by its path, so it fails once the file was removed.
    bool fstatByPath = false;
    // Runs at each pause, after the clock moved on: a test drives the other computer here.
    std::function<void(std::chrono::milliseconds)> onPause;
    // Runs before each call through the seam that names a file ("create", "rename" ...): a test
    // makes another computer act at that exact point.
    std::function<void(const std::string& call, const std::string& path)> beforeCall;
    // Where set, every call through the seam first hands the turn on.
    Turns* turns = nullptr;
    std::size_t slot = 0;

    std::string hostName() override { return host_; }
    std::string bootId() override { return boot_; }
    long processId() override { return pid_; }
    std::uint64_t monotonicNs() override { return clockNs; }
    std::uint64_t randomId() override {
        return (std::hash<std::string>{}(host_) | 1) * 0x9E3779B97F4A7C15ULL + ++ids_;
    }
    void pause(std::chrono::milliseconds d) override {
        step("pause");
        advance(d);
        if (onPause)
            onPause(d);
    }

    // The tests look at what the process wrote, not at what a power loss keeps.
    void sync(int, const std::string& path) override { step("sync", path); }
    void syncFolder(const std::string& path) override { step("syncFolder", path); }

    int create(const std::string& path, unsigned mode) override {
        step("create", path);
        if (!dropsExclusive) {
            int fd = FileAccess::create(path, mode);
            if (fd < 0 && errno == EEXIST)
                errno = existsErrno;
            return fd;
        }
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    }
    void write(int fd, std::span<const std::uint8_t> data, std::uint64_t at,
               const std::string& path) override {
        step("write", path);
        FileAccess::write(fd, data, at, path);
    }
    void remove(const std::string& path) override {
        step("remove", path);
        FileAccess::remove(path);
    }
    void rename(const std::string& from, const std::string& to) override {
        step("rename", from);
        FileAccess::rename(from, to);
    }
    int renameNoReplace(const std::string& from, const std::string& to) override {
        step("renameNoReplace", from);
        return FileAccess::renameNoReplace(from, to);
    }
    int open(const std::string& path, int flags) override {
        step("open", path);
        return FileAccess::open(path, flags);
    }
    long read(int fd, std::span<std::uint8_t> out, std::uint64_t at) override {
        step("read");
        return FileAccess::read(fd, out, at);
    }
    int fstat(int fd, jet::FileStatus& out) override {
        step("fstat");
        if (fstatByPath) {
            char name[4096] = {};
            std::string link = "/proc/self/fd/" + std::to_string(fd);
            std::string_view target(
                name, std::max<ssize_t>(0, ::readlink(link.c_str(), name, sizeof name - 1)));
            if (target.ends_with(" (deleted)")) {
                errno = ENOENT;
                return -1;
            }
        }
        return FileAccess::fstat(fd, out);
    }
    int stat(const std::string& path, jet::FileStatus& out) override {
        step("stat", path);
        return FileAccess::stat(path, out);
    }

private:
    void step(const char* call, const std::string& path = {}) {
        if (turns)
            turns->yield(slot);
        if (beforeCall)
            beforeCall(call, path);
    }

    std::string host_;
    long pid_;
    std::string boot_;
    std::uint64_t ids_ = 0;
};

} // namespace testsupport
