// Recover: every row of a damaged file that still reads whole, salvaged page by page into a new
// file.
#include "file_access.h"
#include "index_pages.h"
#include "upkeep_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace jet {

namespace {

// A byte-for-byte copy of `from` at `to` (made new), so that nothing the salvage does to open it
// (a journal rolled back) reaches the original. False where `from` is not there.
bool copyFile(FileAccess& files, const std::string& from, const std::string& to) {
    // Any failure to open gives false, not just a missing file. The source's journal often does
    // not exist, and recover goes on without it.
    int in = files.open(from, O_RDONLY);
    if (in < 0)
        return false;
    // Mode 0600 keeps the copy readable by the owner alone, whatever the rights on the original.
    int out = files.create(to, 0600);
    if (out < 0) {
        files.close(in);
        throw Error(err::DiskIo,
                    "Cannot make " + jet::quoted(to) + ": " + std::strerror(errno) + ".");
    }
    try {
        // The copy goes in pieces of 1 MiB. A file of 2.5 MiB is read at offsets 0, 1 MiB and 2
        // MiB; the last read gives half a buffer, which is taken as the end. A file of exactly 2
        // MiB needs a third read, which returns 0.
        std::vector<std::uint8_t> buffer(1 << 20);
        std::uint64_t at = 0;
        for (;;) {
            long n = files.read(in, buffer, at);
            if (n < 0)
                throw Error(err::DiskIo,
                            "Cannot read " + jet::quoted(from) + ": " + std::strerror(errno) + ".");
            if (n == 0)
                break;
            files.write(out, std::span(buffer).first(static_cast<std::size_t>(n)), at, to);
            at += static_cast<std::uint64_t>(n);
            if (static_cast<std::size_t>(n) < buffer.size())
                break;
        }
    } catch (...) {
        // Both handles are closed, but the half-written file stays at `to`; recover's cleanUp
        // removes it.
        files.close(in);
        files.close(out);
        throw;
    }
    files.close(in);
    files.close(out);
    return true;
}

bool blank(const std::vector<std::uint8_t>& pg) {
    return std::all_of(pg.begin(), pg.end(), [](std::uint8_t b) { return b == 0; });
}

// The rows of one table that read whole, page by page: a page or row that fails is named in
// `carried` and passed by. Each row goes to `add` with its values (a failure there loses the row
// too), which says whether it was kept.
using SalvagedRow =
    std::function<bool(std::span<const std::uint8_t> bytes, const std::vector<Value>& values)>;
void salvageRows(DatabaseImpl& db, PageCache& cache, const TableDef& def, const std::string& name,
                 CarriedTable& carried, const SalvagedRow& add, const UpkeepProgress& progress) {
    // If the map of pages cannot be read this stays empty, the loop does nothing, and every row
    // the definition counts falls into the shortfall at the end: with a rowCount of 50, lostRows
    // becomes 50.
    std::vector<std::uint32_t> pages;
    try {
        pages = db.usageMapPages(cache, def.usedPages, name);
    } catch (const Error& e) {
        carried.whole = false;
        carried.lost.push_back(std::string("its map of pages: ") + e.what());
    }
    std::vector<std::uint32_t> blankPages;
    // Counts the slots found present, whether or not their rows then decode. The shortfall at the
    // end is measured against this and not against carried.rows, so a row that fails after being
    // counted here is not reported lost twice.
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::uint32_t p = pages[i];
        std::vector<std::uint8_t> pg;
        try {
            // A copy of the page, not a reference into the cache: the row spans below point into
            // it while rowAt, decodeRow and `add` fetch other pages through the same cache.
            pg = *cache.get(p);
        } catch (const Error& e) {
            carried.lost.push_back("page " + std::to_string(p) + ": " + e.what());
            continue;
        }
        // A page of zeros is set aside rather than reported at once, since it matters only if the
        // table turns out to be short of rows. A page of another type is named straight away.
        if (pg[0] != page::Data) {
            if (blank(pg))
                blankPages.push_back(p);
            else
                carried.lost.push_back("page " + std::to_string(p) + " is not a data page");
            continue;
        }
        if (get32(pg, db.fmt.dataTdefOffset) != def.firstPage)
            continue; // another table's page: a stale mark, as a scan takes it
        unsigned n = 0;
        try {
            n = db.rowCountOnPage(pg);
        } catch (const Error& e) {
            // No slot of this page can be trusted to exist, so its rows are not counted here; they
            // show up in the shortfall below.
            carried.lost.push_back("page " + std::to_string(p) + ": " + e.what());
            continue;
        }
        for (unsigned row = 0; row < n; ++row) {
            // The try stands inside the loop, so one bad row costs that row and the next slot is
            // still read.
            try {
                RowSlot s = db.rowSlot(pg, row, n, name);
                if (!s.present)
                    continue;
                ++seen;
                // Declared outside the branch below because `bytes` may point into what rowAt
                // leaves here, and it has to live until `add` has returned.
                std::shared_ptr<const std::vector<std::uint8_t>> keep;
                std::span<const std::uint8_t> bytes =
                    std::span(pg).subspan(s.start, s.end - s.start);
                // The slot of a relocated row holds a pointer, not the row, so the bytes are
                // fetched from where it now lies. Finding nothing there throws to the catch below
                // and counts as a lost row.
                if (s.lookup) {
                    auto moved = db.rowAt(cache, def, Bookmark{p, static_cast<std::uint16_t>(row)},
                                          name, keep);
                    if (!moved)
                        throw Error(err::Damaged, "its relocated row lies on another table's page");
                    bytes = *moved;
                }
                // The row is decoded before `add` is entered, so one whose values do not read is
                // not handed on. A false from `add` counts the row neither as kept nor as lost.
                if (add(bytes, db.decodeRow(cache, def, bytes, name)))
                    ++carried.rows;
            } catch (const Error& e) {
                ++carried.lostRows;
                carried.lost.push_back("row at page " + std::to_string(p) + " slot " +
                                       std::to_string(row) + ": " + e.what());
            }
        }
        // Progress is in pages, not rows, and the pages passed by above make no call.
        if (progress)
            progress(name, i + 1, pages.size());
    }
    // Rows on a page now blank leave no trace but the count the definition keeps.
    if (seen < def.rowCount) {
        // With a rowCount of 100, 97 slots seen and pages 12 and 15 blank, lostRows grows by 3 and
        // the message ends "(blank pages 12, 15)". The test above also keeps this unsigned
        // subtraction from wrapping when more rows are seen than counted.
        std::uint64_t missing = def.rowCount - seen;
        carried.lostRows += missing;
        std::string where;
        for (std::uint32_t p : blankPages)
            where += (where.empty() ? " (blank pages " : ", ") + std::to_string(p);
        carried.lost.push_back(std::to_string(missing) +
                               " rows the table counts could not be found" +
                               (where.empty() ? std::string() : where + ")"));
    }
}

} // namespace

