// Helpers that put a record window's controls at their twips places under their fixed names.
#pragma once

#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <Qt>
#include <string_view>

class QFrame;
class QLabel;
class QLineEdit;
class QMainWindow;
class QWidget;

namespace windows {

// A place in twips within a window's client area.
struct TwipsRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The typing limit of a box that takes text of any length.
constexpr int kNoLimit = -1;

// The typing limit of a field of a record layout; kNoLimit where the layout gives none.
template <typename Layout> int typingLimit(const Layout& record, std::string_view field) {
    for (const auto& f : record)
        if (f.name == field)
            return f.typingLimit > 0 ? f.typingLimit : kNoLimit;
    return kNoLimit;
}

// The name of a control-array element: "txtFields(3)".
QString arrayElementName(const QString& array, int index);

QLineEdit* addBox(QWidget* client, const QString& name, TwipsRect place, int maxLength,
                  Qt::Alignment alignment = Qt::AlignLeft);
// A label made the buddy of its box, so that a screen reader names the box by the caption.
QLabel* addLabel(QWidget* client, const QString& name, const QString& caption, TwipsRect place,
                 QWidget* buddy = nullptr);
// A one-pixel line between two twips points (horizontal or vertical).
QFrame* addLine(QWidget* client, const QString& name, QPoint fromTwips, QPoint toTwips);

// Makes `client` the window's client area: its size is the given one and its top left corner
// stands at the given screen point; the menu bar lies above it.
void placeClientArea(QMainWindow* window, QWidget* client, QPoint screenTwips, QSize sizeTwips);

void chainTabOrder(const QList<QWidget*>& order);

} // namespace windows
