// The engine's writing half inside: one write operation, usage maps, data pages, rows, long values.
#pragma once

#include "internal.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jet {

// One atomic write operation on a file: pages read as the operation has left them, written
// through to the pager; nothing reaches the file unless commit is called.
class WriteSession {
public:
    explicit WriteSession(DatabaseImpl& db);
    ~WriteSession();
    WriteSession(const WriteSession&) = delete;
    WriteSession& operator=(const WriteSession&) = delete;

    DatabaseImpl& db;
    const FormatInfo& fmt;

    std::vector<std::uint8_t> page(std::uint32_t n);
    void put(std::uint32_t n, std::vector<std::uint8_t> data);
    // A page for new content: a free one from the global map, or a new one at the end.
    std::uint32_t allocatePage();
    void releasePage(std::uint32_t n);
    void commit();
    // Whether page n is a page of some table's definition, as the catalogue lists them.
    bool tableDefinitionPage(std::uint32_t n);

    // Where this operation last put a long value, to fill that page before taking another.
    std::uint32_t longValueHint = 0;

private:
    void finish(); // the reads of the database's pages no longer come here

    bool done_ = false;
    std::optional<std::vector<std::uint32_t>> definitionPages_; // sorted, read once
    // Pages read from the file and not written since, decoded: the pager keeps what is written.
    std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> read_;
    std::unordered_set<std::uint32_t> written_;
    std::vector<std::vector<std::uint8_t>> spare_; // buffers of pages no longer kept
    // Pages kept read at most; a large operation drops them and reads again.
    static constexpr std::size_t MostRead = 512;
};

// The global map lies in row 0 of page 1; its set bits are the free pages.
inline constexpr RowPointer GlobalMap{1, 0};

namespace usage {
bool has(WriteSession& s, RowPointer map, std::uint32_t page);
void set(WriteSession& s, RowPointer map, std::uint32_t page, bool on, bool global = false);
// Set pages, highest first, at most `limit` of them.
std::vector<std::uint32_t> members(WriteSession& s, RowPointer map, std::size_t limit,
                                   bool global = false);
// Keeps data page `p` (its bytes `pg`) in the free-space map `freeMap` while a small row still
// fits on it.
void noteRoom(WriteSession& s, RowPointer freeMap, std::uint32_t p,
              const std::vector<std::uint8_t>& pg);
} // namespace usage

// Data pages: rows, their slots and flags.
namespace datapage {
std::vector<std::uint8_t> blank(const FormatInfo& fmt, std::uint32_t owner, bool longValues);
unsigned rowCount(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg);
std::size_t freeSpace(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg);
std::uint16_t entry(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg, unsigned row);
// The bytes of slot `row` (empty for a deleted slot of no length).
std::vector<std::uint8_t> rowBytes(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg,
                                   unsigned row);
// Adds a row in a new slot; nullopt where it does not fit.
std::optional<unsigned> add(const FormatInfo& fmt, std::vector<std::uint8_t>& pg,
                            const std::vector<std::uint8_t>& row, std::uint16_t flags);
// Replaces a slot's bytes and flags, packing the page; false where it does not fit.
bool replace(const FormatInfo& fmt, std::vector<std::uint8_t>& pg, unsigned row,
             const std::vector<std::uint8_t>& bytes, std::uint16_t flags);
bool anyLive(const FormatInfo& fmt, const std::vector<std::uint8_t>& pg);
} // namespace datapage

// A row built from its fields, laid out as Jet lays it out.
std::vector<std::uint8_t> buildRow(const FormatInfo& fmt, const TableDef& def,
                                   const std::vector<RawField>& fields);

// The stored form of a value for column c, long values written out; 3163 or 3421 on a value
// the column cannot take (nothing is written then: values are checked before any write).
void checkValue(const DatabaseImpl& db, const TableDef& def, const ColumnInfo& c, const Value& v,
                const std::string& table);
RawField encodeValue(WriteSession& s, const TableDef& def, const ColumnInfo& c, const Value& v);

// A Jet 4 long value column's own usage maps: its value pages, and those of them with room.
struct LongValueMaps {
    RowPointer used, free;
};
// The maps the definition lists for column c (a table without indexes); nullopt where it lists
// none, as in Jet 3: such values go to pages found through a hint.
std::optional<LongValueMaps> longValueMaps(const TableDef& def, const ColumnInfo& c);
// The reference a row stores for a long value, its parts written out (inline up to 64 bytes).
std::vector<std::uint8_t> writeLongValue(WriteSession& s, const std::vector<std::uint8_t>& data,
                                         const std::optional<LongValueMaps>& maps);
