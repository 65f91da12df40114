// The first-paint line of the start-up benchmark.
#include "platform/first_paint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace platform {

namespace {

class FirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !said_) {
            said_ = true;
            // Queued, the line comes after the paint and its flush to the screen.
            QTimer::singleShot(0, this, [this] {
                std::fputs("painted\n", stdout);
                std::fflush(stdout);
                deleteLater();
            });
        }
        return false;
    }

private:
    bool said_ = false;
};

} // namespace

void sayWhenFirstPainted(QWidget* window) {
    if (qEnvironmentVariableIsSet("TORVALE_SAY_PAINTED"))
        window->installEventFilter(new FirstPaint(window));
}

} // namespace platform
