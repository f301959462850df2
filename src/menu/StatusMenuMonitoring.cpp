// The status menu controller's clocks and watchers: auto-refresh, the site checks and what they show on
// the menu, and the network's comings and goings.
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "core/Puny.h"
#include "core/Reachability.h"
#include "core/RunDetached.h"
#include "menu/MainMenu.h"
#include "menu/MenuBarIconManager.h"
#include "menu/MenuShape.h"
#include "menu/StatusMenuController.h"
#include "notifications/SiteMonitoringStore.h"
#include "platform/Clock.h"
#include "platform/MenuItems.h"
#include "platform/NotificationCenter.h"
#include "platform/TemplateImage.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace plimsy {

namespace {

// A well-known, highly available public host.
const QString ReachabilityHost = QStringLiteral("www.google.com");

// The auto-refresh intervals a user may pick, in minutes. Any other stored value, such as 7 or an
// unset 0, falls back to 10.
const QList<qint64> AutoRefreshIntervals{5, 10, 15, 30, 60};

} // namespace

void StatusMenuController::scheduleAutoRefreshTimer()
{
    qint64 minutes = m_defaults->integer(QStringLiteral("autoRefreshInterval"));
    if (!AutoRefreshIntervals.contains(minutes)) {
        minutes = 10;
    }
    // For example, 15 minutes gives a 900-second interval, which is the repeating timer's period.
    const std::chrono::seconds interval{minutes * 60};
    // Each call takes a fresh generation number, so timers started by an earlier call carry a
    // stale one. The timer gets a pointer to the counter so it can compare the two.
    runDetached(runTimer(&StatusMenuController::m_autoRefreshGeneration,
                         ++m_autoRefreshGeneration,
                         interval,
                         true,
                         &StatusMenuController::autoRefreshIfIdle));
    verbose(QStringLiteral("[AutoRefresh] Timer scheduled every %1s").arg(interval.count()));
}

