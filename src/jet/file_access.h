// The calls through which the engine changes files: one object per open file, so that a test can
// make any of them fail, or end the process there, without touching any other file's writes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace jet {

// The real calls; each throws 3026 (the disk or the file system failed) naming the file.
class FileAccess {
public:
    virtual ~FileAccess() = default;
    virtual void write(int fd, std::span<const std::uint8_t> data, std::uint64_t at,
                       const std::string& path);
    virtual void sync(int fd, const std::string& path);
    // Makes the names in the folder of path durable (a creation, rename or removal).
    virtual void syncFolder(const std::string& path);
    virtual void truncate(int fd, std::uint64_t length, const std::string& path);
    // A file already gone counts as removed.
    virtual void remove(const std::string& path);
    virtual void rename(const std::string& from, const std::string& to);

    // What every file uses unless its opener names another.
    static FileAccess& standard();
};

// For tests, fuzzers and benchmarks: runs a hook before every call, numbered from 1 since steps
// was last set to 0 (it may throw, as a full disk does, or end the process; calls made while no
// hook is set are not counted), and may leave out the syncs.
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

protected:
    virtual void step();
};

} // namespace jet
