// The definition page of a new table: its columns, indexes and maps as Jet 4 lays them out.
#pragma once

#include "internal.h"

#include <string>
#include <vector>

namespace jet {

inline constexpr std::uint16_t GeneralSortOrder = 0x0409;
inline constexpr std::uint8_t UserTable = 0x4E;
inline constexpr std::uint8_t SystemTable = 0x53;

struct NewColumn {
    std::string name;
    ColumnType type;
    int chars = 0; // text: most characters
};

// A long value column's own two usage maps, listed at the end of its table's definition.
struct LongColumnMaps {
    std::uint16_t column;
    RowPointer used, free;
};

// An index as the definition describes it; real and logical index numbers are the same.
struct NewIndex {
    std::string name;
    std::vector<std::uint16_t> columns; // column numbers, all ascending
    std::uint32_t root = 0;             // its (leaf) page
    RowPointer map;                     // usage map of its pages
    bool primary = false;
};

// A Jet 4 table definition on one page: header, real index entries, column entries in number
// order, names, then the indexes' columns and names. 3190 where it does not fit one page.
std::vector<std::uint8_t> tableDefinition(const FormatInfo& fmt, const std::vector<NewColumn>& cols,
                                          std::uint8_t kind, RowPointer used, RowPointer free,
                                          const std::vector<NewIndex>& indexes = {},
                                          const std::vector<LongColumnMaps>& longMaps = {});

} // namespace jet
