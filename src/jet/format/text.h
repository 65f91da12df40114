// Text as Jet stores it: the characters of the Windows-1252 code page.
#pragma once

#include <cstdint>
#include <string>

namespace jet {

// The character a Windows-1252 byte stands for; the five unassigned bytes stand for the control
// characters of the same number, as Windows reads them, so that every byte reads back as written.
char16_t cp1252Char(std::uint8_t b);
// Appends the UTF-8 form of one character.
void appendUtf8(std::string& out, char32_t c);

} // namespace jet
