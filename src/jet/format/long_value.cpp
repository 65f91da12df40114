// Long values (memo and OLE): inline, on one page or in a chain of pages; read, written and freed.
#include "column_kinds.h"
#include "file_memory.h"
#include "writer.h"

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

namespace jet {

namespace {

constexpr std::size_t LongValueRefSize = 12;
constexpr std::size_t InlineLongValueMax = 64;
constexpr std::uint16_t Gone = rowflag::Deleted | rowflag::Lookup;

bool isLong(const ColumnInfo& c) {
    return columnKind(c.column.type).has(kindflag::LongValue);
}

// The page where this process put a small long value of this file last, kept with the file's
// memory (by its identity, not its path); only a hint, checked against the page before each use.
std::uint32_t sharedHint(const DatabaseImpl& db, std::uint32_t set = 0) {
    const std::optional<FileIdentity> id = fileIdentity(db);
    if (!id)
        return 0;
    FileMemories& m = fileMemories();
    std::lock_guard lock(m.lock);
    FileMemory& file = m.of(*id);
    if (set)
        file.longValueHint = set;
    return file.longValueHint;
}

// A value page stays in its column's free-space map while a small part still fits.
void noteLongValueRoom(WriteSession& s, const LongValueMaps& maps, std::uint32_t p,
                       const std::vector<std::uint8_t>& pg) {
    usage::noteRoom(s, maps.free, p, pg);
}

bool isLongValuePage(WriteSession& s, std::uint32_t p, const std::vector<std::uint8_t>& pg) {
    return pg[0] == page::Data && std::memcmp(&pg[s.fmt.dataTdefOffset], "LVAL", 4) == 0 &&
           !usage::has(s, GlobalMap, p);
}

RowPointer placeLongRow(WriteSession& s, const std::vector<std::uint8_t>& row,
                        const std::optional<LongValueMaps>& maps) {
    if (maps) {
        for (std::uint32_t p : usage::members(s, maps->free, 4)) {
            auto pg = s.page(p);
            if (!isLongValuePage(s, p, pg))
                continue;
            if (auto slot = datapage::add(s.fmt, pg, row, 0)) {
                s.put(p, pg);
                noteLongValueRoom(s, *maps, p, pg);
                return {p, static_cast<std::uint8_t>(*slot)};
            }
        }
    } else {
        for (std::uint32_t hint : {s.longValueHint, sharedHint(s.db)}) {
            if (hint < 3 || hint >= s.db.pager.pageCount())
                continue;
            auto pg = s.page(hint);
            if (!isLongValuePage(s, hint, pg))
                continue;
            if (auto slot = datapage::add(s.fmt, pg, row, 0)) {
                s.put(hint, std::move(pg));
                s.longValueHint = hint;
                return {hint, static_cast<std::uint8_t>(*slot)};
            }
        }
    }
    std::uint32_t p = s.allocatePage();
    auto pg = datapage::blank(s.fmt, 0, true);
    auto slot = datapage::add(s.fmt, pg, row, 0);
    if (!slot)
        throw Error(err::Damaged, "A long value part does not fit a page of " + s.db.where());
    s.put(p, pg);
    if (maps) {
        usage::set(s, maps->used, p, true);
        noteLongValueRoom(s, *maps, p, pg);
    } else {
        s.longValueHint = p;
        sharedHint(s.db, p);
    }
    return {p, static_cast<std::uint8_t>(*slot)};
}

void deleteLongRow(WriteSession& s, RowPointer p, const std::optional<LongValueMaps>& maps) {
    if (p.page < 3 || p.page >= s.db.pager.pageCount())
        throw Error(err::Damaged, "A long value of " + s.db.where() + " lies outside the file.");
    auto pg = s.page(p.page);
    if (pg[0] != page::Data || p.row >= datapage::rowCount(s.fmt, pg))
        throw Error(err::Damaged, "A long value of " + s.db.where() + " points to no row.");
    // Only a page of long values gives up a part: a part pointer into a table's data page would
    // otherwise delete one of its rows.
    if (std::memcmp(&pg[s.fmt.dataTdefOffset], "LVAL", 4) != 0)
        throw Error(err::Damaged, "Damaged data in " + s.db.where() +
                                      ": a long value points to page " + std::to_string(p.page) +
                                      ", which holds no long values.");
    datapage::replace(s.fmt, pg, p.row, {}, Gone);
    bool live = datapage::anyLive(s.fmt, pg);
    s.put(p.page, pg);
    if (!live) {
        s.releasePage(p.page);
        if (maps) {
            usage::set(s, maps->used, p.page, false);
            usage::set(s, maps->free, p.page, false);
        }
    } else if (maps) {
        noteLongValueRoom(s, *maps, p.page, pg);
    }
}

} // namespace

namespace {

// The one walk of a long value's parts, for reading and freeing alike: each part's row checked
// against its page, the walk bounded by the value's length and by never meeting a part twice.
// `each` gets each part's place, its page and its data (past the next-part pointer of a chain);
// where the walk fails, *broke tells which part it was at.
template <class Each>
void walkLongValue(const DatabaseImpl& db, PageCache& cache, const LongValueRef& ref,
                   std::span<const std::uint8_t> stored, std::string_view table, Each&& each,
                   LongValueBreak* broke) {
    ByteReader sr(stored, db, table);
    const FormatInfo& fmt = db.fmt;
    std::size_t part = 0;
    auto rowOf = [&](RowPointer p) {
        if (broke)
            *broke = {p, part};
        if (p.page == 0 || p.page >= cache.pageCount())
            sr.fail("a long value points to page " + std::to_string(p.page) + ", outside the file");
        auto pg = cache.get(p.page);
        ByteReader pr(*pg, db, table);
        if (pr.u8(0) != page::Data)
            pr.fail("a long value points to page " + std::to_string(p.page) +
                    ", which is not a data page");
        // Long value rows may be flagged as relocated or deleted-looking; only offsets count.
        unsigned n = db.rowCountOnPage(*pg);
        if (p.row >= n)
            pr.fail("a long value points to a missing row");
        std::size_t start = pr.u16(fmt.dataRowTableOffset + 2 * p.row) & rowflag::OffsetMask;
        std::size_t end =
            p.row == 0 ? pg->size()
                       : (pr.u16(fmt.dataRowTableOffset + 2 * (p.row - 1u)) & rowflag::OffsetMask);
        if (start < fmt.dataRowTableOffset + 2 * n || end > pg->size() || start >= end)
            pr.fail("a long value row has impossible offsets");
        return std::make_pair(pg, std::span(*pg).subspan(start, end - start));
    };
    if (ref.flags & lvflag::SinglePage) {
        auto [keep, d] = rowOf(ref.pointer);
        if (d.size() < ref.length)
            sr.fail("a long value is shorter than its length");
        each(ref.pointer, d.first(ref.length));
        return;
    }
    std::unordered_set<std::uint32_t> seen;
    RowPointer p = ref.pointer;
    std::size_t have = 0;
    while (have < ref.length) {
        if (!seen.insert(p.raw()).second)
            sr.fail("a long value's page chain forms a loop");
        auto [keep, d] = rowOf(p);
        ByteReader dr(d, db, table);
        RowPointer next = RowPointer::fromRaw(dr.u32(0));
        auto data = d.subspan(4);
        const std::size_t take = std::min<std::size_t>(data.size(), ref.length - have);
        each(p, data.first(take));
        have += take;
        if (have >= ref.length)
            break;
        if (next.page == 0)
            sr.fail("a long value's page chain ends before its length");
        p = next;
        ++part;
    }
}

LongValueRef refOf(const DatabaseImpl& db, std::span<const std::uint8_t> stored,
                   std::string_view table) {
    ByteReader r(stored, db, table);
    return {r.u24(0), r.u8(3), RowPointer::fromRaw(r.u32(4))};
}

} // namespace

void DatabaseImpl::readLongValue(PageCache& cache, const LongValueRef& ref,
                                 std::span<const std::uint8_t> stored, std::string_view table,
                                 Bytes& out) const {
    out.clear();
    if (ref.flags & lvflag::Inline) {
        ByteReader sr(stored, *this, table);
        auto d = sr.slice(LongValueRefSize, ref.length);
        out.assign(d.begin(), d.end());
        return;
    }
    if (!(ref.flags & lvflag::SinglePage))
        out.reserve(std::min<std::size_t>(ref.length, 1u << 20));
    walkLongValue(
        *this, cache, ref, stored, table,
        [&](RowPointer, std::span<const std::uint8_t> d) {
            out.insert(out.end(), d.begin(), d.end());
        },
        nullptr);
}

std::vector<RowPointer> longValueParts(const DatabaseImpl& db, PageCache& cache,
                                       std::span<const std::uint8_t> stored, std::string_view table,
                                       LongValueBreak* broke) {
    std::vector<RowPointer> out;
    const LongValueRef ref = refOf(db, stored, table);
    if (ref.flags & lvflag::Inline)
        return out;
    walkLongValue(
        db, cache, ref, stored, table,
        [&](RowPointer p, std::span<const std::uint8_t>) { out.push_back(p); }, broke);
    return out;
}

std::vector<std::uint8_t> writeLongValue(WriteSession& s, const std::vector<std::uint8_t>& data,
                                         const std::optional<LongValueMaps>& maps) {
    return writeLongValue(
        s, data, [&](const std::vector<std::uint8_t>& row) { return placeLongRow(s, row, maps); });
}

std::vector<std::uint8_t> writeLongValue(WriteSession& s, const std::vector<std::uint8_t>& data,
                                         const LongValuePlacer& place) {
    if (data.size() >= (1u << 24))
        throw Error(err::FieldTooSmall, "A long value of " + std::to_string(data.size()) +
                                            " bytes is too large for " + s.db.where() + ".");
    std::vector<std::uint8_t> ref;
    auto len = static_cast<std::uint32_t>(data.size());
    const std::size_t onePage = s.fmt.pageSize - s.fmt.dataRowTableOffset - 2;
    if (data.size() <= InlineLongValueMax) {
        append32(ref, len | (std::uint32_t{lvflag::Inline} << 24));
        append32(ref, 0);
        append32(ref, 0);
        ref.insert(ref.end(), data.begin(), data.end());
        return ref;
    }
    if (data.size() <= onePage) {
        RowPointer p = place(data);
        append32(ref, len | (std::uint32_t{lvflag::SinglePage} << 24));
        append32(ref, p.raw());
        append32(ref, 0);
        return ref;
    }
    // A chain: each part starts with the pointer to the next; written from the last part back.
    const std::size_t part = onePage - 4;
    std::uint32_t next = 0;
    std::size_t parts = (data.size() + part - 1) / part;
    for (std::size_t i = parts; i-- > 0;) {
        std::size_t from = i * part, to = std::min(data.size(), from + part);
        std::vector<std::uint8_t> row(4 + (to - from));
        for (int b = 0; b < 4; ++b)
            row[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(next >> (8 * b));
        std::copy(data.data() + from, data.data() + to, row.data() + 4);
        next = place(row).raw();
    }
    append32(ref, len);
    append32(ref, next);
    append32(ref, 0);
    return ref;
}

void freeLongValue(WriteSession& s, std::span<const std::uint8_t> stored,
                   const std::optional<LongValueMaps>& maps, std::string_view table) {
    if (stored.size() < LongValueRefSize || (stored[3] & lvflag::Inline))
        return;
    // The whole chain is walked before any part is freed, as reading walks it: a chain that
    // breaks off or runs into other pages is damage, and freeing along it would spread it.
    PageCache cache(s.db);
    for (RowPointer p : longValueParts(s.db, cache, stored, table))
        deleteLongRow(s, p, maps);
}

bool isLongColumn(const ColumnInfo& c) {
    return isLong(c);
}

std::optional<LongValueMaps> longValueMaps(const TableDef& def, const ColumnInfo& c) {
    // The list follows the names only where no index parts sit between them.
    if (!isLong(c) || def.indexCount > 0 || def.realIndexCount > 0)
        return std::nullopt;
    const auto& b = def.bytes;
    std::size_t at = def.namesEnd;
    for (std::size_t n = 0; n <= def.columns.size() && at + 2 <= b.size(); ++n, at += 10) {
        std::uint16_t col = get16(b, at);
        if (col == 0xFFFF || at + 10 > b.size())
            break;
        if (col != c.number)
            continue;
        LongValueMaps m{RowPointer::fromRaw(get32(b, at + 2)),
                        RowPointer::fromRaw(get32(b, at + 6))};
        if (m.used.page == 0 || m.free.page == 0)
            return std::nullopt;
        return m;
    }
    return std::nullopt;
}

} // namespace jet
