// How torvale-db writes the engine's values as text.
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tool {

std::string jsonNumber(double x) {
    if (!std::isfinite(x))
        return "null"; // as JSON.stringify writes it
    if (x == 0)
        return "0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string out;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out += '-';
        pos = 1;
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    int exponent = std::atoi(sci.c_str() + e + 1);
    int k = static_cast<int>(digits.size());
    int n = exponent + 1; // the decimal point sits after n digits
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += (n - 1 < 0) ? "e-" : "e+";
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

namespace {

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
constexpr long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

constexpr long long jetEpoch = daysFromCivil(1899, 12, 30);

} // namespace

std::string dateText(double days) {
    // Far outside the years Jet knows the value is shown as the number it is.
    if (!std::isfinite(days) || std::fabs(days) > 1e7)
        return jsonNumber(days);
    double whole = std::trunc(days);
    auto seconds = static_cast<long long>(std::llround(std::fabs(days - whole) * 86400.0));
    auto day = static_cast<long long>(whole);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    long long y;
    unsigned m, d;
    civilFromDays(jetEpoch + day, y, m, d);
    if (y < 0 || y > 9999) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", y, m, d,
                      seconds / 3600, seconds / 60 % 60, seconds % 60);
        return buf;
    }
    // Written by hand: this runs for every date of an export.
    char out[] = "0000-00-00T00:00:00";
    auto put = [&](int at, long long v, int width) {
        for (int i = width - 1; i >= 0; --i, v /= 10)
            out[at + i] = static_cast<char>('0' + v % 10);
    };
    put(0, y, 4);
    put(5, m, 2);
    put(8, d, 2);
    put(11, seconds / 3600, 2);
    put(14, seconds / 60 % 60, 2);
    put(17, seconds % 60, 2);
    return out;
}

std::string currencyText(jet::Currency c) {
    // Unsigned arithmetic keeps the most negative amount exact.
    unsigned long long magnitude = c.scaled < 0 ? 0ULL - static_cast<unsigned long long>(c.scaled)
                                                : static_cast<unsigned long long>(c.scaled);
    std::string out = c.scaled < 0 ? "-" : "";
    out += std::to_string(magnitude / 10000);
    const unsigned long long fraction = magnitude % 10000;
    out += '.';
    for (unsigned long long unit = 1000; unit > 0; unit /= 10)
        out += static_cast<char>('0' + fraction / unit % 10);
    return out;
}

std::string hexText(const jet::Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string jsonString(std::string_view utf8) {
    std::string out = "\"";
    for (char ch : utf8) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

namespace {

struct Plain {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(jet::Currency c) const { return currencyText(c); }
    std::string operator()(double d) const { return jsonNumber(d); }
    std::string operator()(jet::DateTime t) const { return dateText(t.days); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const jet::Bytes& b) const { return hexText(b); }
};

// Numbers and booleans stay bare in JSON; everything that might lose digits is a string.
bool bareInJson(const jet::Value& v) {
    return std::holds_alternative<bool>(v) || std::holds_alternative<std::int64_t>(v) ||
           std::holds_alternative<double>(v);
}

} // namespace

std::string plainText(const jet::Value& v) {
    return std::visit(Plain{}, v);
}

std::string jsonRow(const std::vector<jet::Column>& columns, const std::vector<jet::Value>& row) {
    std::string out = "{";
    for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) {
        if (jet::isNull(row[i]))
            continue;
        if (out.size() > 1)
            out += ',';
        out += jsonString(columns[i].name);
        out += ':';
        const std::string text = plainText(row[i]);
        out += bareInJson(row[i]) ? text : jsonString(text);
    }
    return out + "}";
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        const std::string& f = fields[i];
        bool quote = false;
        for (char c : f)
            quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
        if (!quote) {
            out += f;
            continue;
        }
        out += '"';
        for (char c : f) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

const char* typeName(jet::ColumnType type) {
    using T = jet::ColumnType;
    switch (type) {
    case T::Boolean:
        return "Boolean";
    case T::Byte:
        return "Byte";
    case T::Integer:
        return "Integer";
    case T::Long:
        return "Long";
    case T::Currency:
        return "Currency";
    case T::Single:
        return "Single";
    case T::Double:
        return "Double";
    case T::DateTime:
        return "DateTime";
    case T::Binary:
        return "Binary";
    case T::Text:
        return "Text";
    case T::OLE:
        return "OLE";
    case T::Memo:
        return "Memo";
    case T::GUID:
        return "GUID";
    case T::Numeric:
        return "Numeric";
    }
    return "Unknown";
}

} // namespace tool
