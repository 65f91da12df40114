// Rows proven readable without building their values: what a check of a whole file reads.
#pragma once

#include "internal.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace jet {

// What proving a table's rows needs, worked out once: every column's place, which columns keep
// their values, and the buffers kept from row to row.
struct RowProof {
    struct Column {
        int slot = -1;            // where its value goes in `values`; -1 where it is only proven
        std::size_t shortest = 0; // fewer bytes fail to read as its kind
        bool longValue = false;   // its bytes refer to a long value, whose pages are read
    };
    RowPlan plan; // every column of the definition, in its order
    std::vector<Column> columns;
    // The columns that can fail or are kept where every offset of the row lies inside it; and
    // where the last fixed value ends and how many variable columns there are, to prove that.
    std::vector<std::size_t> watched;
    std::size_t fixedEnd = 0, varEnd = 0;
    std::vector<Value> values; // the kept columns' values, in the order `kept` gave them
    Bytes scratch;             // a long value's bytes, only to prove them readable
    Value failed;              // where a value too short is read again for its message
};

// The proof of def's rows that keeps columns `kept` (indexes into def.columns); it points into
// def, which outlives it.
RowProof rowProofOf(const TableDef& def, const std::vector<int>& kept);

// Reads the row as decodeFields reads every column, failing alike at the same column with the
// same words, but builds only the kept columns' values: long values are followed to their end,
// texts are not decoded.
void proveRow(const DatabaseImpl& db, PageCache& cache, std::span<const std::uint8_t> row,
              std::string_view table, RowProof& out);

} // namespace jet
