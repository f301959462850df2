/*
 * Starts sessions and keeps the current one's counts and its crash-time copy. start() opens a
 * session when the app is already in the foreground, then subscribes to the become-active and
 * resign-active notifications, which drive handleAppForegroundEvent and handleAppBackgroundEvent.
 * startNewSession builds the app and device from live system information, runs the onSession
 * callbacks, stores the session, publishes it to the run context and hands it to the uploader.
 * m_mutex guards the current session, the code bundle id and the extra runtime info;
 * m_backgroundStartTime is touched without the lock.
 */
#include "crashreporter/client/KestrixSessionTracker.h"

#include "crashreporter/support/KXLogger.h"
#include "crashreporter/support/KX_SystemInfo.h"

#include <QUuid>

namespace kestrix {

KestrixSessionTracker::KestrixSessionTracker(const KestrixConfiguration &configuration,
                                             KXSessionUploader &uploader,
                                             std::function<KestrixUser()> currentUser,
                                             const plimsy::Clock &clock)
    : m_configuration(configuration)
    , m_uploader(uploader)
    , m_currentUser(std::move(currentUser))
    , m_clock(clock)
{
}

KestrixSessionTracker::~KestrixSessionTracker() = default;

void KestrixSessionTracker::start(plimsy::NotificationCenter &center, bool isInForeground)
{
    if (isInForeground) {
        startNewSessionIfAutoCaptureEnabled();
    }
    m_observerContext = std::make_unique<QObject>();
    // Both notifications run the foreground handler. The second one finds a session and a reset
    // background time, so it starts nothing more.
    for (const char *name : {"NSApplicationWillBecomeActiveNotification", "NSApplicationDidBecomeActiveNotification"}) {
        center.addObserver(
            QLatin1String(name), m_observerContext.get(), [this](const auto &) { handleAppForegroundEvent(); });
    }
    center.addObserver(QStringLiteral("NSApplicationDidResignActiveNotification"),
                       m_observerContext.get(),
                       [this](const auto &) { handleAppBackgroundEvent(); });
}

void KestrixSessionTracker::setCodeBundleId(const QString &codeBundleId)
{
    std::lock_guard lock(m_mutex);
    m_codeBundleId = codeBundleId;
}

void KestrixSessionTracker::startNewSessionIfAutoCaptureEnabled()
{
    if (m_configuration.autoTrackSessions) {
        startNewSession();
    }
}

void KestrixSessionTracker::startNewSession()
{
    // One rule for events and sessions: no stages, or an empty list, enables every stage.
    if (!KestrixConfiguration::isReleaseStageEnabled(m_configuration.enabledReleaseStages,
                                                     m_configuration.releaseStage)) {
        return;
    }
    // Without an intake the session is kept for the events' counts and sent nowhere.
    if (m_configuration.hasIntake() && !m_configuration.sessionURL()) {
        kxLogError(QStringLiteral("The session tracking endpoint has not been set. Session tracking is disabled"));
        return;
    }
    const QJsonObject report{{QStringLiteral("system"), KX_SystemInfo::systemInfo()}};
    std::optional<QString> codeBundleId;
    KestrixDevice device = KestrixDevice::fromCrashReport(report);
    {
        std::lock_guard lock(m_mutex);
        device.appendRuntimeInfo(m_extraRuntimeInfo);
        codeBundleId = m_codeBundleId;
    }
    const KestrixApp app = KestrixApp::fromCrashReport(report, m_configuration, codeBundleId);
    KestrixSession session(QUuid::createUuid().toString(QUuid::WithoutBraces),
                           m_clock.now().toUTC(),
                           m_currentUser().withId(),
                           app,
                           device);
    // Callbacks run in order. The first that returns false drops the session: nothing is stored or
    // uploaded, and any earlier session stays current. A throwing callback is logged and the next
    // one still runs.
    for (const auto &callback : m_configuration.onSessionBlocks->callbacks()) {
        try {
            if (!callback(session)) {
                return;
            }
        } catch (const std::exception &exception) {
            kxLogError(QStringLiteral("Error from onSession callback: %1").arg(QString::fromUtf8(exception.what())));
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_currentSession = session;
        // The run context points at the stored copy, not the local one, so later count changes
        // reach crash reports.
        KestrixSession::updateRunContext(&*m_currentSession);
    }
    m_uploader.uploadSession(session);
}

void KestrixSessionTracker::pauseSession()
{
    std::lock_guard lock(m_mutex);
    if (m_currentSession) {
        // The session is kept for a later resume. Clearing the run context leaves crash reports
        // during the pause without a session.
        m_currentSession->stopped = true;
    }
    KestrixSession::updateRunContext(nullptr);
}

bool KestrixSessionTracker::resumeSession()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_currentSession) {
            // Resuming keeps the same session and its counts, and answers whether it had been
            // paused.
            const bool wasStopped = std::exchange(m_currentSession->stopped, false);
            KestrixSession::updateRunContext(&*m_currentSession);
            return wasStopped;
        }
    }
    // This can still start nothing, when the release stage, the endpoint check or a callback
    // refuses.
    startNewSession();
    return false;
}

std::optional<KestrixSession> KestrixSessionTracker::runningSession() const
{
    std::lock_guard lock(m_mutex);
    if (!m_currentSession || m_currentSession->stopped) {
        return std::nullopt;
    }
    return m_currentSession;
}

void KestrixSessionTracker::incrementEventCountUnhandled(bool unhandled)
{
    std::lock_guard lock(m_mutex);
    // Events during a pause are not counted. Each count is republished so the crash-time copy
    // stays current.
    if (!m_currentSession || m_currentSession->stopped) {
        return;
    }
    ++(unhandled ? m_currentSession->unhandledCount : m_currentSession->handledCount);
    KestrixSession::updateRunContext(&*m_currentSession);
}

void KestrixSessionTracker::addRuntimeVersionInfo(const QString &value, const QString &key)
{
    // Empty keys or values are ignored. Only devices of sessions started later carry the entry.
    if (!value.isEmpty() && !key.isEmpty()) {
        std::lock_guard lock(m_mutex);
        m_extraRuntimeInfo.insert(key, value);
    }
}

void KestrixSessionTracker::handleAppBackgroundEvent()
{
    m_backgroundStartTime = m_clock.monotonic();
}

void KestrixSessionTracker::handleAppForegroundEvent()
{
    bool hasSession = false;
    {
        std::lock_guard lock(m_mutex);
        hasSession = m_currentSession.has_value();
    }
    // Example: back after 10 s keeps the session, and back after exactly 30 s starts a new one.
    // With no session yet, any return starts one when auto tracking is on.
    if (!hasSession
        || (m_backgroundStartTime
            && m_clock.monotonic() - *m_backgroundStartTime >= std::chrono::seconds(NewSessionAfterSeconds))) {
        startNewSessionIfAutoCaptureEnabled();
    }
    // Resetting stops a foreground event without a preceding background event from counting the
    // old time away.
    m_backgroundStartTime.reset();
}

} // namespace kestrix
