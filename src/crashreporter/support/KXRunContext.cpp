/*
 * Keeps a fixed-size KXRunContextData record for this run in a shared mapping of a file, and reads
 * the previous run's record from that file before resetting it. When the file cannot be opened,
 * sized or mapped, a static in-memory record is used instead. start fills the record and publishes
 * it with kxrunContextSet. From then on RefreshAfterPasses keeps its time and memory figures
 * current, and application notifications keep its foreground, active and terminating flags
 * current. endedUnexpectedly compares the previous record with the current one to decide whether
 * the last run stopped without a known cause.
 */
#include "crashreporter/support/KXRunContext.h"

#include "crashcore/KXBinaryImages.h"
#include "crashcore/KXCrashSentry.h"
#include "crashreporter/support/KXLogger.h"
#include "crashreporter/support/KXPassClock.h"
#include "platform/BundleInfo.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace kestrix {

namespace {

// With passes ending 100 ms and 300 ms after a refresh, the first starts a 400 ms timer and the
// second finds it active, so one refresh happens 500 ms after the last.
constexpr auto RefreshInterval = std::chrono::milliseconds(500);
// Seconds from 1970 to 2001, the epoch of the stored times.
constexpr double AbsoluteTimeEpoch = 978307200.0;

// Used only when mapping the file fails, in which case the record does not outlive the process.
KXRunContextData s_inMemory;
KXRunContextData s_previous;
bool s_hasPrevious = false;

// Reads the "btime" line of /proc/stat, in seconds, and returns it in microseconds: "btime 100"
// gives 100000000. Returns 0 when the file or the line is missing.
uint64_t bootTimeMicroseconds()
{
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.startsWith("btime ")) {
            return line.mid(6).trimmed().toULongLong() * 1000000ULL;
        }
    }
    return 0;
}

// Each flag is written with a relaxed atomic store, which gives no ordering against the other
// fields.
void setFlag(bool *field, bool value)
{
    __atomic_store_n(field, value, __ATOMIC_RELAXED);
}

// Keeps the time and memory figures current while the GUI thread works: at the end of a pass, at
// most once per interval, and once more after the last pass of a burst. An idle process keeps the
// figures of its last pass, which are still true: nothing ran since.
class RefreshAfterPasses : public QObject, private KXPassListener
{
public:
    // Parented to the application, so it lives until the application is destroyed. If addListener
    // fails, nothing refreshes after start.
    RefreshAfterPasses()
        : QObject(QCoreApplication::instance())
    {
        m_pending.setSingleShot(true);
        connect(&m_pending, &QTimer::timeout, this, &RefreshAfterPasses::refresh);
        m_listening = KXPassClock::addListener(this);
    }
    ~RefreshAfterPasses() override
    {
        if (m_listening) {
            KXPassClock::removeListener(this);
        }
    }

private:
    // Cleared at the start of every pass, so passEnded can tell whether refresh already ran in
    // this pass.
    void passBegan() override { m_refreshedInPass = false; }
    void passEnded() override
    {
        if (m_refreshedInPass) {
            return; // the pass of the pending refresh itself
        }
        // m_refreshed starts at construction, so a pass that ends within the first interval
        // schedules the timer instead of refreshing at once.
        const auto since = std::chrono::steady_clock::now() - m_refreshed;
        if (since >= RefreshInterval) {
            refresh();
        } else if (!m_pending.isActive()) {
            // Waits only for the rest of the interval: 200 ms after the last refresh, it schedules
            // 300 ms.
            m_pending.start(std::chrono::duration_cast<std::chrono::milliseconds>(RefreshInterval - since));
        }
    }
    void refresh()
    {
        // Stopping the timer here means a refresh started from passEnded cancels the pending one.
        m_pending.stop();
        m_refreshed = std::chrono::steady_clock::now();
        m_refreshedInPass = true;
        KXRunContext::updateTimestamp();
        kxrunContextRefreshMemory(kxrunContext());
    }

    QTimer m_pending;
    std::chrono::steady_clock::time_point m_refreshed = std::chrono::steady_clock::now();
    bool m_refreshedInPass = false;
    bool m_listening = false;
};

// Without an application nothing is refreshed. The new object is owned by the application, not
// leaked.
void startRefreshing()
{
    if (QCoreApplication::instance() != nullptr) {
        new RefreshAfterPasses();
    }
}

// The static context object ties the observers to the process lifetime. Each handler also updates
// the timestamp, so the record shows when the state last changed.
void observeApplicationState()
{
    static QObject context;
    auto &center = plimsy::NotificationCenter::defaultCenter();
    center.addObserver(QStringLiteral("NSApplicationDidBecomeActiveNotification"), &context, [](const auto &) {
        setFlag(&kxrunContext()->isForeground, true);
        setFlag(&kxrunContext()->isActive, true);
        KXRunContext::updateTimestamp();
    });
    center.addObserver(QStringLiteral("NSApplicationDidResignActiveNotification"), &context, [](const auto &) {
        setFlag(&kxrunContext()->isForeground, false);
        setFlag(&kxrunContext()->isActive, false);
        KXRunContext::updateTimestamp();
    });
    center.addObserver(QStringLiteral("NSApplicationWillTerminateNotification"), &context, [](const auto &) {
        setFlag(&kxrunContext()->isTerminating, true);
        KXRunContext::updateTimestamp();
    });
}

} // namespace

