// Long values (memo, OLE): the reference a row holds to them.
#pragma once

#include "data_page.h"

#include <cstdint>

namespace jet {

// Long value reference flags (the byte after the 3-byte length).
namespace lvflag {
constexpr std::uint8_t Inline = 0x80;
constexpr std::uint8_t SinglePage = 0x40; // otherwise a chain of pages
} // namespace lvflag

// A long value (memo, OLE) reference, the 12 bytes stored in the row.
struct LongValueRef {
    std::uint32_t length = 0;
    std::uint8_t flags = 0;
    RowPointer pointer; // first row of the value (single page or chain)
};

// Where a walk along a long value's parts broke off: the part it was at, and which part that
// was (0: the one the row itself points to).
struct LongValueBreak {
    RowPointer at;
    std::size_t part = 0;
};

} // namespace jet
