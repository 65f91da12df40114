// Page-level access to one file: bounded reads, and writes grouped into atomic operations.
#pragma once

#include "database.h"
#include "file_access.h"
#include "share_lease.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace jet {

namespace journal {
struct Parsed;
class PartWalk;
} // namespace journal
struct FileEntry;

class Pager {
public:
    // Opens the file as it is; 3024 where it is missing, 3045 where another opener holds it
    // exclusive (or, for an exclusive open, where anyone else has it open). A journal left by a
    // writer that died is rolled back first where it proves to be this file's; any other is set
    // aside and becomes a notice.
    Pager(const std::string& path, OpenOptions options);
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    // Writes a new file from whole pages, all or nothing; never replaces an existing file.
    static void createFile(const std::string& path, std::span<const std::uint8_t> content,
                           FileAccess& files = FileAccess::standard());
    // Gives a finished, closed file at `from` the name `to`, never replacing a file there
    // (3204), also where the folder has no hard links or no rename that refuses a name.
    static void publish(const std::string& from, const std::string& to,
                        FileAccess& files = FileAccess::standard());
    // Syncs a closed file by its name: what was written into it unpublished, before it is named.
    static void syncClosed(const std::string& path, FileAccess& files = FileAccess::standard());

    // A name beside path that no other writer uses: tag, this computer, process and a random
    // part. Files made under it are made with exclusive create, so a clash is an error.
    static std::string temporaryName(const std::string& path, std::string_view tag,
                                     FileAccess& files = FileAccess::standard());

    const std::string& path() const { return path_; }
    bool readOnly() const { return options_.readOnly; }
    // The open file, for asking the file system which file it is and when it last changed: on a
    // shared folder, that of the current read or save.
    int fileDescriptor() const { return io(); }
    // On a shared folder, the count of saves of every computer as the current read found it;
    // 0 elsewhere.
    std::uint64_t savesSeen() const { return protocol_ ? seen_.saves : 0; }
    static std::string journalPath(const std::string& path) { return path + "-journal"; }

    // Journals set aside since the last call: at open, or at a later read that found one left.
    std::vector<Notice> takeNotices() { return std::exchange(notices_, {}); }

    // The header tells the page size; until it is set, only readBytes works.
    void setPageSize(std::uint32_t size) { pageSize_ = size; }
    std::uint32_t pageSize() const { return pageSize_; }
    // Includes pages appended by the operation in progress.
    std::uint32_t pageCount() const;

