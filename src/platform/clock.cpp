// The system clock and the slot where a test installs its own.
#include "platform/clock.h"

namespace platform {
namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

SystemClock systemClock;
Clock* current = &systemClock;

} // namespace

Clock& clock() {
    return *current;
}

void setClock(Clock* clock) {
    current = clock ? clock : &systemClock;
}

} // namespace platform
