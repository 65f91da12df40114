// A clock for tests that stands still at a chosen moment, installed for its lifetime (clocks nest).
#pragma once

#include "platform/clock.h"

#include <utility>

namespace testsupport {

class FixedClock final : public platform::Clock {
public:
    explicit FixedClock(QDateTime now) : previous_(&platform::clock()), now_(std::move(now)) {
        platform::setClock(this);
    }
    explicit FixedClock(QDate today) : FixedClock(QDateTime(today, QTime(9, 30))) {}
    ~FixedClock() override { platform::setClock(previous_); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    QDateTime now() const override { return now_; }
    void set(QDateTime now) { now_ = std::move(now); }

private:
    platform::Clock* previous_;
    QDateTime now_;
};

} // namespace testsupport
