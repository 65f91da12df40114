// The engine's inner structures: format constants, bounded byte readers, little-endian fields,
// and the implementation classes behind Database and Table. Each concept's own structures are
// in its header beside it, included here.
#pragma once

#include "catalog.h"
#include "data_page.h"
#include "database.h"
#include "lock_file.h"
#include "long_value.h"
#include "page_cache.h"
#include "pager.h"
#include "query.h"
#include "row_codec.h"
#include "tabledef.h"
#include "text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace jet {

// Page type codes, in the first byte of every page.
namespace page {
constexpr std::uint8_t Data = 0x01;
constexpr std::uint8_t TableDef = 0x02;
constexpr std::uint8_t IndexNode = 0x03;
constexpr std::uint8_t IndexLeaf = 0x04;
constexpr std::uint8_t UsageBitmap = 0x05;
} // namespace page

// Where things lie in pages and table definitions, for one version of the format.
struct FormatInfo {
    Format format = Format::Jet4;
    std::uint32_t pageSize = 4096;
    std::size_t headerMaskedLength = 128; // bytes at 0x18 of page 0 under the fixed RC4 key
    // data pages
    std::size_t dataTdefOffset = 4; // owning table's definition page (4 bytes)
    std::size_t dataRowCountOffset = 12;
    std::size_t dataRowTableOffset = 14; // first 2-byte row offset entry
    std::size_t dataFreeSpaceOffset = 2;
    // table definition header
    std::size_t tdefNextPageOffset = 4; // continuation page of a definition (4 bytes)
    std::size_t tdefContinuationSkip =
        8; // header bytes of a continuation page not in the definition
    std::size_t tdefLengthOffset = 8;
    std::size_t tdefRowCountOffset = 16;
    std::size_t tdefAutoNumberOffset = 20;
    std::size_t tdefTableTypeOffset = 40;
    std::size_t tdefMaxColumnsOffset = 41;
    std::size_t tdefVarColumnsOffset = 43;
    std::size_t tdefColumnCountOffset = 45;
    std::size_t tdefIndexCountOffset = 47;
    std::size_t tdefRealIndexCountOffset = 51;
    std::size_t tdefUsedPagesOffset = 55; // row pointer to the used-pages usage map
    std::size_t tdefFreePagesOffset = 59; // row pointer to the free-space usage map
    std::size_t tdefRealIndexStart = 63;  // first real index entry; column entries follow those
    std::size_t realIndexEntrySize = 12;
    // column entries
    std::size_t columnEntrySize = 25;
    std::size_t colTypeOffset = 0;
    std::size_t colNumberOffset = 5;
    std::size_t colVarIndexOffset = 7;
    std::size_t colRowNumberOffset = 9;
    std::size_t colPrecisionOffset = 11; // numeric; text keeps its sort order here (2 bytes)
    std::size_t colSortOrderOffset = 11; // text: the sort order, 2 bytes
    std::size_t colScaleOffset = 12;
    std::size_t colFlagsOffset = 15;
    std::size_t colFixedOffsetOffset = 21;
    std::size_t colLengthOffset = 23;
    std::size_t columnNameLengthSize = 2; // names: 2-byte length (Jet 4) or 1-byte (Jet 3)
    // rows
    std::size_t rowColumnCountSize = 2; // leading column count and the var count: 2 or 1 bytes
    std::size_t maxRowsPerPage = 255;
};

const FormatInfo& jet3Format();
const FormatInfo& jet4Format();

// A bounds-checked view over bytes: every read outside it throws 3049 with the given context.
class ByteReader {
public:
    ByteReader(std::span<const std::uint8_t> bytes, const std::string* context)
        : bytes_(bytes), context_(context) {}
    // Names the table of the file in messages, built only when a read fails.
    ByteReader(std::span<const std::uint8_t> bytes, const DatabaseImpl& db, std::string_view table)
        : bytes_(bytes), context_(nullptr), db_(&db), table_(table) {}
    std::size_t size() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::uint8_t u8(std::size_t at) const {
        if (at >= bytes_.size())
            outOfRange(at, 1);
        return bytes_[at];
    }
    std::uint16_t u16(std::size_t at) const {
        if (at >= bytes_.size() || bytes_.size() - at < 2)
            outOfRange(at, 2);
        return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
    }
    std::uint32_t u24(std::size_t at) const;
    std::uint32_t u32(std::size_t at) const;
    std::uint64_t u64(std::size_t at) const;
    std::span<const std::uint8_t> slice(std::size_t at, std::size_t length) const {
        if (at > bytes_.size() || length > bytes_.size() - at)
            outOfRange(at, length);
        return bytes_.subspan(at, length);
    }
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void outOfRange(std::size_t at, std::size_t length) const;

private:
    std::span<const std::uint8_t> bytes_;
    const std::string* context_; // "file 'x', table 'y'" for messages; may be null
    const DatabaseImpl* db_ = nullptr;
    std::string_view table_;
};

// A name in quotes, as messages show it.
std::string quoted(std::string_view s);
// Object and column names compare as Jet compares them: letter case aside.
bool sameName(std::string_view a, std::string_view b);