// Reads one byte more than the record, so a longer file is caught. A shorter file, a longer one or
// another version gives nullopt.
std::optional<KXRunContextData> KXRunContext::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray data = file.read(sizeof(KXRunContextData) + 1);
    if (data.size() != static_cast<int>(sizeof(KXRunContextData))) {
        return std::nullopt;
    }
    KXRunContextData context;
    // Copied with memcpy because the byte array gives no alignment for the struct.
    memcpy(&context, data.constData(), sizeof(context));
    if (context.structVersion != KXRunContextVersion) {
        return std::nullopt;
    }
    return context;
}

// Only the first call does anything, since later calls find kxrunContext already set. The previous
// record must be read before the file is truncated and zeroed.
void KXRunContext::start(const QString &path)
{
    if (kxrunContext() != nullptr) {
        return;
    }
    if (const auto previousContext = read(path)) {
        s_previous = *previousContext;
        s_hasPrevious = true;
    }
    KXRunContextData *context = &s_inMemory;
    // O_CLOEXEC keeps the descriptor out of child processes, and mode 0600 limits the file to its
    // owner.
    const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        kxLogWarning(QStringLiteral("Could not open %1").arg(path));
    } else if (ftruncate(fd, sizeof(KXRunContextData)) != 0) {
        kxLogWarning(QStringLiteral("ftruncate failed: %1").arg(errno));
    } else {
        void *mapping = mmap(nullptr, sizeof(KXRunContextData), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapping == MAP_FAILED) {
            kxLogWarning(QStringLiteral("mmap failed: %1").arg(errno));
        } else {
            context = static_cast<KXRunContextData *>(mapping);
            // The result of mlock is not checked, so a failure leaves the mapping unlocked without
            // notice.
            mlock(mapping, sizeof(KXRunContextData));
        }
    }
    // Zeroes the whole record, structVersion included, so a reader of the file sees version 0
    // until every field has been filled.
    memset(context, 0, sizeof(*context));
    context->isDebuggerAttached = kxsentryIsDebuggerAttached();
    context->isLaunching = true;
    // A tray application has no background a user could see: in use from start to quit.
    context->isForeground = true;
    context->isActive = true;
    context->bootTime = bootTimeMicroseconds();
    kximagesRefresh();
    if (const KXBinaryImage *main = kximagesMain(); main != nullptr && main->uuid != nullptr) {
        memcpy(context->machoUUID, main->uuid, sizeof(context->machoUUID));
    }
    // Copies at most size minus one bytes, so the last byte stays zero from the memset and the
    // text stays terminated.
    strncpy(context->bundleVersion, plimsy::BundleInfo::BuildNumber, sizeof(context->bundleVersion) - 1);
    kxrunContextSet(context);
    updateTimestamp();
    kxrunContextRefreshMemory(context);
    startRefreshing();
    // Stored last, with release order, so a reader that sees the current version also sees every
    // field written before it.
    __atomic_store_n(&context->structVersion, KXRunContextVersion, __ATOMIC_RELEASE);
    observeApplicationState();
    if (fd >= 0) {
        close(fd); // the mapping stays
    }
}

const KXRunContextData *KXRunContext::previous()
{
    return s_hasPrevious ? &s_previous : nullptr;
}

// False when no context has been started.
bool KXRunContext::lastRunEndedUnexpectedly()
{
    const KXRunContextData *current = kxrunContext();
    return current != nullptr && endedUnexpectedly(previous(), *current, false);
}

// False for app extensions, for a missing previous record, and when the previous run was
// terminating or had a debugger attached. False when boot time, bundle version or main image UUID
// differ. Otherwise true only if the previous run was both foreground and active at its last
// update.
bool KXRunContext::endedUnexpectedly(const KXRunContextData *previous,
                                     const KXRunContextData &current,
                                     bool isAppExtension)
{
    if (isAppExtension || previous == nullptr || previous->isTerminating || previous->isDebuggerAttached) {
        return false;
    }
    // A reboot, an update or another build explain a run that stopped.
    if (previous->bootTime != current.bootTime
        || memcmp(previous->bundleVersion, current.bundleVersion, sizeof(current.bundleVersion)) != 0
        || memcmp(previous->machoUUID, current.machoUUID, sizeof(current.machoUUID)) != 0) {
        return false;
    }
    return previous->isForeground && previous->isActive;
}

// Values 0 to 3 map to the four names; any other value gives an empty string.
QString KXRunContext::thermalStateName(uint64_t state)
{
    static const char *const names[] = {"nominal", "fair", "serious", "critical"};
    return state < 4 ? QString::fromLatin1(names[state]) : QString();
}

// Converts milliseconds since 1970 to seconds since the 2001 epoch: 1000 ms past that epoch gives
// 1.0.
double KXRunContext::absoluteTimeNow()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - AbsoluteTimeEpoch;
}

// Stores the double's bits as one 64-bit atomic, so a reader never sees a mix of an old and a new
// time. Does nothing before start.
void KXRunContext::updateTimestamp()
{
    if (KXRunContextData *context = kxrunContext()) {
        const double now = absoluteTimeNow();
        uint64_t bits;
        memcpy(&bits, &now, sizeof(bits));
        __atomic_store_n(reinterpret_cast<uint64_t *>(&context->timestamp), bits, __ATOMIC_RELAXED);
    }
}

} // namespace kestrix
