// The catalogue's indexes (Id, and ParentId with Name), rebuilt whole from MSysObjects' rows.
#include "index_keys.h"
#include "index_pages.h"
#include "new_tabledef.h"
#include "writer.h"

#include <algorithm>
#include <cstring>

namespace jet {

namespace {

// Rebuilds both MSysObjects indexes from the table's rows instead of editing them entry by entry.
// A scan turns each row into one entry per index, a key followed by a row pointer; the entries are
// sorted, checked for duplicate names, laid out as one leaf page per index and put over the
// existing root pages through the write session. The key builders answer with an empty optional
// where a name's key is not certain, and the rebuild turns that into an error. Whether the indexes
// have the expected shape can be asked beforehand without writing.
constexpr std::size_t LeafMaskStart = 0x1B;
constexpr std::size_t LeafEntriesStart = 0x1E0;
struct CatalogIndexes {
    std::uint32_t parentName = 0; // root page of the ParentId + Name index
    std::uint32_t id = 0;         // root page of the Id index
    // Positions among the table definition's real indexes, needed later to find the entry whose
    // row count is updated.
    std::size_t parentNameReal = 0, idReal = 0;
};

// Where the catalogue's two indexes lie, if they are the two this program keeps: single leaf
// pages over (ParentId, Name) and (Id).
std::optional<CatalogIndexes> catalogIndexes(WriteSession& s, const TableDef& def) {
    if (def.realIndexCount != 2 || s.fmt.format != Format::Jet4)
        return std::nullopt;
    IndexDefs defs;
    try {
        defs = readIndexDefs(s.db, def, "MSysObjects");
    } catch (const Error&) {
        return std::nullopt; // not the two this program keeps, whatever else they are
    }
    CatalogIndexes out;
    bool seenPair = false, seenId = false;
    for (const RealIndex& x : defs.real) {
        const std::uint32_t root = x.root;
        // The range test must come first, since it keeps s.page from being asked for a page
        // outside the file. A root that is not a leaf, or has a previous page, means a larger tree
        // than the single page rebuilt here.
        if (root < 3 || root >= s.db.pager.pageCount() || s.page(root)[0] != page::IndexLeaf ||
            get32(s.page(root), indexLayout(s.fmt).pagePrev) != 0)
            return std::nullopt;
        auto columns = [&](std::initializer_list<std::uint16_t> numbers) {
            return std::equal(x.columns.begin(), x.columns.end(), numbers.begin(), numbers.end(),
                              [](const IndexColumn& c, std::uint16_t n) { return c.number == n; });
        };
        // Column numbers must match in full and in order: (2, 1) or a third column matches neither
        // branch, leaves its flag false and so refuses the whole catalogue below.
        if (columns({1, 2})) {
            out.parentName = root;
            out.parentNameReal = x.position;
            seenPair = true;
        } else if (columns({0})) {
            out.id = root;
            out.idReal = x.position;
            seenId = true;
        }
    }
    if (!seenPair || !seenId)
        return std::nullopt;
    return out;
}

// Builds a whole leaf page in memory, entries packed from LeafEntriesStart in byte order. It
// throws before returning anything if they do not fit, so no half-filled page reaches the session.
std::vector<std::uint8_t> leafPage(const FormatInfo& fmt, std::uint32_t owner,
                                   std::vector<std::vector<std::uint8_t>> entries,
                                   const std::string& where) {
    std::sort(entries.begin(), entries.end()); // by their bytes, unsigned: the key, then the row
    std::vector<std::uint8_t> pg(fmt.pageSize, 0);
    pg[0] = page::IndexLeaf;
    pg[1] = 0x01;
    put32(pg, 4, owner);
    std::size_t at = LeafEntriesStart;
    for (const auto& e : entries) {
        if (at + e.size() > pg.size())
            throw Error(err::ResourceExceeded,
                        "The catalogue of " + where +
                            " has outgrown one index page; no object can be added.");
        std::copy(e.begin(), e.end(), pg.begin() + static_cast<long>(at));
        at += e.size();
        // Offsets count from the first entry: a first entry of 9 bytes sets bit 1 of the byte at
        // 0x1C. On a 4096-byte page the largest offset, 3616, falls in byte 479, just before the
        // entries begin at 480.
        std::size_t bit = at - LeafEntriesStart; // each entry's end is marked in the mask
        pg[LeafMaskStart + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    // Free bytes left: entries totalling 100 bytes on a 4096-byte page give 4096 - 580 = 3516.
    put16(pg, 2, static_cast<std::uint16_t>(pg.size() - at));
    return pg;
}

} // namespace

std::optional<std::vector<std::uint8_t>> catalogNameKey(std::string_view name) {
    // Names keep to printable ASCII, without the apostrophe and hyphen that the sort order
    // passes over, and without a trailing space, which text keys drop and names keep: the
    // names whose key in this index is certain.
    if (!name.empty() && name.back() == ' ')
        return std::nullopt;
    for (unsigned char c : name)
        if (c < 0x20 || c > 0x7E || c == '\'' || c == '-')
            return std::nullopt;
    try {
        return indexKey(Format::Jet4, {{"Name", ColumnType::Text, false, GeneralSortOrder}},
                        {Value(std::string(name))});
    } catch (const Error& e) {
        if (e.number() != err::ReadOnly) // a character whose key is not known
            throw;
        return std::nullopt;
    }
}

std::vector<std::uint8_t> catalogLongKey(std::int64_t v) {
    return indexKey(Format::Jet4, {{"Id", ColumnType::Long, false, 0}}, {Value(v)});
}

std::optional<CatalogRowKeys> catalogRowKeys(std::int64_t id, std::int64_t parentId,
                                             std::string_view name, Bookmark at) {
    auto key = catalogNameKey(name);
    if (!key)
        return std::nullopt;
    // Page in three bytes, high byte first, then the row: page 0x012345, row 7 becomes 01 23 45
    // 07. Equal keys therefore sort by page and then row.
    const std::uint8_t pointer[4] = {
        static_cast<std::uint8_t>(at.page >> 16), static_cast<std::uint8_t>(at.page >> 8),
        static_cast<std::uint8_t>(at.page), static_cast<std::uint8_t>(at.row)};
    CatalogRowKeys out;
    out.byParentName = catalogLongKey(parentId);
    out.byParentName.insert(out.byParentName.end(), key->begin(), key->end());
    out.byParentName.insert(out.byParentName.end(), pointer, pointer + 4);
    out.byId = catalogLongKey(id);
    out.byId.insert(out.byId.end(), pointer, pointer + 4);
    return out;
}

// A catalogue with no indexes counts as kept, since the rebuild then has nothing to do.
bool catalogIndexesKept(WriteSession& s) {
    PageCache cache(s.db);
    TableDef def = s.db.readTableDef(cache, catalog::ObjectsPage, "MSysObjects");
    return def.indexCount == 0 || catalogIndexes(s, def).has_value();
}

void rebuildCatalogIndexes(WriteSession& s) {
    PageCache cache(s.db);
    const std::string table = "MSysObjects";
    TableDef def = s.db.readTableDef(cache, catalog::ObjectsPage, table);
    if (def.indexCount == 0)
        return;
    auto where = catalogIndexes(s, def);
    if (!where)
        throw Error(err::ReadOnly, "The catalogue of " + s.db.where() +
                                       " carries indexes that this program cannot keep up to "
                                       "date; no object can be added to it.");
    // Slots are Id, ParentId, Name, in the order the decoded values are read back below; -1 marks
    // a column not found.
    std::vector<int> which(3, -1);
    for (std::size_t k = 0; k < def.columns.size(); ++k) {
        const std::string& n = def.columns[k].column.name;
        int slot = n == "Id" ? 0 : n == "ParentId" ? 1 : n == "Name" ? 2 : -1;
        if (slot >= 0)
            which[static_cast<std::size_t>(slot)] = static_cast<int>(k);
    }
    if (std::count(which.begin(), which.end(), -1) > 0)
        throw Error(err::Damaged, "The catalogue of " + s.db.where() + " lacks its key fields.");
    std::vector<std::vector<std::uint8_t>> byParentName, byId;
    std::size_t rows = 0;
    s.db.scanRows(cache, def, table, [&](Bookmark bm, std::span<const std::uint8_t> row) {
        auto v = s.db.decodeFields(cache, def, row, which, table);
        auto id = std::get_if<std::int64_t>(&v[0]);
        auto parent = std::get_if<std::int64_t>(&v[1]);
        auto name = std::get_if<std::string>(&v[2]);
        // A null or a value of another type in any of the three fields yields no keys, and one
        // such row stops the rebuild before any page is put.
        auto keys = id && parent && name ? catalogRowKeys(*id, *parent, *name, bm) : std::nullopt;
        if (!keys)
            throw Error(err::ReadOnly, "The catalogue of " + s.db.where() +
                                           " holds a name its index cannot be kept for.");
        byParentName.push_back(std::move(keys->byParentName));
        byId.push_back(std::move(keys->byId));
        ++rows;
        return true;
    });
    // The index is unique and blind to letter case: "visits" beside "Visits" would break it.
    std::sort(byParentName.begin(), byParentName.end());
    // After sorting, equal keys are neighbours, so one pass finds them. The last four bytes are
    // the row pointer, which differs from row to row and would hide a duplicate if compared.
    for (std::size_t i = 1; i < byParentName.size(); ++i)
        if (std::equal(byParentName[i].begin(), byParentName[i].end() - 4,
                       byParentName[i - 1].begin(), byParentName[i - 1].end() - 4))
            throw Error(err::NameInUse,
                        "An object of that name (letter case aside) already exists in " +
                            s.db.where() + ".");
    // The new pages go over the old roots, so the root numbers in the table definition stay valid.
    s.put(where->parentName, leafPage(s.fmt, def.firstPage, std::move(byParentName), s.db.where()));
    s.put(where->id, leafPage(s.fmt, def.firstPage, std::move(byId), s.db.where()));
    auto tdef = s.page(def.firstPage);
    // Both indexes hold one entry per row, so the same count goes into each one's entry in the
    // definition page.
    for (std::size_t real : {where->parentNameReal, where->idReal})
        put32(tdef, s.fmt.tdefRealIndexStart + real * s.fmt.realIndexEntrySize + 4,
              static_cast<std::uint32_t>(rows));
    s.put(def.firstPage, std::move(tdef));
}

} // namespace jet
