// Text keys in the General sort orders of Jet 3 and Jet 4, over the code tables Jet's pages show.
#include "index_key_text.h"

#include "index_key_codes.h"
#include "writer.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

namespace jet {

namespace {

using namespace keycodes;

constexpr std::uint16_t generalOrder = 1033; // the only sort order whose keys are learned
constexpr std::size_t maxKeyCharacters = 255;

// Buffers kept from key to key, so that a key allocates only where it outgrows those before it.
struct KeyScratch {
    std::vector<char32_t> chars;
    std::vector<std::uint8_t> accents, halves, marks, records;
};
KeyScratch& scratch() {
    thread_local KeyScratch s;
    return s;
}

// The characters of UTF-8 text into out; a broken sequence reads as U+FFFD, which keys as
// nothing.
void codePoints(const std::string& s, std::vector<char32_t>& out) {
    out.clear();
    if (std::all_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.assign(s.begin(), s.end());
        return;
    }
    std::u16string units = utf8ToUtf16(s);
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        out.push_back(c);
    }
}

// The character as typed where it is printable, its number and, where at hand, its name.
std::string describe(char32_t c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
    std::string number = hex;
    if (const char* name = characterName(c))
        number += std::string(" ") + name;
    else if (c >= 0xD800 && c < 0xE000)
        number += " SURROGATE"; // half of a pair, alone
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c < 0xE000))
        return number;
    std::string shown;
    appendUtf8(shown, c);
    return "'" + shown + "' (" + number + ")";
}

constexpr std::uint8_t jet3NoAccent = 0x2;
constexpr std::uint8_t jet3FirstDigitCode = 0x56;

// Jet 3: the codes, then, where a letter carries an accent, a list of half bytes: a zero, one
// per letter, trailing letters without accent left out, then a zero.
void jet3TextKey(std::vector<std::uint8_t>& out, const KeyColumn& column,
                 const std::vector<char32_t>& chars) {
    std::vector<std::uint8_t>& accents = scratch().accents;
    accents.clear();
    bool marked = false;
    std::optional<char32_t> unsure; // a character of which no file shows whether it takes a place
    for (char32_t c : chars) {
        if (const Jet3Marked* m = jet3Marked(c)) {
            out.push_back(m->code);
            accents.push_back(m->accent);
            marked = true;
            continue;
        }
        auto code = jet3Code(c);
        if (!code)
            refuseKey(column, "holds the character " + describe(c));
        out.insert(out.end(), code->begin(), code->end());
        // Letters that carry an accent elsewhere ("a" in "aÀa") take a place in the list, other
        // letters ("B" and "r" of "Bräcke"), spaces, hyphens and signs (codes below the
        // digits') none, as the files show; of digits and letters written as two codes no file
        // shows it.
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
            if (jet3TakesAccents((*code)[0]))
                accents.push_back(jet3NoAccent);
        } else if ((code->size() != 1 || (*code)[0] >= jet3FirstDigitCode) && !unsure)
            unsure = c;
    }
    if (!marked) {
        out.push_back(0x00);
        return;
    }
    while (!accents.empty() && accents.back() == jet3NoAccent)
        accents.pop_back();
    if (unsure)
        refuseKey(column,
                  "holds the character " + describe(*unsure) + " beside an accented letter");
    // A zero half byte before and after the list, the last byte filled with a zero.
    std::vector<std::uint8_t>& halves = scratch().halves;
    halves.assign(1, 0);
    halves.insert(halves.end(), accents.begin(), accents.end());
    halves.push_back(0);
    if (halves.size() % 2 != 0)
        halves.push_back(0);
    for (std::size_t i = 0; i + 1 < halves.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>((halves[i] << 4) | halves[i + 1]));
}

constexpr std::uint8_t jet4SectionEnd = 0x01;
constexpr std::uint8_t jet4NoMark = 0x02;
constexpr std::uint16_t jet4PositionFlag = 0x8000;
constexpr std::uint8_t jet4UnprintableSep = 0x06;
constexpr std::uint8_t jet4SmallKana = 0xA0;
// The section that ends a key holding kana, the same for one kana or many.
constexpr std::uint8_t jet4KanaSection[] = {0xFF, 0x02, 0x80, 0xFF, 0x80};

