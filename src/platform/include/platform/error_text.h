// The message text for an error number, as the record windows show it after "Data error event hit
// err:".
#pragma once

#include <QString>

namespace platform {

// The text for an error number: the message noted for that number just before, or else the
// table text of the engine's numbers, or a generic text naming the number.
QString errorText(int number);

// The data control notes the engine's own message (which names the file, table or field) right
// before it raises its data-error event; the next errorText() of that number returns and clears it.
void noteErrorMessage(int number, const QString& message);

} // namespace platform
