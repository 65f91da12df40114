// What a write checks before it builds on a table or takes a free page, so that it never spreads
// damage that is already in the file.
#include "index_pages.h"
#include "usage_map.h"
#include "writer.h"

#include <algorithm>
#include <sys/stat.h>
#include <unordered_map>

namespace jet {

namespace {

bool allZero(std::span<const std::uint8_t> pg) {
    return std::all_of(pg.begin(), pg.end(), [](std::uint8_t b) { return b == 0; });
}

bool holdsLongValues(const FormatInfo& fmt, std::span<const std::uint8_t> pg) {
    return pg[0] == page::Data && std::memcmp(&pg[fmt.dataTdefOffset], "LVAL", 4) == 0;
}

std::string rowName(Bookmark b) {
    return "the row at page " + std::to_string(b.page) + " slot " + std::to_string(b.row);
}

// The file as the file system shows it, and the saves of other computers seen; empty where it
// cannot be told, so that nothing found before is trusted.
std::vector<std::int64_t> fileState(const DatabaseImpl& db) {
    struct stat st {};
    if (::fstat(db.pager.fileDescriptor(), &st) != 0)
        return {};
    return {static_cast<std::int64_t>(st.st_dev),
            static_cast<std::int64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
            static_cast<std::int64_t>(db.pager.savesSeen())};
}

// One table read as a write needs it sound: what the full check would find wrong with its
// structure, without building its rows' values. A row whose own bytes are damaged is left to the
// write that reaches it, which refuses only that row.
class TableAudit {
public:
    TableAudit(WriteSession& s, const TableDef& def, const std::string& table)
        : s_(s), db_(s.db), def_(def), table_(table), cache_(s.db) {}

    void run() {
        try {
            // A file cut short has lost pages that this table's long values may lie on.
            const auto pg1 = s_.page(GlobalMap.page);
            if (pg1[0] == page::Data && datapage::rowCount(db_.fmt, pg1) > 0)
                requireEndOfFile(s_, db_.pager.pageCount());
            maps();
            rows();
            indexes();
            noneMarkedFree();
        } catch (const Refusal&) {
            throw;
        } catch (const Error& e) {
            if (e.number() != err::Damaged)
                throw;
            refuse(e.what());
        }
    }

private:
    // The damage named once, with what it keeps from happening.
    struct Refusal : Error {
        using Error::Error;
    };
    [[noreturn]] void refuse(const std::string& what) const {
        std::string table = db_.where(table_);
        table[0] = 'T';
        throw Refusal(err::Damaged, table + " is damaged, so nothing is written to it (it can " +
                                        "still be read): " + what);
    }

    void use(std::uint32_t p, const std::string& what) {
        if (p != 0)
            uses_.emplace(p, what);
    }

    void mapPages(RowPointer map, const std::string& what) {
        use(map.page, "a page of the usage maps of " + what);
        for (std::uint32_t b : db_.usageMapBitmaps(cache_, map, table_))
            use(b, "a bitmap page of a usage map of " + what);
    }

    void maps() {
        for (std::uint32_t p : def_.pages)
            use(p, "a page of its definition");
        used_ = db_.usageMapPages(cache_, def_.usedPages, table_);
        for (std::uint32_t p : db_.usageMapPages(cache_, def_.freePages, table_)) {
            auto pg = cache_.get(p);
            if ((*pg)[0] != page::Data && !allZero(*pg))
                refuse("its map of pages with room marks page " + std::to_string(p) +
                       ", which is no data page.");
        }
        mapPages(def_.usedPages, "the table");
        mapPages(def_.freePages, "the table");
        for (const auto& c : def_.columns)
            if (auto lv = longValueMaps(def_, c)) {
                mapPages(lv->used, "its long values");
                mapPages(lv->free, "its long values");
            }
    }

    // Every row's slot, relocation and long value chain, counted against the definition's count
    // the way the full check counts them.
    void rows() {
        std::uint64_t found = 0;
        for (std::uint32_t p : used_) {
            auto pg = cache_.get(p);
            if ((*pg)[0] != page::Data) {
                // A page never written is a stale mark that Jet leaves.
                if (!allZero(*pg))
                    refuse("its usage map marks page " + std::to_string(p) +
                           ", which is no data page.");
                continue;
            }
            // A data page that another table has taken over is a stale mark too.
            if (get32(*pg, db_.fmt.dataTdefOffset) != def_.firstPage)
                continue;
            // Relocated rows count too: their slots are flagged deleted, but not gone.
            if (datapage::anyLive(db_.fmt, *pg))
                use(p, "a data page of it");
            const unsigned n = db_.rowCountOnPage(*pg);
            for (unsigned row = 0; row < n; ++row) {
                const Bookmark bm{p, static_cast<std::uint16_t>(row)};
                std::shared_ptr<const std::vector<std::uint8_t>> keep;
                std::span<const std::uint8_t> bytes;
                try {
                    const RowSlot slot = db_.rowSlot(*pg, row, table_);
                    if (!slot.present)
                        continue;
                    if (slot.lookup) {
                        auto moved = db_.rowAt(cache_, def_, bm, table_, keep);
                        if (!moved)
                            continue;
                        bytes = *moved;
                    } else {
                        bytes = std::span<const std::uint8_t>(*pg).subspan(slot.start,
                                                                           slot.end - slot.start);
                    }
                } catch (const Error& e) {
                    if (e.number() != err::Damaged)
                        throw;
                    continue; // not counted: the count below names it
                }
                ++found;
                longValues(bm, bytes);
            }
        }
        if (found != def_.rowCount)
            refuse("its definition counts " + std::to_string(def_.rowCount) + " rows, but " +
                   std::to_string(found) + " were found.");
    }

