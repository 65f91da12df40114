// The program's fonts and the check that a caption fits its control.
#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace platform {

// The program's font: Liberation Sans 7.5 pt (Arial's metrics; every fixed caption fits its
// control), else the nearest sans present. Windows set it on themselves; main() sets it on the app.
QFont uiFont();
// A narrow sans of 8 pt for the date boxes: a date with a four-digit year fits their 855 twips.
QFont boxFont();
// The named font at its size and style; where the family is absent, a sans of the same size.
QFont namedFont(const QString& family, qreal pointSize, bool bold = false, bool italic = false);

// Whether a label's or push button's caption shows in full (wrapped where the label wraps) at the
// widget's own font and size; `why` gets a description where it does not.
bool captionFits(const QWidget* widget, QString* why = nullptr);
// Keeps the widget's font if its caption fits, else the first narrower sans of the same size,
// else the largest smaller size (down to 6 pt) at which it fits.
void fitCaption(QWidget* widget);

} // namespace platform
