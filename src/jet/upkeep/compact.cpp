// Compact: every object of a sound file written afresh into a new file with no free space.
#include "file_access.h"
#include "index_pages.h"
#include "upkeep_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace jet {

namespace {

std::uint64_t rowCountOf(DatabaseImpl& db, PageCache& cache, const TableDef& def,
                         const std::string& name) {
    std::uint64_t n = 0;
    db.scanRows(cache, def, name, [&](Bookmark, std::span<const std::uint8_t>) {
        ++n;
        return true;
    });
    return n;
}

// Object kinds whose whole content lies in the file's tables, which compact carries as they are:
// tables, the database, containers, linked tables, queries, relationships, and the forms,
// reports, macros, modules and pages another program keeps in its own system tables.
bool isKnownKind(std::int32_t type) {
    return (type >= 1 && type <= 8) || (type >= -32768 && type <= -32750);
}

// What of the file compact cannot write into a new one as it stands, each on a line.
std::vector<std::string> whatCannotBeCarried(const DatabaseImpl& db,
                                             const std::vector<upkeep::ObjectRow>& objects) {
    std::vector<std::string> why;
    if (db.dbKey != 0)
        why.push_back("it is encrypted");
    for (const auto& o : objects)
        if (!isKnownKind(o.entry.type))
            why.push_back("object " + quoted(o.entry.name) + " is of an unknown kind (" +
                          std::to_string(o.entry.type) + ")");
    return why;
}

// The copy itself: the new file made under a temporary name beside `near`, checked, and left
// there for the caller to name. The source is read under one read lock, so as one save.
std::string writeCompacted(DatabaseImpl& db, const std::string& near, const UpkeepOptions& options,
                           CompactResult& result) {
    FileAccess& files = options.files ? *options.files : FileAccess::standard();
    Pager::ReadLock lock(db.pager);
    if (options.progress)
        options.progress("check", 0, 0);
    CheckReport report = db.check(true);
    if (!report.sound()) {
        std::vector<std::string> found = report.fileProblems;
        for (const auto& t : report.tables)
            for (const auto& p : t.problems)
                found.push_back("table " + quoted(t.name) + ": " + p);
        throw Error(err::Damaged,
                    "File " + quoted(db.path) +
                        " is damaged and is not compacted (use recover): " + found.front());
    }
    PageCache cache(db);
    const auto objects = upkeep::objectRows(db, cache);
    const std::string refused = "File " + quoted(db.path) + " cannot be compacted: ";
    if (auto why = whatCannotBeCarried(db, objects); !why.empty()) {
        std::string message = refused;
        for (std::size_t i = 0; i < why.size(); ++i)
            message += (i ? "; " : "") + why[i];
        throw Error(err::ReadOnly, message + ".");
    }
    result.bytesBefore = std::uint64_t{db.pager.pageCount()} * db.pager.pageSize();

    // Every table, the system tables among them; the catalogue first, as Jet lays it out.
    std::vector<upkeep::TableToCopy> tables{{"MSysObjects", catalog::ObjectsPage}};
    for (const auto& o : objects) {
        if (o.entry.isQuery())
            result.queries.push_back(o.entry.name);
        if (o.entry.type == catalog::TypeTable && o.entry.tdefPage() != catalog::ObjectsPage)
            tables.push_back({o.entry.name, o.entry.tdefPage()});
    }
    std::vector<std::uint32_t> newTdefs;
    std::string temp =
        upkeep::newSkeletonFile(db, cache, tables, near, "-compact-", options.files, newTdefs);
    // A table's number is its definition's page: the catalogue's numbers, and those the access
    // rights name objects by, follow the definitions to their new pages.
    std::map<std::uint32_t, std::uint32_t> ids;
    for (const auto& o : objects)
        for (std::size_t i = 0; i < tables.size(); ++i)
            if (o.entry.type == catalog::TypeTable && o.entry.tdefPage() == tables[i].tdef)
                ids[static_cast<std::uint32_t>(o.entry.id)] =
                    (static_cast<std::uint32_t>(o.entry.id) & 0xFF000000u) | newTdefs[i];
    std::vector<std::uint64_t> counts;
    try {
        {
            DatabaseImpl out(temp, OpenOptions{.exclusive = true,
                                               .readOnly = false,
                                               .files = options.files,
                                               .unpublished = true});
            for (std::size_t i = 0; i < tables.size(); ++i) {
                const auto& t = tables[i];
                TableDef def = db.readTableDef(cache, t.tdef, t.name);
                const std::vector<int> idColumns = upkeep::objectNumberColumns(def, t.name);
                std::optional<upkeep::RowCopier> copier;
                try {
                    copier.emplace(out, t.name, newTdefs[i]);
                } catch (const Error& e) {
                    // An index this program cannot keep: named, and nothing is written.
                    if (e.number() != err::ReadOnly)
                        throw;
                    throw Error(err::ReadOnly, refused + e.what());
                }
                std::uint64_t done = 0;
                db.scanRows(cache, def, t.name, [&](Bookmark, std::span<const std::uint8_t> row) {
                    std::vector<RawField> fields = db.splitRow(def, row, t.name);
                    auto longs = upkeep::longValues(db, cache, def, fields, t.name);
                    upkeep::renumberObjects(fields, idColumns, ids);
                    try {
                        copier->add(std::move(fields), longs);
                    } catch (const Error& e) {
                        if (e.number() != err::ReadOnly)
                            throw;
                        throw Error(err::ReadOnly, refused + e.what());
                    }
                    if (options.progress && ++done % 4096 == 0)
                        options.progress(t.name, done, def.rowCount);
                    return true;
                });
                const std::uint64_t n = copier->finish(def.autoNumber);
                counts.push_back(n);
                if (options.progress)
                    options.progress(t.name, n, n);
                const auto e = std::find_if(objects.begin(), objects.end(), [&](const auto& o) {
                    return o.entry.type == catalog::TypeTable && o.entry.tdefPage() == t.tdef;
                });
                if (e != objects.end() && e->entry.isUserTable())
                    result.tables.push_back({t.name, n, 0, {}, true});
            }
        }
        if (lock.moved())
            throw Error(err::FileInUse, "File " + quoted(db.path) +
                                            " was saved by another computer during compact; "
                                            "nothing was changed, try again.");

        // The new file is proven before it is given any name: sound, and holding every row.
        DatabaseImpl check(
            temp, OpenOptions{.readOnly = true, .files = options.files, .unpublished = true});
        CheckReport proof = check.check(true);
        PageCache newCache(check);
        for (std::size_t i = 0; i < tables.size(); ++i) {
            const auto& t = tables[i];
            std::uint64_t n = rowCountOf(check, newCache,
                                         check.readTableDef(newCache, newTdefs[i], t.name), t.name);
            if (n != counts[i])
                proof.fileProblems.push_back("table " + quoted(t.name) + " holds " +
                                             std::to_string(n) + " rows, not " +
                                             std::to_string(counts[i]));
        }
        if (!proof.sound()) {
            std::string first = proof.fileProblems.empty() ? "" : proof.fileProblems.front();
            for (const auto& t : proof.tables)
                if (first.empty() && !t.problems.empty())
                    first = "table " + quoted(t.name) + ": " + t.problems.front();
            throw Error(err::Damaged, "The compacted copy of " + quoted(db.path) +
                                          " did not prove sound (" + first +
                                          "); the file is unchanged.");
        }
        result.bytesAfter = std::uint64_t{check.pager.pageCount()} * check.pager.pageSize();
    } catch (...) {
        upkeep::removeQuietly(files, temp);
        throw;
    }
    return temp;
}

} // namespace

