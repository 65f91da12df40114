// Data pages: the slots of their rows, relocated rows followed, and rows added, replaced and freed.
#include "writer.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace jet {

namespace {

// Hop 0 reads the bookmark's own slot, so a chain may have eight relocations after it, nine slots
// in all.
constexpr int maxRelocationHops = 8;

void noteFreeSpace(WriteSession& s, const TableDef& def, std::uint32_t p,
                   const std::vector<std::uint8_t>& pg) {
    usage::noteRoom(s, def.freePages, p, pg);
}

} // namespace

// Clamps the stored count so that a loop over the rows reads no slot entry past the page. With
// 4096-byte pages and a table at offset 14, at most 2041 rows are reported, whatever the page
// says.
unsigned DatabaseImpl::rowCountOnPage(std::span<const std::uint8_t> pg) const {
    ByteReader r(pg, nullptr);
    unsigned n = r.u16(fmt.dataRowCountOffset);
    // No more entries than fit into the page before the row data.
    unsigned room = static_cast<unsigned>((pg.size() - fmt.dataRowTableOffset) / 2);
    return std::min(n, room);
}

RowSlot DatabaseImpl::rowSlot(std::span<const std::uint8_t> pg, unsigned row,
                              std::string_view table) const {
    return rowSlot(pg, row, rowCountOnPage(pg), table);
}

// Finds a row's bytes from two entries, because a slot stores only its start. Rows fill the page
// from its end down, so a row ends where the one before it starts: with row 0 at 4000 and row 1 at
// 3900, row 1 is bytes 3900 to 3999. The result is not present for a row past n or a deleted slot.
RowSlot DatabaseImpl::rowSlot(std::span<const std::uint8_t> pg, unsigned row, unsigned n,
                              std::string_view table) const {
    RowSlot s;
    if (row >= n)
        return s;
    ByteReader r(pg, *this, table);
    std::uint16_t entry = r.u16(fmt.dataRowTableOffset + 2 * row);
    if (entry & rowflag::Deleted)
        return s;
    s.lookup = (entry & rowflag::Lookup) != 0;
    s.start = entry & rowflag::OffsetMask;
    // The previous entry serves as the end even when that slot is deleted, so a deleted slot must
    // keep a sensible offset.
    s.end = row == 0 ? pg.size()
                     : (r.u16(fmt.dataRowTableOffset + 2 * (row - 1)) & rowflag::OffsetMask);
    // A start inside the slot table, or a row of no bytes, counts as damage here.
    if (s.start < fmt.dataRowTableOffset + 2 * n || s.end > pg.size() || s.start >= s.end)
        r.fail("row " + std::to_string(row) + " has impossible offsets");
    s.present = true;
    return s;
}

// Follows a bookmark to the row's bytes. A stale bookmark gives nullopt, as does a page of another
// type or table at any hop; a pointer to a page outside the file or to a missing slot throws. The
// span returned points into the page that keep holds, so it is good only while the caller holds
// keep.
std::optional<std::span<const std::uint8_t>>
DatabaseImpl::rowAt(PageCache& cache, const TableDef& def, Bookmark bm, std::string_view table,
                    std::shared_ptr<const std::vector<std::uint8_t>>& keep) const {
    const std::string ctx = where(table);
    std::uint32_t p = bm.page;
    unsigned row = bm.row;
    for (int hop = 0; hop <= maxRelocationHops; ++hop) {
        // Only the caller's bookmark can fail this test, since later pointers are checked before
        // the loop comes round.
        if (p == 0 || p >= cache.pageCount())
            return std::nullopt;
        auto pg = cache.get(p);
        ByteReader r(*pg, &ctx);
        if (r.u8(0) != page::Data || r.u32(fmt.dataTdefOffset) != def.firstPage)
            return std::nullopt;
        RowSlot s;
        if (hop == 0) {
            s = rowSlot(*pg, row, table);
            if (!s.present)
                return std::nullopt;
        } else {
            // A relocated row's own slot is flagged deleted so that scans pass it by.
            unsigned n = rowCountOnPage(*pg);
            if (row >= n)
                r.fail("a relocated row points to a missing row");
            // rowSlot would report this slot as not present because of its deleted flag, so the
            // entry is decoded here without that test.
            std::uint16_t entry = r.u16(fmt.dataRowTableOffset + 2 * row);
            s.lookup = (entry & rowflag::Lookup) != 0;
            s.start = entry & rowflag::OffsetMask;
            s.end = row == 0
                        ? pg->size()
                        : (r.u16(fmt.dataRowTableOffset + 2 * (row - 1)) & rowflag::OffsetMask);
            if (s.start < fmt.dataRowTableOffset + 2 * n || s.end > pg->size() || s.start >= s.end)
                r.fail("relocated row " + std::to_string(row) + " has impossible offsets");
        }
        if (!s.lookup) {
            keep = pg;
            return std::span(*pg).subspan(s.start, s.end - s.start);
        }
        // A lookup slot holds no row, only the page and slot number where the row now lives.
        RowPointer next = RowPointer::fromRaw(r.u32(s.start));
        p = next.page;
        row = next.row;
        if (p == 0 || p >= cache.pageCount())
            r.fail("a relocated row points to page " + std::to_string(p) + ", outside the file");
    }
    // Only the length of the chain is counted; no record is kept of the slots visited.
    throw Error(err::Damaged,
                "Damaged data in " + ctx + ": a relocated row's pointers form a loop.");
}