// The same with each part placed by `place`: a copy that fills pages of its own in order.
using LongValuePlacer = std::function<RowPointer(const std::vector<std::uint8_t>& part)>;
std::vector<std::uint8_t> writeLongValue(WriteSession& s, const std::vector<std::uint8_t>& data,
                                         const LongValuePlacer& place);
// Frees every part of a stored long value; 3049 naming `table`, before any part is freed, where
// its chain is damaged.
void freeLongValue(WriteSession& s, std::span<const std::uint8_t> stored,
                   const std::optional<LongValueMaps>& maps, std::string_view table);
bool isLongColumn(const ColumnInfo& c);
// The rows holding a stored long value's parts, first to last (none for an inline value), by the
// same walk that reading takes; 3049 naming `table` where it breaks off, *broke saying where.
std::vector<RowPointer> longValueParts(const DatabaseImpl& db, PageCache& cache,
                                       std::span<const std::uint8_t> stored, std::string_view table,
                                       LongValueBreak* broke = nullptr);

// Jet 4 text in its stored form (compressed where allowed and shorter); Jet 3 in the code page.
std::vector<std::uint8_t> encodeText(const DatabaseImpl& db, std::string_view utf8, bool compress,
                                     bool* unrepresentable = nullptr);
std::u16string utf8ToUtf16(std::string_view utf8);

// Row operations on a table within a session; the definition's row count is kept by the caller.
// A batch passes `appendAt`: the page its last row went to, tried first and then updated, so
// that rows fill a page without a search of the free-space map for each.
RowPointer placeRow(WriteSession& s, const TableDef& def, const std::vector<std::uint8_t>& row,
                    std::uint16_t flags = 0, std::uint32_t* appendAt = nullptr);
void writeTableCounts(WriteSession& s, const TableDef& def, std::uint32_t rowCount,
                      std::uint32_t autoNumber);
// Lists page p in the table's free-space map exactly while it has room.
void refreshFreeSpace(WriteSession& s, const TableDef& def, std::uint32_t p);

// What a write checks before it builds on a table: its maps, its row count, its indexes' pages,
// its long values' pages, and that the file's map of free pages holds none of them; 3049 naming
// the damage, before anything is written. Once for each state of the file: a table found sound
// stays so through this process's own writes, until another writer changes the file.
void requireSoundTable(WriteSession& s, const TableDef& def, const std::string& table);
// A page taken from the file's map of free pages must hold no live rows and no table's definition.
void requireFreePage(WriteSession& s, std::uint32_t n);
// A page added at the file's end, n, must be one the file's map of free pages does not hold in use.
void requireEndOfFile(WriteSession& s, std::uint32_t n);
// Around this process's commit: whether the tables found sound were found in the file as it is,
// and, after the commit, the file's new state taken as theirs where they were (else forgotten).
bool soundTablesHold(const DatabaseImpl& db);
void soundTablesCommitted(DatabaseImpl& db, bool held);

// Adds a row by field names with no index upkeep: for catalogue tables that carry none.
RowPointer insertByName(WriteSession& s, const TableDef& def, const FieldValues& values);

// The catalogue's indexes: the key of an object name (nullopt where its characters are beyond
// what this program can sort), whether the file's catalogue indexes are ones it keeps, and
// their rebuild from every row of MSysObjects.
std::optional<std::vector<std::uint8_t>> catalogNameKey(std::string_view name);
bool catalogIndexesKept(WriteSession& s);
// A catalogue Long value's key: present, then big-endian with the sign bit flipped.
std::vector<std::uint8_t> catalogLongKey(std::int64_t v);
// One catalogue row's entries in its two indexes, each the key and then the row's pointer;
// nullopt where the name has characters beyond what this program can sort.
struct CatalogRowKeys {
    std::vector<std::uint8_t> byParentName, byId;
};
std::optional<CatalogRowKeys> catalogRowKeys(std::int64_t id, std::int64_t parentId,
                                             std::string_view name, Bookmark at);
void rebuildCatalogIndexes(WriteSession& s);

} // namespace jet
