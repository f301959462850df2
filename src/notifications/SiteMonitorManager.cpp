/*
 * Runs a pass of site checks in steps. checkAllSites first moves itself to the manager's thread
 * and checks the setting and the busy flag. It then takes a Pass snapshot from plannedPass and
 * starts both the safety timer and startChecks. startChecks keeps up to MaxConcurrentChecks
 * checkOneSite coroutines going; each one stores its result, counts itself done and then starts
 * the next check. finishPass runs once per pass, either after the last result or when the safety
 * timer fires. It defers reportFinished, which clears m_currentPass and m_isChecking and tells the
 * delegate. Every monitor shares m_stop, and m_running counts checks across passes.
 */
#include "notifications/SiteMonitorManager.h"

#include "core/LoadedRecords.h"
#include "core/Logger.h"
#include "core/RunDetached.h"
#include "core/Server.h"
#include "notifications/SiteMonitoringStore.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace plimsy {

// Checks and the finish lambda share the pass; the safety timer holds only a weak reference to it.
// `next` is the next check to start, `completed` counts results, and `finished` makes finishPass
// act once.
struct SiteMonitorManager::Pass
{
    // Shares the loaded list rather than copying thousands of records into the checks.
    QList<Site> sites;
    QList<Check> checks;
    qsizetype next = 0;
    qsizetype completed = 0;
    bool finished = false;
};

SiteMonitorManager::SiteMonitorManager(SiteMonitorDelegate *delegate, QObject *parent)
    : SiteMonitorManager(delegate, Services{}, parent)
{
}