// A table counts as damaged even with no lost row if its page map or one of its pages failed.
// Notices from opening the copy do not count.
bool RecoverResult::anythingLost() const {
    return !lostObjects.empty() || std::any_of(tables.begin(), tables.end(), [](const auto& t) {
        return t.lostRows > 0 || !t.whole || !t.lost.empty();
    });
}

// Works on a private copy: reads the catalogue, keeps the tables whose definitions read, lays out
// an empty file for them, fills it row by row, checks it, and then publishes it as `out`. Losses
// of rows, pages and tables are gathered in the result and do not stop the work; an error outside
// those steps removes the temporary files and leaves nothing recovered.
RecoverResult recover(const std::string& source, const std::string& out,
                      const UpkeepOptions& options) {
    FileAccess& files = options.files ? *options.files : FileAccess::standard();
    FileStatus there;
    if (files.stat(out, there) == 0)
        throw Error(err::FileExists, "Cannot recover into " + jet::quoted(out) +
                                         ": a file is already there; name a new file.");
    if (files.stat(source, there) != 0 || !there.regular())
        throw Error(err::FileNotFound, "Could not find file " + jet::quoted(source) + ".");
    RecoverResult result;
    // The private copy lies in a folder of its own beside OUT, never beside the damaged file, and
    // keeps the file's name: a journal names the file it was written for.
    const std::string folder = Pager::temporaryName(out, "-recover-", files);
    const std::string copy = folder + "/" + std::filesystem::path(source).filename().string();
    std::string temp;
    // Captures `temp` by reference, so it sees the name as it stands at the call: empty until the
    // skeleton file is made and again after publishing, when there is nothing of it to remove.
    auto cleanUp = [&] {
        for (const std::string& p : {copy, Pager::journalPath(copy), temp})
            if (!p.empty())
                upkeep::removeQuietly(files, p);
        // The error_code form does not throw on a failed removal, which would otherwise replace
        // the error being passed on.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec); // what the open may have set aside there
    };
    // Made before the try: if this fails, nothing exists yet to clean up.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw Error(err::DiskIo, "Cannot make the folder " + jet::quoted(folder) + ": " +
                                     std::strerror(errno) + ".");
    try {
        copyFile(files, source, copy);
        // Has to be in place before the copy is opened, since opening is what rolls the journal
        // back.
        copyFile(files, Pager::journalPath(source), Pager::journalPath(copy));
        {
            DatabaseImpl db(copy, OpenOptions{.exclusive = true,
                                              .readOnly = false,
                                              .files = options.files,
                                              .unpublished = true});
            for (const Notice& n : db.pager.takeNotices())
                result.notices.push_back(n.message);
            PageCache cache(db);
            // Given a list to fill, unlike in compact, so catalogue rows that fail are named there
            // and the rest still come back.
            auto objects = upkeep::objectRows(db, cache, &result.lostObjects);
            // The tables whose definitions read, indexes and all; the catalogue first.
            std::vector<upkeep::TableToCopy> tables{{"MSysObjects", catalog::ObjectsPage}};
            // Runs parallel to `tables`; slot 0, the catalogue, has no object row and holds null.
            // The pointers lead into `objects`, which must not change while they are used.
            std::vector<const upkeep::ObjectRow*> tableObjects{nullptr};
            for (const auto& o : objects) {
                const CatalogEntry& e = o.entry;
                if (e.isQuery())
                    result.queries.push_back(e.name);
                if (e.type != catalog::TypeTable || e.tdefPage() == catalog::ObjectsPage)
                    continue;
                try {
                    TableDef def = db.readTableDef(cache, e.tdefPage(), e.name);
                    // Called for its errors alone, the result being dropped: a table with
                    // unreadable indexes is set aside here, before the new file is laid out.
                    if (def.indexCount > 0 || def.realIndexCount > 0)
                        readIndexDefs(db, def, e.name);
                    tables.push_back({e.name, e.tdefPage()});
                    tableObjects.push_back(&o);
                } catch (const Error& err) {
                    result.lostObjects.push_back("table " + jet::quoted(e.name) + ": " +
                                                 err.what());
                }
            }
            std::vector<std::uint32_t> newTdefs;
            temp = upkeep::newSkeletonFile(db, cache, tables, out, "-recover-", options.files,
                                           newTdefs);
            std::map<std::uint32_t, std::uint32_t> ids;
            // The top byte of a number is kept and the low 24 bits become the new definition page:
            // 0x8100002A with its definition now on page 0x15 becomes 0x81000015.
            for (std::size_t i = 1; i < tables.size(); ++i)
                ids[static_cast<std::uint32_t>(tableObjects[i]->entry.id)] =
                    (static_cast<std::uint32_t>(tableObjects[i]->entry.id) & 0xFF000000u) |
                    newTdefs[i];
            // The loop above skips the catalogue, so its number is entered by hand, mapped to
            // itself; without it the filter below would drop the catalogue's own row.
            ids[catalog::ObjectsPage] = catalog::ObjectsPage;
            DatabaseImpl fresh(temp, OpenOptions{.exclusive = true,
                                                 .readOnly = false,
                                                 .files = options.files,
                                                 .unpublished = true});
            for (std::size_t i = 0; i < tables.size(); ++i) {
                const auto& t = tables[i];
                CarriedTable carried;
                carried.name = t.name;
                TableDef def = db.readTableDef(cache, t.tdef, t.name);
                const std::vector<int> idColumns = upkeep::objectNumberColumns(def, t.name);
                // Stays -1 for every table but the catalogue, which turns the filter below off for
                // them.
                int typeColumn = -1;
                for (std::size_t k = 0; k < def.columns.size(); ++k)
                    if (i == 0 && def.columns[k].column.name == "Type")
                        typeColumn = static_cast<int>(k);
                upkeep::RowCopier copier(fresh, t.name, newTdefs[i]);
                salvageRows(
                    db, cache, def, t.name, carried,
                    [&](std::span<const std::uint8_t> bytes, const std::vector<Value>& values) {
                        // The catalogue keeps no row of a table whose definition was lost.
                        if (typeColumn >= 0 && !idColumns.empty()) {
                            // A null or a value of another type gives a null pointer here, and the
                            // row is then kept. The id is cast to unsigned just as the keys of
                            // `ids` were, so -2130706390 looks up 0x8100002A.
                            auto type = std::get_if<std::int64_t>(&values[typeColumn]);
                            auto id = std::get_if<std::int64_t>(&values[idColumns.front()]);
                            if (type && id && *type == catalog::TypeTable &&
                                !ids.count(static_cast<std::uint32_t>(*id)))
                                return false;
                        }
                        std::vector<RawField> fields = db.splitRow(def, bytes, t.name);
                        upkeep::renumberObjects(fields, idColumns, ids);
                        // Read before `fields` is moved away in the next call. A long value that
                        // fails throws out to salvageRows, and the whole row is counted lost.
                        auto longs = upkeep::longValues(db, cache, def, fields, t.name);
                        copier.add(std::move(fields), longs);
                        return true;
                    },
                    options.progress);
                // Comes after the last row, and is given the autonumber from the old definition
                // rather than one worked out from the rows that survived.
                copier.finish(def.autoNumber);
                // The catalogue's own lost rows are named as lost objects already.
                if (tableObjects[i] && tableObjects[i]->entry.isUserTable())
                    result.tables.push_back(std::move(carried));
                else if (i > 0 && (!carried.lost.empty() || carried.lostRows))
                    result.lostObjects.push_back("system table " + jet::quoted(t.name) + ": " +
                                                 std::to_string(carried.lostRows) + " rows lost");
            }
        }
        {
            // Opened anew after the block above has closed both the copy and the new file, and
            // closed again before publishing.
            DatabaseImpl proof(
                temp, OpenOptions{.readOnly = true, .files = options.files, .unpublished = true});
            if (!proof.check(true).sound())
                throw Error(err::Damaged, "The recovered file did not prove sound; nothing was "
                                          "written at " +
                                              jet::quoted(out) + ".");
        }
        Pager::publish(temp, out, files);
        // The temporary name is given up once published, so cleanUp leaves it alone and removes
        // just the private copy and its folder.
        temp.clear();
        cleanUp();
    } catch (...) {
        cleanUp();
        throw;
    }
    return result;
}

} // namespace jet
