// The row codec's plans: where each column's value lies in a row, how a scan reads and checks
// the columns it delivers, and the buffers it keeps from row to row.
#pragma once

#include "database.h"
#include "tabledef.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jet {

// A row taken apart: per definition column, null or its stored bytes (a boolean's value in
// `present`).
struct RawField {
    bool present = false;
    std::vector<std::uint8_t> bytes;
};

// Where a column's value lies in a row, from its definition.
struct CellPlace {
    std::uint16_t number = 0; // its bit in the null mask
    bool boolean = false;     // the bit is the value
    bool fixed = false;
    std::uint16_t fixedOffset = 0;
    std::uint16_t varIndex = 0;
    std::size_t size = 0; // bytes in the fixed area
};
CellPlace placeOf(const ColumnInfo& c);

// How one delivered column is read into its view.
struct FieldPlan {
    enum class How : std::uint8_t {
        Boolean,
        Byte,
        Integer,
        Long,
        Currency,
        Single,
        Double,
        Date,
        Text,
        Memo,
        Other
    };
    int column = 0;                   // index into TableDef::columns
    const ColumnInfo* info = nullptr; // that column; null where the index is outside them
    How how = How::Other;
    CellPlace place; // of info
};

struct RowPlan {
    std::vector<FieldPlan> fields;
    std::size_t firstVarNumber = 0; // the lowest number of a column with a variable length
};

// The plan for reading columns `which` (indexes into def.columns) of def's rows; it points
// into def, which outlives it.
RowPlan planRow(const TableDef& def, const std::vector<int>& which);

// A row's values and the buffers behind them, kept from row to row by a scan, so that a row
// allocates only where a value outgrows what the rows before it left.
struct RowBuffer {
    std::vector<Value> values;
    Bytes scratch; // a long value's bytes before they become text
    // The plan of the columns last read into it, made again where the columns or table differ.
    RowPlan plan;
    const TableDef* planned = nullptr;
};

// What reading a row's columns needs to know to prove them readable, worked out once per scan
// from the definition rather than at every row.
struct RowCheck {
    struct Entry {
        std::uint16_t number = 0;
        std::uint16_t varIndex = 0;
        bool boolean = false;
        bool fixed = false;
        bool tooShort = false;    // fixed: its place holds fewer bytes than its kind takes
        std::size_t end = 0;      // fixed: where the value ends, from the fixed area's start
        std::size_t shortest = 0; // fewer bytes than this fail to read as the column's kind
    };
    std::vector<int> columns; // indexes into TableDef::columns
    std::vector<Entry> entries;
    // For the whole row at once: where the last fixed value ends, how many variable columns
    // are read, and whether a fixed place is too small for its kind or a variable kind has a
    // shortest length, which only the entries can tell.
    std::size_t fixedEnd = 0;
    std::size_t varEnd = 0;
    bool byEntry = false;
};
RowCheck rowCheckOf(const TableDef& def, std::vector<int> columns);

} // namespace jet
