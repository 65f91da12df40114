// The definition page of a new table, written field by field as Jet 4 writes it.
#include "new_tabledef.h"

#include "column_kinds.h"
#include "writer.h"

#include <algorithm>

namespace jet {

namespace {

// Builds a table definition in a single zero-filled page. tableDefinition sets a write position
// just past the header and the real index entries, then hands it by reference to the helpers; each
// writes its section there and moves it on, so the order of the calls is the layout on the page.
// The header counts and sizes are filled in last, because they need the final position and the
// number of variable-length columns that putColumnEntries returns.
constexpr std::uint32_t MagicTableNumber = 1625; // every Jet 4 definition and column carries it
constexpr std::uint8_t ExtraFlagCompressed = 0x01;
constexpr std::uint32_t IndexColumnInfoMarker = 1923;
constexpr std::uint8_t UniqueIndex = 0x81;
constexpr std::uint8_t IndexCascadeDefault = 0x04;

using Page = std::vector<std::uint8_t>;

// Decides whether a column gets an offset in the fixed area or the next variable index, going by
// how its kind is stored in new rows.
bool isFixed(ColumnType t) {
    return columnKind(t).has(kindflag::FixedInNewRow);
}

// Shared by the column entries, the names and the long value maps, so running out of room in any
// of these gives the same error.
[[noreturn]] void tooManyColumns() {
    throw Error(err::TooManyFields, "Too many columns for one table definition page.");
}

// A name as the definition stores it: its length in bytes, then UTF-16.
void putName(Page& pg, std::size_t& at, const std::string& utf8) {
    std::u16string name = utf8ToUtf16(utf8);
    // Counts UTF-16 units, not characters: "Id" stores 4, and a character outside the basic plane
    // adds 4 bytes by itself.
    put16(pg, at, static_cast<std::uint16_t>(2 * name.size()));
    at += 2;
    for (char16_t u : name) {
        put16(pg, at, u);
        at += 2;
    }
}

// The column entries in number order; returns how many are of variable length.
std::uint16_t putColumnEntries(const FormatInfo& fmt, Page& pg, std::size_t& at,
                               const std::vector<NewColumn>& cols, std::uint8_t kind) {
    // Serves both as the index for the next variable-length column and, after the loop, as their
    // total.
    std::uint16_t varCount = 0;
    std::uint16_t fixedOffset = 0;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const NewColumn& c = cols[i];
        bool fixed = isFixed(c.type);
        if (at + fmt.columnEntrySize > pg.size())
            tooManyColumns();
        pg[at + fmt.colTypeOffset] = static_cast<std::uint8_t>(c.type);
        put32(pg, at + 1, MagicTableNumber);
        put16(pg, at + fmt.colNumberOffset, static_cast<std::uint16_t>(i));
        // For a fixed, a variable and another variable column this writes 0, 0 and 1, and the
        // function returns 2.
        put16(pg, at + fmt.colVarIndexOffset, fixed ? 0 : varCount);
        put16(pg, at + fmt.colRowNumberOffset, static_cast<std::uint16_t>(i));
        // As Jet does: every column names the sort order; system columns carry their own flag
        // and store text uncompressed, user text columns allow compression.
        const bool system = kind == SystemTable;
        put16(pg, at + fmt.colPrecisionOffset, GeneralSortOrder);
        pg[at + fmt.colFlagsOffset] = static_cast<std::uint8_t>(
            (fixed ? colflag::Fixed : 0) | colflag::Nullable | (system ? colflag::Replication : 0));
        if (!system && columnKind(c.type).has(kindflag::Text))
            pg[at + 16] = ExtraFlagCompressed;
        std::uint16_t length = 0;
        if (fixed) {
            put16(pg, at + fmt.colFixedOffsetOffset, fixedOffset);
            length =
                static_cast<std::uint16_t>(c.type == ColumnType::Boolean ? 1 : fixedLength(c.type));
            // Moves on by the kind's own length, not the length recorded above: a Boolean records
            // 1, yet the row codec takes its value from the null mask.
            fixedOffset = static_cast<std::uint16_t>(fixedOffset + fixedLength(c.type));
        } else {
            ++varCount;
            // Text length is in bytes, so 50 characters give 100; kinds other than text and binary
            // record 0.
            length = c.type == ColumnType::Text     ? static_cast<std::uint16_t>(2 * c.chars)
                     : c.type == ColumnType::Binary ? (system ? 510 : 255)
                                                    : 0;
        }
        put16(pg, at + fmt.colLengthOffset, length);
        at += fmt.columnEntrySize;
    }
    return varCount;
}

void putColumnNames(Page& pg, std::size_t& at, const std::vector<NewColumn>& cols) {
    for (const auto& c : cols) {
        // Asks for two bytes beyond the name: "Id" needs 2 + 4 + 2 = 8. Where no indexes or long
        // value maps follow, they hold the closing 0xFFFF.
        if (at + 2 + 2 * utf8ToUtf16(c.name).size() + 2 > pg.size())
            tooManyColumns();
        putName(pg, at, c.name);
    }
}

// The indexes' columns, then the logical indexes by name (each its real index of the same
// number), then their names in that order.
void putIndexes(Page& pg, std::size_t& at, const std::vector<NewIndex>& indexes) {
    for (const auto& ix : indexes) {
        put32(pg, at, IndexColumnInfoMarker);
        // Ten slots of three bytes, a column number and an order byte, fill offsets 4 to 33, right
        // up to the map pointer at 34. Unused slots hold 0xFFFF.
        for (std::size_t k = 0; k < 10; ++k) {
            bool used = k < ix.columns.size();
            put16(pg, at + 4 + 3 * k, used ? ix.columns[k] : 0xFFFF);
            pg[at + 6 + 3 * k] = used ? 0x01 : 0x00;
        }
        put32(pg, at + 34, ix.map.raw());
        put32(pg, at + 38, ix.root);
        // Set on primary and other indexes alike, since NewIndex carries no choice about it.
        pg[at + 46] = UniqueIndex;
        at += 52;
    }
    // Sorts positions rather than the indexes, because the position is the index number that the
    // entries must keep. Names "PrimaryKey", "Code" give 1, 0. The comparison is by bytes, so
    // capitals come before small letters.
    std::vector<std::size_t> byName(indexes.size());
    for (std::size_t i = 0; i < byName.size(); ++i)
        byName[i] = i;
    std::sort(byName.begin(), byName.end(),
              [&](std::size_t a, std::size_t b) { return indexes[a].name < indexes[b].name; });
    for (std::size_t i : byName) {
        put32(pg, at, MagicTableNumber);
        put32(pg, at + 4, static_cast<std::uint32_t>(i));
        put32(pg, at + 8, static_cast<std::uint32_t>(i));
        put32(pg, at + 13, 0xFFFFFFFF); // related index: none
        pg[at + 21] = IndexCascadeDefault;
        pg[at + 22] = IndexCascadeDefault;
        pg[at + 23] = indexes[i].primary ? 0x01 : 0x00;
        at += 28;
    }
    // Names carry no index number, so they must follow the same order as the entries above.
    for (std::size_t i : byName)
        putName(pg, at, indexes[i].name);
}

// Each entry takes ten bytes, and the room check adds two for the end marker, which is written
// even when the list is empty.
void putLongColumnMaps(Page& pg, std::size_t& at, const std::vector<LongColumnMaps>& longMaps) {
    for (const auto& m : longMaps) {
        if (at + 10 + 2 > pg.size())
            tooManyColumns();
        put16(pg, at, m.column);
        put32(pg, at + 2, m.used.raw());
        put32(pg, at + 6, m.free.raw());
        at += 10;
    }
    put16(pg, at, 0xFFFF);
    at += 2;
}

} // namespace

