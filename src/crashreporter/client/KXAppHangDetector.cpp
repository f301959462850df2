/*
 * Watches for a pass that runs past a threshold, from a thread of its own. KXPassClock calls
 * passBegan and passEnded, which record the start times and arm or disarm an absolute timerfd. The
 * watch thread polls that timer and a stop eventfd; when the timer fires for a pass still running
 * and old enough, followHang decides whether to report, then waits on the condition variable until
 * the pass ends or stop is asked. start makes the descriptors, then the listener, then the thread;
 * stop undoes them in reverse.
 */
#include "crashreporter/client/KXAppHangDetector.h"

#include "crashcore/KXRunContextData.h"
#include "crashreporter/client/KestrixClient.h"
#include "crashreporter/support/KXLogger.h"
#include "platform/TestHarness.h"

#include <QCoreApplication>
#include <QDateTime>

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace kestrix {

namespace {

constexpr int64_t NanosecondsPerSecond = 1'000'000'000;

int64_t clockNanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * NanosecondsPerSecond + now.tv_nsec;
}

// Splits an absolute CLOCK_MONOTONIC deadline: 5,250,000,000 gives 5 s and 250,000,000 ns.
// it_interval stays zero, so the timer fires once.
void setTimer(int timer, int64_t deadline)
{
    itimerspec value{};
    value.it_value.tv_sec = static_cast<time_t>(deadline / NanosecondsPerSecond);
    value.it_value.tv_nsec = static_cast<long>(deadline % NanosecondsPerSecond);
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &value, nullptr); // a zero deadline disarms
}

} // namespace

// Joins the thread and closes the descriptors before the members they use are destroyed.
KXAppHangDetector::~KXAppHangDetector()
{
    stop();
}

void KXAppHangDetector::start(KestrixClient *client)
{
    if (m_thread.joinable()) {
        kxLogError(QStringLiteral("Attempted to call %1 more than once")
                       .arg(QStringLiteral("-[KXAppHangDetector startWithDelegate:]")));
        return;
    }
    const KestrixConfiguration &configuration = client->configuration();
    if (!configuration.enabledErrorTypes.appHangs || plimsy::TestHarness::isActive()
        || QCoreApplication::instance() == nullptr) {
        return;
    }
    const uint64_t millis = configuration.appHangThresholdMillis();
    // 250 ms gives 250,000,000 ns; a setting of exactly 0x7FFFFFFF is replaced by 2000 ms.
    m_thresholdNanoseconds = (millis == 0x7FFFFFFF ? 2000 : static_cast<int64_t>(millis)) * 1'000'000;
    m_client = client;
    // Non-blocking, so watch's read returns at once when passEnded disarmed the timer between poll
    // and read.
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    m_stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_timer < 0 || m_stopEvent < 0) {
        kxLogError(QStringLiteral("KXAppHangDetector: cannot make its timer: %1").arg(errno));
        // stop closes whichever descriptor was made; no thread is joinable yet.
        stop();
        return;
    }
    // Start-up counts as a pass in progress.
    m_listening = KXPassClock::addListener(this);
    if (!m_listening) {
        stop();
        return;
    }
    // Started last, so watch finds both descriptors and the threshold already set.
    m_thread = std::thread([this] { watch(); });
}

