// The client's construction and start, its breadcrumbs and sessions.
#include "crashreporter/client/KestrixClient.h"

#include "crashcore/KXCrashSentry.h"
#include "crashreporter/client/KXAppHangDetector.h"
#include "crashreporter/client/KXConnectivity.h"
#include "crashreporter/client/KXCrashTimeUserSection.h"
#include "crashreporter/client/KXEventUploader.h"
#include "crashreporter/client/KXInternalErrorReporter.h"
#include "crashreporter/client/KXNetworkBreadcrumb.h"
#include "crashreporter/client/KXNotificationBreadcrumbs.h"
#include "crashreporter/client/KXSessionUploader.h"
#include "crashreporter/client/KXUsageTelemetry.h"
#include "crashreporter/client/KestrixBreadcrumbs.h"
#include "crashreporter/client/KestrixSessionTracker.h"
#include "crashreporter/client/KestrixSystemState.h"
#include "crashreporter/support/KXFileLocations.h"
#include "crashreporter/support/KXFileSystemQueue.h"
#include "crashreporter/support/KXLogger.h"
#include "crashreporter/support/KXPersistentDeviceID.h"
#include "crashreporter/support/KXRunContext.h"
#include "crashreporter/support/KX_CrashCore.h"
#include "crashreporter/support/KX_SystemInfo.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSemaphore>
#include <QTimer>

