// How torvale-db writes the engine's values as text.
#include "value_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tool {

namespace {

// A byte of w equal to c makes a zero byte of w ^ c, which this finds (never a false one).
constexpr std::uint64_t anyByteIs(std::uint64_t w, unsigned char c) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const std::uint64_t x = w ^ (ones * c);
    return (x - ones) & ~x & highs;
}

// A byte of w below n (at most 128) sets its high bit in the answer.
constexpr std::uint64_t anyByteBelow(std::uint64_t w, unsigned char n) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    return (w - ones * n) & ~w & highs;
}

// "00" to "99", for writing numbers two digits at a time.
constexpr std::array<char, 200> digitPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// The two digits of 0 <= v < 100.
const char* twoDigits(long long v) {
    return digitPairs.data() + 2 * v;
}

// v's digits written back from end, two at a time; where they start.
char* digitsBefore(char* end, unsigned long long v) {
    for (; v >= 100; v /= 100)
        std::memcpy(end -= 2, twoDigits(static_cast<long long>(v % 100)), 2);
    if (v >= 10)
        std::memcpy(end -= 2, twoDigits(static_cast<long long>(v)), 2);
    else
        *--end = static_cast<char>('0' + v);
    return end;
}

void appendInteger(std::string& out, std::int64_t v) {
    // Unsigned arithmetic keeps the most negative number exact.
    const auto magnitude =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    char buf[24];
    char* p = digitsBefore(buf + sizeof buf, magnitude);
    if (v < 0)
        *--p = '-';
    out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

} // namespace

void appendJsonNumber(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += "null"; // as JSON.stringify writes it
        return;
    }
    if (x == 0) {
        out += '0';
        return;
    }
    char sci[64];
    auto res = std::to_chars(sci, sci + sizeof sci - 1, x, std::chars_format::scientific);
    *res.ptr = '\0';
    const char* p = sci;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    const char* e = std::strchr(p, 'e');
    char digits[32];
    int k = 0; // the shortest digits that read back, without the point
    for (const char* q = p; q < e; ++q)
        if (*q != '.')
            digits[k++] = *q;
    const int n = std::atoi(e + 1) + 1; // the decimal point sits after n digits
    const auto ks = static_cast<std::size_t>(k);
    if (k <= n && n <= 21) {
        out.append(digits, ks);
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits + n, static_cast<std::size_t>(k - n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits, ks);
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, ks - 1);
        }
        out += (n - 1 < 0) ? "e-" : "e+";
        appendInteger(out, std::abs(n - 1));
    }
}

std::string jsonNumber(double x) {
    std::string out;
    appendJsonNumber(out, x);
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

namespace {

// A date of the years 0 to 9999 written at out (19 bytes); false for any other, which
// appendDate writes as its own form.
bool writeCommonDate(char* out, double days) {
    if (!std::isfinite(days) || std::fabs(days) > 1e7)
        return false;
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
    if (y < 0 || y > 9999)
        return false;
    // Written by hand, two digits at a time: this runs for every date of an export.
    char text[] = "0000-00-00T00:00:00";
    auto put = [&](int at, long long v) { std::memcpy(text + at, twoDigits(v), 2); };
    put(0, y / 100);
    put(2, y % 100);
    put(5, m);
    put(8, d);
    put(11, seconds / 3600);
    put(14, seconds / 60 % 60);
    put(17, seconds % 60);
    std::memcpy(out, text, sizeof text - 1);
    return true;
}

constexpr std::size_t commonDateSize = 19;

} // namespace

void appendDate(std::string& out, double days) {
    char text[commonDateSize];
    if (writeCommonDate(text, days)) {
        out.append(text, sizeof text);
        return;
    }
    // Far outside the years Jet knows the value is shown as the number it is.
    if (!std::isfinite(days) || std::fabs(days) > 1e7)
        return appendJsonNumber(out, days);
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
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", y, m, d,
                          seconds / 3600, seconds / 60 % 60, seconds % 60);
    out.append(buf, static_cast<std::size_t>(std::clamp(n, 0, int(sizeof buf) - 1)));
}

std::string dateText(double days) {
    std::string out;
    appendDate(out, days);
    return out;
}

