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

// Jet 4 General (legacy): a character's codes and the mark it leaves in the key's second
// section (0x02, no mark, for most).
struct Jet4Code {
    char16_t ch;
    std::uint8_t length;
    std::uint8_t bytes[2];
    std::uint8_t mark;
};
const Jet4Code* jet4Code(char32_t c);

// Jet 4 characters that write no code among the letters, only a record of where they stand:
// the code of that record.
std::optional<std::uint8_t> jet4Unprintable(char32_t c);

} // namespace jet::keycodes
