// Text as the files store it (UCS-2 with its compressed form, or a code page), read and written.
#include "writer.h"

#include <algorithm>
#include <cstring>
#include <iconv.h>

namespace jet {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// Windows-1252's 0x80-0x9F; the rest of the code page is Latin-1. The five bytes the code page
// leaves unassigned stand for the control characters of the same number, as Windows reads them.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// No byte at or above 0x80 (nor, where zeroBreaks, a zero byte), tested eight at a time: most
// text is plain ASCII, and this runs for every text value a scan reads.
bool plainAscii(std::span<const std::uint8_t> bytes, bool zeroBreaks = false) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    std::uint64_t high = 0, zero = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        high |= word;
        zero |= (word - ones) & ~word;
    }
    for (; i < bytes.size(); ++i) {
        high |= bytes[i];
        zero |= bytes[i] == 0 ? 0x80 : 0;
    }
    return (high & highs) == 0 && (!zeroBreaks || (zero & highs) == 0);
}

void cp1252ToUtf8(std::span<const std::uint8_t> bytes, std::string& out) {
    if (plainAscii(bytes)) {
        out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
    }
    out.clear();
    out.reserve(bytes.size());
    for (auto b : bytes)
        appendUtf8(out, cp1252Char(b));
}

} // namespace

char16_t cp1252Char(std::uint8_t b) {
    return b >= 0x80 && b < 0xA0 ? cp1252High[b - 0x80] : b;
}

namespace {

std::optional<std::string> iconvToUtf8(std::uint16_t codePage,
                                       std::span<const std::uint8_t> bytes) {
    std::string from = "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data()));
    std::size_t inLeft = bytes.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Jet 4 text, plain or in its compressed form, as UTF-8; a lone surrogate reads as U+FFFD.
void ucs2ToUtf8(std::span<const std::uint8_t> bytes, std::string& out) {
    // Each stored byte gives at most three bytes of UTF-8 (a pair of surrogates four for four).
    out.resize(bytes.size() * 3 + 3);
    char* o = out.data();
    auto put = [&](char32_t c) {
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    char16_t high = 0; // a high surrogate waiting for its partner
    auto unit = [&](char16_t u) {
        if (high) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                put(0x10000 + ((char32_t(high) - 0xD800) << 10) + (u - 0xDC00));
                high = 0;
                return;
            }
            put(0xFFFD);
            high = 0;
        }
        if (u >= 0xD800 && u <= 0xDBFF)
            high = u;
        else if (u >= 0xDC00 && u <= 0xDFFF)
            put(0xFFFD);
        else
            put(u);
    };
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        // Compressed: one byte per character, a zero byte switches to and from two-byte units.
        bool compressed = true;
        std::size_t i = 2;
        while (i < bytes.size()) {
            if (bytes[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                unit(bytes[i]);
                ++i;
            } else if (i + 1 < bytes.size()) {
                unit(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
                i += 2;
            } else {
                break;
            }
        }
    } else {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            unit(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    if (high)
        put(0xFFFD);
    out.resize(static_cast<std::size_t>(o - out.data()));
}

} // namespace

std::string DatabaseImpl::decodeText(std::span<const std::uint8_t> bytes) const {
    std::string out;
    decodeText(bytes, out);
    return out;
}

std::optional<std::string_view>
DatabaseImpl::textAsStored(std::span<const std::uint8_t> bytes) const {
    const auto* chars = reinterpret_cast<const char*>(bytes.data());
    if (fmt.format == Format::Jet3) {
        // Another code page goes through iconv, which alone says what its bytes are.
        if ((codePage == 1252 || codePage == 0) && plainAscii(bytes))
            return std::string_view(chars, bytes.size());
        return std::nullopt;
    }
    // Plain ASCII, stored compressed, is the common case.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE &&
        plainAscii(bytes.subspan(2), true))
        return std::string_view(chars + 2, bytes.size() - 2);
    return std::nullopt;
}

std::string_view DatabaseImpl::textView(std::span<const std::uint8_t> bytes,
                                        std::string& buffer) const {
    if (auto plain = textAsStored(bytes))
        return *plain;
    decodeText(bytes, buffer);
    return buffer;
}

void DatabaseImpl::decodeText(std::span<const std::uint8_t> bytes, std::string& out) const {
    if (auto plain = textAsStored(bytes)) {
        out.assign(plain->data(), plain->size());
        return;
    }
    if (fmt.format == Format::Jet3) {
        if (codePage == 1252 || codePage == 0)
            return cp1252ToUtf8(bytes, out);
        if (auto s = iconvToUtf8(codePage, bytes)) {
            out = std::move(*s);
            return;
        }
        return cp1252ToUtf8(bytes, out);
    }
    ucs2ToUtf8(bytes, out);
}

std::string DatabaseImpl::decodeName(std::span<const std::uint8_t> bytes) const {
    return decodeText(bytes);
}

namespace {

void appendUnit(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

} // namespace

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        char32_t c = 0xFFFD;
        std::size_t n = b < 0x80         ? 1
                        : (b >> 5) == 6  ? 2
                        : (b >> 4) == 14 ? 3
                        : (b >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size()) {
            ++i;
            out += u'\uFFFD';
            continue;
        }
        c = n == 1 ? b : (b & (0x7F >> n));
        bool ok = true;
        for (std::size_t k = 1; k < n; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            ok &= (cb >> 6) == 2;
            c = (c << 6) | (cb & 0x3F);
        }
        appendUnit(out, ok && c <= 0x10FFFF ? c : 0xFFFD);
        i += ok ? n : 1;
    }
    return out;
}

std::vector<std::uint8_t> encodeText(const DatabaseImpl& db, std::string_view utf8, bool compress,
                                     bool* unrepresentable) {
    std::vector<std::uint8_t> out;
    // Plain ASCII (no NUL) is its own code page byte and its own compressed byte: this is
    // nearly every text an import brings, so it skips the UTF-16 round.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b >= 1 && b < 0x80;
    });
    if (ascii) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
        if (db.fmt.format == Format::Jet3 || (compress && utf8.size() >= 2)) {
            const bool marked = db.fmt.format != Format::Jet3;
            out.reserve(utf8.size() + (marked ? 2 : 0));
            if (marked)
                out = {0xFF, 0xFE};
            out.insert(out.end(), bytes, bytes + utf8.size());
            return out;
        }
        out.resize(2 * utf8.size());
        for (std::size_t i = 0; i < utf8.size(); ++i)
            out[2 * i] = bytes[i];
        return out;
    }
    std::u16string u = utf8ToUtf16(utf8);
    if (db.fmt.format == Format::Jet3) {
        for (char16_t c : u) {
            std::uint8_t b = '?';
            if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
                b = static_cast<std::uint8_t>(c);
            } else {
                // The reader's own table, inverted, so that every byte read writes back as itself.
                int found = -1;
                for (int k = 0x80; k < 0xA0; ++k)
                    if (cp1252Char(static_cast<std::uint8_t>(k)) == c)
                        found = k;
                if (found >= 0)
                    b = static_cast<std::uint8_t>(found);
                else if (unrepresentable)
                    *unrepresentable = true;
            }
            out.push_back(b);
        }
        return out;
    }
    bool compressible = compress && u.size() >= 2;
    for (char16_t c : u)
        compressible &= c >= 1 && c <= 0xFF;
    if (compressible) {
        // The compressed form: a marker, then one byte per character while all stay below 256.
        out = {0xFF, 0xFE};
        for (char16_t c : u)
            out.push_back(static_cast<std::uint8_t>(c));
        return out;
    }
    for (char16_t c : u) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

} // namespace jet