// Columns are numbered by their place in cols, so the column numbers in indexes and longMaps must
// refer to those places.
std::vector<std::uint8_t> tableDefinition(const FormatInfo& fmt, const std::vector<NewColumn>& cols,
                                          std::uint8_t kind, RowPointer used, RowPointer free,
                                          const std::vector<NewIndex>& indexes,
                                          const std::vector<LongColumnMaps>& longMaps) {
    Page pg(fmt.pageSize, 0);
    pg[0] = page::TableDef;
    pg[1] = 0x01;
    put32(pg, 0x0C, MagicTableNumber);
    pg[0x18] = 0x01; // autonumber increment
    pg[fmt.tdefTableTypeOffset] = kind;
    // The real index entries are only stepped over here and keep their zeros.
    std::size_t at = fmt.tdefRealIndexStart + indexes.size() * fmt.realIndexEntrySize;
    const std::uint16_t varCount = putColumnEntries(fmt, pg, at, cols, kind);
    putColumnNames(pg, at, cols);
    putIndexes(pg, at, indexes);
    putLongColumnMaps(pg, at, longMaps);
    put32(pg, fmt.tdefIndexCountOffset, static_cast<std::uint32_t>(indexes.size()));
    put32(pg, fmt.tdefRealIndexCountOffset, static_cast<std::uint32_t>(indexes.size()));
    // With a 4096-byte page and the sections ending at 1000, this stores 3088 and the field at 8
    // stores 1000.
    put16(pg, 2, static_cast<std::uint16_t>(fmt.pageSize - at - 8));
    put32(pg, fmt.tdefNextPageOffset, 0);
    put32(pg, 8, static_cast<std::uint32_t>(at));
    // Equals the column count below, as a new table's numbers run from 0 without gaps.
    put16(pg, fmt.tdefMaxColumnsOffset, static_cast<std::uint16_t>(cols.size()));
    put16(pg, fmt.tdefVarColumnsOffset, varCount);
    put16(pg, fmt.tdefColumnCountOffset, static_cast<std::uint16_t>(cols.size()));
    put32(pg, fmt.tdefUsedPagesOffset, used.raw());
    put32(pg, fmt.tdefFreePagesOffset, free.raw());
    return pg;
}

} // namespace jet