void StatusMenuController::autoRefreshIfIdle()
{
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    const Clock::Instant now = m_clock->monotonic();
    // Whole seconds since the last recorded user activity. Both instants are monotonic, so
    // changing the wall clock does not skew the idle time.
    const qint64 idle = duration_cast<seconds>(now - m_lastUserActivity).count();
    const bool menuOpen = m_shape->isHeld(m_statusMenu.get());
    // A refresh under an open menu would rebuild rows the user is reading, so the tick is skipped.
    // The next tick of the repeating timer tries again.
    if (!menuOpen && idle >= AutoRefreshIdleThreshold) {
        verbose(QStringLiteral("[AutoRefresh] Refreshing after %1s idle").arg(idle));
        updateServers();
        return;
    }
    verbose(QStringLiteral("[AutoRefresh] Skipped - menu open: %1, idle time: %2s")
                .arg(menuOpen ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(idle));
}

void StatusMenuController::initMonitoringIfNeeded()
{
    // The counter is bumped before the monitorSites check. Calling this with monitoring switched
    // off therefore still leaves any running site-check timers holding a stale generation.
    const quint64 generation = ++m_monitorGeneration;
    const qint64 minutes =
        SiteMonitorManager::validatedMonitorInterval(m_defaults->integer(QStringLiteral("monitorSitesInterval")),
                                                     SiteMonitorManager::monitorIntervals(),
                                                     SiteMonitorManager::FallbackMonitorInterval,
                                                     *m_defaults);
    if (!m_defaults->boolValue(QStringLiteral("monitorSites"))) {
        return;
    }
    // A one-shot check after the kickoff delay, then a repeating one every interval. Both share
    // this generation, so the next call outdates both.
    runDetached(runTimer(&StatusMenuController::m_monitorGeneration,
                         generation,
                         MonitorKickoffDelay,
                         false,
                         &StatusMenuController::monitorSites));
    runDetached(runTimer(&StatusMenuController::m_monitorGeneration,
                         generation,
                         std::chrono::seconds{minutes * 60},
                         true,
                         &StatusMenuController::monitorSites));
}

void StatusMenuController::monitorSites()
{
    if (!m_defaults->boolValue(QStringLiteral("monitorSites"))) {
        // Monitoring was switched off while the timers ran: bumping the generation leaves them
        // stale, the same step initMonitoringIfNeeded takes.
        ++m_monitorGeneration;
        return;
    }
    // There is no check while offline, mid-refresh, or before every account has loaded.
    // allSitesDidLoad calls back here once loading ends, so the skipped check is not lost.
    if (!m_hasNetwork || m_appState.loadingData || m_accountsLoaded < m_accountsToLoad) {
        return;
    }
    // The manager is made on the first check that gets this far, then reused. It keeps the
    // services it was made with.
    if (!m_siteMonitorManager) {
        SiteMonitorManager::Services checks;
        checks.records = &m_appState;
        checks.defaults = m_defaults;
        checks.clock = m_clock;
        checks.sleeper = m_sleeper;
        checks.store = m_monitoringStore;
        checks.curlPath = m_services.curlPath;
        m_siteMonitorManager = std::make_unique<SiteMonitorManager>(this, checks);
    }
    m_siteMonitorManager->checkAllSites();
}

void StatusMenuController::allSitesDidLoad()
{
    // An account that failed ends the refresh while others may still be loading: the favourites are
    // made once they have, not from half the sites.
    if (hasEveryAccountEnded()) {
        // The favourites come and go with the refresh: a menu a reader shows keeps its rows until then.
        m_shape->change(m_statusMenu.get(), [this] { MainMenu(this, m_statusMenu.get()).updateSites(); });
    }
    // Runs a check right after the sites load, instead of waiting for the next timer tick.
    if (m_defaults->boolValue(QStringLiteral("monitorSites"))) {
        monitorSites();
    }
}

void StatusMenuController::siteMonitorDidFinish()
{
    // One pass over the menu tree instead of one search per site.
    const QHash<MenuTag, QAction *> items = MenuItems::indexTree(m_statusMenu.get());
    // Loaded once, for every item the loops below mark.
    const QIcon offState = TemplateImage::named(QStringLiteral("OffState"));
    const QIcon mixedState = TemplateImage::named(QStringLiteral("MixStateServer"));

    for (const Site &site : std::as_const(m_appState.siteList)) {
        // A site whose flag is unset counts as monitored.
        if (site.disableMonitoring.value_or(false)) {
            continue;
        }
        const MonitoringStatus status = m_monitoringStore->status(site.id);
        QAction *item = items.value(MenuTag::site(site.id));
        // A site that is up with no menu item changes nothing. A site still unchecked leaves its
        // item as it was. A down site's error is logged even when it has no item.
        if (status.isUp() && item) {
            MenuItems::setState(item, MenuItemState::On);
        } else if (status.isDown()) {
            if (item) {
                MenuItems::setStateImage(item, MenuItemState::Off, offState);
                MenuItems::setState(item, MenuItemState::Off);
            }
            if (status.error && site.name) {
                Logger::shared().log(QStringLiteral("ERROR: %1: %2").arg(shownHostName(*site.name), *status.error),
                                     QStringLiteral("SiteMonitor"));
            }
        }
    }
    // Sites are grouped by server once, so each server's state is read only from that server's own
    // sites.
    const QHash<qint64, QList<Site>> sitesOfServers = sitesByServer(m_appState.siteList);
    for (const Server &server : std::as_const(m_appState.serverList)) {
        QAction *item = items.value(MenuTag::server(server.id));
        if (!item) {
            continue;
        }
        switch (serverMonitoringState(server.id, sitesOfServers.value(server.id))) {
        // Nothing checked yet: the server item keeps whatever state it showed.
        case ServerMonitoringState::Unknown:
            break;
        case ServerMonitoringState::AllUp:
            MenuItems::setState(item, MenuItemState::On);
            break;
        case ServerMonitoringState::SomeDown:
            MenuItems::setStateImage(item, MenuItemState::Mixed, mixedState);
            MenuItems::setState(item, MenuItemState::Mixed);
            break;
        case ServerMonitoringState::AllDown:
            MenuItems::setStateImage(item, MenuItemState::Off, offState);
            MenuItems::setState(item, MenuItemState::Off);
            break;
        }
    }
    // Posted only after every site and server item has been updated.
    NotificationCenter::defaultCenter().post(NotificationNames::siteChecksShown);
}

void StatusMenuController::startReachability()
{
    // An injected factory wins over the default host monitor. Either may yield none, and then no
    // network events arrive and m_hasNetwork is never changed here.
    m_reachability =
        m_services.makeReachability ? m_services.makeReachability() : Reachability::forHostName(ReachabilityHost);
    if (!m_reachability) {
        return;
    }
    // The callbacks can outlive the controller; the guarded pointer turns a late call into a
    // no-op.
    QPointer self(this);
    m_reachability->setWhenReachable([self](Reachability &reachability) {
        if (!self) {
            return;
        }
        QPointer<Reachability> monitor(&reachability);
        // A zero-delay single shot with the controller as context runs the handler on the
        // controller's thread. The monitor may be gone by then, and the handler accepts a null
        // one.
        QTimer::singleShot(0, self.data(), [self, monitor] {
            if (self) {
                self->networkBecameReachable(monitor);
            }
        });
    });
    m_reachability->setWhenUnreachable([self](Reachability &) {
        if (!self) {
            return;
        }
        QTimer::singleShot(0, self.data(), [self] {
            if (self) {
                self->networkBecameUnreachable();
            }
        });
    });
    // A failed start is only logged: the menu then gets no network events.
    try {
        m_reachability->startNotifier();
    } catch (const ReachabilityError &) {
        log(QStringLiteral("[StatusMenu] Unable to start notifier"));
    }
}

void StatusMenuController::networkBecameReachable(Reachability *reachability)
{
    m_hasNetwork = true;
    // The error icon is cleared only when the monitor still exists and reports reachable. The
    // network flag is set either way.
    if (reachability && reachability->isReachable()) {
        iconManager().hasError = false;
        iconManager().apply(iconManager().currentState());
    }
    const Clock::Instant now = m_clock->monotonic();
    // On the first event the elapsed time is 0, but the missing timestamp alone triggers a
    // refresh. The timestamp moves only when a refresh happens, so reconnects within
    // ReachabilityDebounceInterval seconds of it only update the icon.
    const std::chrono::duration<double> sinceLast = now - m_lastReachabilityUpdate.value_or(now);
    if (!m_lastReachabilityUpdate || sinceLast.count() >= ReachabilityDebounceInterval) {
        m_lastReachabilityUpdate = now;
        updateServers();
    }
}

void StatusMenuController::networkBecameUnreachable()
{
    // Marking the network gone makes monitorSites skip until a reachable event sets it again.
    iconManager().hasError = true;
    iconManager().apply(iconManager().currentState());
    m_hasNetwork = false;
}

} // namespace plimsy
