// This process's handles of each open file, by device and inode.
#include "file_registry.h"

#include <tuple>
#include <utility>

namespace jet {

// Arbitrates between this process's handles of one file. A claim answers at once instead of
// waiting for the holder, so a caller told HeldByAnotherThread has to ask again. A writer refused
// because of other threads' readers may be noted as waiting, which turns other handles' new reads
// away until its claim is granted or it gives up.
FileEntry::Claim FileEntry::claimRead(const void* handle) {
    std::lock_guard guard(mutex_);
    const std::thread::id me = std::this_thread::get_id();
    if (writer_ && writer_ != handle)
        return writerThread_ == me ? Claim::HeldByThisThread : Claim::HeldByAnotherThread;
    if (waiting_ && waiting_ != handle)
        return waitingThread_ == me ? Claim::HeldByThisThread : Claim::HeldByAnotherThread;
    // One entry per handle, not a count: after two read claims by one handle, a single releaseRead
    // ends both.
    readers_[handle] = me;
    return Claim::Granted;
}

FileEntry::Claim FileEntry::claimWrite(const void* handle) {
    std::lock_guard guard(mutex_);
    const std::thread::id me = std::this_thread::get_id();
    if (writer_ && writer_ != handle)
        return writerThread_ == me ? Claim::HeldByThisThread : Claim::HeldByAnotherThread;
    bool othersRead = false;
    for (const auto& [h, thread] : readers_) {
        if (h == handle)
            continue;
        // Returns before waiting_ is set, so a write that cannot go ahead holds no readers off.
        if (thread == me)
            return Claim::HeldByThisThread;
        othersRead = true;
    }
    if (othersRead) {
        if (!waiting_) {
            waiting_ = handle;
            waitingThread_ = me;
        }
        return Claim::HeldByAnotherThread;
    }
    if (waiting_ == handle)
        waiting_ = nullptr;
    writer_ = handle;
    writerThread_ = me;
    return Claim::Granted;
}

void FileEntry::dropWaiting(const void* handle) {
    std::lock_guard guard(mutex_);
    if (waiting_ == handle)
        waiting_ = nullptr;
}

void FileEntry::releaseRead(const void* handle) {
    std::lock_guard guard(mutex_);
    readers_.erase(handle);
}

void FileEntry::releaseWrite(const void* handle) {
    std::lock_guard guard(mutex_);
    // A handle that is not the writer may call this too; another handle's claim stays.
    if (writer_ == handle)
        writer_ = nullptr;
    if (waiting_ == handle)
        waiting_ = nullptr;
}

std::shared_ptr<FileEntry> fileEntry(const std::string& process, std::uint64_t device,
                                     std::uint64_t inode) {
    using Key = std::tuple<std::string, std::uint64_t, std::uint64_t>;
    static std::mutex mutex;
    static std::map<Key, std::weak_ptr<FileEntry>> entries;
    std::lock_guard guard(mutex);
    auto& slot = entries[Key{process, device, inode}];
    std::shared_ptr<FileEntry> entry = slot.lock();
    if (!entry) {
        entry = std::make_shared<FileEntry>();
        // Stored before the sweep below, which would take a still empty slot for an expired one
        // and erase it.
        slot = entry;
    }
    // Entries of files no longer open are dropped as others come, so the map stays small.
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.expired() ? entries.erase(it) : std::next(it);
    return entry;
}

} // namespace jet
