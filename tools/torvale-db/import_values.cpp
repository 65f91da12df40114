// How torvale-db import reads a field's text as a value: export's own forms, then the user's.
#include "import_values.h"

#include <algorithm>
#include <charconv>
#include <climits>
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

// Two digits at s[at]; -1 where either is not a digit.
int twoDigitsAt(const std::string& s, std::size_t at) {
    if (!isDigit(s[at]) || !isDigit(s[at + 1]))
        return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
constexpr long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// "2024-03-05", "2024-03-05T08:30:00" (export's form) or with a space or without seconds: the
// same value the user's date reader gives in every locale (a four-digit year leads), read
// without it, since that reader asks the time zone of every date.
std::optional<jet::DateTime> isoDate(const std::string& s) {
    if (s.size() != 10 && s.size() != 16 && s.size() != 19)
        return std::nullopt;
    if (s[4] != '-' || s[7] != '-')
        return std::nullopt;
    const int hi = twoDigitsAt(s, 0), lo = twoDigitsAt(s, 2);
    const int month = twoDigitsAt(s, 5), day = twoDigitsAt(s, 8);
    if (hi < 0 || lo < 0 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    const int year = hi * 100 + lo;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 100 || day > monthDays[month - 1] + (month == 2 && leapYear(year)))
        return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    if (s.size() > 10) {
        hour = twoDigitsAt(s, 11);
        minute = twoDigitsAt(s, 14);
        if ((s[10] != 'T' && s[10] != ' ') || s[13] != ':' || hour < 0 || hour > 23 || minute < 0 ||
            minute > 59)
            return std::nullopt;
        if (s.size() == 19) {
            second = twoDigitsAt(s, 17);
            if (s[16] != ':' || second < 0 || second > 59)
                return std::nullopt;
        }
    }
    constexpr long long epoch = daysFromCivil(1899, 12, 30);
    const long long days = daysFromCivil(year, unsigned(month), unsigned(day)) - epoch;
    // As the reader computes it, from milliseconds, so that both give the same double.
    const double fraction =
        double((hour * 3600 + minute * 60 + second) * 1000LL) / double(86'400'000LL);
    return jet::DateTime{days < 0 ? double(days) - fraction : double(days) + fraction};
}

// A whole number with no sign but '-', no grouping and no leading zeros beyond a lone "0".
std::optional<std::int64_t> plainInteger(const std::string& s, jet::ColumnType type) {
    const std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
    if (s.size() == start || s.size() - start > 10 || (s[start] == '0' && s.size() > start + 1))
        return std::nullopt;
    std::int64_t n = 0;
    for (std::size_t i = start; i < s.size(); ++i) {
        if (!isDigit(s[i]))
            return std::nullopt;
        n = n * 10 + (s[i] - '0');
    }
    if (start)
        n = -n;
    const bool fits = type == jet::ColumnType::Byte      ? n >= 0 && n <= 255
                      : type == jet::ColumnType::Integer ? n >= -32768 && n <= 32767
                                                         : n >= INT32_MIN && n <= INT32_MAX;
    if (!fits)
        return std::nullopt; // the reader says why
    return n;
}

// Only ASCII is sure to read back byte for byte; other text goes through the reader, which
// counts its characters and mends bytes that are no UTF-8.
bool asciiText(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

[[noreturn]] void refuse(const std::string& text, const jet::Column& column, const char* what) {
    throw jet::Error(jet::err::DataTypeMismatch, "Data type conversion error: \"" + text +
                                                     "\" is not " + what + " for field '" +
                                                     column.name + "'.");
}

} // namespace

std::optional<jet::Value> exportFormValue(const InputField& field, const jet::Column& column) {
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
    case T::Text:
        if ((column.size <= 0 || s.size() <= std::size_t(column.size)) && asciiText(s))
            return s;
        break;
    case T::DateTime:
        if (auto date = isoDate(s))
            return *date;
        break;
    case T::Byte:
    case T::Integer:
    case T::Long:
        if (auto n = plainInteger(s, column.type))
            return *n;
        break;
    default:
        break;
    }
    return std::nullopt;
}

UserReaders::~UserReaders() = default;

jet::Value importValue(const InputField& field, const jet::Column& column, UserReaders& readers) {
    if (auto value = exportFormValue(field, column))
        return std::move(*value);
    return readers.read(field.text, column);
}

} // namespace tool