void appendCurrency(std::string& out, jet::Currency c) {
    // Unsigned arithmetic keeps the most negative amount exact.
    unsigned long long magnitude = c.scaled < 0 ? 0ULL - static_cast<unsigned long long>(c.scaled)
                                                : static_cast<unsigned long long>(c.scaled);
    // Written from the last digit back into a buffer, two at a time, and appended once.
    char buf[32];
    char* const end = buf + sizeof buf;
    const auto decimals = static_cast<long long>(magnitude % 10000);
    std::memcpy(end - 4, twoDigits(decimals / 100), 2);
    std::memcpy(end - 2, twoDigits(decimals % 100), 2);
    end[-5] = '.';
    char* p = digitsBefore(end - 5, magnitude / 10000);
    if (c.scaled < 0)
        *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));
}

std::string currencyText(jet::Currency c) {
    std::string out;
    appendCurrency(out, c);
    return out;
}

void appendHex(std::string& out, const jet::Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

std::string hexText(const jet::Bytes& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    appendHex(out, bytes);
    return out;
}

namespace {

// Nothing in the text needs an escape in JSON, tested eight characters at a time.
bool plainInJson(std::string_view s) {
    std::uint64_t hit = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, sizeof w);
        hit |= anyByteBelow(w, 0x20) | anyByteIs(w, '"') | anyByteIs(w, '\\');
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        hit |= c < 0x20 || c == '"' || c == '\\';
    }
    return hit == 0;
}

} // namespace

void appendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    if (plainInJson(utf8)) {
        out += utf8;
        out += '"';
        return;
    }
    // Runs of characters that need no escape are appended whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(utf8, run, i - run);
        run = i + 1;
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
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        }
    }
    out.append(utf8, run);
    out += '"';
}

std::string jsonString(std::string_view utf8) {
    std::string out;
    appendJsonString(out, utf8);
    return out;
}

namespace {

struct Plain {
    std::string& out;
    void operator()(std::monostate) const {}
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { appendInteger(out, i); }
    void operator()(jet::Currency c) const { appendCurrency(out, c); }
    void operator()(double d) const { appendJsonNumber(out, d); }
    void operator()(jet::DateTime t) const { appendDate(out, t.days); }
    void operator()(const std::string& s) const { out += s; }
    void operator()(const jet::Bytes& b) const { appendHex(out, b); }
};

} // namespace

void appendPlain(std::string& out, const jet::Value& v) {
    std::visit(Plain{out}, v);
}

void appendPlain(std::string& out, const jet::FieldView& f) {
    using Kind = jet::FieldView::Kind;
    switch (f.kind) {
    case Kind::Null:
        return;
    case Kind::Boolean:
        return Plain{out}(f.boolean);
    case Kind::Integer:
        return Plain{out}(f.integer);
    case Kind::Currency:
        return Plain{out}(jet::Currency{f.integer});
    case Kind::Real:
        return Plain{out}(f.real);
    case Kind::Date:
        return Plain{out}(jet::DateTime{f.real});
    case Kind::Text:
        out += f.text;
        return;
    case Kind::Other:
        return appendPlain(out, *f.other);
    }
}

std::string plainText(const jet::Value& v) {
    std::string out;
    appendPlain(out, v);
    return out;
}

std::vector<std::string> jsonNames(const std::vector<jet::Column>& columns) {
    std::vector<std::string> names;
    for (const auto& c : columns)
        names.push_back(jsonString(c.name));
    return names;
}

namespace {

// Numbers and booleans stay bare in JSON; everything that might lose digits is a string.
bool bareInJson(const jet::FieldView& f) {
    using Kind = jet::FieldView::Kind;
    return f.kind == Kind::Boolean || f.kind == Kind::Integer || f.kind == Kind::Real;
}

} // namespace

void appendJsonRow(std::string& out, const std::vector<std::string>& names,
                   std::span<const jet::FieldView> row) {
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < names.size() && i < row.size(); ++i) {
        const jet::FieldView& f = row[i];
        if (f.kind == jet::FieldView::Kind::Null)
            continue;
        if (!first)
            out += ',';
        first = false;
        out += names[i];
        out += ':';
        if (bareInJson(f)) {
            appendPlain(out, f);
        } else if (f.kind == jet::FieldView::Kind::Text) {
            appendJsonString(out, f.text);
        } else {
            // Currency, dates and hex are digits, letters and signs: nothing to escape.
            out += '"';
            appendPlain(out, f);
            out += '"';
        }
    }
    out += '}';
}

