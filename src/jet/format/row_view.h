// Rows read as field views, and the buffers the views lend from, kept from row to row.
#pragma once

#include "internal.h"

namespace jet {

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
