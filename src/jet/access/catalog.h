// The catalogue: the rows of MSysObjects the engine reads, and their kinds.
#pragma once

#include <cstdint>
#include <string>

namespace jet {

// A row of MSysObjects that the engine cares about.
struct CatalogEntry {
    std::int32_t id = 0;
    std::int32_t parentId = 0;
    std::string name;
    std::int32_t type = 0; // 1 table, 5 query, 6 linked table
    std::uint32_t flags = 0;
    std::uint32_t tdefPage() const { return static_cast<std::uint32_t>(id) & 0x00FFFFFF; }
    bool isUserTable() const { return type == 1 && (flags & 0x80000002u) == 0; }
    bool isQuery() const { return type == 5; }
};

namespace catalog {
constexpr std::uint32_t ObjectsPage = 2; // MSysObjects' definition
constexpr std::int32_t TypeTable = 1;
constexpr std::int32_t TypeQuery = 5;
} // namespace catalog

} // namespace jet
