// Rows read as field views: how each delivered column is read, worked out once for a scan, and
// the buffers the views lend from, kept from row to row.
#pragma once

#include "internal.h"

namespace jet {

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

// A row's views and what they lend: per field its decoded text or its Value.
struct ViewBuffer {
    std::vector<FieldView> views;
    std::vector<std::string> texts;
    std::vector<Value> others;
    Bytes scratch; // a long value's bytes before they become text
};

// The row's fields by plan into out.views; fails as decodeFields fails on the same row.
void viewFields(const DatabaseImpl& db, PageCache& cache, const TableDef& def, const RowPlan& plan,
                std::span<const std::uint8_t> row, std::string_view table, ViewBuffer& out);

} // namespace jet
