// How torvale-db import reads a field's text as a value: export's own forms, then the user's.
#include "import_values.h"

#include "storage/field_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace tool {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "-12.3400": an amount exactly as export writes it.
std::optional<jet::Currency> exportedAmount(const std::string& s) {
    const std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
    const std::size_t point = s.find('.');
    if (point == std::string::npos || point == start || point - start > 15 || s.size() != point + 5)
        return std::nullopt;
    // Unsigned, so that the most negative amount is exact and one past the range is refused.
    std::uint64_t scaled = 0;
    for (std::size_t i = start; i < s.size(); ++i) {
        if (i == point)
            continue;
        if (!isDigit(s[i]))
            return std::nullopt;
        scaled = scaled * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    const std::uint64_t most = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + start;
    if (scaled > most)
        return std::nullopt;
    return jet::Currency{start ? static_cast<std::int64_t>(0 - scaled)
                               : static_cast<std::int64_t>(scaled)};
}

// A number as export (and JSON) writes it: C digits, point and exponent, nothing around them.
std::optional<double> exportedNumber(const std::string& s) {
    if (s.empty() || s[0] == '+' || s.find_first_of(" \t") != std::string::npos)
        return std::nullopt;
    double d = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), d);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<jet::Bytes> hexBytes(const std::string& s) {
    if (s.size() % 2 != 0)
        return std::nullopt;
    jet::Bytes out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        unsigned value = 0;
        const auto res = std::from_chars(s.data() + i, s.data() + i + 2, value, 16);
        if (res.ec != std::errc() || res.ptr != s.data() + i + 2)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

// The program's own reader in the user's locale, then in the C locale, so that a file written
// elsewhere ("12.50" where the user writes "12,50") still reads; the user's error is the one told.
jet::Value readAsTyped(const QString& text, const jet::Column& column, const QLocale& locale) {
    try {
        return storage::valueFromText(text, column, locale);
    } catch (const jet::Error& e) {
        if (e.number() != jet::err::DataTypeMismatch || locale == QLocale::c())
            throw;
        try {
            return storage::valueFromText(text, column, QLocale::c());
        } catch (const jet::Error&) {
            throw e;
        }
    }
}

[[noreturn]] void refuse(const std::string& text, const jet::Column& column, const char* what) {
    throw jet::Error(jet::err::DataTypeMismatch, "Data type conversion error: \"" + text +
                                                     "\" is not " + what + " for field '" +
                                                     column.name + "'.");
}

} // namespace

jet::Value importValue(const InputField& field, const jet::Column& column, const QLocale& locale) {
    using T = jet::ColumnType;
    if (field.kind == InputField::Kind::Null)
        return std::monostate{};
    const std::string& s = field.text;
    // Only JSON can write an empty text or binary value apart from none.
    if (s.empty() && field.kind == InputField::Kind::Text) {
        if (column.type == T::Text || column.type == T::Memo)
            return std::string();
        if (column.type == T::Binary || column.type == T::OLE)
            return jet::Bytes{};
    }
    if (s.empty())
        return std::monostate{};
    switch (column.type) {
    case T::Binary:
    case T::OLE:
        if (auto bytes = hexBytes(s))
            return *bytes;
        refuse(s, column, "binary data written as hex digits");
    case T::Currency:
        if (auto amount = exportedAmount(s))
            return *amount;
        break;
    case T::Single:
    case T::Double:
        if (auto number = exportedNumber(s))
            return *number;
        break;
    case T::Memo:
        return s; // no length to check, and no kind to read
    default:
        break;
    }
    const QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    return readAsTyped(text, column, locale);
}

} // namespace tool
