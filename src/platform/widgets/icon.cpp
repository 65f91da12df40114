// The program icon, drawn as an XPM in assets/ and compiled in from there.
#include "platform/icon.h"

#include "../../../assets/torvale.xpm"

#include <QPixmap>

namespace platform {

QImage iconImage(int size) {
    const QImage full = QImage(torvale_xpm).convertToFormat(QImage::Format_ARGB32);
    if (size >= full.width())
        return full;
    // Sampling keeps the 16 colours exact where smoothing would blend new ones; the picture is
    // drawn in 2x2 blocks so that every second pixel carries it.
    const int step = full.width() / size;
    QImage small(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            small.setPixel(x, y, full.pixel(x * step, y * step));
    return small;
}

QIcon programIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(iconImage(32)));
    icon.addPixmap(QPixmap::fromImage(iconImage(16)));
    return icon;
}

} // namespace platform