// Calls f for each row in usage map order, then slot order, until f returns false. The bytes are
// lent for the call only, so f must copy what it wants to keep.
void DatabaseImpl::scanRows(
    PageCache& cache, const TableDef& def, std::string_view table,
    const std::function<bool(Bookmark, std::span<const std::uint8_t>)>& f) const {
    // The page list is taken before the first call of f, so pages the table gains during the scan
    // are not visited.
    const std::vector<std::uint32_t> pages = usageMapPages(cache, def.usedPages, table);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::uint32_t p = pages[i];
        cache.readAhead(std::span(pages).subspan(i));
        auto pg = cache.get(p);
        ByteReader r(*pg, *this, table);
        if (r.u8(0) != page::Data) {
            // A page never written is only a stale mark; any other kind of page is damage,
            // which passing by would turn into rows silently missing.
            if (std::all_of(pg->begin(), pg->end(), [](std::uint8_t b) { return b == 0; }))
                continue;
            r.fail("its usage map marks page " + std::to_string(p) + ", which is not a data page");
        }
        // A data page that another table has taken over is a stale mark.
        if (r.u32(fmt.dataTdefOffset) != def.firstPage)
            continue;
        unsigned n = rowCountOnPage(*pg);
        for (unsigned row = 0; row < n; ++row) {
            RowSlot s = rowSlot(*pg, row, n, table);
            if (!s.present)
                continue;
            // A relocated row is reported under its original slot, not the place its bytes were
            // found, so its bookmark does not change when the row moves.
            Bookmark bm{p, static_cast<std::uint16_t>(row)};
            if (!s.lookup) {
                if (!f(bm, std::span(*pg).subspan(s.start, s.end - s.start)))
                    return;
                continue;
            }
            std::shared_ptr<const std::vector<std::uint8_t>> keep;
            // The slot was just seen present on a page of this table, so nullopt can only come
            // from a later hop.
            auto bytes = rowAt(cache, def, bm, table, keep);
            if (!bytes)
                throw Error(err::Damaged, "Damaged data in " + where(table) +
                                              ": a relocated row points to another table's page.");
            if (!f(bm, *bytes))
                return;
        }
    }
}

