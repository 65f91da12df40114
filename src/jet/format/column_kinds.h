// What the engine knows of each column kind, in one table: how a value of the kind is read from
// its stored bytes, checked before a write and encoded, and how a row lays it out. A new kind is
// one entry in that table (column_kinds.cpp).
#pragma once

#include "internal.h"

namespace jet {

class WriteSession;

// Where a value being read comes from, and a buffer reused from value to value.
struct DecodeContext {
    const DatabaseImpl& db;
    PageCache& cache;
    std::string_view table;
    Bytes& scratch; // a long value's bytes before they become text
};

// What a kind is, besides its functions.
namespace kindflag {
constexpr unsigned FixedInNewRow = 1; // a new column of it goes in the fixed area (booleans too)
constexpr unsigned LongValue = 2;     // the row holds a reference to bytes on pages of their own
constexpr unsigned NewTables = 4;     // a table made here may have a column of it
constexpr unsigned Text = 8;          // text, which a new user column may store compressed
} // namespace kindflag

struct ColumnKind {
    ColumnType type;
    const char* name; // as the schema shows it
    // Bytes of the kind in a row's fixed area; 0 for booleans (they live in the null mask) and
    // for the kinds whose length the column gives.
    std::size_t fixedLength;
    unsigned flags; // kindflag bits
    bool has(unsigned flag) const { return (flags & flag) != 0; }
    // The value of present stored bytes into out, reusing the storage out already holds; 3049
    // where the bytes are too short for the kind.
    void (*decode)(const DecodeContext& x, const ColumnInfo& c, std::span<const std::uint8_t> d,
                   Value& out);
    // 3421 or 3163 where a value that is not null does not suit the column.
    void (*check)(const DatabaseImpl& db, const ColumnInfo& c, const Value& v,
                  const std::string& table);
    // The stored bytes of a checked value that is not null (long values written out).
    void (*encode)(WriteSession& s, const TableDef& def, const ColumnInfo& c, const Value& v,
                   RawField& f);
};

// The kind of a type code; a code the engine does not know gets a kind that keeps the bytes as
// they are and takes no writes.
const ColumnKind& columnKind(ColumnType t);

// As decodeValue, into out, reusing its storage and the context's scratch buffer.
void decodeValueInto(const DecodeContext& x, const ColumnInfo& c, std::span<const std::uint8_t> d,
                     Value& out);

} // namespace jet
