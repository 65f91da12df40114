// Compact: every object of a sound file written afresh into a new file with no free space.
#include "column_kinds.h"
#include "file_access.h"
#include "index_pages.h"
#include "upkeep_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace jet {

namespace {

constexpr std::uint16_t CodePage1252 = 1252;
constexpr std::uint16_t GeneralSortOrder = 0x0409;
constexpr std::size_t CodePageAt = 0x3C, SortOrderAt = 0x6E;

bool isKnownSystemTable(std::string_view name) {
    return name == "MSysObjects" || name == "MSysACEs" || name == "MSysQueries" ||
           name == "MSysRelationships";
}

bool hasField(const FieldValues& row, std::string_view name) {
    return std::any_of(row.begin(), row.end(), [&](const auto& f) { return f.first == name; });
}

std::uint64_t rowCountOf(DatabaseImpl& db, PageCache& cache, const TableDef& def,
                         const std::string& name) {
    std::uint64_t n = 0;
    db.scanRows(cache, def, name, [&](Bookmark, std::span<const std::uint8_t>) {
        ++n;
        return true;
    });
    return n;
}

// What of the file compact cannot write into a new one as it stands, each on a line.
std::vector<std::string> whatCannotBeCarried(DatabaseImpl& db, PageCache& cache,
                                             const std::vector<upkeep::ObjectRow>& objects) {
    std::vector<std::string> why;
    if (db.dbKey != 0)
        why.push_back("it is encrypted");
    if (db.fmt.format != Format::Jet4)
        why.push_back("it is a Jet 3 file, and new files are made in the Jet 4 format only");
    else {
        if (get16(db.header, CodePageAt) != CodePage1252)
            why.push_back("its code page is " + std::to_string(get16(db.header, CodePageAt)));
        if (get16(db.header, SortOrderAt) != GeneralSortOrder)
            why.push_back("its sort order is not the general one");
    }
    for (const auto& o : objects) {
        const CatalogEntry& e = o.entry;
        const std::string name = quoted(e.name);
        if (e.type == catalog::TypeTable && !e.isUserTable()) {
            if (!isKnownSystemTable(e.name))
                why.push_back("system table " + name + " belongs to another program");
            else if (e.name == "MSysACEs" || e.name == "MSysRelationships") {
                TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
                if (std::uint64_t n = rowCountOf(db, cache, def, e.name))
                    why.push_back(
                        std::string(e.name == "MSysACEs" ? "access rights" : "relationships") +
                        " (" + std::to_string(n) + " rows of " + name + ")");
            }
            continue;
        }
        if (e.type == catalog::TypeTable) {
            TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
            if (def.indexCount > 0 || def.realIndexCount > 0)
                why.push_back("table " + name + " has indexes");
            for (const auto& c : def.columns) {
                if (c.column.autoNumber || (c.flags & colflag::AutoGuid))
                    why.push_back("field " + quoted(c.column.name) + " of table " + name +
                                  " is an autonumber");
                else if (!columnKind(c.column.type).has(kindflag::NewTables))
                    why.push_back("field " + quoted(c.column.name) + " of table " + name +
                                  " is of a kind (" + columnTypeName(c.column.type) +
                                  ") that new tables cannot take");
                else if (c.column.type == ColumnType::Text && !c.column.fixed &&
                         (c.column.size < 1 || c.column.size > 255))
                    why.push_back("text field " + quoted(c.column.name) + " of table " + name +
                                  " has an unusual size");
            }
            if (hasField(o.fields, "LvProp"))
                why.push_back("table " + name + " carries properties");
            continue;
        }
        if (e.isQuery())
            continue;
        // The containers and the database object a new file is made with.
        const bool container = e.type == 3 && (e.name == "Tables" || e.name == "Databases" ||
                                               e.name == "Relationships");
        const bool database = e.type == 2 && e.name == "MSysDb";
        if (!container && !database)
            why.push_back("object " + name + " of kind " + std::to_string(e.type) +
                          " belongs to another program");
        else if (hasField(o.fields, "LvProp"))
            why.push_back("object " + name + " carries properties");
    }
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
    if (auto why = whatCannotBeCarried(db, cache, objects); !why.empty()) {
        std::string message = "File " + quoted(db.path) + " cannot be compacted: ";
        for (std::size_t i = 0; i < why.size(); ++i)
            message += (i ? "; " : "") + why[i];
        throw Error(err::ReadOnly, message + ".");
    }
    result.bytesBefore = std::uint64_t{db.pager.pageCount()} * db.pager.pageSize();

    std::string temp = upkeep::newTemporaryFile(near, "-compact-", options.files);
    try {
        std::vector<upkeep::QueryCopy> queries;
        std::vector<std::pair<std::string, std::uint32_t>> counters;
        {
            auto out = Database::open(temp, OpenOptions{.exclusive = true,
                                                        .readOnly = false,
                                                        .files = options.files,
                                                        .unpublished = true});
            for (const auto& o : objects) {
                const CatalogEntry& e = o.entry;
                if (e.isQuery()) {
                    queries.push_back({o.fields, upkeep::queryParts(db, cache, objects, e.id)});
                    result.queries.push_back(e.name);
                    continue;
                }
                if (!(e.type == catalog::TypeTable && e.isUserTable()))
                    continue;
                TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
                out->createTable(e.name, upkeep::columnDefs(def));
                std::vector<Bookmark> rows;
                db.scanRows(cache, def, e.name, [&](Bookmark bm, std::span<const std::uint8_t>) {
                    rows.push_back(bm);
                    return true;
                });
                std::size_t at = 0;
                CarriedTable carried;
                carried.name = e.name;
                carried.rows = upkeep::addRows(
                    *out, e.name,
                    [&](FieldValues& row) {
                        if (at == rows.size())
                            return false;
                        std::shared_ptr<const std::vector<std::uint8_t>> keep;
                        auto bytes = db.rowAt(cache, def, rows[at++], e.name, keep);
                        if (!bytes)
                            throw Error(err::Damaged, "A row of " + db.where(e.name) +
                                                          " went missing during compact.");
                        row = upkeep::namedRow(def, db.decodeRow(cache, def, *bytes, e.name));
                        return true;
                    },
                    options.progress, rows.size());
                counters.emplace_back(e.name, def.autoNumber);
                result.tables.push_back(std::move(carried));
            }
        }
        upkeep::finishFile(temp, options.files, queries, counters);
        if (lock.moved())
            throw Error(err::FileInUse, "File " + quoted(db.path) +
                                            " was saved by another computer during compact; "
                                            "nothing was changed, try again.");

        // The new file is proven before it is given any name: sound, and holding every row.
        DatabaseImpl check(
            temp, OpenOptions{.readOnly = true, .files = options.files, .unpublished = true});
        CheckReport proof = check.check(true);
        PageCache newCache(check);
        for (const auto& t : result.tables) {
            auto e = check.findObject(t.name);
            std::uint64_t n =
                e ? rowCountOf(check, newCache, check.readTableDef(newCache, e->tdefPage(), t.name),
                               t.name)
                  : 0;
            if (n != t.rows)
                proof.fileProblems.push_back("table " + quoted(t.name) + " holds " +
                                             std::to_string(n) + " rows, not " +
                                             std::to_string(t.rows));
        }
        if (!proof.sound())
            throw Error(err::Damaged, "The compacted copy of " + quoted(db.path) +
                                          " did not prove sound; the file is unchanged.");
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