// The references below are bound from m_services, so it must stay declared before them in the
// header.
SiteMonitorManager::SiteMonitorManager(SiteMonitorDelegate *delegate, Services services, QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_services(std::move(services))
    , m_defaults(m_services.defaults ? *m_services.defaults : UserDefaults::standard())
    , m_clock(m_services.clock ? *m_services.clock : Clock::system())
    , m_sleeper(m_services.sleeper ? *m_services.sleeper : Sleeper::system())
    , m_store(m_services.store ? *m_services.store : SiteMonitoringStore::shared())
{
}

SiteMonitorManager::~SiteMonitorManager()
{
    // Running checks end here, their curls killed and nothing stored, so no probe outlives the manager;
    // checks not yet started die with their pass.
    m_stop.stop();
}

void SiteMonitorManager::checkAllSites(bool force)
{
    // If the manager is destroyed before the queued call runs, QPointer turns that call into
    // nothing.
    if (QThread::currentThread() != thread()) {
        QPointer self(this);
        QMetaObject::invokeMethod(
            this,
            [self, force] {
                if (self) {
                    self->checkAllSites(force);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    if (!force && !m_defaults.boolValue(QStringLiteral("monitorSites"))) {
        return;
    }
    // A call during a pass is dropped, not queued.
    if (m_isChecking) {
        return;
    }
    m_isChecking = true;
    // The time is stamped even when no site turns out to be monitored.
    m_defaults.setValue(QStringLiteral("siteMonitorInited"), m_clock.now());

    std::shared_ptr<Pass> pass = plannedPass();
    // The delegate is still told, but on a later event-loop turn, so checkAllSites returns before
    // the delegate runs.
    if (!pass) {
        m_isChecking = false;
        QTimer::singleShot(0, this, [this] {
            if (m_delegate) {
                m_delegate->siteMonitorDidFinish();
            }
        });
        return;
    }
    m_currentPass = std::move(pass);
    runDetached(runSafetyTimer(m_currentPass));
    startChecks();
}

std::shared_ptr<SiteMonitorManager::Pass> SiteMonitorManager::plannedPass() const
{
    const LoadedRecords *records = m_services.records ? m_services.records : LoadedRecords::current();
    if (!records) {
        return nullptr;
    }
    const QList<Server> servers = records->servers();
    // If ids repeat, the first server wins. The pointers refer into the local `servers` list and
    // are only valid inside this function.
    QHash<qint64, const Server *> serversById;
    for (const Server &server : servers) {
        if (!serversById.contains(server.id)) {
            serversById.insert(server.id, &server);
        }
    }
    auto pass = std::make_shared<Pass>();
    pass->sites = records->sites();
    const QList<Site> &sites = pass->sites;
    pass->checks.reserve(sites.size());
    for (qsizetype i = 0; i < sites.size(); ++i) {
        const Site &site = sites.at(i);
        if (site.disableMonitoring.value_or(false)) {
            continue;
        }
        std::optional<QString> address;
        // The private address is used only when it is both flagged and present, otherwise
        // ipAddress. For example, usePrivateIp true with no privateIpAddress gives ipAddress. If
        // that is empty too, siteURL reports that no URL could be built.
        if (site.name == QStringLiteral("default") && site.serverId && serversById.contains(*site.serverId)) {
            const Server &server = *serversById.value(*site.serverId);
            const bool usePrivate = server.usePrivateIp.value_or(false) && server.privateIpAddress;
            address = usePrivate ? server.privateIpAddress : server.ipAddress;
        }
        pass->checks.append({i, std::move(address)});
    }
    // When every site has monitoring disabled, there is no pass.
    if (pass->checks.isEmpty()) {
        return nullptr;
    }
    return pass;
}

void SiteMonitorManager::startChecks()
{
    const std::shared_ptr<Pass> pass = m_currentPass;
    // m_running also counts stragglers from a timed-out pass. So if six are still running when a
    // new pass starts, the new pass starts nothing until one of them ends.
    while (pass && !pass->finished && pass->next < pass->checks.size() && m_running < MaxConcurrentChecks) {
        ++m_running;
        runDetached(checkOneSite(pass, pass->checks[pass->next++]));
    }
}

QCoro::Task<> SiteMonitorManager::checkOneSite(std::shared_ptr<Pass> pass, Check check)
{
    QPointer self(this);
    // This refers into pass->sites, which the `pass` parameter keeps alive for the whole frame.
    const Site &site = pass->sites.at(check.site);
    SiteMonitor monitor(site, check.serverIPForDefaultSite, m_services.curlPath, m_services.limits, &m_stop);
    QCoro::Task<std::optional<SiteCheckError>> checking = monitor.checkSite();
    const std::optional<SiteCheckError> error = co_await std::move(checking);
    // A stop comes from the manager's destructor, while `self` still holds.
    if (!self || m_stop.isStopped()) {
        // On a stop, m_running is not decremented and nothing is stored, because the manager is
        // going away.
        co_return;
    }
    --m_running;
    // A straggler of a timed-out pass still stores its result and counts, but ends nothing.
    m_store.setStatus(error ? MonitoringStatus::down(description(*error)) : MonitoringStatus::up(), site.id);
    pass->completed += 1;
    // If a timed-out pass reaches its count late, finishPass returns at once because `finished` is
    // already set.
    if (pass->completed >= pass->checks.size()) {
        finishPass(pass, false);
    }
    // startChecks reads m_currentPass, so a slot freed by an old pass's straggler goes to the
    // current pass.
    startChecks();
}

QCoro::Task<> SiteMonitorManager::runSafetyTimer(std::weak_ptr<Pass> pass)
{
    QPointer self(this);
    co_await m_sleeper.sleep(SafetyTimeout);
    // A pass that ended in time is gone by now, with its copy of the site list: a refresh every few
    // seconds would otherwise keep two minutes of lists.
    if (const std::shared_ptr<Pass> running = pass.lock(); running && self) {
        finishPass(running, true);
    }
}

void SiteMonitorManager::finishPass(const std::shared_ptr<Pass> &pass, bool timedOut)
{
    if (pass->finished) {
        return;
    }
    pass->finished = true;
    // The end line is printed even when the manager is gone by then.
    QPointer self(this);
    // Using the application as context keeps the call alive after the manager is gone. The
    // captured pass keeps its counts readable.
    QTimer::singleShot(0, QCoreApplication::instance(), [self, pass, timedOut] {
        const QString counts = QStringLiteral("%1/%2").arg(pass->completed).arg(pass->checks.size());
        printLine(timedOut ? QStringLiteral("⏰ Safety timeout fired - ") + counts
                                 + QStringLiteral(" completed, calling delegate anyway")
                           : QStringLiteral("🏁 All site checks completed (") + counts
                                 + QStringLiteral(") - calling delegate"));
        if (self) {
            self->reportFinished(pass);
        }
    });
}

void SiteMonitorManager::reportFinished(const std::shared_ptr<Pass> &pass)
{
    // The pointer is reset only when it still points at this pass.
    if (m_currentPass == pass) {
        m_currentPass.reset();
    }
    // The busy flag is cleared only here, not in finishPass, so no new pass starts between the
    // finish and the delegate call.
    m_isChecking = false;
    if (m_delegate) {
        m_delegate->siteMonitorDidFinish();
    }
}

const QList<qint64> &SiteMonitorManager::monitorIntervals()
{
    // Values are in minutes.
    static const QList<qint64> s_intervals{10, 30, 60, 720, 1440};
    return s_intervals;
}

qint64 SiteMonitorManager::validatedMonitorInterval(qint64 value,
                                                    const QList<qint64> &allowed,
                                                    qint64 fallback,
                                                    UserDefaults &defaults)
{
    const qint64 used = monitorIntervalInUse(value, allowed, fallback);
    if (used != value) {
        defaults.setValue(QStringLiteral("monitorSitesInterval"), used);
    }
    return used;
}

qint64 SiteMonitorManager::monitorIntervalInUse(qint64 value, const QList<qint64> &allowed, qint64 fallback)
{
    // With {10,30,60,720,1440} and fallback 60: 5 gives 10, 45 gives 60, 720 stays 720, and 2000
    // gives 60. An empty list always gives the fallback.
    if (!allowed.isEmpty() && value < allowed.first()) {
        return allowed.first();
    }
    return allowed.contains(value) ? value : fallback;
}

} // namespace plimsy
