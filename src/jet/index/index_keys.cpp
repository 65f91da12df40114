// Index keys of every kind Jet indexes: the flag byte, numbers, dates, yes/no, GUIDs, binary;
// text keys have a file of their own.
#include "index_keys.h"

#include "column_kinds.h"
#include "index_key_text.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>

namespace jet {

namespace {

constexpr std::uint8_t presentAscending = 0x7F;
constexpr std::uint8_t nullAscending = 0x00;
constexpr std::size_t binaryChunk = 8;
constexpr std::uint8_t moreChunks = 0x09; // follows a full chunk with more to come
// The longest key a Jet file here shows whole; how Jet shortens longer ones is not known, so
// they are not made.
constexpr std::size_t longestKey = 685;

void bigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Integers sort as unsigned once their sign bit is flipped.
void signedKey(std::vector<std::uint8_t>& out, std::int64_t v, int bytes) {
    auto u = static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << (8 * bytes - 1));
    bigEndian(out, u, bytes);
}

// Floating point: positive numbers flip their sign bit, negative ones every bit.
void floatKey(std::vector<std::uint8_t>& out, std::uint64_t bits, int bytes) {
    const std::uint64_t sign = std::uint64_t{1} << (8 * bytes - 1);
    const std::uint64_t all =
        bytes == 8 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (8 * bytes)) - 1);
    bits = (bits & sign) ? (~bits & all) : (bits | sign);
    bigEndian(out, bits, bytes);
}

// Binary values go in chunks of eight bytes, each chunk with more after it marked, the last one
// padded with zeros and followed by the count of its bytes.
void binaryKey(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> b, bool descending) {
    std::size_t at = 0;
    do {
        std::size_t n = std::min(binaryChunk, b.size() - at);
        for (std::size_t i = 0; i < binaryChunk; ++i) {
            std::uint8_t x = i < n ? b[at + i] : 0;
            out.push_back(descending ? static_cast<std::uint8_t>(~x) : x);
        }
        at += n;
        if (at < b.size()) {
            out.push_back(moreChunks); // Jet leaves this marker uninverted in descending keys
        } else {
            auto count = static_cast<std::uint8_t>(n);
            out.push_back(descending ? static_cast<std::uint8_t>(~count) : count);
        }
    } while (at < b.size());
}

std::optional<std::vector<std::uint8_t>> guidBytes(const std::string& text) {
    std::vector<std::uint8_t> out;
    int half = -1;
    for (char ch : text) {
        int d = ch >= '0' && ch <= '9'   ? ch - '0'
                : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                         : -1;
        if (d < 0) {
            if (ch != '{' && ch != '}' && ch != '-')
                return std::nullopt;
            continue;
        }
        if (half < 0) {
            half = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(half * 16 + d));
            half = -1;
        }
    }
    if (out.size() != 16 || half >= 0)
        return std::nullopt;
    return out;
}

// The key bytes of a number or date, before a descending key inverts them; false for the
// other kinds.
bool numberKey(std::vector<std::uint8_t>& out, const KeyColumn& column, const Value& value) {
    auto mismatch = [&] { refuseKey(column, "holds a value of another kind than its column"); };
    switch (column.type) {
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long: {
        auto v = std::get_if<std::int64_t>(&value);
        if (!v)
            mismatch();
        if (column.type == ColumnType::Byte)
            out.push_back(static_cast<std::uint8_t>(*v));
        else
            signedKey(out, *v, column.type == ColumnType::Integer ? 2 : 4);
        break;
    }
    case ColumnType::Currency: {
        auto v = std::get_if<Currency>(&value);
        if (!v)
            mismatch();
        signedKey(out, v->scaled, 8);
        break;
    }
    case ColumnType::Single: {
        auto v = std::get_if<double>(&value);
        if (!v)
            mismatch();
        floatKey(out, std::bit_cast<std::uint32_t>(static_cast<float>(*v)), 4);
        break;
    }
    case ColumnType::Double:
    case ColumnType::DateTime: {
        double d = 0;
        if (auto v = std::get_if<double>(&value))
            d = *v;
        else if (auto t = std::get_if<DateTime>(&value))
            d = t->days;
        else
            mismatch();
        floatKey(out, std::bit_cast<std::uint64_t>(d), 8);
        break;
    }
    default:
        return false;
    }
    return true;
}

} // namespace

[[noreturn]] void refuseKey(const KeyColumn& column, const std::string& why) {
    throw Error(err::ReadOnly, "Field '" + column.name + "' " + why +
                                   ", so its index key cannot be made as Jet makes it.");
}

void appendKey(std::vector<std::uint8_t>& out, Format format, const KeyColumn& column,
               const Value& value) {
    const bool desc = column.descending;
    if (column.type == ColumnType::Boolean) {
        // Jet keys a yes/no field as present always; yes sorts first.
        bool yes = std::holds_alternative<bool>(value) && std::get<bool>(value);
        out.push_back(desc ? 0x80 : presentAscending);
        std::uint8_t b = yes ? 0x00 : 0xFF;
        out.push_back(desc ? static_cast<std::uint8_t>(~b) : b);
        return;
    }
    if (isNull(value)) {
        out.push_back(desc ? 0xFF : nullAscending);
        return;
    }
    out.push_back(desc ? 0x80 : presentAscending);
    const std::size_t start = out.size();
    if (numberKey(out, column, value)) {
        if (desc)
            for (std::size_t i = start; i < out.size(); ++i)
                out[i] = static_cast<std::uint8_t>(~out[i]);
        return;
    }
    auto mismatch = [&] { refuseKey(column, "holds a value of another kind than its column"); };
    switch (column.type) {
    case ColumnType::GUID: {
        auto v = std::get_if<std::string>(&value);
        auto b = v ? guidBytes(*v) : std::nullopt;
        if (!b)
            mismatch();
        binaryKey(out, *b, desc);
        return;
    }
    case ColumnType::Binary: {
        auto v = std::get_if<Bytes>(&value);
        if (!v)
            mismatch();
        // No file shows the key of a binary value without bytes.
        if (v->empty())
            refuseKey(column, "holds a binary value without bytes");
        binaryKey(out, *v, desc);
        return;
    }
    case ColumnType::Text:
    case ColumnType::Memo: {
        auto v = std::get_if<std::string>(&value);
        if (!v)
            mismatch();
        textKey(out, format, column, *v);
        return;
    }
    default:
        // Decimal numbers among them: no file here holds an index over one.
        refuseKey(column, std::string("is of a kind (") + columnKind(column.type).name +
                              ") whose index keys no Jet file here shows");
    }
}

namespace {

void refuseLongKey(const std::vector<std::uint8_t>& key, const std::vector<KeyColumn>& columns) {
    if (key.size() > longestKey)
        throw Error(err::ReadOnly, "The index key over field '" + columns.front().name +
                                       "' is too long to be made as Jet makes it.");
}

} // namespace

std::vector<std::uint8_t> indexKey(Format format, const std::vector<KeyColumn>& columns,
                                   const std::vector<Value>& values) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < columns.size(); ++i)
        appendKey(out, format, columns[i], i < values.size() ? values[i] : Value{});
    refuseLongKey(out, columns);
    return out;
}

void indexKeyInto(std::vector<std::uint8_t>& out, Format format,
                  const std::vector<KeyColumn>& columns, std::span<const Value> values,
                  std::span<const int> at) {
    out.clear();
    for (std::size_t i = 0; i < columns.size(); ++i)
        appendKey(out, format, columns[i], values[static_cast<std::size_t>(at[i])]);
    refuseLongKey(out, columns);
}

} // namespace jet