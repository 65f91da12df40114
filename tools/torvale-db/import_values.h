// How torvale-db import reads a field's text as a value of its column's kind.
#pragma once

#include "jet/database.h"

#include <optional>
#include <string>

namespace tool {

// A field as the input gives it: absent (null), text, or a bare JSON number or boolean (which
// come as their text).
struct InputField {
    enum class Kind { Null, Text, Bare };
    Kind kind = Kind::Null;
    std::string text;
};

// The value for `column` where the text is null, empty or in a form export writes (or, for
// dates, an ISO date alone) and reads the same in every locale; nullopt where only the user's
// readers can tell. Needs nothing of Qt. Throws jet::Error (3421) on binary that is no hex.
std::optional<jet::Value> exportFormValue(const InputField& field, const jet::Column& column);

// Reads a text in the user's forms (a date or number of their locale, text that is no plain
// ASCII): the program's own text readers, which the windows use too.
class UserReaders {
public:
    UserReaders() = default;
    UserReaders(const UserReaders&) = delete;
    UserReaders& operator=(const UserReaders&) = delete;
    virtual ~UserReaders();
    // The value of a text that is not empty. Throws jet::Error (3421, 3163) naming what the
    // text is not.
    virtual jet::Value read(const std::string& text, const jet::Column& column) = 0;
};

// The value for `column`: first the form export writes (ISO dates, amounts with four decimals,
// numbers as JavaScript writes them, hex for binary), then the user's forms through `readers`,
// asked only for the texts export's forms do not cover. A CSV's empty field is null; a JSON ""
// is an empty text. Throws jet::Error (3421, 3163) naming what the text is not.
jet::Value importValue(const InputField& field, const jet::Column& column, UserReaders& readers);

} // namespace tool
