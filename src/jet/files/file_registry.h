// What this process's handles of one file hold of it, so that two handles never wait on each other.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace jet {

// The rule: handles of one file in one process follow among themselves the rule that processes
// follow (many readers or one writer), decided here before the file's own locks are asked, so
// those locks only ever meet other processes. A handle that would wait for another handle held
// by its own thread gets an error instead, since that wait could never end; one held by another
// thread is waited for, as another process would be.
struct FileEntry {
    enum class Claim { Granted, HeldByThisThread, HeldByAnotherThread };

    // A reader waits while another handle writes, or is waiting to write (so readers never
    // starve a writer inside the process either).
    Claim claimRead(const void* handle);
    Claim claimWrite(const void* handle);
    // The writer waiting behind readers of other threads; cleared by claimWrite's grant or
    // dropWaiting.
    void dropWaiting(const void* handle);
    void releaseRead(const void* handle);
    void releaseWrite(const void* handle);

private:
    std::mutex mutex_;
    std::map<const void*, std::thread::id> readers_;
    const void* writer_ = nullptr;
    std::thread::id writerThread_;
    const void* waiting_ = nullptr;
    std::thread::id waitingThread_;
};

// The entry for a file (device and inode) in one process (as the file calls name it: a test's
// simulated computer is a process of its own), shared by every handle of it while one is open.
std::shared_ptr<FileEntry> fileEntry(const std::string& process, std::uint64_t device,
                                     std::uint64_t inode);

} // namespace jet