void appendJsonRow(std::string& out, const std::vector<std::string>& names,
                   const std::vector<jet::Value>& row) {
    std::vector<jet::FieldView> views(row.size());
    std::transform(row.begin(), row.end(), views.begin(), jet::viewOf);
    appendJsonRow(out, names, views);
}

std::string jsonRow(const std::vector<jet::Column>& columns, const std::vector<jet::Value>& row) {
    std::string out;
    appendJsonRow(out, jsonNames(columns), row);
    return out;
}

namespace {

// The characters that make a CSV field need quotes: a comma, a quote and the line ends.
constexpr std::array<bool, 256> quotedBy = [] {
    std::array<bool, 256> t{};
    t[static_cast<unsigned char>(',')] = t[static_cast<unsigned char>('"')] = true;
    t[static_cast<unsigned char>('\r')] = t[static_cast<unsigned char>('\n')] = true;
    return t;
}();

// Eight characters at a time, and no branch per character for the rest: this runs for every
// text value of an export.
bool needsQuotes(std::string_view f) {
    std::uint64_t hit = 0;
    std::size_t i = 0;
    for (; i + 8 <= f.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, f.data() + i, sizeof w);
        hit |= anyByteIs(w, ',') | anyByteIs(w, '"') | anyByteIs(w, '\r') | anyByteIs(w, '\n');
    }
    bool quote = hit != 0;
    for (; i < f.size(); ++i)
        quote |= quotedBy[static_cast<unsigned char>(f[i])];
    return quote;
}

} // namespace

void appendCsvField(std::string& out, std::string_view f) {
    if (!needsQuotes(f)) {
        out += f;
        return;
    }
    out += '"';
    for (char c : f) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

namespace {

// A comma, a quote or a line end among the eight bytes of w.
constexpr std::uint64_t csvSpecial(std::uint64_t w) {
    return anyByteIs(w, ',') | anyByteIs(w, '"') | anyByteIs(w, '\r') | anyByteIs(w, '\n');
}

#if defined(__SSE2__)
// Which of the sixteen bytes of v is a comma, a quote or a line end, one bit each.
inline int csvSpecialBits(__m128i v) {
    const __m128i quoteOrComma =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    const __m128i lineEnd = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    return _mm_movemask_epi8(_mm_or_si128(quoteOrComma, lineEnd));
}
#endif

// The field copied to out as it is while it is tested for what needs quotes, then written again
// quoted where it does: most fields need none, and are read once. Longer fields go sixteen
// bytes at a time, the last ones again where they overlap, never reading past the field.
[[gnu::always_inline]] inline char* writeCsvText(char* out, std::string_view f) {
    const char* s = f.data();
    const std::size_t n = f.size();
    std::uint64_t hit = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            hit |= static_cast<unsigned>(csvSpecialBits(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        }
        if (i < n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
            hit |= static_cast<unsigned>(csvSpecialBits(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16), v);
        }
    } else if (n >= 8) {
        std::uint64_t first, last;
        std::memcpy(&first, s, 8);
        std::memcpy(&last, s + n - 8, 8);
        hit = static_cast<unsigned>(csvSpecialBits(
            _mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(first))));
        std::memcpy(out, &first, 8);
        std::memcpy(out + n - 8, &last, 8);
    }
#else
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            hit |= csvSpecial(w);
            std::memcpy(out + i, &w, 8);
        }
        if (i < n) {
            std::uint64_t w;
            std::memcpy(&w, s + n - 8, 8);
            hit |= csvSpecial(w);
            std::memcpy(out + n - 8, &w, 8);
        }
    }
#endif
    else {
        for (std::size_t i = 0; i < n; ++i) {
            hit |= quotedBy[static_cast<unsigned char>(s[i])];
            out[i] = s[i];
        }
    }
    if (hit == 0)
        return out + n;
    *out++ = '"';
    for (char c : f) {
        if (c == '"')
            *out++ = '"';
        *out++ = c;
    }
    *out++ = '"';
    return out;
}