CompactResult compact(const std::string& source, const std::string& out,
                      const UpkeepOptions& options) {
    FileAccess& files = options.files ? *options.files : FileAccess::standard();
    FileStatus there;
    if (files.stat(out, there) == 0)
        throw Error(err::FileExists, "Cannot compact into " + quoted(out) +
                                         ": a file is already there; name a new file.");
    CompactResult result;
    std::string temp;
    {
        DatabaseImpl db(source, OpenOptions{.readOnly = true,
                                            .files = options.files,
                                            .lease = options.lease,
                                            .lockWait = options.lockWait});
        temp = writeCompacted(db, out, options, result);
    }
    try {
        Pager::publish(temp, out, files);
    } catch (...) {
        upkeep::removeQuietly(files, temp);
        throw;
    }
    return result;
}

CompactResult compactInPlace(const std::string& path, const UpkeepOptions& options) {
    FileAccess& files = options.files ? *options.files : FileAccess::standard();
    CompactResult result;
    std::string temp;
    FileStatus before{};
    {
        // Exclusive: refused while any other program of this computer, or a Jet program on any
        // computer by its lock file, has the file open.
        std::unique_ptr<DatabaseImpl> db;
        try {
            // Exclusive holds only for a write open; nothing is written through it.
            db = std::make_unique<DatabaseImpl>(path, OpenOptions{.exclusive = true,
                                                                  .readOnly = false,
                                                                  .files = options.files,
                                                                  .lease = options.lease,
                                                                  .lockWait = options.lockWait});
        } catch (const Error& e) {
            if (e.number() != err::FileInUse && e.number() != err::LockedByUser)
                throw;
            throw Error(e.number(), std::string(e.what()) +
                                        " It is compacted only while no other program has it "
                                        "open; close them, or compact into a new file.");
        }
        // Another computer on a shared folder shows itself by its write marker while it saves.
        if (observe(path, files).writer)
            throw Error(err::FileInUse, "File " + quoted(path) +
                                            " is being saved on another computer; it is compacted "
                                            "only while no other program has it open.");
        if (files.stat(path, before) != 0)
            throw Error(err::FileNotFound, "File " + quoted(path) + " has gone.");
        temp = writeCompacted(*db, path, options, result);
    }
    // Every handle is closed now. The name changes only where the file is still the one copied.
    try {
        FileStatus now{};
        if (files.stat(path, now) != 0 || now.inode != before.inode ||
            now.device != before.device || now.size != before.size ||
            now.modifiedNs != before.modifiedNs)
            throw Error(err::ChangedElsewhere, "File " + quoted(path) +
                                                   " changed while it was compacted; it is left "
                                                   "as it was.");
        // Written unsynced under its temporary name: on the disk before it takes the name.
        Pager::syncClosed(temp, files);
        const std::string kept = path + ".before-compact";
        files.remove(kept);
        if (files.link(path, kept) != 0)
            throw Error(err::DiskIo, "Cannot keep the old file as " + quoted(kept) + ": " +
                                         std::strerror(errno) + "; the file is left as it was.");
        files.rename(temp, path);
        files.syncFolder(path);
        result.keptAs = kept;
    } catch (...) {
        upkeep::removeQuietly(files, temp);
        throw;
    }
    return result;
}

} // namespace jet
