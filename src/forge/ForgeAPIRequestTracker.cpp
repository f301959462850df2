/*
 * Keeps, per account key and under one mutex, what Forge last reported about the allowance (the
 * remaining count and a reset instant on the monotonic clock) together with the send times from
 * the last window, and turns these into pauses. A caller records each request and each response,
 * asks delayBeforeRequest before sending and asks retryDelay after a 429. delayBeforeRequest also
 * spends the allowance it grants. Separate refresh counters collect the request total, the lowest
 * remaining value seen and the kinds of retry until resetRefreshCounters clears them.
 */
#include "forge/ForgeAPIRequestTracker.h"

#include "forge/ForgeNumbers.h"

#include <QMutexLocker>

#include <algorithm>

namespace plimsy {

namespace {

double secondsBetween(Clock::Instant from, Clock::Instant to)
{
    return std::chrono::duration<double>(to - from).count();
}

Clock::Instant addSeconds(Clock::Instant instant, double seconds)
{
    // Rounds to whole milliseconds, and a negative value moves backward: -60.0 gives the instant
    // minus 60000 ms.
    return instant + std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

} // namespace

ForgeAPIRequestTracker &ForgeAPIRequestTracker::shared()
{
    static ForgeAPIRequestTracker s_shared;
    return s_shared;
}

void ForgeAPIRequestTracker::recordRequest(const QString &key, const Moment &date)
{
    QMutexLocker lock(&m_mutex);
    Quota &quota = m_quotas[key];
    quota.requestTimestamps.append(date.monotonic);
    ++m_refreshRequestCount;
    // Sends older than one window before this request are dropped, so the list's first element is
    // the oldest kept send, which delayBeforeRequest waits on.
    const Clock::Instant oldestKept = addSeconds(date.monotonic, -window);
    quota.requestTimestamps.removeIf([&oldestKept](Clock::Instant time) { return time < oldestKept; });
}

void ForgeAPIRequestTracker::recordResponse(const HttpResponse &response, const QString &key, const Moment &moment)
{
    const std::optional<qint64> remaining = response.hasHeader("x-ratelimit-remaining")
                                                ? parseForgeInteger(response.header("x-ratelimit-remaining"))
                                                : std::nullopt;
    const std::optional<double> resetEpoch = response.hasHeader("x-ratelimit-reset")
                                                 ? parseForgeSeconds(response.header("x-ratelimit-reset"))
                                                 : std::nullopt;
    const std::optional<double> retryAfter =
        response.hasHeader("retry-after") ? parseForgeSeconds(response.header("retry-after")) : std::nullopt;

    const Clock::Instant now = moment.monotonic;
    // An epoch is placed on the monotonic clock once, by how far ahead of the wall clock it is now.
    std::optional<double> resetIn;
    if (resetEpoch) {
        // A reset epoch wins over retry-after. For example, a reset of 1000 read while the wall
        // clock shows 940.5 places the reset 59.5 seconds ahead.
        resetIn = *resetEpoch - double(moment.wall.toMSecsSinceEpoch()) / 1000.0;
    } else if (retryAfter) {
        resetIn = retryAfter;
    }
    std::optional<Clock::Instant> newReset;
    // A reset further ahead than 300 seconds is dropped entirely, while one in the past is clamped
    // to -300 seconds.
    if (resetIn && *resetIn <= maxPlausibleReset) {
        // One long past is as good as now, and keeps the sum in range.
        newReset = addSeconds(now, std::max(*resetIn, -maxPlausibleReset));
    }

    QMutexLocker lock(&m_mutex);
    Quota quota = m_quotas.value(key);
    if (remaining) {
        // The lowest remaining value is tracked even when the response is ignored below.
        m_refreshLowestRemaining = std::min(*remaining, m_refreshLowestRemaining.value_or(*remaining));
    }
    // A pending reset survives a response that carries none, even if that response reports a
    // remaining count. Otherwise a reported count replaces the old one together with the new
    // reset, which may be none.
    if (quota.resetAt && *quota.resetAt > now && !newReset) {
        return;
    }
    if (remaining) {
        quota.remaining = remaining;
        quota.resetAt = newReset;
    } else if (newReset) {
        quota.resetAt = newReset;
    }
    // Works on a copy that is written back, so a key first seen here gets an entry.
    m_quotas.insert(key, quota);
}

double ForgeAPIRequestTracker::delayBeforeRequest(const QString &key, const Moment &moment)
{
    const Clock::Instant now = moment.monotonic;
    QMutexLocker lock(&m_mutex);
    const auto found = m_quotas.find(key);
    if (found == m_quotas.end()) {
        return 0;
    }
    Quota &quota = found.value();
    if (!quota.remaining) {
        return 0;
    }
    // Above the threshold, each call spends one from the count, so requests sent between responses
    // see it fall (5, then 4, then 3). At 3, pauses begin.
    if (*quota.remaining > lowRemainingThreshold) {
        --*quota.remaining;
        return 0;
    }
    // Once the reset passes, the allowance is forgotten until a response reports it again.
    if (quota.resetAt && now >= *quota.resetAt) {
        quota.remaining.reset();
        quota.resetAt.reset();
        return 0;
    }
    // With no reset known, the wait runs until the oldest kept send leaves the window.
    std::optional<Clock::Instant> waitUntil = quota.resetAt;
    if (!waitUntil && !quota.requestTimestamps.isEmpty()) {
        waitUntil = addSeconds(quota.requestTimestamps.first(), window);
    }
    // With nothing to wait for, the count is cleared, so later calls pass until a response reports
    // again.
    if (!waitUntil || *waitUntil <= now) {
        quota.remaining.reset();
        return 0;
    }
    return std::min(secondsBetween(now, *waitUntil), maxDelay);
}

double ForgeAPIRequestTracker::retryDelay(const std::optional<QByteArray> &retryAfter,
                                          const QString &key,
                                          const Moment &moment) const
{
    const Clock::Instant now = moment.monotonic;
    // A parseable retry-after wins, then the time left to a pending reset, then 15 seconds. The
    // result is clamped to 1 to 60, so a retry-after of 0 gives 1 and one of 120 gives 60.
    double delay = defaultRetryDelay;
    const std::optional<double> stated = retryAfter ? parseForgeSeconds(*retryAfter) : std::nullopt;
    if (stated) {
        delay = *stated;
    } else {
        QMutexLocker lock(&m_mutex);
        const auto found = m_quotas.constFind(key);
        if (found != m_quotas.constEnd() && found->resetAt && *found->resetAt > now) {
            delay = secondsBetween(now, *found->resetAt);
        }
    }
    return std::clamp(delay, 1.0, maxDelay);
}

void ForgeAPIRequestTracker::noteRefreshRetry(const QString &reason)
{
    QMutexLocker lock(&m_mutex);
    if (reason == QLatin1String("429")) {
        ++m_refreshThrottleCount;
    } else {
        ++m_refreshRetryCount;
    }
}

void ForgeAPIRequestTracker::resetRefreshCounters()
{
    QMutexLocker lock(&m_mutex);
    m_refreshRequestCount = 0;
    m_refreshThrottleCount = 0;
    m_refreshRetryCount = 0;
    m_refreshLowestRemaining.reset();
}

QString ForgeAPIRequestTracker::refreshSummary() const
{
    QMutexLocker lock(&m_mutex);
    // The lowest value is shown against the limit, for example "12/60".
    const QString lowest = m_refreshLowestRemaining ? QStringLiteral("%1/%2").arg(*m_refreshLowestRemaining).arg(limit)
                                                    : QStringLiteral("unknown");
    return QStringLiteral("Refresh done: %1 requests, lowest remaining %2, %3 throttled, %4 retried")
        .arg(m_refreshRequestCount)
        .arg(lowest)
        .arg(m_refreshThrottleCount)
        .arg(m_refreshRetryCount);
}

std::optional<ForgeAPIRequestTracker::Quota> ForgeAPIRequestTracker::quota(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_quotas.constFind(key);
    return found == m_quotas.constEnd() ? std::nullopt : std::optional<Quota>(*found);
}

int ForgeAPIRequestTracker::refreshRequestCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_refreshRequestCount;
}

} // namespace plimsy