unsigned digitCount(unsigned long long v) {
    unsigned n = 1;
    for (; v >= 100; v /= 100)
        n += 2;
    return n + (v >= 10);
}

char* writeWhole(char* out, std::int64_t v) {
    // Unsigned arithmetic keeps the most negative number exact.
    const auto magnitude =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    if (v < 0)
        *out++ = '-';
    char* end = out + digitCount(magnitude);
    digitsBefore(end, magnitude);
    return end;
}

char* writeCurrency(char* out, std::int64_t scaled) {
    const auto magnitude = scaled < 0 ? 0ULL - static_cast<unsigned long long>(scaled)
                                      : static_cast<unsigned long long>(scaled);
    if (scaled < 0)
        *out++ = '-';
    char* point = out + digitCount(magnitude / 10000);
    digitsBefore(point, magnitude / 10000);
    const auto decimals = static_cast<long long>(magnitude % 10000);
    *point = '.';
    std::memcpy(point + 1, twoDigits(decimals / 100), 2);
    std::memcpy(point + 3, twoDigits(decimals % 100), 2);
    return point + 5;
}

// The kinds written rarely, or with text of their own length, go through their string form.
char* writeThrough(char* out, const jet::FieldView& f) {
    std::string text;
    appendPlain(text, f);
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

} // namespace

namespace {

[[gnu::always_inline]] inline std::size_t roomOf(const jet::FieldView& f) {
    using Kind = jet::FieldView::Kind;
    switch (f.kind) {
    case Kind::Text:
        return 2 * f.text.size() + 2; // every character a quote, and the quotes around
    case Kind::Other:
        return f.other ? plainText(*f.other).size() : 0;
    default:
        return 64; // a number or a date, as the longest of them is written
    }
}

} // namespace

std::size_t csvRoom(const jet::FieldView& f) {
    return roomOf(f);
}

namespace {

// Inlined into each line's loop: a call per value cost a tenth of an export.
[[gnu::always_inline]] inline char* writeValue(char* out, const jet::FieldView& f) {
    using Kind = jet::FieldView::Kind;
    switch (f.kind) {
    case Kind::Null:
        return out;
    case Kind::Text:
        return writeCsvText(out, f.text);
    case Kind::Integer:
        return writeWhole(out, f.integer);
    case Kind::Currency:
        return writeCurrency(out, f.integer);
    case Kind::Boolean:
        std::memcpy(out, f.boolean ? "true" : "false", f.boolean ? 4 : 5);
        return out + (f.boolean ? 4 : 5);
    case Kind::Date:
        if (writeCommonDate(out, f.real))
            return out + commonDateSize;
        return writeThrough(out, f);
    default:
        return writeThrough(out, f);
    }
}

} // namespace

char* writeCsvValue(char* out, const jet::FieldView& f) {
    return writeValue(out, f);
}

std::size_t csvRoom(std::span<const jet::FieldView> row) {
    std::size_t need = row.size() + 1; // the commas and the line end
    for (const jet::FieldView& f : row)
        need += csvRoom(f);
    return need;
}

char* writeCsvLine(char* out, std::span<const jet::FieldView> row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i)
            *out++ = ',';
        out = writeCsvValue(out, row[i]);
    }
    *out++ = '\n';
    return out;
}

char* writeCsvLine(char* out, const char* limit, std::span<const jet::FieldView> row) {
    // Each value's room is tested as it comes, which costs less than adding them up first.
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (static_cast<std::size_t>(limit - out) < roomOf(row[i]) + 2)
            return nullptr;
        if (i)
            *out++ = ',';
        out = writeValue(out, row[i]);
    }
    if (out == limit)
        return nullptr;
    *out++ = '\n';
    return out;
}

void appendCsvValue(std::string& out, const jet::FieldView& f) {
    const std::size_t had = out.size();
    out.resize(had + csvRoom(f));
    out.resize(static_cast<std::size_t>(writeCsvValue(out.data() + had, f) - out.data()));
}

void appendCsvValue(std::string& out, const jet::Value& v) {
    appendCsvValue(out, jet::viewOf(v));
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        appendCsvField(out, fields[i]);
    }
    return out;
}

const char* typeName(jet::ColumnType type) {
    return jet::columnTypeName(type);
}

} // namespace tool
