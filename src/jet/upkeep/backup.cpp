// A copy of a file as of one committed save, taken while other programs keep saving it.
#include "file_access.h"
#include "internal.h"
#include "upkeep.h"

#include <cerrno>
#include <cstring>

namespace jet {

namespace {

// Copies a database page by page into a temporary file, reopens that file to check it in full, and
// only then publishes it under the destination name. A failure on the way removes the temporary
// file and passes the error on. Damage the check finds is no such failure: it comes back in the
// result, and the copy is still published.
constexpr std::uint32_t PagesPerRead = 256;

// The file's pages into the new file `temp`, all under one read: local writers wait for it, and
// on a shared folder a save that came in between makes the pager read it all again.
std::uint64_t copyPages(DatabaseImpl& db, FileAccess& files, const std::string& temp,
                        const UpkeepOptions& options, int& attempts) {
    int fd = files.create(temp, 0644);
    if (fd < 0)
        throw Error(err::DiskIo, "Cannot make " + quoted(temp) + ": " + std::strerror(errno) + ".");
    std::uint64_t bytes = 0;
    try {
        const std::uint32_t pageSize = db.pager.pageSize();
        std::vector<std::uint8_t> buffer(std::size_t{pageSize} * PagesPerRead);
        // This body may run more than once, so each pass counts the pages anew and writes from
        // offset 0 over what the last one left.
        db.pager.reading([&] {
            ++attempts;
            const std::uint32_t pages = db.pager.pageCount();
            for (std::uint32_t at = 0; at < pages; at += PagesPerRead) {
                // The last run may be short: 600 pages go as 256, 256 and 88.
                const std::uint32_t n = std::min(PagesPerRead, pages - at);
                std::span<std::uint8_t> part(buffer.data(), std::size_t{n} * pageSize);
                db.pager.readInto(std::uint64_t{at} * pageSize, part);
                files.write(fd, part, std::uint64_t{at} * pageSize, temp);
                if (options.progress)
                    options.progress("copy", at + n, pages);
            }
            bytes = std::uint64_t{pages} * pageSize;
        });
        // An abandoned pass may have written more pages than the final one. If it wrote 600 and
        // the last counted 590, this cuts the 10 stale ones.
        files.truncate(fd, bytes, temp);
        files.sync(fd, temp);
    } catch (...) {
        files.close(fd);
        throw;
    }
    files.close(fd);
    return bytes;
}

} // namespace

BackupResult backup(const std::string& source, const std::string& dest,
                    const UpkeepOptions& options) {
    FileAccess& files = options.files ? *options.files : FileAccess::standard();
    FileStatus there;
    if (files.stat(dest, there) == 0)
        throw Error(err::FileExists, "Cannot back up into " + quoted(dest) +
                                         ": a file is already there; name a new file.");
    OpenOptions open;
    open.readOnly = true;
    open.files = options.files;
    open.lease = options.lease;
    open.lockWait = options.lockWait;
    DatabaseImpl db(source, open);
    // Without a page size the buffer and the byte count would both be zero.
    if (db.pager.pageSize() == 0)
        throw Error(err::UnrecognizedFormat, "Cannot back up " + quoted(source) + ".");

    BackupResult result;
    const std::string temp = Pager::temporaryName(dest, "-backup-", files);
    try {
        result.bytes = copyPages(db, files, temp, options, result.attempts);
        if (options.progress)
            options.progress("check", 0, 0);
        {
            // The block closes this copy before the file is published.
            DatabaseImpl copy(
                temp, OpenOptions{.readOnly = true, .files = options.files, .unpublished = true});
            result.check = copy.check(true);
        }
        Pager::publish(temp, dest, files);
    } catch (...) {
        // A failed removal is swallowed so that the caller gets the first error.
        try {
            files.remove(temp);
        } catch (const Error&) {
        }
        throw;
    }
    return result;
}

} // namespace jet