namespace kestrix {

// When no user id is configured, the persistent device id fills it in, keeping the configured
// email and name. The state is then built from the client context (null when unset) and that user.
KestrixClient::KestrixClient(KestrixConfiguration configuration)
    : m_configuration(std::move(configuration))
{
    const KestrixUser configured = m_configuration.user();
    if (!configured.id) {
        m_configuration.setUser(KXPersistentDeviceID::current().external(), configured.email, configured.name);
    }
    m_state = KestrixMetadata(QJsonObject{
        {QStringLiteral("client"),
         QJsonObject{{QStringLiteral("context"),
                      m_configuration.context ? QJsonValue(*m_configuration.context) : QJsonValue(QJsonValue::Null)},
                     {QStringLiteral("groupingDiscriminator"), QJsonValue::Null}}},
        {QStringLiteral("user"), m_configuration.user().toJson()},
    });
    // With no notifier configured, a default-constructed one is sent.
    const KestrixNotifier notifier = m_configuration.notifier.value_or(KestrixNotifier());
    const KXFileLocations &locations = KXFileLocations::current();
    m_queue = std::make_unique<KXDeliveryQueue>(QStringLiteral("kestrix-deliver"));
    // The uploader's fields are references to m_configuration and *m_queue, so the queue is
    // created before it and both must outlive it.
    m_eventUploader = std::make_unique<KXEventUploader>(
        m_configuration, notifier, locations.events, locations.crashCoreReports, *m_queue);
    m_sessionUploader = std::make_unique<KXSessionUploader>(m_configuration, notifier, locations.sessions, *m_queue);
    m_breadcrumbStore = std::make_unique<KestrixBreadcrumbs>(m_configuration, locations.breadcrumbs);
    m_featureFlagStore = std::make_unique<KXCompositeFeatureFlagStore>(
        *m_configuration.featureFlagStore,
        std::make_unique<KXPersistentFeatureFlagStore>(locations.featureFlags),
        KXAtomicFeatureFlagStore::store());
    // make_shared copy-constructs from the configured metadata, so later changes to m_metadata do
    // not reach the configuration.
    m_metadata = std::make_shared<KestrixMetadata>(*m_configuration.metadata);
}

// Tears down in this order before the members' own destruction: first the previous-run reading,
// which is skipped when start() never set it and it holds no result; then the app-hang detector;
// then the queue.
KestrixClient::~KestrixClient()
{
    if (m_previousRun.valid()) {
        m_previousRun.wait(); // its reading uses the breadcrumb store
    }
    m_appHangDetector.reset();
    m_queue.reset(); // the jobs in hand end before the uploaders they use
}

// The order matters. The run context and crash handlers come first, so a crash later in start()
// can be caught. The previous run's files are read before the breadcrumbs are cleared and before
// metadata and state get new storage files. Stored events are uploaded only after any synchronous
// launch-crash send.
void KestrixClient::start()
{
    const KXFileLocations &locations = KXFileLocations::current();
    KXRunContext::start(locations.runContext);
    KXCrashTimeUserSection::setHandledCrashFlagPath(locations.flagHandledCrash);
    KXCrashTimeUserSection::setCrashHandler(m_configuration.onCrashHandler);
    // Also tells the event uploader which report paths belong to this run, so it must follow the
    // uploader's construction in the constructor.
    installCrashHandlers();
    m_systemState = std::make_unique<KestrixSystemState>(m_configuration, locations.systemState);

    const QJsonObject systemInfo = KX_SystemInfo::systemInfo();
    m_metadata->addMetadata(QJsonObject{{QStringLiteral("name"), QCoreApplication::applicationName()}},
                            QStringLiteral("app"));
    m_metadata->addMetadata(QJsonObject{{QStringLiteral("timezone"), systemInfo.value(QStringLiteral("time_zone"))},
                                        {QStringLiteral("simulator"), false},
                                        {QStringLiteral("wordSize"), 64}},
                            QStringLiteral("device"));

    // The previous run's files are replaced below: what its events need is read first.
    m_previousRun = readPreviousRun(locations);
    computeDidCrashLastLaunch();
    // Runs on the delivery queue rather than here, so start() does not wait for the last launch's
    // event to be written.
    m_queue->async([this] { storeEventFromLastLaunch(); });

    // Bit 1 of telemetry enables internal error reports, and only when an intake is configured. A
    // missing key or URL becomes an empty value.
    if ((m_configuration.telemetry & 1) && m_configuration.hasIntake()) {
        KXInternalErrorReporter::setSharedInstance(std::make_shared<KXInternalErrorReporter>(
            m_configuration.apiKey().value_or(QString()), m_configuration.notifyURL().value_or(QUrl()), *m_queue));
    }
    // The builder captures this, so the client must outlive the uploader's calls to it.
    m_eventUploader->setLostCrashEventBuilder(
        [this](const QJsonObject &minimalReport) { return lostCrashEvent(minimalReport); });

    // Stored in the crash-time user section only when the usage bit is set, since
    // kxUsageTelemetry() returns nothing otherwise.
    if (const auto usage = kxUsageTelemetry(m_configuration)) {
        KXCrashTimeUserSection::setUsage(*usage);
    }
    KXCrashTimeUserSection::setConfiguration(m_configuration);
    // Written as compact JSON on the file-system queue. The lambda captures the path and bytes by
    // value, so the write does not depend on this client or on locations.
    const QByteArray configuration =
        QJsonDocument(m_configuration.dictionaryRepresentation()).toJson(QJsonDocument::Compact);
    KXFileSystemQueue::shared().async(
        [path = locations.configuration, configuration] { KXFileSystemQueue::writeFile(path, configuration); });
    // The crash-time buffers and their files hide what payloads hide.
    m_metadata->setRedactedKeys(m_configuration.redactedKeys);
    m_state.setRedactedKeys(m_configuration.redactedKeys);
    m_metadata->setStorageBuffer(&KXCrashTimeUserSection::metadataBuffer, locations.metadata);
    m_state.setStorageBuffer(&KXCrashTimeUserSection::stateBuffer, locations.state);
    m_breadcrumbStore->removeAllBreadcrumbs();
    m_featureFlagStore->synchronizeFlagsWithMemoryStore();

    setupConnectivityListener();
    // Created after the connectivity listener; its breadcrumbs reach leaveBreadcrumb through this
    // client as the sink.
    m_notificationBreadcrumbs = std::make_unique<KXNotificationBreadcrumbs>(m_configuration, this);
    m_notificationBreadcrumbs->start();
    m_lifetime = std::make_unique<QObject>();
    auto &center = plimsy::NotificationCenter::defaultCenter();
    // What the system would post as the application ends.
    if (auto *application = QCoreApplication::instance()) {
        // On aboutToQuit, in order: posts the terminate notice so observers record it, stops
        // connectivity monitoring (whose callback starts uploads), gives the queue up to two
        // seconds to shut down, then stops the hang detector. Using m_lifetime as the context
        // drops this connection when the client resets it.
        QObject::connect(application, &QCoreApplication::aboutToQuit, m_lifetime.get(), [this, &center] {
            center.post(QStringLiteral("NSApplicationWillTerminateNotification"));
            KXConnectivity::stopMonitoring();
            m_queue->shutDown(std::chrono::seconds(2));
            if (m_appHangDetector) {
                m_appHangDetector->stop();
            }
        });
    }
    m_readyForInternalCalls = true;

    // The tracker reads the user through a callback, so each read gets the user at that moment. It
    // starts in the foreground only when a run context exists and says so.
    m_sessionTracker =
        std::make_unique<KestrixSessionTracker>(m_configuration, *m_sessionUploader, [this] { return user(); });
    const KXRunContextData *context = kxrunContext();
    m_sessionTracker->start(center, context != nullptr && context->isForeground);
    addAutoBreadcrumb(KestrixBreadcrumbType::State, QStringLiteral("Kestrix loaded"));

    // A launch duration of 0 disables the timer; otherwise markLaunchCompleted() runs once when it
    // fires. The delay is capped at INT32_MAX ms for QTimer's int argument, e.g. 5000 stays 5000
    // while 3000000000 becomes 2147483647.
    if (m_configuration.launchDurationMillis != 0) {
        m_appLaunchTimer = new QTimer(m_lifetime.get());
        m_appLaunchTimer->setSingleShot(true);
        QObject::connect(m_appLaunchTimer, &QTimer::timeout, m_lifetime.get(), [this] { markLaunchCompleted(); });
        m_appLaunchTimer->start(static_cast<int>(std::min<uint64_t>(m_configuration.launchDurationMillis, INT32_MAX)));
    }
    // A crash during the last launch is sent before start() returns only when that is configured
    // and an intake exists; other stored events follow through the regular upload below.
    if (m_lastRunInfo.crashedDuringLaunch && m_configuration.sendLaunchCrashesSynchronously
        && m_configuration.hasIntake()) {
        sendLaunchCrashSynchronously();
    }
    m_eventUploader->uploadStoredEvents();
    startAppHangDetector();
    m_isStarted = true;
}

// Every connectivity change adds a State breadcrumb with the connection type. Regaining a
// connection also retries stored events and sessions.
void KestrixClient::setupConnectivityListener()
{
    KXConnectivity::monitorURL(
        m_configuration.notifyURL().value_or(QUrl()), [this](bool connected, const QString &type) {
            if (connected) {
                m_eventUploader->uploadStoredEvents();
                m_sessionUploader->processStoredSessions();
            }
            addAutoBreadcrumb(
                KestrixBreadcrumbType::State, QStringLiteral("Connectivity changed"), {{QStringLiteral("type"), type}});
        });
}

// Crash types are chosen only when errors are auto-detected and no debugger is attached: signals
// and C++ exceptions, each when enabled. Thread tracing is on unless threads are never sent. An
// install() result of 0 is logged as a failure only when some type was asked for.
void KestrixClient::installCrashHandlers()
{
    KX_CrashCore &core = KX_CrashCore::sharedInstance();
    core.setUserSectionCallback(&KXCrashTimeUserSection::write);
    core.setThreadTracingEnabled(m_configuration.sendThreads != KestrixThreadSendPolicy::Never);
    uint32_t types = 0;
    if (m_configuration.autoDetectErrors) {
        if (kxsentryIsDebuggerAttached()) {
            kxLogInfo(QStringLiteral("Unhandled errors will not be reported because a debugger is attached"));
        } else {
            types |= m_configuration.enabledErrorTypes.signals ? uint32_t(KXCrashTypeSignal) : 0U;
            types |= m_configuration.enabledErrorTypes.cppExceptions ? uint32_t(KXCrashTypeCPPException) : 0U;
        }
        // No crash-time delivery here: a crash report waits for the next launch whatever this says.
        (void)m_configuration.attemptDeliveryOnCrash;
    }
    if (core.install(types, KXFileLocations::current().crashCoreReports) == 0 && types != 0) {
        kxLogError(QStringLiteral("Failed to install crash handlers; no exceptions or crashes will be reported"));
    }
    m_eventUploader->setReportsOfThisRun(core.crashReportPath(), core.recrashReportPath());
}

// Stops a pending timer so a later timeout does not repeat this, clears the run context's
// launching flag with a relaxed store, and refreshes the run context's timestamp.
void KestrixClient::markLaunchCompleted()
{
    if (m_appLaunchTimer != nullptr) {
        m_appLaunchTimer->stop();
    }
    if (KXRunContextData *context = kxrunContext()) {
        __atomic_store_n(&context->isLaunching, false, __ATOMIC_RELAXED);
    }
    KXRunContext::updateTimestamp();
}

// Blocks for up to 2000 ms and carries on whether or not the upload finished. The semaphore is
// shared so the completion can still release it after this function has returned on timeout.
void KestrixClient::sendLaunchCrashSynchronously()
{
    kxLogInfo(QStringLiteral("Sending launch crash synchronously."));
    // The previous run's event is in events/ by now, the newest stored event or crash report.
    auto sent = std::make_shared<QSemaphore>();
    m_eventUploader->uploadLatestStoredEvent([sent] { sent->release(); });
    sent->tryAcquire(1, 2000);
}

// True when the queue became idle within the limit, as waitUntilIdle() reports.
bool KestrixClient::waitForDeliveries(std::chrono::milliseconds limit)
{
    return m_queue->waitUntilIdle(limit);
}

// Every breadcrumb the client leaves, automatic ones included, comes through here; the store
// applies validity and the callbacks. The run context's timestamp is refreshed even when the store
// drops the breadcrumb.
void KestrixClient::leaveBreadcrumb(const QString &message, const QJsonObject &metadata, KestrixBreadcrumbType type)
{
    KestrixBreadcrumb breadcrumb;
    breadcrumb.message = message;
    breadcrumb.metadata = metadata;
    breadcrumb.type = type;
    m_breadcrumbStore->addBreadcrumb(breadcrumb);
    KXRunContext::updateTimestamp();
}

// Does nothing before start() creates the notification recorder.
void KestrixClient::leaveBreadcrumbForNotificationName(const QString &name)
{
    if (m_notificationBreadcrumbs) {
        m_notificationBreadcrumbs->startListeningForStateChangeNotification(name);
    }
}

// Request breadcrumbs are built from the request and skip leaveBreadcrumb, but are still checked
// against the enabled types.
void KestrixClient::leaveNetworkRequestBreadcrumb(const KXNetworkRequestInfo &request)
{
    if (m_configuration.shouldRecordBreadcrumbType(KestrixBreadcrumbType::Request)) {
        m_breadcrumbStore->addBreadcrumb(kxNetworkRequestBreadcrumb(request));
        KXRunContext::updateTimestamp();
    }
}

// Automatic breadcrumbs respect the enabled types, while leaveBreadcrumb() itself checks none.
void KestrixClient::addAutoBreadcrumb(KestrixBreadcrumbType type, const QString &message, const QJsonObject &metadata)
{
    if (m_configuration.shouldRecordBreadcrumbType(type)) {
        leaveBreadcrumb(message, metadata, type);
    }
}

std::vector<KestrixBreadcrumb> KestrixClient::breadcrumbs() const
{
    return m_breadcrumbStore->breadcrumbs();
}

// The session calls dereference the tracker, which start() creates, so they need start() to have
// run.
void KestrixClient::startSession()
{
    m_sessionTracker->startNewSession();
}

void KestrixClient::pauseSession()
{
    m_sessionTracker->pauseSession();
}

bool KestrixClient::resumeSession()
{
    return m_sessionTracker->resumeSession();
}

} // namespace kestrix
