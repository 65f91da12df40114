// Index keys as Jet writes them: per column a flag byte, then the value in bytes that sort as
// the values do, inverted for descending columns.
#pragma once

#include "database.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace jet {

// One column of a key, as the encoder needs it.
struct KeyColumn {
    std::string name; // for messages
    ColumnType type = ColumnType::Text;
    bool descending = false;
    std::uint16_t collation = 0; // a text column's sort order, as its definition gives it
};

// Appends the key of one value. A text holding a character whose key is not known to be Jet's
// is refused with 3027 naming the field and the character, as is a kind Jet's key of which is
// not known here: a key is only ever made where it is the one Jet makes.
void appendKey(std::vector<std::uint8_t>& out, Format format, const KeyColumn& column,
               const Value& value);

// The whole key of a row over the index's columns (values in the same order).
std::vector<std::uint8_t> indexKey(Format format, const std::vector<KeyColumn>& columns,
                                   const std::vector<Value>& values);

// The same into out, whose storage is kept from key to key, column i's value being
// values[at[i]].
void indexKeyInto(std::vector<std::uint8_t>& out, Format format,
                  const std::vector<KeyColumn>& columns, std::span<const Value> values,
                  std::span<const int> at);

} // namespace jet
