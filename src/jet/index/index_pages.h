// The indexes of a table as its definition describes them, and the entries of their pages.
#pragma once

#include "index_keys.h"
#include "internal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

namespace indexflag {
constexpr std::uint8_t Unique = 0x01;
constexpr std::uint8_t IgnoreNulls = 0x02;
constexpr std::uint8_t Required = 0x08;
} // namespace indexflag

// Where the pieces of index definitions and index pages lie, per version of the format.
struct IndexLayout {
    std::size_t realInfoSize, realInfoLead; // one real index's column list and root
    std::size_t flagsAfterColumns;          // its flags, counted from the end of the column list
    std::size_t namedSize, namedLead;       // one named index
    std::size_t countInHeader;              // the key count within a real index's header
    std::size_t pagePrev, pageNext, pageTail, pagePrefix, prefixSize, pageMask, pageEntries;
};
const IndexLayout& indexLayout(const FormatInfo& fmt);

// One column of an index key.
struct IndexColumn {
    std::uint16_t number = 0; // the column's number in the table definition
    bool descending = false;
};

// An index as the pages hold it (several named indexes may share one).
struct RealIndex {
    std::size_t position = 0; // among the definition's real indexes
    std::vector<IndexColumn> columns;
    RowPointer usedPages;
    std::uint32_t root = 0;
    std::uint8_t flags = 0;        // indexflag bits
    std::uint32_t keyCount = 0;    // the count the definition keeps beside the index
    std::size_t countOffset = 0;   // where that count lies in TableDef::bytes
    std::size_t columnsOffset = 0; // where the column list lies in TableDef::bytes
};

// An index as the user names it.
struct NamedIndex {
    std::string name;
    std::uint32_t number = 0;
    std::uint32_t real = 0; // position of its real index
    std::uint8_t kind = 0;  // 1 primary key, 2 foreign key, 0 other
    bool primary() const { return kind == 1; }
};

struct IndexDefs {
    std::vector<RealIndex> real;
    std::vector<NamedIndex> named;
};

// The index definitions that follow the column names of def; 3049 where they do not fit.
IndexDefs readIndexDefs(const DatabaseImpl& db, const TableDef& def, std::string_view table);

// The names an index goes by, joined by ", " ("#n" where it has none).
std::string indexName(const IndexDefs& defs, const RealIndex& index);

// An index's key columns as the key encoder takes them, and where each lies in def.columns;
// nullopt where the index keys a column the definition no longer has (its number in *missing).
struct KeyedColumns {
    std::vector<KeyColumn> columns;
    std::vector<int> which;
};
std::optional<KeyedColumns> keyedColumns(const TableDef& def, const RealIndex& index,
                                         std::uint16_t* missing = nullptr);

// An entry as index pages order it: the key, then the row pointer (page big-endian, then slot).
std::vector<std::uint8_t> indexEntryBytes(const std::vector<std::uint8_t>& key, Bookmark row);

// One entry of an index page, its shared prefix put back.
struct IndexEntry {
    std::vector<std::uint8_t> key; // the encoded key columns
    Bookmark row;                  // the row the entry stands for
    std::uint32_t child = 0;       // intermediate pages: the page whose last entry this is
};

struct IndexPage {
    std::uint32_t number = 0;
    bool leaf = false;
    std::uint32_t owner = 0; // the table definition's first page
    std::uint32_t prev = 0, next = 0, tail = 0;
    std::size_t prefixLength = 0;
    std::uint8_t level = 0; // 0 on a leaf, one more than its children's on a node
    std::vector<IndexEntry> entries;
};

// One index page taken apart; every offset checked, 3049 with the context where it is damaged.
IndexPage parseIndexPage(const FormatInfo& fmt, std::span<const std::uint8_t> bytes,
                         std::uint32_t number, const std::string& context);

// Every entry of an index, in the order of its leaf pages, with the first structural fault found
// on the way (links at every depth, tails, ownership, node entries that do not match their child,
// leaves at different depths) reported as 3049. Where `pages` is given, it gets every page the
// walk reached.
std::vector<IndexEntry> readIndexEntries(const DatabaseImpl& db, PageCache& cache,
                                         std::uint32_t owner, std::uint32_t root,
                                         const std::string& context,
                                         std::vector<std::uint32_t>* pages = nullptr);
std::vector<IndexEntry> readIndexEntries(const DatabaseImpl& db, PageCache& cache,
                                         const TableDef& def, const RealIndex& index,
                                         const std::string& context,
                                         std::vector<std::uint32_t>* pages = nullptr);
// The same walk, each entry handed to `each` in leaf order instead of kept.
void walkIndexEntries(const DatabaseImpl& db, PageCache& cache, std::uint32_t owner,
                      std::uint32_t root, const std::string& context,
                      const std::function<void(const IndexEntry&)>& each,
                      std::vector<std::uint32_t>* pages = nullptr);

} // namespace jet
