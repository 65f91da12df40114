// A full read of a file to find damage: its length, the catalogue and its indexes, and each
// table's usage maps, pages, rows, long values and indexes, in one pass over the data pages.
#include "index_check.h"
#include "row_proof.h"
#include "writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_set>

namespace jet {

namespace {

std::string inQuotes(std::string_view s) {
    return "'" + std::string(s) + "'";
}

bool allZero(const std::vector<std::uint8_t>& pg) {
    return std::all_of(pg.begin(), pg.end(), [](std::uint8_t b) { return b == 0; });
}

std::string pageKind(std::uint8_t type) {
    switch (type) {
    case page::Data:
        return "data page";
    case page::TableDef:
        return "table definition";
    case page::IndexNode:
    case page::IndexLeaf:
        return "index page";
    case page::UsageBitmap:
        return "usage map page";
    default:
        return "page of unknown kind " + std::to_string(type);
    }
}

constexpr std::size_t PointerSize = 4; // an entry's last bytes: page (3, big-endian), row

Bookmark pointerOf(const std::vector<std::uint8_t>& entry) {
    auto at = entry.end() - static_cast<long>(PointerSize);
    return {static_cast<std::uint32_t>((at[0] << 16) | (at[1] << 8) | at[2]), at[3]};
}

bool bytesBefore(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::string rowName(Bookmark bm) {
    return "row at page " + std::to_string(bm.page) + " slot " + std::to_string(bm.row);
}

class Checker {
public:
    Checker(const DatabaseImpl& db, bool whole, const CheckProgress& progress)
        : db_(db), whole_(whole), progress_(progress), cache_(db, 256) {}

    CheckReport run() {
        Pager::ReadLock lock(db_.pager);
        checkLength();
        checkCatalogue();
        checkTables();
        if (whole_)
            checkFreePages();
        return std::move(report_);
    }

private:
    using Result = CheckReport::TableResult;
    // Called for each row with its values, or with none where they cannot all be read (and
    // with its bytes where those could be found).
    using RowVisitor =
        std::function<void(Bookmark, const std::vector<Value>*, std::span<const std::uint8_t>)>;

    struct CatalogRow {
        Bookmark at;
        std::int64_t id = 0, parentId = 0, type = 0, flags = 0;
        std::optional<std::string> name;
        bool unreadable = false; // its key fields could not be read
    };

    const DatabaseImpl& db_;
    bool whole_;
    const CheckProgress& progress_;
    PageCache cache_;
    std::vector<std::uint8_t> key_; // one row's key in one index, kept from key to key
    CheckReport report_;
    std::vector<CatalogRow> catalog_;
    // The pages the tables read use, each with what uses it, held against the file's map of
    // free pages; and the tables read, by their definition's first page.
    // A use per page (0: none known), each use's text kept once.
    std::vector<std::uint32_t> useOf_;
    std::vector<std::string> uses_{""};
    std::map<std::string, std::uint32_t> useNumbers_;
    std::map<std::uint32_t, std::string> tables_;
    std::map<std::uint32_t, std::string> valuePages_; // in a long value column's map

    void noteUse(std::uint32_t p, const std::string& what) {
        if (p >= cache_.pageCount())
            return;
        useOf_.resize(cache_.pageCount(), 0);
        if (useOf_[p] != 0)
            return;
        auto [it, added] = useNumbers_.emplace(what, static_cast<std::uint32_t>(uses_.size()));
        if (added)
            uses_.push_back(what);
        useOf_[p] = it->second;
    }

    // The pages of a table's definition and of its usage maps (a long value column's too).
    void noteTablePages(const TableDef& def, Result& result) {
        const std::string& name = result.name;
        tables_.emplace(def.firstPage, name);
        for (std::uint32_t p : def.pages)
            noteUse(p, "a page of the definition of table " + inQuotes(name));
        try {
            // The roots here; the walk of each index notes the pages below. A page an index let
            // go may still read as one of its pages, so nothing is taken by its kind alone.
            for (const auto& x : readIndexDefs(db_, def, name).real)
                noteUse(x.root, "the first page of an index of table " + inQuotes(name));
        } catch (const Error&) {
            // Named where the indexes are read.
        }
        std::vector<RowPointer> maps{def.usedPages, def.freePages};
        for (const auto& c : def.columns)
            if (auto lv = longValueMaps(def, c)) {
                maps.insert(maps.end(), {lv->used, lv->free});
                try {
                    // Read only where marked free: the rows read them otherwise.
                    for (std::uint32_t p : db_.usageMapPages(cache_, lv->used, name))
                        valuePages_.emplace(p, name);
                } catch (const Error& e) {
                    result.problems.push_back("The usage map of column " + inQuotes(c.column.name) +
                                              ": " + e.what());
                }
            }
        for (RowPointer m : maps) {
            noteUse(m.page, "a page of the usage maps of table " + inQuotes(name));
            try {
                for (std::uint32_t b : db_.usageMapBitmaps(cache_, m, name))
                    noteUse(b, "a bitmap page of a usage map of table " + inQuotes(name));
            } catch (const Error&) {
                // Named where the map itself is read.
            }
        }
    }

    void checkLength() {
        std::error_code ec;
        const auto size = std::filesystem::file_size(db_.path, ec);
        const std::uint32_t ps = db_.fmt.pageSize;
        if (!ec && size % ps != 0)
            report_.fileProblems.push_back(
                "File " + inQuotes(db_.path) + " is not a whole number of pages: its " +
                std::to_string(size) + " bytes end " + std::to_string(size % ps) +
                " bytes into page " + std::to_string(size / ps) + " (it was cut short).");
    }

    // A table's rows read whole, every column, into the same storage row after row.
    struct Rows {
        Rows() = default;
        explicit Rows(const TableDef& def) : columns(def.columns.size()) {
            for (std::size_t i = 0; i < columns.size(); ++i)
                columns[i] = static_cast<int>(i);
        }
        std::vector<int> columns;
        RowBuffer row;
    };

    // The rows of one page of a table's map of data pages, each read whole with its long values
    // by `read`, which gives the values it keeps of the row's bytes or throws where they fail.
    template <typename Read>
    void visitDataPage(Result& result, const TableDef& def, std::uint32_t p,
                       const std::vector<std::uint8_t>& pg, const Read& read,
                       const RowVisitor& each) {
        auto problem = [&](const std::string& s) { result.problems.push_back(s); };
        if (pg[0] != page::Data) {
            // A page never written is a stale mark that Jet leaves, as is a data page that
            // another table has taken over; any other page in the map is damage.
            if (!allZero(pg))
                problem("Its usage map marks page " + std::to_string(p) + ", a " + pageKind(pg[0]) +
                        ", as one of its data pages.");
            return;
        }
        if (get32(pg, db_.fmt.dataTdefOffset) != def.firstPage)
            return;
        if (whole_ && datapage::anyLive(db_.fmt, pg))
            noteUse(p, "a data page of table " + inQuotes(result.name));
        const unsigned n = db_.rowCountOnPage(pg);
        for (unsigned row = 0; row < n; ++row) {
            const Bookmark bm{p, static_cast<std::uint16_t>(row)};
            std::shared_ptr<const std::vector<std::uint8_t>> keep;
            std::span<const std::uint8_t> bytes;
            try {
                RowSlot s = db_.rowSlot(pg, row, n, result.name);
                if (!s.present)
                    continue;
                if (s.lookup) {
                    auto moved = db_.rowAt(cache_, def, bm, result.name, keep);
                    if (!moved)
                        throw Error(err::Damaged,
                                    "it was moved to a page that is not one of its table's");
                    bytes = *moved;
                } else {
                    bytes = std::span<const std::uint8_t>(pg).subspan(s.start, s.end - s.start);
                }
            } catch (const Error& e) {
                problem(rowName(bm) + ": " + e.what());
                each(bm, nullptr, {});
                continue;
            }
            ++result.rows;
            try {
                each(bm, &read(bytes), bytes);
            } catch (const Error& e) {
                problem(rowName(bm) + ": " + e.what());
                each(bm, nullptr, bytes);
            }
        }
    }

    // Reads every row of a table (definition, usage maps, each row with its long values);
    // false where its definition or its map of data pages cannot be read at all.
    bool readTable(Result& result, std::uint32_t first, TableDef& def, const RowVisitor& each) {
        auto problem = [&](const std::string& s) { result.problems.push_back(s); };
        try {
            def = db_.readTableDef(cache_, first, result.name);
        } catch (const Error& e) {
            problem(e.what());
            return false;
        }
        if (whole_)
            noteTablePages(def, result);
        std::vector<std::uint32_t> used;
        try {
            used = db_.usageMapPages(cache_, def.usedPages, result.name);
        } catch (const Error& e) {
            problem(e.what());
            return false;
        }
        Rows buffer(def);
        // Every column, into storage kept from row to row.
        auto read = [&](std::span<const std::uint8_t> bytes) -> const std::vector<Value>& {
            db_.decodeFields(cache_, def, bytes, buffer.columns, result.name, buffer.row);
            return buffer.row.values;
        };
        for (std::uint32_t p : used)
            visitDataPage(result, def, p, *cache_.get(p), read, each);
        // Rows lost with their page (zeroed, or no longer in the map) show only here.
        // Jet's own counts of system tables are not kept exact.
        if (whole_ && !result.system && result.rows != def.rowCount)
            problem("Its definition counts " + std::to_string(def.rowCount) + " rows, but " +
                    std::to_string(result.rows) + " were found.");
        try {
            for (std::uint32_t p : db_.usageMapPages(cache_, def.freePages, result.name)) {
                auto pg = cache_.get(p);
                if ((*pg)[0] != page::Data && !allZero(*pg))
                    problem("Its map of pages with room marks page " + std::to_string(p) + ", a " +
                            pageKind((*pg)[0]) + ".");
            }
        } catch (const Error& e) {
            problem(e.what());
        }
        return true;
    }

    void checkCatalogue() {
        Result result{"MSysObjects", true, 0, {}, {}};
        TableDef def;
        const char* names[5] = {"Id", "ParentId", "Name", "Type", "Flags"};
        std::vector<int> which;
        auto visit = [&](Bookmark bm, const std::vector<Value>*,
                         std::span<const std::uint8_t> bytes) {
            if (which.empty())
                for (const char* name : names) {
                    int k = 0;
                    while (k < static_cast<int>(def.columns.size()) &&
                           def.columns[static_cast<std::size_t>(k)].column.name != name)
                        ++k;
                    which.push_back(k);
                }
            CatalogRow row;
            row.at = bm;
            std::vector<Value> v;
            try {
                // A row damaged elsewhere (a long value, say) may still name its object.
                if (!bytes.empty())
                    v = db_.decodeFields(cache_, def, bytes, which, "MSysObjects");
            } catch (const Error&) {
            }
            if (v.empty()) {
                row.unreadable = true;
                catalog_.push_back(std::move(row));
                return;
            }
            auto integer = [&](std::size_t i) -> std::int64_t {
                auto p = std::get_if<std::int64_t>(&v[i]);
                return p ? *p : 0;
            };
            row.id = integer(0);
            row.parentId = integer(1);
            row.type = integer(3);
            row.flags = integer(4);
            if (auto name = std::get_if<std::string>(&v[2]))
                row.name = *name;
            catalog_.push_back(std::move(row));
        };
        if (readTable(result, catalog::ObjectsPage, def, visit)) {
            for (const char* name : {"Id", "ParentId", "Name", "Type", "Flags"})
                if (std::none_of(def.columns.begin(), def.columns.end(),
                                 [&](const ColumnInfo& c) { return c.column.name == name; }))
                    result.problems.push_back(std::string("The catalogue has no column ") +
                                              inQuotes(name) + ".");
            checkCatalogIndexes(result, def);
        }
        report_.tables.push_back(std::move(result));
    }

    // The key a catalogue row's values give in an index on `cols`: the whole key where this
    // program can build it (`whole`), otherwise its leading Long.
    std::vector<std::uint8_t> expectedKey(const CatalogRow& row, Bookmark bm, bool byId,
                                          bool& whole) const {
        whole = true;
        if (byId)
            return catalogLongKey(row.id);
        if (auto keys = db_.fmt.format == Format::Jet4 && row.name
                            ? catalogRowKeys(row.id, row.parentId, *row.name, bm)
                            : std::nullopt) {
            std::vector<std::uint8_t> expected = std::move(keys->byParentName);
            expected.resize(expected.size() - PointerSize);
            return expected;
        }
        whole = false;
        return catalogLongKey(row.parentId);
    }

    // Each row of the catalogue has its one entry in the index, with the key its values give.
    void checkRowsHaveTheirEntries(std::vector<std::string>& problems, bool ascending,
                                   const std::string& cols, const std::string& what,
                                   const std::map<Bookmark, const CatalogRow*>& rows,
                                   const std::vector<std::vector<std::uint8_t>>& entries) const {
        auto problem = [&](const std::string& s) { problems.push_back(s); };
        const bool byId = cols == "Id", byParentName = cols == "ParentId, Name";
        std::map<Bookmark, const std::vector<std::uint8_t>*> found;
        for (const auto& e : entries) {
            const Bookmark bm = pointerOf(e);
            if (!rows.count(bm))
                problem(what + " has an entry for the " + rowName(bm) +
                        ", where no row of the catalogue is.");
            else if (!found.emplace(bm, &e).second)
                problem(what + " has two entries for the " + rowName(bm) + ".");
        }
        for (const auto& [bm, row] : rows) {
            auto f = found.find(bm);
            const std::string label =
                "row " + inQuotes(row->name.value_or("")) + " (" + rowName(bm) + ")";
            if (row->unreadable)
                continue;
            if (f == found.end()) {
                problem(what + " has no entry for " + label + ".");
                continue;
            }
            if (!ascending || (!byId && !byParentName))
                continue;
            bool whole = true;
            const std::vector<std::uint8_t> expected = expectedKey(*row, bm, byId, whole);
            const auto& e = *f->second;
            const std::size_t keyLength = e.size() - PointerSize;
            bool same = whole ? keyLength == expected.size() &&
                                    std::equal(expected.begin(), expected.end(), e.begin())
                              : keyLength >= expected.size() &&
                                    std::equal(expected.begin(), expected.end(), e.begin());
            if (!same)
                problem(what + " holds a key for " + label + " that its values do not give.");
        }
    }

    // One entry per catalogue row, in key order, each holding the key its row's values give.
    void checkCatalogIndexes(Result& result, const TableDef& def) {
        auto problem = [&](const std::string& s) { result.problems.push_back(s); };
        IndexDefs indexes;
        try {
            indexes = readIndexDefs(db_, def, "MSysObjects");
        } catch (const Error& e) {
            problem(std::string("The catalogue's definition is damaged: ") + e.what() + ".");
            return;
        }
        auto nameOf = [&](std::uint16_t number) -> std::string {
            for (const auto& c : def.columns)
                if (c.number == number)
                    return c.column.name;
            return "column " + std::to_string(number);
        };
        std::map<Bookmark, const CatalogRow*> rows;
        for (const auto& r : catalog_)
            rows.emplace(r.at, &r);
        for (const auto& x : indexes.real) {
            std::string cols;
            for (const auto& c : x.columns)
                cols += (cols.empty() ? "" : ", ") + nameOf(c.number);
            const std::string what = "The catalogue's index on (" + cols + ")";
            std::vector<std::vector<std::uint8_t>> entries;
            try {
                std::vector<std::uint32_t> pages;
                for (const IndexEntry& e : readIndexEntries(db_, cache_, def.firstPage, x.root,
                                                            db_.where("MSysObjects"), &pages))
                    entries.push_back(indexEntryBytes(e.key, e.row));
                for (std::uint32_t p : pages)
                    noteUse(p, "a page of an index of the catalogue");
            } catch (const Error& e) {
                problem(what + ": " + e.what());
                continue;
            }
            if (entries.size() != rows.size())
                problem(what + " has " + std::to_string(entries.size()) + " entries for " +
                        std::to_string(rows.size()) + " rows.");
            for (std::size_t i = 1; i < entries.size(); ++i)
                if (bytesBefore(entries[i], entries[i - 1])) {
                    problem(what + " is out of key order at its entry " + std::to_string(i + 1) +
                            ".");
                    break;
                }
            const bool ascending = std::none_of(x.columns.begin(), x.columns.end(),
                                                [](const IndexColumn& c) { return c.descending; });
            checkRowsHaveTheirEntries(result.problems, ascending, cols, what, rows, entries);
        }
    }

    // No page the file's map of free pages marks is in use: the next page taken would
    // overwrite it. A page no map of a table holds is not judged: Jet leaves such pages with
    // rows that still read as live.
    bool isLiveValuePage(const std::vector<std::uint8_t>& pg) const {
        return pg[0] == page::Data && std::memcmp(&pg[db_.fmt.dataTdefOffset], "LVAL", 4) == 0 &&
               datapage::anyLive(db_.fmt, pg);
    }

    void checkFreePages() {
        std::vector<std::uint32_t> free;
        try {
            free = db_.usageMapPages(cache_, GlobalMap, "", true);
        } catch (const Error& e) {
            report_.fileProblems.push_back(e.what());
            return;
        }
        auto problem = [&](std::uint32_t p, const std::string& what) {
            report_.fileProblems.push_back("The file's map of free pages marks page " +
                                           std::to_string(p) + " free, but it is " + what + ".");
        };
        for (std::size_t i = 0; i < free.size(); ++i) {
            const std::uint32_t p = free[i];
            cache_.readAhead(std::span<const std::uint32_t>(free).subspan(i));
            if (p < 2) {
                problem(p, "a header page");
                continue;
            }
            if (p < useOf_.size() && useOf_[p] != 0)
                problem(p, uses_[useOf_[p]]);
            else if (auto v = valuePages_.find(p);
                     v != valuePages_.end() && datapage::anyLive(db_.fmt, *cache_.get(p)))
                problem(p, "a page of long values of table " + inQuotes(v->second));
            else if (p < cache_.pageCount() && isLiveValuePage(*cache_.get(p)))
                // Long values that no column's map holds (older files, other writers): a page
                // whose values still read as live is in use.
                problem(p, "a page of long values");
        }
    }

    // A table as the pass over the pages reads it: where its pages are, and what its indexes
    // must hold, summed up row by row.
    struct IndexState {
        RealIndex index;
        std::optional<KeyedColumns> keyed;
        EntrySummary wanted;
        std::string keyError; // the first key the rows call for that cannot be made
        int keyErrorNumber = 0;
        std::vector<int> at; // where each key column's value lies among the kept values
    };
    struct TableState {
        std::size_t at = 0; // in report_.tables
        TableDef def;
        std::vector<bool> used, withRoom; // by page number, as its two maps mark them
        IndexDefs defs;
        std::vector<IndexState> indexes;
        RowProof proof; // every row proven, the key columns' values kept
    };

    // The rows proven, keeping the values of the columns the indexes key.
    static void makeProof(TableState& t) {
        std::vector<int> kept;
        for (IndexState& x : t.indexes) {
            if (!x.keyed)
                continue;
            for (int c : x.keyed->which) {
                auto it = std::find(kept.begin(), kept.end(), c);
                x.at.push_back(static_cast<int>(it - kept.begin()));
                if (it == kept.end())
                    kept.push_back(c);
            }
        }
        t.proof = rowProofOf(t.def, kept);
    }

    // Its definition, maps and index definitions; false where its pages cannot be known.
    bool prepare(TableState& t, std::uint32_t first) {
        Result& result = report_.tables[t.at];
        auto problem = [&](const std::string& s) { result.problems.push_back(s); };
        try {
            t.def = db_.readTableDef(cache_, first, result.name);
        } catch (const Error& e) {
            problem(e.what());
            return false;
        }
        noteTablePages(t.def, result);
        const std::uint32_t pages = cache_.pageCount();
        try {
            t.used.assign(pages, false);
            for (std::uint32_t p : db_.usageMapPages(cache_, t.def.usedPages, result.name))
                t.used[p] = true;
        } catch (const Error& e) {
            problem(e.what());
            return false;
        }
        try {
            t.withRoom.assign(pages, false);
            for (std::uint32_t p : db_.usageMapPages(cache_, t.def.freePages, result.name))
                t.withRoom[p] = true;
        } catch (const Error& e) {
            problem(e.what());
        }
        if (result.system)
            return true;
        try {
            t.defs = readIndexDefs(db_, t.def, result.name);
        } catch (const Error& e) {
            problem(e.what());
            return true;
        }
        for (const RealIndex& x : t.defs.real)
            t.indexes.push_back({x, keyedColumns(t.def, x), {}, {}, 0, {}});
        return true;
    }

    // Adds a row's entry to what each index of its table must hold.
    void addEntries(TableState& t, Bookmark bm, const std::vector<Value>& values) {
        for (IndexState& x : t.indexes) {
            if (!x.keyed || !x.keyError.empty())
                continue;
            if ((x.index.flags & indexflag::IgnoreNulls) != 0 &&
                std::all_of(x.at.begin(), x.at.end(),
                            [&](int k) { return isNull(values[static_cast<std::size_t>(k)]); }))
                continue;
            try {
                indexKeyInto(key_, db_.fmt.format, x.keyed->columns, values, x.at);
                x.wanted.add(key_, bm);
            } catch (const Error& e) {
                x.keyError = e.what();
                x.keyErrorNumber = e.number();
            }
        }
    }

    // An index walked from its root and held against the sum of the entries its rows call for;
    // where they differ, compared entry by entry to name the first difference.
    IndexCheck checkIndexOf(const TableState& t, const IndexState& x) {
        const std::string& table = report_.tables[t.at].name;
        IndexCheck c;
        c.name = indexName(t.defs, x.index);
        if (!x.keyed)
            return checkIndex(db_, cache_, t.def, t.defs, x.index, table);
        const bool unique = (x.index.flags & indexflag::Unique) != 0;
        EntrySummary held;
        bool plain = true; // ascending, and no key twice in a unique index
        IndexEntry last;
        std::vector<std::uint32_t> pages;
        try {
            walkIndexEntries(
                db_, cache_, t.def.firstPage, x.index.root, db_.where(table),
                [&](const IndexEntry& e) {
                    if (held.count > 0 && (entryBefore(e.key, e.row, last.key, last.row) ||
                                           (unique && e.key == last.key)))
                        plain = false;
                    held.add(e.key, e.row);
                    last.key.assign(e.key.begin(), e.key.end());
                    last.row = e.row;
                },
                &pages);
        } catch (const Error& e) {
            c.result = IndexCheck::Result::False;
            c.detail = e.what();
            return c;
        }
        for (std::uint32_t p : pages)
            noteUse(p, "a page of an index of table " + inQuotes(table));
        if (!x.keyError.empty()) {
            // A key this program cannot make leaves the index unchecked, not false.
            c.result = x.keyErrorNumber == err::Damaged ? IndexCheck::Result::False
                                                        : IndexCheck::Result::NotChecked;
            c.detail = x.keyError;
            return c;
        }
        if (plain && held == x.wanted)
            return c;
        // Rare, and only in a damaged file (or a unique key twice with a null part, which is
        // allowed): the exact comparison reads the rows again.
        return checkIndex(db_, cache_, t.def, t.defs, x.index, table);
    }

    void checkTables() {
        std::set<std::uint32_t> done{catalog::ObjectsPage};
        std::vector<TableState> states;
        for (const auto& row : catalog_) {
            if (row.type != catalog::TypeTable)
                continue;
            const auto first = static_cast<std::uint32_t>(row.id) & 0x00FFFFFF;
            if (!done.insert(first).second)
                continue;
            const bool system = (static_cast<std::uint32_t>(row.flags) & 0x80000002u) != 0;
            Result result{row.name.value_or(""), system, 0, {}, {}};
            if (whole_) {
                report_.tables.push_back(std::move(result));
                TableState t;
                t.at = report_.tables.size() - 1;
                if (prepare(t, first))
                    states.push_back(std::move(t));
                continue;
            }
            if (!system) {
                // At open, where its pages lie but not its rows, which are read when asked for.
                try {
                    TableDef def = db_.readTableDef(cache_, first, result.name);
                    db_.usageMapPages(cache_, def.usedPages, result.name);
                    db_.usageMapPages(cache_, def.freePages, result.name);
                } catch (const Error& e) {
                    result.problems.push_back(e.what());
                }
            } else {
                TableDef def;
                readTable(
                    result, first, def,
                    [](Bookmark, const std::vector<Value>*, std::span<const std::uint8_t>) {});
            }
            if (!result.problems.empty())
                report_.tables.push_back(std::move(result));
        }
        if (whole_)
            readPages(states);
    }

    // One pass over the pages the tables' maps mark, in file order, each read once (in runs of
    // pages): every row with its long values, and the entries each index must hold.
    void readPages(std::vector<TableState>& states) {
        // Made where the tables stay put: a proof points into its table's definition.
        for (TableState& t : states)
            makeProof(t);
        auto read = [&](TableState& t) {
            return
                [this, s = &t](std::span<const std::uint8_t> bytes) -> const std::vector<Value>& {
                    proveRow(db_, cache_, bytes, report_.tables[s->at].name, s->proof);
                    return s->proof.values;
                };
        };
        std::vector<std::uint32_t> visit;
        for (std::uint32_t p = 0; p < cache_.pageCount(); ++p)
            if (std::any_of(states.begin(), states.end(),
                            [&](const TableState& t) { return t.used[p] || t.withRoom[p]; }))
                visit.push_back(p);
        for (std::size_t i = 0; i < visit.size(); ++i) {
            if (progress_ && i % 2048 == 0)
                progress_(i, visit.size());
            const std::uint32_t p = visit[i];
            cache_.readAhead(std::span<const std::uint32_t>(visit).subspan(i));
            const auto pg = cache_.get(p);
            for (TableState& t : states) {
                Result& result = report_.tables[t.at];
                if (t.used[p])
                    visitDataPage(result, t.def, p, *pg, read(t),
                                  [&](Bookmark bm, const std::vector<Value>* values,
                                      std::span<const std::uint8_t>) {
                                      if (values && !t.indexes.empty())
                                          addEntries(t, bm, *values);
                                  });
                if (t.withRoom[p] && (*pg)[0] != page::Data && !allZero(*pg))
                    result.problems.push_back("Its map of pages with room marks page " +
                                              std::to_string(p) + ", a " + pageKind((*pg)[0]) +
                                              ".");
            }
        }
        for (const TableState& t : states) {
            Result& result = report_.tables[t.at];
            // Rows lost with their page (zeroed, or no longer in the map) show only here.
            // Jet's own counts of system tables are not kept exact.
            if (!result.system && result.rows != t.def.rowCount)
                result.problems.push_back("Its definition counts " +
                                          std::to_string(t.def.rowCount) + " rows, but " +
                                          std::to_string(result.rows) + " were found.");
            if (!result.problems.empty())
                continue;
            for (const IndexState& x : t.indexes)
                result.indexes.push_back(checkIndexOf(t, x));
        }
        if (progress_)
            progress_(visit.size(), visit.size());
    }
};

} // namespace

bool CheckReport::sound() const {
    return fileProblems.empty() && std::all_of(tables.begin(), tables.end(), [](const auto& t) {
               return t.problems.empty() &&
                      std::none_of(t.indexes.begin(), t.indexes.end(), [](const IndexCheck& c) {
                          return c.result == IndexCheck::Result::False;
                      });
           });
}

CheckReport DatabaseImpl::check(bool whole, const CheckProgress& progress) const {
    // A pass made again, where another computer's save moved under it, starts afresh.
    return pager.reading([&] { return Checker(*this, whole, progress).run(); });
}

CheckReport Database::check(const CheckProgress& progress) const {
    return impl_->check(true, progress);
}

} // namespace jet