// Little-endian fields of page bytes, for the writing half; the caller keeps `at` inside them.
inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// A number of a row's fixed area as stored (the host is little-endian, as Jet's files are).
template <typename T> T fromBits(std::span<const std::uint8_t> b) {
    T v;
    std::memcpy(&v, b.data(), sizeof v);
    return v;
}
inline void put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void append32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A GUID's 16 bytes as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string guidText(std::span<const std::uint8_t> sixteen);
// A numeric's 17 bytes (sign, then the magnitude) as exact decimal text with `scale` decimals.
std::string numericText(std::span<const std::uint8_t> seventeen, int scale);
// A present value of column c from its stored bytes (a long value read from its pages); 3049
// where the bytes are too short for the kind.
Value decodeValue(const DatabaseImpl& db, PageCache& cache, const ColumnInfo& c,
                  std::span<const std::uint8_t> bytes, std::string_view table);

// Bytes a value of a fixed kind takes in a row; 0 for booleans (they live in the null mask) and
// for the kinds whose length the column gives.
std::size_t fixedLength(ColumnType t);
// Bytes a column's value takes in the fixed part of a row.
std::size_t fixedSize(const ColumnInfo& c);

// RC4 over data in place; encoding and decoding are the same operation.
void rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

class WriteSession;

class DatabaseImpl {
public:
    DatabaseImpl(const std::string& path, OpenOptions options);
    void readHeader(); // the header page, its format and key; 3343 or 3049 where it is no Jet file

    std::string path;
    OpenOptions options;
    // Before the pager: Jet users see this program before it touches the file, and until it has
    // closed it.
    LockFile lockFile;
    Pager pager;
    FormatInfo fmt;
    std::vector<std::uint8_t> header; // page 0 with its masked bytes decoded
    std::uint32_t dbKey = 0;          // non-zero: every page but 0 is RC4-encoded
    std::uint16_t codePage = 1252;    // Jet 3 text
    // The tables a write found sound, by definition page, and the file's state they were found in:
    // later writes build on that while the file shows no other writer's change (write_checks.cpp).
    std::vector<std::uint32_t> soundTables;
    std::vector<std::int64_t> soundState;
    // The write operation under way, whose pages every read goes through: each is read from the
    // file once in an operation however many of its steps look at it.
    WriteSession* writing = nullptr;

    std::string where() const;                       // "file 'x'" for messages
    std::string where(std::string_view table) const; // "table 'y' of file 'x'"
    // Page n decoded; 3049 where it lies beyond the end.
    std::vector<std::uint8_t> readPage(std::uint32_t n) const;
    // Encodes or decodes page n in place where the file has a database key (symmetric).
    void applyPageKey(std::uint32_t n, std::span<std::uint8_t> data) const;

    // The definition starting at firstPage, its continuation pages followed; 3049 where damaged.
    TableDef readTableDef(PageCache& cache, std::uint32_t firstPage, std::string_view table) const;
    // The pages a usage map marks; bounded by the file's page count. The global map (`global`)
    // marks pages past the file's end free, as Jet does: those are left out.
    std::vector<std::uint32_t> usageMapPages(PageCache& cache, RowPointer map,
                                             std::string_view table, bool global = false) const;
    // The bitmap pages a reference map keeps its bits on (none for an inline map).
    std::vector<std::uint32_t> usageMapBitmaps(PageCache& cache, RowPointer map,
                                               std::string_view table) const;
    // Where row `row` of a data page lies; throws 3049 where the offsets are impossible.
    RowSlot rowSlot(std::span<const std::uint8_t> page, unsigned row, std::string_view table) const;
    // The same, given the page's row count as rowCountOnPage gives it.
    RowSlot rowSlot(std::span<const std::uint8_t> page, unsigned row, unsigned rowCount,
                    std::string_view table) const;
    unsigned rowCountOnPage(std::span<const std::uint8_t> page) const; // capped to what fits

    // Field values of one row (the bytes of the row proper) in the definition's column order.
    std::vector<Value> decodeRow(PageCache& cache, const TableDef& def,
                                 std::span<const std::uint8_t> row, std::string_view table) const;
    // The values of the definition's columns `which` (indexes into TableDef::columns) only.
    std::vector<Value> decodeFields(PageCache& cache, const TableDef& def,
                                    std::span<const std::uint8_t> row,
                                    const std::vector<int>& which, std::string_view table) const;
    // The same into out, whose storage a scan keeps from row to row; a row that fails part-way
    // leaves out partly overwritten.
    void decodeFields(PageCache& cache, const TableDef& def, std::span<const std::uint8_t> row,
                      const std::vector<int>& which, std::string_view table, RowBuffer& out) const;
    // Reads the row as decodeFields reads columns `check`, failing alike, but appends to `out`
    // the values of columns `which` only: finding damage without building every value.
    void checkAndDecode(PageCache& cache, const TableDef& def, std::span<const std::uint8_t> row,
                        const RowCheck& check, const std::vector<int>& which,
                        std::string_view table, std::vector<Value>& out) const;
    // Calls f with each live row of the table in stored order (relocated rows at their origin).
    void scanRows(PageCache& cache, const TableDef& def, std::string_view table,
                  const std::function<bool(Bookmark, std::span<const std::uint8_t>)>& f) const;
    // The row's bytes at a bookmark, following a relocation; empty where the row is gone.
    std::optional<std::span<const std::uint8_t>>
    rowAt(PageCache& cache, const TableDef& def, Bookmark bm, std::string_view table,
          std::shared_ptr<const std::vector<std::uint8_t>>& keep) const;
    // The same row taken apart into each column's stored bytes, for writing it anew; the same
    // layout rules as decodeFields, so that a row reading refuses is never rewritten.
    std::vector<RawField> splitRow(const TableDef& def, std::span<const std::uint8_t> row,
                                   std::string_view table) const;
    // A memo's or OLE value's bytes; stored is the field as the row holds it (reference first).
    void readLongValue(PageCache& cache, const LongValueRef& ref,
                       std::span<const std::uint8_t> stored, std::string_view table,
                       Bytes& out) const;

