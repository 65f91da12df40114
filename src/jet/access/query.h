// Stored queries: the rows of MSysQueries that make up one query, by their Attribute code.
#pragma once

#include <cstdint>
#include <string>

namespace jet {

// MSysQueries: one row per part of a stored query, by its Attribute code.
// The query's kind is the catalogue's: its MSysObjects Flags (masked by KindMask) hold 0 for a
// select in Jet 3 and Jet 4 alike, while the rows that open a query's part differ by version.
namespace query {
constexpr std::uint8_t Type = 0;    // the first row; this program writes Flag 1 (select) here
constexpr std::uint8_t TypeRow = 1; // Flag: 1 select, 2 make table, 3 append, 4 update, ...
constexpr std::uint8_t Parameter = 2;
constexpr std::uint8_t Flags = 3; // Flag bits: 1 select *, 2 distinct, 8 distinct row, 16 top
constexpr std::uint8_t RemoteDb = 4;
constexpr std::uint8_t Source = 5; // Name1 the table, Name2 its alias, Expression a subquery
constexpr std::uint8_t Column = 6; // Expression the column ([Table].[Column]), Name1 its alias
constexpr std::uint8_t Join = 7;
constexpr std::uint8_t Where = 8;
constexpr std::uint8_t GroupBy = 9;
constexpr std::uint8_t Having = 10;
constexpr std::uint8_t OrderBy = 11; // Expression the column, Name1 "D" for descending
constexpr std::uint8_t End = 255;
constexpr std::int16_t SelectType = 1;
constexpr std::int16_t SelectStar = 1;
constexpr std::uint32_t KindMask = 0xF0; // of the catalogue flags; 0 is a select query
} // namespace query

// One row of MSysQueries that belongs to one query.
struct QueryPart {
    std::int64_t attribute = 0; // a query:: code
    std::int64_t flag = 0;
    std::string expression, name1, name2;
};

} // namespace jet
