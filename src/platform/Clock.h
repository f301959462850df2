#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>

namespace plimsy {

// Wall-clock time and a monotonic clock, injectable so tests of time rules need no waiting. Intervals are
// measured on `monotonic`: the wall clock may be set back or forward at any moment.
class Clock
{
public:
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    virtual Instant monotonic() const = 0;

    static Clock &system();
};

// Pauses a coroutine; tests pass a fake that returns at once and advances their clock.
class Sleeper
{
public:
    virtual ~Sleeper() = default;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;

    static Sleeper &system();
};

} // namespace plimsy
