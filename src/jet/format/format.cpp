// Format constants of Jet 3 and Jet 4, the bounded byte reader and the RC4 mask.
#include "internal.h"

namespace jet {

const FormatInfo& jet4Format() {
    static const FormatInfo f{};
    return f;
}

const FormatInfo& jet3Format() {
    static const FormatInfo f = [] {
        FormatInfo j;
        j.format = Format::Jet3;
        j.pageSize = 2048;
        j.headerMaskedLength = 126;
        j.dataRowCountOffset = 8;
        j.dataRowTableOffset = 10;
        j.tdefRowCountOffset = 12;
        j.tdefAutoNumberOffset = 16;
        j.tdefTableTypeOffset = 20;
        j.tdefMaxColumnsOffset = 21;
        j.tdefVarColumnsOffset = 23;
        j.tdefColumnCountOffset = 25;
        j.tdefIndexCountOffset = 27;
        j.tdefRealIndexCountOffset = 31;
        j.tdefUsedPagesOffset = 35;
        j.tdefFreePagesOffset = 39;
        j.tdefRealIndexStart = 43;
        j.realIndexEntrySize = 8;
        j.columnEntrySize = 18;
        j.colNumberOffset = 1;
        j.colVarIndexOffset = 3;
        j.colRowNumberOffset = 5;
        j.colPrecisionOffset = 7;
        j.colSortOrderOffset = 9;
        j.colScaleOffset = 8;
        j.colFlagsOffset = 13;
        j.colFixedOffsetOffset = 14;
        j.colLengthOffset = 16;
        j.columnNameLengthSize = 1;
        j.rowColumnCountSize = 1;
        return j;
    }();
    return f;
}

void ByteReader::fail(const std::string& what) const {
    std::string where = db_ ? db_->where(table_) : context_ ? *context_ : std::string("the file");
    throw Error(err::Damaged, "Damaged data in " + where + ": " + what + ".");
}

void ByteReader::outOfRange(std::size_t at, std::size_t length) const {
    fail("a read of " + std::to_string(length) + " bytes at " + std::to_string(at) +
         " runs past the end of " + std::to_string(bytes_.size()) + " bytes");
}

std::uint32_t ByteReader::u24(std::size_t at) const {
    auto s = slice(at, 3);
    return static_cast<std::uint32_t>(s[0]) | (static_cast<std::uint32_t>(s[1]) << 8) |
           (static_cast<std::uint32_t>(s[2]) << 16);
}

std::uint32_t ByteReader::u32(std::size_t at) const {
    auto s = slice(at, 4);
    return static_cast<std::uint32_t>(s[0]) | (static_cast<std::uint32_t>(s[1]) << 8) |
           (static_cast<std::uint32_t>(s[2]) << 16) | (static_cast<std::uint32_t>(s[3]) << 24);
}

std::uint64_t ByteReader::u64(std::size_t at) const {
    auto s = slice(at, 8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | s[static_cast<std::size_t>(i)];
    return v;
}

void rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
    if (key.empty())
        return;
    std::array<std::uint8_t, 256> s{};
    for (int i = 0; i < 256; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + s[i] + key[i % key.size()]);
        std::swap(s[i], s[j]);
    }
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    for (auto& byte : data) {
        a = static_cast<std::uint8_t>(a + 1);
        b = static_cast<std::uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        byte ^= s[static_cast<std::uint8_t>(s[a] + s[b])];
    }
}

} // namespace jet