    // A chain that breaks off on a page of long values, or on a page that has been wiped, is a
    // damaged page that other values may share; one that leaves the row for a page of another
    // kind is the row's own pointer gone wrong, and stays that row's damage.
    void longValues(Bookmark bm, std::span<const std::uint8_t> bytes) {
        std::vector<RawField> fields;
        try {
            fields = db_.splitRow(def_, bytes, table_);
        } catch (const Error& e) {
            if (e.number() != err::Damaged)
                throw;
            return;
        }
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (!fields[k].present || !isLongColumn(def_.columns[k]))
                continue;
            LongValueBreak broke;
            try {
                for (RowPointer at : longValueParts(db_, cache_, fields[k].bytes, table_, &broke))
                    use(at.page, "a page of its long values");
            } catch (const Error& e) {
                if (e.number() != err::Damaged)
                    throw;
                bool pageDamaged = broke.part > 0;
                if (!pageDamaged && broke.at.page > 0 && broke.at.page < cache_.pageCount()) {
                    auto pg = cache_.get(broke.at.page);
                    pageDamaged = allZero(*pg) || holdsLongValues(db_.fmt, *pg);
                }
                if (pageDamaged)
                    refuse("the long value of field " + quoted(def_.columns[k].column.name) +
                           " of " + rowName(bm) + " lies on a damaged page: " + e.what());
            }
        }
    }

    // Each index's pages as a reader walks them: links, tails, owners and depths, and its
    // entries in key order.
    void indexes() {
        if (def_.realIndexCount == 0)
            return;
        const IndexDefs defs = readIndexDefs(db_, def_, table_);
        const std::string ctx = db_.where(table_);
        for (const RealIndex& x : defs.real) {
            const std::string name = "its index " + indexName(defs, x);
            std::vector<std::uint32_t> pages;
            const auto entries = readIndexEntries(db_, cache_, def_, x, ctx, &pages);
            for (std::uint32_t p : pages)
                use(p, "a page of " + name);
            if (x.usedPages.page != 0)
                mapPages(x.usedPages, name);
            for (std::size_t i = 1; i < entries.size(); ++i)
                if (indexEntryBytes(entries[i].key, entries[i].row) <
                    indexEntryBytes(entries[i - 1].key, entries[i - 1].row))
                    refuse(name + " is out of key order at its entry " + std::to_string(i + 1) +
                           ".");
        }
    }

    // A page of the table marked free would be handed out again and overwritten.
    void noneMarkedFree() {
        for (std::uint32_t p : db_.usageMapPages(cache_, GlobalMap, "", true))
            if (auto it = uses_.find(p); it != uses_.end())
                refuse("the file's map of free pages marks page " + std::to_string(p) +
                       " free, but it is " + it->second + ".");
    }

    WriteSession& s_;
    DatabaseImpl& db_;
    const TableDef& def_;
    const std::string& table_;
    PageCache cache_;
    std::vector<std::uint32_t> used_;
    std::unordered_map<std::uint32_t, std::string> uses_;
};

} // namespace

void requireSoundTable(WriteSession& s, const TableDef& def, const std::string& table) {
    DatabaseImpl& db = s.db;
    const std::vector<std::int64_t> now = fileState(db);
    if (now.empty() || now != db.soundState) {
        db.soundTables.clear();
        db.soundState = now;
    }
    if (std::find(db.soundTables.begin(), db.soundTables.end(), def.firstPage) !=
        db.soundTables.end())
        return;
    TableAudit(s, def, table).run();
    if (!now.empty())
        db.soundTables.push_back(def.firstPage);
}

bool soundTablesHold(const DatabaseImpl& db) {
    return !db.soundTables.empty() && fileState(db) == db.soundState;
}

void soundTablesCommitted(DatabaseImpl& db, bool held) {
    if (held)
        db.soundState = fileState(db);
    else
        db.soundTables.clear();
}

void requireFreePage(WriteSession& s, std::uint32_t n) {
    const auto pg = s.page(n);
    std::string what;
    if (pg[0] == page::TableDef && s.tableDefinitionPage(n)) {
        what = "it is a table's definition";
    } else if (pg[0] == page::Data && !holdsLongValues(s.fmt, pg) && datapage::anyLive(s.fmt, pg)) {
        // Jet leaves rows that still read as live on pages it let go; a page is in use only
        // while its table's map still holds it.
        const std::uint32_t owner = get32(pg, s.fmt.dataTdefOffset);
        if (s.tableDefinitionPage(owner)) {
            PageCache cache(s.db);
            const TableDef def = s.db.readTableDef(cache, owner, "");
            if (usage::has(s, def.usedPages, n))
                what = "it holds rows of a table";
        }
    }
    if (!what.empty())
        throw Error(err::Damaged, "Damaged " + s.db.where() +
                                      ": its map of free pages marks page " + std::to_string(n) +
                                      " free, but " + what + "; nothing is written to it.");
}

void requireEndOfFile(WriteSession& s, std::uint32_t n) {
    // Jet marks the pages past the file's end free in an inline map; one it marks in use was cut
    // off. (The bitmap pages of a reference map are not kept so: there it tells nothing.)
    const auto pg = s.page(GlobalMap.page);
    const UsageMap map(s.fmt, pg, GlobalMap, s.db.where());
    if (map.isInline() && map.covers(n) && !map.inlineBit(n))
        throw Error(err::Damaged, "Damaged " + s.db.where() + ": it ends before page " +
                                      std::to_string(n) +
                                      ", which its map of free pages marks in use (the file was "
                                      "cut short); nothing is written to it.");
}

} // namespace jet
