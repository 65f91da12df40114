// Today's date, from the system clock unless a test has installed another clock.
#pragma once

#include <QDate>
#include <QDateTime>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

Clock& clock();
void setClock(Clock* clock); // nullptr restores the system clock; the caller keeps ownership

inline QDate today() {
    return clock().now().date();
}

} // namespace platform