// Jet 4: the letters' codes, their marks, then, where kana stand, the kana section, and where
// each unprintable character stands (after how many characters that wrote codes, as 7 + 4 n in
// two bytes).
void jet4TextKey(std::vector<std::uint8_t>& out, const KeyColumn& column,
                 const std::vector<char32_t>& chars) {
    std::vector<std::uint8_t>& marks = scratch().marks;
    std::vector<std::uint8_t>& records = scratch().records;
    marks.clear();
    records.clear();
    std::size_t written = 0;
    bool kana = false, smallKana = false;
    std::optional<char32_t> firstKana, firstUnprintable;
    for (char32_t c : chars) {
        const Jet4Code* code = jet4Code(c);
        if (!code) {
            if (jet4Ignored(c))
                continue;
            refuseKey(column, "holds the character " + describe(c));
        }
        const Jet4Kind kind = code->what();
        if (kind == Jet4Kind::Unprintable) {
            if (written > (0x7FFF - 7) / 4)
                refuseKey(column, "holds the character " + describe(c) + " too far in");
            const auto at = static_cast<std::uint16_t>(jet4PositionFlag | (7 + 4 * written));
            records.insert(records.end(), {static_cast<std::uint8_t>(at >> 8),
                                           static_cast<std::uint8_t>(at & 0xFF), jet4UnprintableSep,
                                           code->bytes[0]});
            if (!firstUnprintable)
                firstUnprintable = c;
            continue;
        }
        // No file shows where these leave their mark or flag beside other characters.
        if ((kind == Jet4Kind::MarkOnly || kind == Jet4Kind::SmallKana) && chars.size() != 1)
            refuseKey(column, "holds the character " + describe(c) + " beside other characters");
        if (kind == Jet4Kind::Kana || kind == Jet4Kind::SmallKana) {
            kana = true;
            smallKana = smallKana || kind == Jet4Kind::SmallKana;
            if (!firstKana)
                firstKana = c;
        }
        out.insert(out.end(), code->bytes, code->bytes + code->length);
        if (code->markLength == 0)
            marks.push_back(jet4NoMark);
        else
            marks.insert(marks.end(), code->marks, code->marks + code->markLength);
        ++written;
    }
    // Nor which of the two sections comes first where both would be written.
    if (kana && firstUnprintable)
        refuseKey(column, "holds the character " + describe(*firstUnprintable) + " beside " +
                              describe(*firstKana));
    while (!marks.empty() && marks.back() == jet4NoMark)
        marks.pop_back();
    out.push_back(jet4SectionEnd);
    out.insert(out.end(), marks.begin(), marks.end());
    if (kana) {
        out.insert(out.end(), {jet4SectionEnd, jet4SectionEnd});
        if (smallKana)
            out.push_back(jet4SmallKana);
        out.insert(out.end(), std::begin(jet4KanaSection), std::end(jet4KanaSection));
    }
    if (!records.empty()) {
        // Two empty sections lie between the marks and the records.
        out.insert(out.end(), {jet4SectionEnd, jet4SectionEnd, jet4SectionEnd});
        out.insert(out.end(), records.begin(), records.end());
    }
}

} // namespace

void textKey(std::vector<std::uint8_t>& out, Format format, const KeyColumn& column,
             const std::string& text) {
    // A Jet 3 definition that names no sort order (0) is keyed as General.
    if (column.collation != generalOrder && (format == Format::Jet4 || column.collation != 0)) {
        const char* name = sortOrderName(column.collation);
        refuseKey(column, "is sorted by sort order " + std::to_string(column.collation) +
                              (name ? std::string(" (") + name + ")" : std::string()) +
                              ", whose keys are not known");
    }
    std::vector<char32_t>& chars = scratch().chars;
    codePoints(text, chars);
    // Trailing spaces take no part in a text's key.
    while (!chars.empty() && chars.back() == U' ')
        chars.pop_back();
    // How Jet cuts a longer text (a memo) to its key is not known.
    if (chars.size() > maxKeyCharacters)
        refuseKey(column, "holds more than " + std::to_string(maxKeyCharacters) + " characters");
    std::size_t start = out.size();
    if (format == Format::Jet4) {
        jet4TextKey(out, column, chars);
        out.push_back(0x00);
    } else {
        jet3TextKey(out, column, chars);
    }
    if (column.descending) {
        for (std::size_t i = start; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(~out[i]);
        // Jet 4 ends a descending text with a zero after the inverted key, as the other
        // writer's descending keys of every character show; Jet 3's own pages end it inverted.
        if (format == Format::Jet4)
            out.push_back(0x00);
    }
}

} // namespace jet
