// What the pager's two halves share: its lock bytes and the small system calls around them.
#pragma once

#include "database.h"
#include "file_access.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace jet::pager_support {

// Lock bytes far beyond any real page, so locks never touch data. Open-file-description locks:
// two openers inside one process exclude each other too (the file registry keeps this process's
// handles apart before they get here), and closing one does not drop the other.
constexpr off_t OpenLockByte = 0x7fff'0000'0000LL;
constexpr off_t DataLockByte = OpenLockByte + 1;
// Held by the writer that keeps the journal open between its operations.
constexpr off_t JournalLockByte = OpenLockByte + 2;
// Held by a writer while it waits for the data lock; a reader takes it for a moment before its
// shared lock, so that new readers queue behind a waiting writer.
constexpr off_t PendingLockByte = OpenLockByte + 3;

std::string describe(const std::string& path);
Error ioError(const std::string& what, const std::string& path);
std::string baseName(const std::string& path);
// Raw bytes of the file, outside the pager's own locking; 3049 where the file is shorter.
std::vector<std::uint8_t> readAt(FileAccess& files, int fd, std::uint64_t offset,
                                 std::size_t length, const std::string& path);

// Gives the closed file at from the name to, never replacing anything there: renameNoReplace,
// else link, else a reservation by exclusive create. 0, or -1 with errno (EEXIST where taken).
int placeWithoutReplacing(FileAccess& files, const std::string& from, const std::string& to);

} // namespace jet::pager_support
