// Data pages: the flags of their row offset entries, where a row lies, and row pointers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jet {

// Flags in a data page's row offset entries; the rest of the entry is the row's start.
namespace rowflag {
constexpr std::uint16_t Deleted = 0x8000;
constexpr std::uint16_t Lookup = 0x4000; // the slot holds a pointer to the relocated row
constexpr std::uint16_t OffsetMask = 0x1FFF;
} // namespace rowflag

// A 4-byte row pointer: the row number in the low byte, the page in the upper three.
struct RowPointer {
    std::uint32_t page = 0;
    std::uint8_t row = 0;
    static RowPointer fromRaw(std::uint32_t raw) {
        return {raw >> 8, static_cast<std::uint8_t>(raw & 0xFF)};
    }
    std::uint32_t raw() const { return (page << 8) | row; }
    bool operator==(const RowPointer&) const = default;
};

// A row located on its page: the slot's bytes, or a note that it is gone.
struct RowSlot {
    bool present = false;  // false: deleted or outside the page's row table
    bool lookup = false;   // the slot holds a pointer to the relocated row
    std::size_t start = 0; // within the page
    std::size_t end = 0;   // one past the last byte
};

} // namespace jet
