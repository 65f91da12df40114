// Checking a table's indexes against its rows: every entry, its order, its key and its row.
#include "index_check.h"

#include "index_keys.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace jet {

namespace {

using Entry = std::vector<std::uint8_t>; // key, then the row pointer as the page stores it

Entry entryBytes(const std::vector<std::uint8_t>& key, Bookmark row) {
    return indexEntryBytes(key, row);
}

std::string rowName(Bookmark b) {
    return "the row at page " + std::to_string(b.page) + " slot " + std::to_string(b.row);
}

std::string hex(const std::vector<std::uint8_t>& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto x : b) {
        if (!s.empty())
            s += ' ';
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// The first difference between Jet's entries and the ones the rows call for; empty if none.
std::string compareEntries(const std::vector<IndexEntry>& found,
                           const std::vector<std::pair<Entry, Bookmark>>& wanted) {
    for (std::size_t i = 0; i < found.size() || i < wanted.size(); ++i) {
        if (i >= found.size())
            return "it has no entry for " + rowName(wanted[i].second) + " (" +
                   std::to_string(found.size()) + " entries for " + std::to_string(wanted.size()) +
                   " rows)";
        const IndexEntry& f = found[i];
        if (i >= wanted.size())
            return "entry " + std::to_string(i + 1) + " stands for no row (" +
                   std::to_string(found.size()) + " entries for " + std::to_string(wanted.size()) +
                   " rows)";
        if (entryBytes(f.key, f.row) == wanted[i].first)
            continue;
        const Bookmark w = wanted[i].second;
        if (f.row != w)
            return "entry " + std::to_string(i + 1) + " stands for " + rowName(f.row) +
                   " where key order puts " + rowName(w);
        std::vector<std::uint8_t> key(wanted[i].first.begin(), wanted[i].first.end() - 4);
        return "entry " + std::to_string(i + 1) + " for " + rowName(w) + " holds the key " +
               hex(f.key) + " where the row's values give " + hex(key);
    }
    return {};
}

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

} // namespace

namespace {

__extension__ using Wide = unsigned __int128;

// Both halves of the full product, folded: one step of a fast multiplicative hash.
std::uint64_t fold(std::uint64_t x, std::uint64_t y) {
    const Wide r = static_cast<Wide>(x) * y;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

std::uint64_t load(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Fewer than eight bytes, gathered in a register: a partial copy into memory read back whole
// stalls the load.
std::uint64_t loadShort(const std::uint8_t* p, std::size_t n) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i)
        w = (w << 8) | p[i];
    return w;
}

} // namespace

void EntrySummary::add(std::span<const std::uint8_t> key, Bookmark row) {
    // A 128-bit hash of the entry's bytes, sixteen at a time, its halves summed apart so that
    // the order in which entries come does not count.
    constexpr std::uint64_t k1 = 0xa0761d6478bd642full, k2 = 0xe7037ed1a0b428dbull,
                            k3 = 0x8ebc6af09c88c6e3ull;
    std::uint64_t h = k3 ^ key.size();
    const std::uint8_t* p = key.data();
    std::size_t left = key.size();
    for (; left > 16; left -= 16, p += 16)
        h = fold(load(p) ^ k1, load(p + 8) ^ h);
    // The last bytes: where there are more than eight, the second word overlaps the first (the
    // length is in the hash).
    const std::uint64_t lo = left >= 8 ? load(p) : loadShort(p, left);
    const std::uint64_t hi = left > 8 ? load(p + left - 8) : 0;
    h = fold(lo ^ k1, hi ^ h ^ k2);
    // The row pointer closes it, with the key's length, so that no two entries run together.
    const Wide r = static_cast<Wide>(h ^ ((std::uint64_t{row.page} << 8 | row.row) * k2)) *
                   (k1 ^ (std::uint64_t{key.size()} << 32) ^ h);
    ++count;
    a += mix(static_cast<std::uint64_t>(r));
    b += mix(static_cast<std::uint64_t>(r >> 64) ^ 0x5555555555555555ull);
}

bool entryBefore(std::span<const std::uint8_t> a, Bookmark b, std::span<const std::uint8_t> c,
                 Bookmark d) {
    const std::size_t common = std::min(a.size(), c.size());
    if (common > 0)
        if (int k = std::memcmp(a.data(), c.data(), common); k != 0)
            return k < 0;
    std::uint8_t x[4] = {static_cast<std::uint8_t>(b.page >> 16),
                         static_cast<std::uint8_t>(b.page >> 8), static_cast<std::uint8_t>(b.page),
                         static_cast<std::uint8_t>(b.row)};
    std::uint8_t y[4] = {static_cast<std::uint8_t>(d.page >> 16),
                         static_cast<std::uint8_t>(d.page >> 8), static_cast<std::uint8_t>(d.page),
                         static_cast<std::uint8_t>(d.row)};
    auto at = [](std::span<const std::uint8_t> k, const std::uint8_t* p, std::size_t i) {
        return i < k.size() ? k[i] : p[i - k.size()];
    };
    // The keys agree as far as the shorter goes: the rest of both entries decides.
    const std::size_t n = a.size() + 4, m = c.size() + 4;
    for (std::size_t i = common; i < n && i < m; ++i) {
        const std::uint8_t l = at(a, x, i), r = at(c, y, i);
        if (l != r)
            return l < r;
    }
    return n < m;
}

IndexCheck checkIndex(const DatabaseImpl& db, PageCache& cache, const TableDef& def,
                      const IndexDefs& defs, const RealIndex& index, const std::string& table) {
    const std::string ctx = db.where(table);
    IndexCheck check;
    check.name = indexName(defs, index);
    try {
        std::uint16_t missing = 0;
        auto keyed = keyedColumns(def, index, &missing);
        if (!keyed)
            throw Error(err::Damaged, "Damaged index of " + ctx + ": it keys column number " +
                                          std::to_string(missing) + ", which is gone.");
        const std::vector<KeyColumn>& columns = keyed->columns;
        const std::vector<int>& which = keyed->which;
        std::vector<IndexEntry> found = readIndexEntries(db, cache, def, index, ctx);
        std::vector<std::pair<Entry, Bookmark>> wanted;
        const bool skipNulls = (index.flags & indexflag::IgnoreNulls) != 0;
        const bool unique = (index.flags & indexflag::Unique) != 0;
        // A unique index holds a key at most once; keys with a null part are exempt.
        std::map<std::vector<std::uint8_t>, Bookmark> seen;
        std::string duplicate;
        db.scanRows(cache, def, table, [&](Bookmark bm, std::span<const std::uint8_t> row) {
            auto values = db.decodeFields(cache, def, row, which, table);
            if (skipNulls && std::all_of(values.begin(), values.end(), isNull))
                return true;
            auto key = indexKey(db.fmt.format, columns, values);
            if (unique && duplicate.empty() && std::none_of(values.begin(), values.end(), isNull)) {
                auto [it, fresh] = seen.emplace(key, bm);
                if (!fresh)
                    duplicate = rowName(it->second) + " and " + rowName(bm) +
                                " have the same key in this unique index";
            }
            wanted.emplace_back(entryBytes(key, bm), bm);
            return true;
        });
        std::sort(wanted.begin(), wanted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        check.detail = compareEntries(found, wanted);
        if (check.detail.empty())
            check.detail = duplicate;
        check.result = check.detail.empty() ? IndexCheck::Result::Sound : IndexCheck::Result::False;
    } catch (const Error& e) {
        // A key this program cannot make leaves the index unchecked, not false.
        check.result =
            e.number() == err::Damaged ? IndexCheck::Result::False : IndexCheck::Result::NotChecked;
        check.detail = e.what();
    }
    return check;
}

static std::vector<IndexCheck> checkIndexesOnce(TableImpl& impl);

std::vector<IndexCheck> Table::checkIndexes() {
    return impl_->db->pager.reading([&] { return checkIndexesOnce(*impl_); });
}

static std::vector<IndexCheck> checkIndexesOnce(TableImpl& impl) {
    PageCache cache(*impl.db);
    TableDef def = impl.currentDef(cache);
    IndexDefs defs = readIndexDefs(*impl.db, def, impl.tableName);
    std::vector<IndexCheck> out;
    for (const RealIndex& index : defs.real)
        out.push_back(checkIndex(*impl.db, cache, def, defs, index, impl.tableName));
    return out;
}

} // namespace jet
