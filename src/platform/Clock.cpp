#include "platform/Clock.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QTimer>

namespace plimsy {

namespace {

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    Instant monotonic() const override { return std::chrono::steady_clock::now(); }
};

class TimerSleeper final : public Sleeper
{
public:
    // A wait Forge asked for must not end early: a coarse timer may fire up to 5% before its time, and
    // even a precise one rounds to the millisecond, so what is left is waited out.
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override
    {
        const QDeadlineTimer deadline(duration, Qt::PreciseTimer);
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        // At least one turn of the event loop, as any sleep gives, also for no time at all.
        do {
            timer.start(std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration()));
            co_await qCoro(timer).waitForTimeout();
        } while (!deadline.hasExpired());
    }
};

} // namespace

// Never destroyed: threads still running while the process exits (the logger's writer) may read them.
Clock &Clock::system()
{
    static auto *s_clock = new SystemClock;
    return *s_clock;
}

Sleeper &Sleeper::system()
{
    static auto *s_sleeper = new TimerSleeper;
    return *s_sleeper;
}

} // namespace plimsy