    std::string decodeText(std::span<const std::uint8_t> bytes) const; // the file's text → UTF-8
    void decodeText(std::span<const std::uint8_t> bytes, std::string& out) const; // into out
    std::string decodeName(std::span<const std::uint8_t> bytes) const; // names: same rules
    // The text where its stored bytes are already its UTF-8 (plain ASCII), else nothing.
    std::optional<std::string_view> textAsStored(std::span<const std::uint8_t> bytes) const;
    // The text as a view of its bytes where they are its UTF-8, else decoded into buffer.
    std::string_view textView(std::span<const std::uint8_t> bytes, std::string& buffer) const;

    std::vector<CatalogEntry> catalogEntries() const;
    std::vector<CatalogEntry> readCatalogEntries() const; // one pass, under the caller's lock
    // Fills t's source table, columns and order from stored query q; 3078 where it is not a
    // plain select from one table.
    void openQuery(TableImpl& t, const CatalogEntry& q) const;
    // The same from the query's rows of MSysQueries, given the catalogue to find its table in.
    void bindQuery(TableImpl& t, const std::string& queryName, std::uint32_t objectFlags,
                   const std::vector<QueryPart>& parts,
                   const std::vector<CatalogEntry>& entries) const;
    std::optional<CatalogEntry>
    findObject(std::string_view name) const; // exact, tables and queries
    // Everything (whole) or what a write needs sound: the length, the catalogue with its
    // indexes and the system tables.
    CheckReport check(bool whole, const CheckProgress& progress = {}) const;
};

struct ReadableRows;

// The state behind a Table: the source table, the delivered columns and a query's order.
class TableImpl {
public:
    std::shared_ptr<DatabaseImpl> db;
    std::string name;      // as opened: the table's or the query's name
    std::string tableName; // the table rows come from
    std::uint32_t tdefPage = 0;
    bool isQuery = false;
    std::vector<Column> columns; // as delivered
    std::vector<int> source;     // per delivered column: index into TableDef::columns at open
    std::vector<std::uint16_t> sourceNumbers; // per delivered column: its column number
    struct OrderKey {
        int column = 0; // index into the TableDef::columns read when the query was opened
        bool descending = false;
        std::uint16_t number = 0; // the column's number, which stays when others are deleted
    };
    std::vector<OrderKey> order; // a query's ORDER BY; empty for a table

    // Wraps a finished implementation into the public handle.
    static Table makeTable(std::unique_ptr<TableImpl> impl);

    // The definition as the file holds it now (re-read for each public operation).
    TableDef currentDef(PageCache& cache) const;
    // The index into def.columns of the column with this number; 3265 where it has gone.
    int indexOfNumber(const TableDef& def, std::uint16_t number) const;
    // Per delivered column, its index into def.columns; 3265 where one has gone.
    std::vector<int> resolve(const TableDef& def) const;
    // Bookmarks in delivery order: stored order, or the query's ORDER BY (stable).
    std::vector<Bookmark> deliveryOrder(PageCache& cache, const TableDef& def) const;
    // Bookmarks in delivery order of the rows that read whole; each other row named in damaged.
    std::vector<Bookmark> readableOrder(PageCache& cache, const TableDef& def,
                                        std::vector<DamagedRow>& damaged) const;
    // Per ORDER BY key, its column's index into def.columns; 3265 where one has gone.
    std::vector<int> orderColumns(const TableDef& def) const;
    // The rows that read whole in delivery order, read from the file, and the others named.
    ReadableRows readableRows(PageCache& cache, const TableDef& def,
                              const std::vector<int>& keys) const;
    // Bookmarks of live rows in stored order: each row once, at its original slot.
    std::vector<Bookmark> storedOrder(PageCache& cache, const TableDef& def) const;
    // The row's bytes at a bookmark, following a relocation; nullopt where it is gone.
    std::optional<std::vector<Value>> readRow(PageCache& cache, const TableDef& def,
                                              Bookmark bm) const;
};

} // namespace jet