namespace datapage {

// With longValues the owner is ignored and the marker takes its place in the same field. The row
// count stays zero from the fill.
std::vector<std::uint8_t> blank(const FormatInfo& fmt, std::uint32_t owner, bool longValues) {
    std::vector<std::uint8_t> pg(fmt.pageSize, 0);
    pg[0] = page::Data;
    pg[1] = 0x01;
    if (longValues)
        std::memcpy(&pg[fmt.dataTdefOffset], "LVAL", 4);
    else
        put32(pg, fmt.dataTdefOffset, owner);
    put16(pg, fmt.dataFreeSpaceOffset,
          static_cast<std::uint16_t>(fmt.pageSize - fmt.dataRowTableOffset));
    return pg;
}

unsigned rowCount(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg) {
    unsigned n = get16(pg, fmt.dataRowCountOffset);
    return std::min<unsigned>(n, static_cast<unsigned>((pg.size() - fmt.dataRowTableOffset) / 2));
}

// The entry comes with its flag bits, so mask it before using it as an offset. The row must be
// below rowCount.
std::uint16_t entry(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg, unsigned row) {
    return get16(pg, fmt.dataRowTableOffset + 2 * row);
}

// Measures the gap between the slot table and the lowest row from the entries, not from the page's
// stored free space field. With a table at 14, three rows and the lowest at 3900, it is 3900 - 20
// = 3880.
std::size_t freeSpace(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg) {
    unsigned n = rowCount(fmt, pg);
    std::size_t lowest = pg.size();
    for (unsigned i = 0; i < n; ++i)
        lowest = std::min<std::size_t>(lowest, entry(fmt, pg, i) & rowflag::OffsetMask);
    std::size_t used = fmt.dataRowTableOffset + 2 * n;
    return lowest > used ? lowest - used : 0;
}

// Returns a copy, which stays valid when the page is repacked. Unlike rowSlot, it accepts a row of
// no bytes.
std::vector<std::uint8_t> rowBytes(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg,
                                   unsigned row) {
    std::size_t start = entry(fmt, pg, row) & rowflag::OffsetMask;
    std::size_t end = row == 0 ? pg.size() : (entry(fmt, pg, row - 1) & rowflag::OffsetMask);
    if (end > pg.size() || start > end || start < fmt.dataRowTableOffset + 2 * rowCount(fmt, pg))
        throw Error(err::Damaged,
                    "Damaged data page: row " + std::to_string(row) + " has impossible offsets.");
    return {pg.begin() + static_cast<long>(start), pg.begin() + static_cast<long>(end)};
}

// Both flags together mark a slot whose row is gone. Deleted alone marks the target of a
// relocation, whose bytes are still needed.
constexpr std::uint16_t Gone = rowflag::Deleted | rowflag::Lookup;

// Packs the given slots from the page's end down, keeping slot numbers; false where too big.
bool pack(const FormatInfo& fmt, std::vector<std::uint8_t>& pg,
          const std::vector<std::pair<std::vector<std::uint8_t>, std::uint16_t>>& slots) {
    // With a table at 14, rows of 100 and 50 bytes need 14 + 4 + 150 = 168. In a 4096-byte page
    // they start at 3996 and 3946, leaving 3928 free. The size is settled before the page is
    // touched, so false means it is unchanged.
    std::size_t total = fmt.dataRowTableOffset + 2 * slots.size();
    for (const auto& sl : slots)
        total += sl.first.size();
    if (total > pg.size() || slots.size() > fmt.maxRowsPerPage)
        return false;
    std::size_t cursor = pg.size();
    std::fill(pg.begin() + static_cast<long>(fmt.dataRowTableOffset), pg.end(), 0);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // An empty slot leaves the cursor where it is and so repeats the previous start, which
        // keeps the next row's end right.
        cursor -= slots[i].first.size();
        std::copy(slots[i].first.begin(), slots[i].first.end(),
                  pg.begin() + static_cast<long>(cursor));
        put16(pg, fmt.dataRowTableOffset + 2 * i,
              static_cast<std::uint16_t>(cursor | slots[i].second));
    }
    put16(pg, fmt.dataRowCountOffset, static_cast<std::uint16_t>(slots.size()));
    put16(pg, fmt.dataFreeSpaceOffset, static_cast<std::uint16_t>(pg.size() - total));
    return true;
}

// A row added beside rows whose offsets are impossible would be written over them, or they over
// it: such a page is refused, as replace refuses it.
void requireWholeRowTable(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg) {
    const unsigned n = rowCount(fmt, pg);
    for (unsigned i = 0; i < n; ++i) {
        const std::uint16_t e = entry(fmt, pg, i);
        if ((e & rowflag::OffsetMask) > pg.size())
            throw Error(err::Damaged, "Damaged data page: row " + std::to_string(i) +
                                          " lies beyond the page's end.");
        // Called only for its checks; the copy is dropped. Gone slots have no bytes to check, only
        // an offset.
        if ((e & Gone) != Gone)
            rowBytes(fmt, pg, i);
    }
}

// Appends the row under a new slot number and never reuses a gone slot. Returns nullopt, with the
// page untouched, when the row and its two-byte entry do not fit.
std::optional<unsigned> add(const FormatInfo& fmt, std::vector<std::uint8_t>& pg,
                            const std::vector<std::uint8_t>& row, std::uint16_t flags) {
    requireWholeRowTable(fmt, pg);
    unsigned n = rowCount(fmt, pg);
    if (n >= fmt.maxRowsPerPage || freeSpace(fmt, pg) < row.size() + 2)
        return std::nullopt;
    std::size_t lowest = pg.size();
    for (unsigned i = 0; i < n; ++i)
        lowest = std::min<std::size_t>(lowest, entry(fmt, pg, i) & rowflag::OffsetMask);
    // The new row's end will be read from the entry before it, so that entry must be the lowest,
    // as pack and add leave it.
    std::size_t start = lowest - row.size();
    std::copy(row.begin(), row.end(), pg.begin() + static_cast<long>(start));
    put16(pg, fmt.dataRowTableOffset + 2 * n, static_cast<std::uint16_t>(start | flags));
    put16(pg, fmt.dataRowCountOffset, static_cast<std::uint16_t>(n + 1));
    // Must follow the two writes above, because freeSpace reads the new entry and count.
    put16(pg, fmt.dataFreeSpaceOffset, static_cast<std::uint16_t>(freeSpace(fmt, pg)));
    return n;
}

