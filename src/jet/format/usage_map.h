// A usage map row, inline or referring to bitmap pages: the one reading of it for readers and
// writers alike.
#pragma once

#include "internal.h"

#include <cstdint>
#include <span>
#include <string>

namespace jet {

class UsageMap {
public:
    static constexpr std::uint8_t Inline = 0;
    static constexpr std::uint8_t Reference = 1;
    static constexpr std::size_t BitmapHeader = 4; // of a bitmap page, before its bits

    // The map in row `at` of its page `pg` (which outlives it); found by the slot's offsets
    // alone, as its flags say nothing about a map. 3049 naming `where` where it is no map.
    UsageMap(const FormatInfo& fmt, std::span<const std::uint8_t> pg, RowPointer at,
             const std::string& where);

    bool isInline() const { return row_[0] == Inline; }
    std::size_t start() const { return start_; } // the row within its page
    std::size_t end() const { return start_ + row_.size(); }

    // Inline: `bits()` pages from `first()`, each set bit a member.
    std::uint32_t first() const { return get32(row_, 1); }
    std::uint32_t bits() const { return static_cast<std::uint32_t>((row_.size() - 5) * 8); }
    bool covers(std::uint32_t p) const { return p >= first() && p - first() < bits(); }
    bool inlineBit(std::uint32_t p) const { return bit(row_.subspan(5), p - first()); }

    // Reference: slot k names the bitmap page of pages k * perBitmap(fmt) onwards (0: none).
    std::size_t slots() const { return (row_.size() - 1) / 4; }
    std::uint32_t bitmapPage(std::size_t k) const { return get32(row_, 1 + 4 * k); }
    static std::uint32_t perBitmap(const FormatInfo& fmt) {
        return static_cast<std::uint32_t>((fmt.pageSize - BitmapHeader) * 8);
    }

    static bool bit(std::span<const std::uint8_t> bitmap, std::uint32_t i) {
        return (bitmap[i / 8] >> (i % 8)) & 1;
    }

private:
    std::span<const std::uint8_t> row_;
    std::size_t start_ = 0;
};

} // namespace jet
