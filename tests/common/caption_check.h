// The check that every caption of a window shows in full with the font it was given.
#pragma once

#include <QStringList>

class QWidget;

namespace testsupport {

// One line per clipped caption: labels (wrapped ones included), push buttons, and the titles
// of the window's menu bar. Call it on a shown window, so that the menu bar is laid out.
QStringList clippedCaptions(const QWidget* window);

} // namespace testsupport
