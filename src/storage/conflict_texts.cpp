// The texts told when another program changed or deleted the record a store was for.
#include "storage/conflict_texts.h"

namespace storage {

// Told with error 3197 by RecordSet::refused. That path leaves the edit buffer alone, so typing
// held there can still be stored.
std::string changedElsewhereText() {
    return "The record was changed by another program after this window showed it, so what was "
           "typed was not stored.";
}

std::string deletedElsewhereText() {
    return "The record was deleted by another program after this window showed it, so what was "
           "typed was not stored.";
}

// The second Delete works because the refused one put the found row in the cache: the file is then
// compared with that row, and a further change is refused again.
std::string changedBeforeDeleteText() {
    return "The record was changed by another program after this window showed it, so it was not "
           "deleted. The window shows it as it is now; Delete again deletes it.";
}

// The second Delete does not touch the file: deleteRecord has noted the row as gone and just drops
// it from the set.
std::string deletedBeforeDeleteText() {
    return "The record was already deleted by another program after this window showed it. "
           "Delete again takes it out of this window.";
}

// Order matters in the braces: the first text fills changed, the second deleted.
ConflictAdvice recordWindowAdvice() {
    return {QStringLiteral("Refresh shows the record as it is now and drops the typing; Update "
                           "again stores the typing over that change."),
            QStringLiteral("Refresh drops the typing; Update again stores the record as this "
                           "window shows it, typing included, as a new record.")};
}

ConflictAdvice boardAdvice() {
    return {QStringLiteral("Update again to store the typing over that change, or close the "
                           "window to leave without storing it and keep the dates now stored."),
            QStringLiteral("Update again to store the board as it shows now, typing included, "
                           "as a new record, or close the window to leave without storing it.")};
}

} // namespace storage
