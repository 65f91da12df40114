// The program icon that all four windows carry.
#pragma once

#include <QIcon>
#include <QImage>

namespace platform {

// The picture at 32x32 or 16x16 (sampled from the 32x32 source), 16 colours at most.
QImage iconImage(int size);
// Both sizes in one icon.
QIcon programIcon();

} // namespace platform
