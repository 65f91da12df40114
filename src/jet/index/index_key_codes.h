// The code tables of Jet's General sort orders, as the leaf pages Jet wrote show them: a
// character missing from a table has no key that this program knows to be Jet's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace jet::keycodes {

// Jet 3: a character's one or two codes.
std::optional<std::span<const std::uint8_t>> jet3Code(char32_t c);

// Jet 3 letters with an accent: their letter's code, and the accent's number in the list that
// follows the codes.
struct Jet3Marked {
    char16_t ch;
    std::uint8_t code;
    std::uint8_t accent;
};
const Jet3Marked* jet3Marked(char32_t c);

// Whether a letter of this code is written with an accent by some character.
bool jet3TakesAccents(std::uint8_t code);

// How a character takes part in a Jet 4 General key.
enum class Jet4Kind : std::uint8_t {
    Letter,      // codes among the letters, and a mark (0x02, none, where it names none)
    Unprintable, // no codes, only a record of where it stands; `bytes[0]` is that record's code
    MarkOnly,    // a mark without codes: known alone, not beside other characters
    Kana,        // codes and mark, and the key then ends with the kana section
    SmallKana,   // as kana, with a flag of its own in that section: known alone
};

// Jet 4 General: a character's codes and marks, one or two of each.
struct Jet4Code {
    char16_t ch;
    std::uint8_t kind; // a Jet4Kind
    std::uint8_t length;
    std::uint8_t bytes[4];
    std::uint8_t markLength;
    std::uint8_t marks[2];

    Jet4Kind what() const { return static_cast<Jet4Kind>(kind); }
};
const Jet4Code* jet4Code(char32_t c);

// A character Jet 4 General keys as nothing at all, as it does most it has no weight for.
bool jet4Ignored(char32_t c);

// The Unicode name of a character a key may be refused for, or null where none is at hand.
const char* characterName(char32_t c);

// The name of a sort order by the locale number a definition gives, or null.
const char* sortOrderName(std::uint16_t collation);

} // namespace jet::keycodes