void KXAppHangDetector::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so followHang's wait predicate cannot miss it.
        m_shouldStop = true;
    }
    m_changed.notify_all();
    // The eventfd is never read, so it stays readable and wakes any later poll too.
    if (m_stopEvent >= 0) {
        const uint64_t one = 1;
        (void)!write(m_stopEvent, &one, sizeof(one));
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Removed before the descriptors close, so a late passBegan or passEnded never arms a closed
    // timer.
    if (m_listening) {
        KXPassClock::removeListener(this);
        m_listening = false;
    }
    for (int *fd : {&m_timer, &m_stopEvent}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void KXAppHangDetector::passBegan()
{
    const int64_t now = clockNanoseconds(CLOCK_MONOTONIC);
    // Stored before the start, so a watchdog that loads the new start and then the boot time never
    // gets an older pass's boot time.
    m_passStartedBoot.store(clockNanoseconds(CLOCK_BOOTTIME));
    m_passStarted.store(now);
    // With a 2 s threshold, a pass beginning at monotonic 10 s arms the timer for 12 s.
    setTimer(m_timer, now + m_thresholdNanoseconds);
}

void KXAppHangDetector::passEnded()
{
    // 0 means no pass is running; watch and followHang treat any other change of the value as a
    // new pass.
    m_passStarted.store(0);
    setTimer(m_timer, 0);
    // Sequentially consistent with the watchdog's own store and load: either it sees this pass ended,
    // or this sees it waiting.
    if (m_following.load()) {
        {
            // Taking the mutex and releasing it means followHang has either not yet checked
            // ended() or is already waiting, so the notify is not lost.
            std::lock_guard lock(m_mutex);
        }
        m_changed.notify_all();
    }
}

void KXAppHangDetector::watch()
{
    pthread_setname_np(pthread_self(), ThreadName);
    pollfd waits[] = {{m_timer, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            kxLogError(QStringLiteral("KXAppHangDetector: waiting failed unexpectedly"));
            return;
        }
        // Checked before the timer, so stop wins when both are ready.
        if (waits[1].revents != 0) {
            return;
        }
        // The read resets the timer's count so poll does not report the same expiry again.
        uint64_t expirations = 0;
        (void)!read(m_timer, &expirations, sizeof(expirations)); // nothing when a pass ended meanwhile
        // The start is read again after the boot time so that both belong to one pass. With a 2 s
        // threshold, a pass started at 10 s seen at 11.9 s is passed over: its own timer is still
        // to fire.
        const int64_t started = m_passStarted.load();
        const int64_t bootStarted = m_passStartedBoot.load();
        // A pass that ended in time, or a later one whose own deadline is still to come.
        if (started == 0 || m_passStarted.load() != started
            || clockNanoseconds(CLOCK_MONOTONIC) - started < m_thresholdNanoseconds) {
            continue;
        }
        // Returns only once the pass has ended or stop was asked.
        followHang(started, bootStarted);
        std::lock_guard lock(m_mutex);
        if (m_shouldStop) {
            return;
        }
    }
}

void KXAppHangDetector::followHang(int64_t started, int64_t bootStarted)
{
    // Set before ended() is checked, pairing with passEnded's load so one of the two sees the
    // other.
    m_following.store(true);
    const auto ended = [&] { return m_passStarted.load() != started; };
    if (ended()) {
        m_following.store(false);
        return;
    }
    // A late wake-up, or a boot clock that ran on while the monotonic one stood, means a stopped
    // process or a suspended machine, not a busy GUI thread.
    const int64_t deadline = started + m_thresholdNanoseconds;
    const int64_t now = clockNanoseconds(CLOCK_MONOTONIC);
    // A pass started at monotonic 100 s and boot 100 s, seen at monotonic 102.5 s and boot 110 s,
    // gives 10 − 2.5 = 7.5 s > 1 s: suspended. A deadline of 102 s with now at 103.5 s is also
    // suspended.
    const bool suspended = (clockNanoseconds(CLOCK_BOOTTIME) - bootStarted) - (now - started) > NanosecondsPerSecond
                           || now - deadline > NanosecondsPerSecond;
    const KXRunContextData *context = kxrunContext();
    // With no run context the process counts as background.
    const bool foreground = context != nullptr && __atomic_load_n(&context->isForeground, __ATOMIC_RELAXED);
    const bool report = !suspended && (foreground || m_client->configuration().reportBackgroundAppHangs);
    if (report) {
        reportHang(started);
    }
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_shouldStop || ended(); });
    }
    m_following.store(false);
    // appHangEnded follows only a reported hang, so every detection is paired with one end.
    if (report) {
        kxLogInfo(QStringLiteral("App hang has ended"));
        m_client->appHangEnded();
    }
}

void KXAppHangDetector::reportHang(int64_t started)
{
    kxLogInfo(QStringLiteral("App hang detected"));
    // The hang is dated from the start of the pass that hangs, not from when it was noticed.
    const int64_t ageMilliseconds = (clockNanoseconds(CLOCK_MONOTONIC) - started) / 1'000'000;
    // A pass started 3,500 ms ago is dated 3,500 ms before the current UTC time.
    const QDateTime date = QDateTime::currentDateTimeUtc().addMSecs(-ageMilliseconds);
    const QJsonObject systemInfo = KestrixClient::currentSystemInfo();
    std::vector<KestrixThread> threads;
    // Otherwise only the main thread is sent, and nothing if mainThread gives none.
    if (m_client->configuration().sendThreads == KestrixThreadSendPolicy::Always) {
        threads = KestrixThread::allThreadsFromMainThread();
    } else if (auto main = KestrixThread::mainThread()) {
        threads.push_back(std::move(*main));
    }
    m_client->appHangDetected(date, threads, systemInfo);
}

} // namespace kestrix
