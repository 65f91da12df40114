// Jet's lock file "NAME.ldb" beside a database: the slot that shows this program to Jet users,
// and the slots of Jet users that keep it from writing.
#pragma once

#include "file_access.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jet {

// What Jet's own papers tell of the lock file (Jet 2.x, 3.0 and 3.5; Jet 4 and Access 2000 to 2003
// are assumed to keep it, as their files and the tools that list users show):
// - it lies beside the database under its name with ".ldb" for the extension, is made by the
//   first user who opens the database shared (not for an exclusive open) and removed by the last
//   one who closes it;
// - it is an array of at most 255 slots of 64 bytes: the computer name (32 bytes, the name the
//   operating system gives) and the user-level security account name (32 bytes, "Admin" unless
//   the workgroup says otherwise), each NUL padded; the file never exceeds 16 320 bytes;
// - a user owns slot n by a one-byte lock at 0x10000001 + n, beyond the end of the file: Jet
//   takes the first such byte it can lock and then writes its names into that slot. Jet does not
//   clear a slot when its user leaves, so a slot whose lock is free is a user who has gone.
// - a database opened shared whose header page has a non-zero commit byte without the user lock
//   at the same place in the 0x10000000 range is taken for damaged; so the papers leave it open
//   whether a user lock is placed on the lock file or on the database: we hold ours on both (on
//   the database shared, from an open of its own) and take a lock held on either for a user's.
// Assumed for Jet 4 and not known: that the names stay 8-bit text in 32-byte fields, that no
// other range of the lock file is locked, and that Jet reads each name only up to its first NUL.
// Jet's page and commit locks, and the commit bytes of the database's header page, are not
// touched: this program never sets them.
namespace ldb {
constexpr std::size_t SlotSize = 64;
constexpr std::size_t NameSize = 32;
constexpr int MaxSlots = 255;
constexpr std::int64_t FirstUserLock = 0x10000001;
} // namespace ldb

// One slot as read from a lock file.
struct LockFileSlot {
    int index = 0;
    std::string computer;
    std::string user;
    bool ours = false; // written by this program (in any process, on any computer)
};

// The lock file of one database, joined for as long as this object lives. Within one process the
// slot is shared: every Database on the same file (by device and inode) holds the one slot,
// counted, and the last to close leaves it, so two handles neither take two slots nor clear each
// other's.
class LockFile {
public:
    // Read and Write take a slot, making the lock file where it is missing; WriteExclusive only
    // looks at the lock file that is there, as Jet makes none for an exclusive open. Write and
    // WriteExclusive refuse (3260) while a Jet user may be in the file, and for Write a lock file
    // that cannot be written fails the open (3026). Where the folder cannot take a lock file
    // (read-only, or a folder that lets no one write), the database is opened without a slot.
    // None joins nothing, for a file no other program can know yet.
    enum class Use { Read, Write, WriteExclusive, None };
    LockFile(const std::string& databasePath, FileAccess& files, Use use);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // "x.mdb" -> "x.ldb"; a name without an extension gets ".ldb" added.
    static std::string pathFor(const std::string& databasePath);

    // The slot this process holds, or -1 where it holds none.
    int slot() const;
    // The first slot that may belong to a Jet user now: one whose user lock is held by a program
    // that is not this one, or, in a folder whose locks may not reach other computers (or where
    // locks fail), any slot with names that this program did not write.
    std::optional<LockFileSlot> jetUser() const;
    // Throws 3260 naming the computer and user where jetUser() finds one.
    void refuseWhileJetUser() const;

    // The slots with names in the lock file at path, for tests and tools; empty where it is
    // missing.
    static std::vector<LockFileSlot> readSlots(const std::string& lockPath, FileAccess& files);

    struct Shared;

private:
    void join(bool writing);
    void release();

    std::string databasePath_;
    std::string lockPath_;
    FileAccess& files_;
    Shared* shared_ = nullptr;
};

} // namespace jet
