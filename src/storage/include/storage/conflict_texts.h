// The words a window uses when another program's change to a record refused a store: what
// happened, and what the window offers next.
#pragma once

#include <QString>
#include <string>

namespace storage {

// What was found in the file instead of the record as the window showed it.
std::string changedElsewhereText();
std::string deletedElsewhereText();
// The same, met by Delete: nothing typed is at stake, and Delete again is the way on.
std::string changedBeforeDeleteText();
std::string deletedBeforeDeleteText();

// What the user can do next, after each of the two: told after the text above.
struct ConflictAdvice {
    QString changed;
    QString deleted;
};
// The record windows, with Refresh and Update.
ConflictAdvice recordWindowAdvice();
// The board, with Update and closing the window.
ConflictAdvice boardAdvice();

} // namespace storage