    // Raw bytes at an offset; throws 3049 (damaged) where the file is shorter.
    std::vector<std::uint8_t> readBytes(std::uint64_t offset, std::size_t length) const;
    // The same into a buffer the caller keeps, so that reading many runs allocates nothing.
    void readInto(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // The bytes from offset on into the parts in turn, in as few reads as the system allows.
    void readInto(std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const;
    // Page n as stored (still encoded where the file is encoded); 3049 beyond the end.
    // Within an operation, a page written by it reads back as written.
    std::vector<std::uint8_t> readPage(std::uint32_t n) const;

    // Holds the shared lock while a reader looks at several pages that must agree; nests.
    class ReadLock {
    public:
        explicit ReadLock(const Pager& pager);
        ~ReadLock();
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;
        // Whether another computer saved, or began saving, while this outermost lock was held: what
        // was read may then be half of that save. Always false for a nested lock or a local folder.
        bool moved() const;

    private:
        const Pager& pager_;
        bool outermost_ = false;
    };

    // Runs read under the shared lock, again where another computer's save moved underneath it
    // (a bounded number of times); read's own failure counts as moved where the state moved too,
    // since it may have met a page half written. A read that has handed rows out (handedOut set)
    // cannot be run again: there the move is an error.
    template <class F>
    auto reading(F&& read, const bool* handedOut = nullptr) const -> decltype(read()) {
        for (int attempt = 1;; ++attempt) {
            ReadLock lock(*this);
            try {
                if constexpr (std::is_void_v<decltype(read())>) {
                    read();
                    if (!lock.moved())
                        return;
                } else {
                    auto result = read();
                    if (!lock.moved())
                        return result;
                }
            } catch (const Error&) {
                if (!lock.moved())
                    throw;
                if (attempt >= ReadTries || (handedOut && *handedOut))
                    throw movedError();
                pauseBeforeReadingAgain(attempt);
                continue;
            }
            if (attempt >= ReadTries || (handedOut && *handedOut))
                throw movedError();
            pauseBeforeReadingAgain(attempt);
        }
    }
    static constexpr int ReadTries = 8;
    // After a save moved under a read: a pause drawn at random below a ceiling that doubles with
    // each attempt, so that a run of another computer's saves does not meet every attempt at the
    // same point of its rhythm. The next attempt then waits for any writer before it reads.
    void pauseBeforeReadingAgain(int attempt) const;
    // For a read that has already handed rows out and so cannot be read again.
    Error movedError() const;
    bool sharedFolder() const { return shared_; }

    // One atomic write operation: begin, any number of writes and appends, then commit.
    // An unpublished file keeps no journal: its pages go straight into the file, unsynced until
    // publish, and a failed operation that wrote some of them leaves the pager refusing further
    // work (the maker discards the file).
    // begin takes the exclusive lock (waiting for other writers); commit journals the old
    // content of every overwritten page, syncs, writes, syncs and marks the journal idle. The
    // journal stays beside the file until it is closed, so that later commits write it in place
    // and sync no folder. An operation whose changed pages outgrow the write cache spills them:
    // a part of the journal with the old content of those first written, synced, and then the
    // pages; the lock and the write right stay held to the end, and rollback puts the file back.
    void begin();
    void writePage(std::uint32_t n, std::span<const std::uint8_t> data);
    std::uint32_t appendPage(std::span<const std::uint8_t> data);
    void commit();
    void rollback(); // drops the pending writes; the file is untouched
    bool inOperation() const { return inOperation_; }

private:
    void lockShared() const;
    void unlockShared() const;
    // Locks of this process's handles of the file, then of the file itself: bounded waits that
    // poll, with a clear error where the folder cannot lock or the wait runs out.
    void takeReadLock() const;
    void takeWriteLock() const;
    void dropDataLock() const;
    bool setLock(int fd, short type, off_t at, bool wait) const;
    void pollWithinBound(const std::function<bool()>& done,
                         const std::function<std::string()>& tooLong) const;
    void lockOrThrow(int fd, short type, off_t at, const char* holder) const;
    [[noreturn]] void unsupportedLocks() const;
    // Before a save: the path still names the file this pager opened.
    void proveSameFile() const;
    // On a shared folder: the file opened afresh by path for one read or save, else fd_.
    void openFresh() const;
    void closeFresh() const;
    // On a shared folder, once the state of other computers' saves is noted (or the write right
    // held): the file's length asked of the server, since a client may keep one from before.
    void freshLength() const;
    int io() const { return ioFd_ >= 0 ? ioFd_ : fd_; }
    // Under the write right: a dead writer's journal rolled back with the data lock held.
    void settleUnderWriteLock() const;
    void leaseLapsed() const;
    void recoverIfHot() const;
    // Whether this computer may open the file for writing (false where it is not allowed to).
    bool mayOpenForWriting() const;
    // A dead writer's journal rolled back by a read-only handle, through a writable open of its
    // own under the data lock.
    void settleThroughWritableOpen() const;
    bool idleAndKept() const;
    // Rolls back or sets aside the journal beside the file, under the data lock: fd reads the
    // file and, where mayWrite, writes it (else 3049 for a journal that must be rolled back).
    void settleJournal(int fd, bool mayWrite) const;
    // Puts back the old pages and length that a journal holds, and syncs.
    void restore(int fd, const journal::Parsed& j) const;
    // The same from a journal in parts, read an entry at a time.
    void restore(int fd, const journal::PartWalk& walk) const;
    void writeOut();
    // Journals the pending pages as the operation's next part and writes them into the file.
    void writePart(bool last);
    // The same without a journal, for an unpublished file.
    void writeDirect(bool last);
    Error partWrittenError() const;
    std::unordered_set<std::uint32_t> pagesToKeep(bool last);
    void spillIfFull();
    std::uint64_t batchId() const;
    // Puts back what the operation's spills wrote, from its journal; the journal is gone after.
    void undoWrites();
    void appendJournal(std::span<const std::uint8_t> bytes);
    // Ends the operation: the write right released (counting a save where one was made), the
    // fresh descriptor closed and the handle's locks back to what they were before begin.
    void endOperation(bool saved);
    // Makes the journal of the operation durable; where it fails, the file is untouched and the
    // journal gone.
    void writeJournal(std::span<const std::uint8_t> bytes);
    void createJournal(std::span<const std::uint8_t> bytes);
    // Whether the journal under its name is the one this pager keeps open between operations.
    bool ownsJournal() const;
    void dropJournal();
    void closeJournal();

    std::string path_;
    OpenOptions options_;
    int fd_ = -1;           // holds the open lock and the locks of its data, for the pager's life
    mutable int ioFd_ = -1; // on a shared folder, the descriptor of the current read or save
    int outerFd_ = -1;      // that of a read enclosing the operation, back once it ends
    bool touchedFile_ = false; // the operation wrote a page of the file, even if it put it back
    bool partWritten_ = false; // unpublished: an operation failed with some of its pages written
    bool shared_ = false;      // the folder may be shared with other computers
    bool protocol_ = false;    // and the file is known there: the write right and count apply
    std::shared_ptr<FileEntry> entry_;
    std::unique_ptr<ShareLease> lease_;
    mutable ShareState seen_; // what the outermost read noted before reading
    mutable std::uint64_t ownSaves_ = 0, seenOwnSaves_ = 0;
    std::uint32_t pageSize_ = 0;
    bool inOperation_ = false;
    mutable int sharedDepth_ = 0;
    std::uint32_t filePages_ = 0; // pages on disk when the operation began
    std::uint32_t opPages_ = 0;   // pages the operation has, appended ones included
    std::map<std::uint32_t, std::vector<std::uint8_t>> pending_;
    // Of the operation's spills: pages whose first old content is journaled, the parts written,
    // where the next goes in the journal and the digest it chains to.
    std::unordered_set<std::uint32_t> journaled_;
    std::uint32_t parts_ = 0;
    bool spillFailed_ = false;
    std::uint64_t journalEnd_ = 0;
    std::vector<std::uint64_t> partAt_; // where each part begins in the journal
    std::array<std::uint8_t, 32> chain_{};
    // Of the pages pending: how often each was written again since it last went to the file;
    // and the page count the journal covers, every page below it having an entry or an original.
    std::unordered_map<std::uint32_t, std::uint32_t> rewrites_;
    std::uint32_t spilledPages_ = 0;
    mutable std::vector<Notice> notices_;
    FileAccess& files_;
    int jfd_ = -1; // the journal kept between operations, while we hold its lock
    std::uint64_t journalDev_ = 0, journalIno_ = 0;
};

} // namespace jet