// Rebuilds the page with one slot changed, so other rows may move but keep their slot numbers, and
// bookmarks stay valid. The given flags replace the slot's old ones; empty bytes with Gone free
// the row. Returns false, leaving the page as it was, if the result does not fit.
bool replace(const FormatInfo& fmt, std::vector<std::uint8_t>& pg, unsigned row,
             const std::vector<std::uint8_t>& bytes, std::uint16_t flags) {
    unsigned n = rowCount(fmt, pg);
    std::vector<std::pair<std::vector<std::uint8_t>, std::uint16_t>> slots;
    for (unsigned i = 0; i < n; ++i) {
        std::uint16_t e = entry(fmt, pg, i);
        std::uint16_t f = e & Gone;
        if (i == row)
            slots.emplace_back(bytes, flags);
        else if (f == Gone)
            slots.emplace_back(std::vector<std::uint8_t>{}, f); // a deleted row keeps no bytes
        else
            slots.emplace_back(rowBytes(fmt, pg, i), f);
    }
    std::vector<std::uint8_t> copy = pg;
    if (!pack(fmt, copy, slots))
        return false;
    pg = std::move(copy);
    return true;
}

// A relocated row's target counts as live, since a lookup slot elsewhere may still point to it.
bool anyLive(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg) {
    unsigned n = rowCount(fmt, pg);
    for (unsigned i = 0; i < n; ++i)
        if ((entry(fmt, pg, i) & Gone) != Gone)
            return true;
    return false;
}

} // namespace datapage

// Tries the page of the last append first, then pages from the free map, then a new page. appendAt
// may be null; zero means no page yet, and it is updated to wherever the row went.
RowPointer placeRow(WriteSession& s, const TableDef& def, const std::vector<std::uint8_t>& row,
                    std::uint16_t flags, std::uint32_t* appendAt) {
    auto tryPage = [&](std::uint32_t p) -> std::optional<RowPointer> {
        auto pg = s.page(p);
        // A page named by the hint or the map may no longer belong to this table, so its type and
        // owner are checked before writing.
        if (pg[0] != page::Data || get32(pg, s.fmt.dataTdefOffset) != def.firstPage)
            return std::nullopt;
        auto slot = datapage::add(s.fmt, pg, row, flags);
        if (!slot)
            return std::nullopt;
        s.put(p, pg);
        noteFreeSpace(s, def, p, pg);
        if (appendAt)
            *appendAt = p;
        // The slot number is cut to eight bits, so maxRowsPerPage must not exceed 256.
        return RowPointer{p, static_cast<std::uint8_t>(*slot)};
    };
    if (appendAt && *appendAt != 0)
        if (auto at = tryPage(*appendAt))
            return *at;
    for (std::uint32_t p : usage::members(s, def.freePages, 4))
        if (auto at = tryPage(p))
            return *at;
    std::uint32_t p = s.allocatePage();
    auto pg = datapage::blank(s.fmt, def.firstPage, false);
    auto slot = datapage::add(s.fmt, pg, row, flags);
    // Failing on an empty page means that no page can hold the row. With 4096-byte pages and a
    // table at 14, the limit is 4080 bytes.
    if (!slot)
        throw Error(err::RecordTooLarge, "Record is too large for " + s.db.where() + ".");
    s.put(p, pg);
    // scanRows walks this map, so without the mark the new row would never be found by a scan.
    usage::set(s, def.usedPages, p, true);
    noteFreeSpace(s, def, p, pg);
    if (appendAt)
        *appendAt = p;
    return {p, static_cast<std::uint8_t>(*slot)};
}

// Both arguments are the new totals, not differences.
void writeTableCounts(WriteSession& s, const TableDef& def, std::uint32_t rowCount,
                      std::uint32_t autoNumber) {
    auto pg = s.page(def.firstPage);
    put32(pg, s.fmt.tdefRowCountOffset, rowCount);
    put32(pg, s.fmt.tdefAutoNumberOffset, autoNumber);
    s.put(def.firstPage, std::move(pg));
}

// Reads the page through the session, so call it after the changed page has been put.
void refreshFreeSpace(WriteSession& s, const TableDef& def, std::uint32_t p) {
    auto pg = s.page(p);
    noteFreeSpace(s, def, p, pg);
}

} // namespace jet
