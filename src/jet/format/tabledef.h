// Table definitions: their columns and the header fields gathered from the definition pages.
#pragma once

#include "data_page.h"
#include "database.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jet {

// Column flag bits (the flags byte of a column entry).
namespace colflag {
constexpr std::uint8_t Fixed = 0x01;
constexpr std::uint8_t Nullable = 0x02;
constexpr std::uint8_t AutoNumber = 0x04;
constexpr std::uint8_t Replication = 0x10;
constexpr std::uint8_t AutoGuid = 0x40;
constexpr std::uint8_t Hyperlink = 0x80;
} // namespace colflag

// One column as the table definition stores it.
struct ColumnInfo {
    Column column;                 // the public view (name, type, size in characters for text)
    std::uint16_t number = 0;      // column number: its bit in the null mask
    std::uint16_t rowNumber = 0;   // the second column number of the entry (kept for writers)
    std::uint16_t varIndex = 0;    // slot in the row's variable offset table
    std::uint16_t fixedOffset = 0; // offset in the fixed area, after the leading column count
    std::uint16_t length = 0;      // stored length in bytes
    std::uint8_t flags = 0;        // colflag bits
    std::uint8_t precision = 0;    // numeric
    std::uint8_t scale = 0;        // numeric
    std::uint16_t sortOrder = 0;   // text collation code
    std::size_t entryOffset = 0;   // where the column entry lies in TableDef::bytes
};

// A table definition, gathered from its chain of definition pages.
struct TableDef {
    std::uint32_t firstPage = 0;
    std::vector<std::uint32_t> pages; // the definition's pages, first one first
    std::vector<std::uint8_t> bytes;  // first page whole, then each continuation without its header
    std::uint32_t rowCount = 0;
    std::uint32_t autoNumber = 0; // last autonumber handed out
    std::uint8_t tableType = 0;
    std::uint16_t maxColumns = 0; // next column number to hand out
    std::uint16_t varColumnCount = 0;
    std::uint16_t columnCount = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t realIndexCount = 0;
    RowPointer usedPages;            // usage map of the table's data pages
    RowPointer freePages;            // usage map of its pages with free space
    std::vector<ColumnInfo> columns; // in column number order
    std::size_t columnsOffset = 0;   // first column entry in bytes
    std::size_t namesEnd = 0;        // first byte after the column names in bytes
};

} // namespace jet
