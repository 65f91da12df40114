// Checking one index of a table against its rows: exactly, entry by entry, or by a summary of
// its entries that a single pass over the rows can build.
#pragma once

#include "index_pages.h"

#include <cstdint>
#include <span>
#include <string>

namespace jet {

// The index's entries compared one by one with the entries its table's rows call for; the first
// difference is named. Reads the rows and the index pages afresh.
IndexCheck checkIndex(const DatabaseImpl& db, PageCache& cache, const TableDef& def,
                      const IndexDefs& defs, const RealIndex& index, const std::string& table);

// A summary of a multiset of index entries (key, then row pointer), the same in whatever order
// they are added: two that differ are two different sets of entries.
struct EntrySummary {
    std::uint64_t count = 0, a = 0, b = 0;
    void add(std::span<const std::uint8_t> key, Bookmark row);
    bool operator==(const EntrySummary&) const = default;
};

// Whether the entry (a key, b row) comes before (c key, d row) as index pages order them: by the
// bytes of the key and then of the row pointer, as one run of bytes.
bool entryBefore(std::span<const std::uint8_t> a, Bookmark b, std::span<const std::uint8_t> c,
                 Bookmark d);

} // namespace jet
