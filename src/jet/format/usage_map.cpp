// Usage maps, inline and page-referenced: which pages a table (or the file's free list) holds.
#include "usage_map.h"

#include "writer.h"

#include <algorithm>
#include <unordered_set>

namespace jet {

UsageMap::UsageMap(const FormatInfo& fmt, std::span<const std::uint8_t> pg, RowPointer at,
                   const std::string& where) {
    auto fail = [&](const std::string& what) {
        throw Error(err::Damaged, "Damaged usage map of " + where + ": " + what + ".");
    };
    if (pg.size() < fmt.dataRowTableOffset || pg[0] != page::Data)
        fail("its page " + std::to_string(at.page) + " is no data page");
    const unsigned n = get16(pg, fmt.dataRowCountOffset);
    if (at.row >= n || fmt.dataRowTableOffset + 2 * (at.row + 1) > pg.size())
        fail("its row does not exist");
    start_ = get16(pg, fmt.dataRowTableOffset + 2 * at.row) & rowflag::OffsetMask;
    const std::size_t end =
        at.row == 0 ? pg.size()
                    : (get16(pg, fmt.dataRowTableOffset + 2 * (at.row - 1)) & rowflag::OffsetMask);
    if (end > pg.size() || start_ + 5 > end)
        fail("its row has impossible offsets");
    row_ = pg.subspan(start_, end - start_);
    if (row_[0] != Inline && row_[0] != Reference)
        fail("unknown usage map kind " + std::to_string(row_[0]));
}

std::vector<std::uint32_t> DatabaseImpl::usageMapPages(PageCache& cache, RowPointer map,
                                                       std::string_view table, bool global) const {
    const std::string ctx = global ? where() : where(table);
    const std::uint32_t pages = cache.pageCount();
    if (map.page == 0 || map.page >= pages)
        throw Error(err::Damaged, "Damaged usage map of " + ctx + ": it lies on page " +
                                      std::to_string(map.page) + ", outside the file.");
    auto pg = cache.get(map.page);
    const UsageMap m(fmt, *pg, map, ctx);
    std::vector<std::uint32_t> out;
    auto bits = [&](std::span<const std::uint8_t> bitmap, std::uint64_t first) {
        for (std::size_t i = 0; i < bitmap.size(); ++i) {
            if (bitmap[i] == 0)
                continue;
            for (int b = 0; b < 8; ++b) {
                if (!(bitmap[i] & (1u << b)))
                    continue;
                const std::uint64_t p = first + i * 8 + static_cast<unsigned>(b);
                if (p >= pages && global)
                    return;
                if (p >= pages)
                    throw Error(err::Damaged, "Damaged usage map of " + ctx + ": it marks page " +
                                                  std::to_string(p) + ", outside the file.");
                out.push_back(static_cast<std::uint32_t>(p));
            }
        }
    };
    std::span<const std::uint8_t> whole(*pg);
    if (m.isInline()) {
        bits(whole.subspan(m.start() + 5, m.end() - m.start() - 5), m.first());
    } else {
        const std::uint64_t per = UsageMap::perBitmap(fmt);
        for (std::size_t k = 0; k < m.slots(); ++k) {
            const std::uint32_t mp = m.bitmapPage(k);
            // A stretch wholly past the file's end covers no page: its slot is never read.
            if (mp == 0 || k * per >= pages)
                continue;
            if (mp >= pages)
                throw Error(err::Damaged, "Damaged usage map of " + ctx + ": it refers to page " +
                                              std::to_string(mp) + ", outside the file.");
            auto bp = cache.get(mp);
            if ((*bp)[0] != page::UsageBitmap)
                throw Error(err::Damaged, "Damaged usage map of " + ctx + ": its page " +
                                              std::to_string(mp) + " is not a map page.");
            bits(std::span<const std::uint8_t>(*bp).subspan(UsageMap::BitmapHeader), k * per);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::uint32_t> DatabaseImpl::usageMapBitmaps(PageCache& cache, RowPointer map,
                                                         std::string_view table) const {
    const std::uint32_t pages = cache.pageCount();
    if (map.page == 0 || map.page >= pages)
        return {};
    auto pg = cache.get(map.page);
    const UsageMap m(fmt, *pg, map, where(table));
    std::vector<std::uint32_t> out;
    if (!m.isInline())
        for (std::size_t k = 0; k < m.slots(); ++k)
            if (m.bitmapPage(k) != 0 && m.bitmapPage(k) < pages &&
                k * UsageMap::perBitmap(fmt) < pages)
                out.push_back(m.bitmapPage(k));
    return out;
}

namespace {

[[noreturn]] void damaged(WriteSession& s, const std::string& what) {
    throw Error(err::Damaged, "Damaged data in " + s.db.where() + ": " + what + ".");
}

// A map row with the bytes of its page, to read through `map` and change in `pg`. `map` views
// the bytes `pg` holds: a MapRow is never copied, and `map` is not used once `pg` is put.
struct MapRow {
    std::vector<std::uint8_t> pg;
    UsageMap map;
};

MapRow loadMap(WriteSession& s, RowPointer at) {
    if (at.page == 0 || at.page >= s.db.pager.pageCount())
        damaged(s, "a usage map lies outside the file");
    std::vector<std::uint8_t> pg = s.page(at.page);
    UsageMap map(s.fmt, pg, at, s.db.where());
    return {std::move(pg), map};
}

void setBit(std::vector<std::uint8_t>& b, std::size_t base, std::uint32_t i, bool on) {
    auto mask = static_cast<std::uint8_t>(1u << (i % 8));
    if (on)
        b[base + i / 8] |= mask;
    else
        b[base + i / 8] &= static_cast<std::uint8_t>(~mask);
}

// Every page an inline map marks (the free pages of the global map, the members of others).
std::vector<std::uint32_t> inlineMembers(const UsageMap& m) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < m.bits(); ++i)
        if (m.inlineBit(m.first() + i))
            out.push_back(m.first() + i);
    return out;
}

// A map's bitmap page, refused where it lies outside the file or is no bitmap.
std::vector<std::uint8_t> bitmapAt(WriteSession& s, std::uint32_t ref) {
    if (ref >= s.db.pager.pageCount())
        damaged(s, "a usage map refers to a page outside the file");
    auto bp = s.page(ref);
    if (bp[0] != page::UsageBitmap)
        damaged(s, "a usage map refers to a page that is no bitmap");
    return bp;
}

} // namespace

namespace usage {

// A page stays in a free-space map while a small row still fits.
constexpr std::size_t RoomWorthListing = 64;

void noteRoom(WriteSession& s, RowPointer freeMap, std::uint32_t p,
              const std::vector<std::uint8_t>& pg) {
    bool room = datapage::freeSpace(s.fmt, pg) >= RoomWorthListing &&
                datapage::rowCount(s.fmt, pg) < s.fmt.maxRowsPerPage;
    if (room != has(s, freeMap, p))
        set(s, freeMap, p, room);
}

bool has(WriteSession& s, RowPointer map, std::uint32_t p) {
    MapRow m = loadMap(s, map);
    if (m.map.isInline())
        return m.map.covers(p) && m.map.inlineBit(p);
    const std::uint32_t per = UsageMap::perBitmap(s.fmt);
    const std::size_t k = p / per;
    if (k >= m.map.slots())
        return false;
    const std::uint32_t ref = m.map.bitmapPage(k);
    if (ref == 0)
        return false;
    const auto bp = bitmapAt(s, ref);
    return UsageMap::bit(std::span(bp).subspan(UsageMap::BitmapHeader), p % per);
}

void set(WriteSession& s, RowPointer map, std::uint32_t p, bool on, bool global) {
    MapRow m = loadMap(s, map);
    const std::size_t start = m.map.start(), end = m.map.end();
    if (m.map.isInline()) {
        if (m.map.covers(p)) {
            setBit(m.pg, start + 5, p - m.map.first(), on);
            s.put(map.page, std::move(m.pg));
            return;
        }
        if (!on)
            return; // outside the map: not a member, or (global) in use
        // Promotion: the same row becomes a list of bitmap pages, each covering a stretch.
        // Only pages of the file are carried over: Jet marks the global map's pages past the
        // end free, and the new bitmap pages are added there, so they would be marked free.
        std::vector<std::uint32_t> members = inlineMembers(m.map);
        const std::uint32_t pages = s.db.pager.pageCount();
        std::erase_if(members, [&](std::uint32_t q) { return q >= pages; });
        m.pg[start] = UsageMap::Reference;
        std::fill(m.pg.begin() + static_cast<long>(start) + 1,
                  m.pg.begin() + static_cast<long>(end), 0);
        s.put(map.page, std::move(m.pg));
        for (std::uint32_t q : members)
            set(s, map, q, true, global);
        set(s, map, p, true, global);
        return;
    }
    const std::uint32_t per = UsageMap::perBitmap(s.fmt);
    const std::size_t k = p / per;
    if (k >= m.map.slots())
        throw Error(err::ResourceExceeded,
                    "File " + s.db.where() + " cannot grow beyond page " + std::to_string(p) + ".");
    std::uint32_t ref = m.map.bitmapPage(k);
    if (ref == 0) {
        if (!on)
            return;
        // Appended, not taken from the global map: taking it there could need this very map.
        ref = s.db.pager.pageCount();
        std::vector<std::uint8_t> bp(s.fmt.pageSize, 0);
        bp[0] = page::UsageBitmap;
        bp[1] = 0x01;
        s.put(ref, bp);
        put32(m.pg, start + 1 + 4 * k, ref);
        s.put(map.page, std::move(m.pg));
        set(s, GlobalMap, ref, false, true);
    }
    auto bp = bitmapAt(s, ref);
    if (on && p == ref)
        damaged(s, "a usage map would list its own bitmap page " + std::to_string(p));
    setBit(bp, UsageMap::BitmapHeader, p % per, on);
    s.put(ref, std::move(bp));
}

std::vector<std::uint32_t> members(WriteSession& s, RowPointer map, std::size_t limit,
                                   bool global) {
    std::vector<std::uint32_t> out;
    const std::uint32_t pages = s.db.pager.pageCount();
    auto keep = [&](std::uint32_t p) {
        if (p >= pages || (global && p < 3))
            return true;
        out.push_back(p);
        return out.size() < limit;
    };
    MapRow m = loadMap(s, map);
    if (m.map.isInline()) {
        auto all = inlineMembers(m.map);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (!keep(*it))
                break;
        return out;
    }
    const std::uint32_t per = UsageMap::perBitmap(s.fmt);
    for (std::size_t k = m.map.slots(); k-- > 0;) {
        const std::uint32_t ref = m.map.bitmapPage(k);
        // A stretch wholly past the file's end covers no page: its slot is never read.
        if (ref == 0 || k * per >= pages)
            continue;
        auto bp = bitmapAt(s, ref);
        for (std::uint32_t i = per; i-- > 0;) {
            if (bp[UsageMap::BitmapHeader + i / 8] == 0) {
                i -= i % 8;
                continue;
            }
            if (UsageMap::bit(std::span(bp).subspan(UsageMap::BitmapHeader), i) &&
                !keep(static_cast<std::uint32_t>(k * per + i)))
                return out;
        }
    }
    return out;
}

} // namespace usage

} // namespace jet
