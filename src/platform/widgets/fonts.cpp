// Font choice with fallbacks, and the caption measurement shared by the windows and their tests.
#include "platform/fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace platform {
namespace {

// 7.5 pt is 10 pixels: the widest board caption then fits its 257 pixels with room to spare.
constexpr qreal kUiPointSize = 7.5;
constexpr qreal kBoxPointSize = 8.0;

bool present(const QString& family) {
    return QFontDatabase::hasFamily(family);
}

// Sans families from the widest we accept to the narrowest, all from Debian's font packages.
const QStringList& sansFamilies() {
    // The order matters twice: firstPresent() takes the first installed family, and fitCaption()
    // only moves forward from the family a widget already has.
    static const QStringList families{QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                      QStringLiteral("DejaVu Sans Condensed"),
                                      QStringLiteral("Liberation Sans Narrow"),
                                      QStringLiteral("DejaVu Sans")};
    return families;
}

// With none of the families installed, the system's general font is used, still at the requested
// size.
QFont firstPresent(const QStringList& families, qreal pointSize) {
    for (const QString& family : families)
        if (present(family)) {
            QFont f(family);
            f.setPointSizeF(pointSize);
            return f;
        }
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(pointSize);
    return f;
}

// Widgets other than labels and push buttons give an empty caption, which fitsWith() counts as
// fitting, so they are never measured or changed.
QString captionOf(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<const QPushButton*>(w))
        return button->text();
    return {};
}

// Measures with the font passed in, not the widget's own, so fitCaption() can try candidates
// without touching the widget. The widget's current size is the limit, so its geometry must be set
// beforehand. `why` may be null and is written only on failure.
bool fitsWith(const QWidget* w, const QFont& font, QString* why) {
    const QString caption = captionOf(w);
    if (caption.isEmpty())
        return true;
    const QFontMetrics fm(font);
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        const QRect room = label->contentsRect();
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        // The height of 10000 leaves the text free to wrap at the label's width, so the result
        // tells the height it needs.
        const QRect need = fm.boundingRect(QRect(0, 0, room.width(), 10000), flags, caption);
        bool ok = need.width() <= room.width() && need.height() <= room.height();
        // A word wider than the label would be cut even when wrapping.
        if (label->wordWrap())
            for (const QString& word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                ok = ok && fm.horizontalAdvance(word) <= room.width();
        if (!ok && why)
            *why = QStringLiteral("%1 \"%2\" needs %3x%4 in %5x%6")
                       .arg(w->objectName(), caption)
                       .arg(need.width())
                       .arg(need.height())
                       .arg(room.width())
                       .arg(room.height());
        return ok;
    }
    // Not null here: only labels and push buttons have a caption, and labels have returned above.
    auto* button = qobject_cast<const QPushButton*>(w);
    QString shown = caption;
    // An '&' marks the shortcut letter and is not drawn: "&Save" is measured as "Save".
    shown.remove(QLatin1Char('&'));
    QStyleOptionButton opt;
    opt.initFrom(button);
    // The text is drawn inside the button's frame; Fusion's frame takes 2 pixels each side.
    const int frame = 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, button);
    const int width = fm.horizontalAdvance(shown);
    // `frame` covers both sides: at a frame width of 2 it is 4, so a button 80 pixels wide leaves
    // 76 for text.
    const bool ok = width <= button->width() - frame && fm.height() <= button->height() - frame;
    if (!ok && why)
        *why = QStringLiteral("%1 \"%2\" needs %3x%4 in %5x%6")
                   .arg(w->objectName(), shown)
                   .arg(width + frame)
                   .arg(fm.height() + frame)
                   .arg(button->width())
                   .arg(button->height());
    return ok;
}

} // namespace

QFont uiFont() {
    return firstPresent(sansFamilies(), kUiPointSize);
}

QFont boxFont() {
    return firstPresent({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow"),
                         QStringLiteral("DejaVu Sans Condensed")},
                        kBoxPointSize);
}

QFont namedFont(const QString& family, qreal pointSize, bool bold, bool italic) {
    QFont f = present(family) ? QFont(family) : firstPresent(sansFamilies(), pointSize);
    // Needed for a family found by name, since QFont(family) starts at the default size.
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

bool captionFits(const QWidget* widget, QString* why) {
    return fitsWith(widget, widget->font(), why);
}

// Tries other families at the same size first, then smaller sizes. If nothing fits, the widget
// keeps its font. It never widens or enlarges, so a caption shortened later stays in the reduced
// font.
void fitCaption(QWidget* widget) {
    QFont font = widget->font();
    if (fitsWith(widget, font, nullptr))
        return;
    const QStringList& families = sansFamilies();
    // indexOf() gives -1 for a family outside the list, so the search then starts at the first
    // entry; from "Liberation Sans" it starts at the second.
    for (qsizetype i = families.indexOf(font.family()) + 1; i < families.size(); ++i) {
        if (!present(families[i]))
            continue;
        QFont narrower = font;
        narrower.setFamily(families[i]);
        if (fitsWith(widget, narrower, nullptr)) {
            widget->setFont(narrower);
            return;
        }
    }
    // `font` still has the original family, as the loop above changed only copies. From 7.5 points
    // this tries 7.0, 6.5 and 6.0. A font sized in pixels reports -1 and skips the loop.
    for (qreal size = font.pointSizeF() - 0.5; size >= 6.0; size -= 0.5) {
        font.setPointSizeF(size);
        if (fitsWith(widget, font, nullptr)) {
            widget->setFont(font);
            return;
        }
    }
}

} // namespace platform
