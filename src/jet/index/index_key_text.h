// Text keys in the General sort orders of Jet 3 and Jet 4, and the refusal every kind of key
// shares.
#pragma once

#include "index_keys.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jet {

// 3027 naming the field and why its key cannot be made as Jet makes it.
[[noreturn]] void refuseKey(const KeyColumn& column, const std::string& why);

// Appends the key bytes of a text after its flag byte, inverted for a descending column.
void textKey(std::vector<std::uint8_t>& out, Format format, const KeyColumn& column,
             const std::string& text);

} // namespace jet
