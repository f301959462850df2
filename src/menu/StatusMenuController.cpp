/*
 * Drives the tray menu. The constructor wires each service, using the shared or system one when
 * StatusMenuServices leaves it null, and setup() runs once to register defaults, migrate the
 * legacy key, add observers, build the menu and start the timers. updateServers() is the refresh
 * road: it checks why a refresh may be blocked, puts the last refresh's records aside and starts
 * one LoadServers per account. didFinishLoading() counts each account that loaded, and the failure
 * handlers count each one that failed through endFailedLoad(); these counters decide when
 * allSitesLoaded is posted. Timers are coroutines tied to generation counters, so raising a
 * counter cancels every pending one.
 */
#include "menu/StatusMenuController.h"

#include "account/AuthManager.h"
#include "account/AuthResponse.h"
#include "account/AuthService.h"
#include "account/ServiceContainer.h"
#include "core/APIKeyManager.h"
#include "core/AccountManager.h"
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "core/Reachability.h"
#include "core/RunDetached.h"
#include "core/URLConstants.h"
#include "forge/ForgeAPIError.h"
#include "forge/ForgeAPIRequestTracker.h"
#include "menu/LoadServers.h"
#include "menu/LoadedEntries.h"
#include "menu/MainMenu.h"
#include "menu/MenuBarIconManager.h"
#include "menu/MenuLog.h"
#include "menu/MenuResources.h"
#include "menu/MenuShape.h"
#include "menu/MenuTags.h"
#include "menu/ReleasedSubmenus.h"
#include "notifications/NotificationManager.h"
#include "notifications/SiteMonitoringStore.h"
#include "notifications/WebhookStorage.h"
#include "platform/ApplicationActivation.h"
#include "platform/ApplicationQuit.h"
#include "platform/Clock.h"
#include "platform/DockVisibilityManager.h"
#include "platform/MenuSeparators.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/SecretStore.h"
#include "platform/SecretStoreMonitor.h"
#include "platform/StatusItem.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QUrl>

#include <variant>

namespace plimsy {

namespace {

// Gives MenuShape and ReleasedSubmenus a way to ask whether a menu is on screen. It captures the
// status item's raw pointer, so the item must still exist whenever the predicate runs.
std::function<bool(const QMenu *)> shownBy(const StatusItem *item)
{
    return [item](const QMenu *menu) { return item->isMenuShown(menu); };
}

// Used only in log lines and verbose summaries. An account without a name reads as "unknown".
QString accountName(const Account &account)
{
    return account.name.value_or(QStringLiteral("unknown"));
}

} // namespace

// Members initialize in declaration order, so every fallback below reads m_services only because
// it is declared before them. A null field in services selects the shared or system instance, so a
// caller can substitute any single service.
StatusMenuController::StatusMenuController(AppState &appState, StatusMenuServices services, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_services(std::move(services))
    , m_defaults(m_services.defaults ? m_services.defaults : &UserDefaults::standard())
    , m_clock(m_services.clock ? m_services.clock : &Clock::system())
    , m_sleeper(m_services.sleeper ? m_services.sleeper : &Sleeper::system())
    , m_alerts(m_services.alerts ? m_services.alerts : &AlertPresenter::system())
    , m_monitoringStore(m_services.monitoringStore ? m_services.monitoringStore : &SiteMonitoringStore::shared())
    , m_notifications(m_services.notificationManager ? m_services.notificationManager : &NotificationManager::shared())
    , m_webhookStorage(m_services.webhookStorage ? m_services.webhookStorage : &WebhookStorage::shared())
    , m_authService(m_services.authService ? m_services.authService : &ServiceContainer::shared().authService())
    , m_statusMenu(std::make_unique<QMenu>())
    , m_statusItem(new StatusItem(this))
    , m_shape(new MenuShape(shownBy(m_statusItem), this))
    , m_releasedSubmenus(new ReleasedSubmenus(shownBy(m_statusItem), *m_sleeper, this))
{
    ensureMenuResources();
    m_statusMenu->setObjectName(QStringLiteral("statusMenu"));
    // Seeds the idle measure, so activity counts from construction rather than from zero.
    m_lastUserActivity = m_clock->monotonic();
    // The default action does nothing when the logger has no directory; otherwise it opens that
    // directory in the platform's file browser.
    if (!m_services.showLogsFolder) {
        m_services.showLogsFolder = [] {
            if (const auto folder = Logger::shared().logDirectory()) {
                UrlOpener::system().openUrl(QUrl::fromLocalFile(*folder));
            }
        };
    }
    connect(m_statusItem, &StatusItem::menuWillOpen, this, &StatusMenuController::menuWillOpen);
    connect(m_statusItem, &StatusItem::menuDidClose, this, &StatusMenuController::menuDidClose);
    // A reader that never says it closed the menu is taken to have closed it on the same clock as the timers.
    m_statusItem->setClock(*m_clock, *m_sleeper);
    // Qt runs slots in connection order, so MenuShape hears of a release before the lambda below
    // shows the status row again.
    connect(m_statusItem, &StatusItem::menuReleased, m_shape, &MenuShape::released);
    connect(m_statusItem, &StatusItem::menuReleased, this, [this](QMenu *menu) {
        // Words held back while the menu was shown.
        if (menu == m_statusMenu.get()) {
            showStatusRow();
        }
        m_releasedSubmenus->released(menu);
    });
    connect(m_statusItem, &StatusItem::readerMovedOn, m_releasedSubmenus, &ReleasedSubmenus::readerMovedOn);
    // An entry a refresh disabled after the host read it: the click is answered, not lost.
    connect(m_statusItem, &StatusItem::disabledEntryChosen, this, &StatusMenuController::reportEntryHeldUp);
    // Only the alert's id is used; the chosen button is ignored here.
    connect(m_alerts, &AlertPresenter::answered, this, [this](AlertPresenter::AlertId id, int) {
        handleAlertAnswered(id);
    });
}

// The order in the destructor matters. QObject children such as m_statusItem are deleted after the
// member m_statusMenu.
StatusMenuController::~StatusMenuController()
{
    // The timers are coroutines: moving their generations on makes every pending one end quietly.
    ++m_retryGeneration;
    ++m_autoRefreshGeneration;
    ++m_monitorGeneration;
    ++m_alertGeneration;
    // An alert still on screen would otherwise outlive the controller that answers it.
    if (m_alertWindow) {
        m_alerts->close(*m_alertWindow);
    }
    if (m_reachability) {
        m_reachability->stopNotifier();
    }
    // The unique_ptr menu is destroyed before the child status item, so the item must stop
    // pointing at it first.
    m_statusItem->setMenu(nullptr);
}

QMenu *StatusMenuController::statusMenu() const
{
    return m_statusMenu.get();
}

StatusItem *StatusMenuController::statusItem() const
{
    return m_statusItem;
}

WindowController &StatusMenuController::preferencesWindow()
{
    // Built on first use through the factory in m_services. Later calls return the same window.
    if (!m_preferencesWindow) {
        m_preferencesWindow = m_services.makePreferencesWindow();
    }
    return *m_preferencesWindow;
}

MenuBarIconManager &StatusMenuController::iconManager()
{
    // Created lazily, so that setup() and the load handlers share one icon state.
    if (!m_iconManager) {
        m_iconManager = std::make_unique<MenuBarIconManager>(m_statusItem);
    }
    return *m_iconManager;
}

void StatusMenuController::verbose(const QString &line) const
{
    verboseLog(*m_defaults, line);
}

// --- Set-up ------------------------------------------------------------------------------------

void StatusMenuController::setup()
{
    // A second call does nothing. Observers and timers are registered only once.
    if (m_isSetUp) {
        return;
    }
    m_isSetUp = true;
    // Publishes this controller through the process-wide holder.
    StatusMenuControllerHolder::shared().controller = this;
    registerDefaultPreferences();
    migrateLegacyKey();
    registerObservers();
    // A click on a notice without a target opens the newest site-monitor log here.
    m_notifications->setLogWindowOpener(this, [this](const QUrl &file) { openLogWindow(file); });
    // The menu is attached before it is built, so its first build is the one the status item
    // shows.
    m_statusItem->setMenu(m_statusMenu.get());
    // Starts from a clean icon: any error state comes only from this run's refreshes.
    iconManager().hasError = false;
    iconManager().apply(iconManager().currentState());
    MainMenu(this, m_statusMenu.get()).build();
    showStatusRow();
    // The status row's room follows the other rows.
    m_statusMenu->installEventFilter(this);
    // Sections come and go (servers, favourites, markers): the separators between them must not double.
    MenuSeparators::keepTidy(m_statusMenu.get());
    // Building the About window would hold up the first refresh: it waits until that refresh's requests
    // have been started (About builds its own when opened before).
    connect(
        this,
        &StatusMenuController::refreshRequested,
        this,
        [this] {
            // Queued, so it runs only after refreshRequested's emitter, updateServers(), has
            // returned with its loaders started. Because the connection is single-shot, only the
            // first refresh triggers it, and an About window opened earlier is kept.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_appState.aboutWindow) {
                        m_appState.aboutWindow = m_services.makeAboutWindow();
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::SingleShotConnection);
    // An optional hook. Without it no application menu is built.
    if (m_services.buildApplicationMenu) {
        m_services.buildApplicationMenu(*this);
    }
    // Posts the notice before the auto-refresh timer is scheduled.
    postAPIKeyNoticeIfNeeded();
    scheduleAutoRefreshTimer();
    NotificationCenter::defaultCenter().addObserver(NotificationNames::autoRefreshIntervalChanged,
                                                    this,
                                                    [this](const Notification &) { scheduleAutoRefreshTimer(); });
    // After the queued first image, so the tray never shows an empty item.
    QTimer::singleShot(0, m_statusItem, &StatusItem::show);
    watchSecretStore();
    startReachability();
}

// Runs on every setup() call that passes the guard.
void StatusMenuController::registerDefaultPreferences()
{
    // Registered defaults live in memory only, so the shipped values are registered at every launch;
    // "launchedBefore" still records the first one.
    if (const auto defaults = PropertyList::readDictionaryFile(QStringLiteral(":/DefaultPreferences.plist"))) {
        // A missing or unreadable plist registers nothing, and lookups then fall back to their
        // type's empty value.
        m_defaults->registerDefaults(*defaults);
    }
    // Written once, on the first launch, and never reset here.
    if (!m_defaults->boolValue(QStringLiteral("launchedBefore"))) {
        m_defaults->setValue(QStringLiteral("launchedBefore"), true);
    }
}

void StatusMenuController::migrateLegacyKey()
{
    // The key store's own items: a controller given another key store never reads the user's.
    APIKeyManager &keys = m_services.forge.apiKeys ? *m_services.forge.apiKeys : APIKeyManager::shared();
    // Gives a key only when a single-account key still has to move into the multi-account layout.
    if (const auto key = AccountManager::migrateToMultiAccountIfNeeded(keys.keychain(), *m_defaults)) {
        AccountManager::migrateLegacyAPIKey(*key, keys.keychain(), keys, *m_defaults);
    }
}

void StatusMenuController::registerObservers()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(
        NotificationNames::monitoringSettingsChanged, this, [this](const Notification &) { initMonitoringIfNeeded(); });
    // Adds its own allSitesLoaded observer as well as the one below. Every post of that notice
    // reaches both.
    observeAccountChanges();
    center.addObserver(
        NotificationNames::accountsReordered, this, [this](const Notification &) { accountsReordered(); });
    center.addObserver(NotificationNames::windowClosed, this, [this](const Notification &notification) {
        removeWindowWithNotification(notification);
    });
    center.addObserver(NotificationNames::allSitesLoaded, this, [this](const Notification &) { allSitesDidLoad(); });
    center.addObserver(NotificationNames::customServersDidChange, this, [this](const Notification &) {
        // Deferred to a later event-loop pass, so the menu is rebuilt after the poster of the
        // change has returned.
        QTimer::singleShot(0, this, [this] { MainMenu(this, m_statusMenu.get()).updateCustomServers(); });
    });
    center.addObserver(NotificationNames::favoriteSitesDidChange, this, [this](const Notification &) {
        QTimer::singleShot(0, this, [this] { MainMenu(this, m_statusMenu.get()).updateSites(); });
    });
}

// Only a readable, empty account list leads to the notice and the API-key setup window.
void StatusMenuController::postAPIKeyNoticeIfNeeded()
{
    // Accounts that cannot be read are not "no account": the refresh says what is wrong.
    const std::optional<QList<Account>> accounts = AccountManager::readAccounts(*m_defaults);
    // nullopt means the accounts could not be read. That is reported by the refresh, not treated
    // as "no account".
    if (!accounts || !accounts->isEmpty()) {
        return;
    }
    m_notifications->postNotification(
        QStringLiteral("Add Laravel Forge API Key"),
        QStringLiteral("You need to add an Laravel Forge API key"),
        QStringLiteral("accountsChanged"),
        {{QStringLiteral("action"), QString::fromLatin1(NotificationManager::NeedAPIKeyNotice)}},
        QStringLiteral("Help…"));
    // Opens the preferences window, building it on first use, in its API-key setup mode.
    preferencesWindow().showForAPIKeySetup();
}

// --- Menu delegate -----------------------------------------------------------------------------

void StatusMenuController::menuWillOpen()
{
    // Opening and closing both count as user activity, which the idle measure reads.
    m_isMenuOpen = true;
    m_lastUserActivity = m_clock->monotonic();
    MainMenu::willOpen(m_statusMenu.get());
}

void StatusMenuController::menuDidClose()
{
    m_isMenuOpen = false;
    m_lastUserActivity = m_clock->monotonic();
}

void StatusMenuController::noteUserActivity()
{
    m_lastUserActivity = m_clock->monotonic();
}

// Drops the config window whose uuid the notice names and tells the dock count.
void StatusMenuController::removeWindowWithNotification(const Notification &notification)
{
    const QVariant uuid = notification.userInfo.value(QStringLiteral("uuid"));
    // A notice without a string uuid is ignored.
    if (notification.userInfo.isEmpty() || uuid.typeId() != QMetaType::QString) {
        return;
    }
    const auto found = std::find_if(m_configWindows.begin(), m_configWindows.end(), [&](const auto &window) {
        return window->uuid() == uuid.toString();
    });
    // An unknown or already removed uuid changes nothing, so a repeated close notice is counted
    // once.
    if (found == m_configWindows.end()) {
        return;
    }
    m_configWindows.erase(found);
    DockVisibilityManager::countWindowClosed();
}

// --- The refresh road --------------------------------------------------------------------------

QString StatusMenuController::text(UpdateBlockReason reason)
{
    // NotAuthenticated leaves the switch, so it and any value outside the enum both read "not
    // authenticated".
    switch (reason) {
    case UpdateBlockReason::NoNetwork:
        return QStringLiteral("no network");
    case UpdateBlockReason::OnboardingNotCompleted:
        return QStringLiteral("onboarding not completed");
    case UpdateBlockReason::AlreadyLoading:
        return QStringLiteral("already loading");
    case UpdateBlockReason::KeyringUnavailable:
        return QStringLiteral("keyring locked or unavailable");
    case UpdateBlockReason::NotAuthenticated:
        break;
    }
    return QStringLiteral("not authenticated");
}

// The order of the checks sets which reason wins. Offline while also loading reports NoNetwork;
// authenticated is checked last, after loading.
std::optional<StatusMenuController::UpdateBlockReason> StatusMenuController::updateBlockReason() const
{
    if (!m_hasNetwork) {
        return UpdateBlockReason::NoNetwork;
    }
    if (!m_defaults->boolValue(QStringLiteral("hasCompletedOnboarding"))) {
        return UpdateBlockReason::OnboardingNotCompleted;
    }
    if (m_appState.loadingData) {
        return UpdateBlockReason::AlreadyLoading;
    }
    if (!m_authService->isAuthenticated()) {
        // The keyring case is split out so updateServers() can report it to the user; plain
        // NotAuthenticated is only logged.
        return m_authService->isSignInUnavailable() ? UpdateBlockReason::KeyringUnavailable
                                                    : UpdateBlockReason::NotAuthenticated;
    }
    return std::nullopt;
}

void StatusMenuController::updateServers(bool isRetry)
{
    if (const auto reason = updateBlockReason()) {
        log(QStringLiteral("[StatusMenu] updateServers() BLOCKED - ") + text(*reason));
        // Of all the blocked cases, only the keyring reaches the user; the rest are log lines.
        if (*reason == UpdateBlockReason::KeyringUnavailable) {
            reportKeyringUnavailable();
        }
        return;
    }
    verbose(QStringLiteral("[StatusMenu] === updateServers() STARTING ==="));
    // A refresh that gets past the checks is no longer waiting for the keyring.
    m_isWaitingForKeyring = false;
    ForgeAPIRequestTracker::shared().resetRefreshCounters();
    // Counts consecutive refreshes that found Forge overloaded. The count resets to 0 as soon as
    // one refresh ends without a 502, 503 or 504.
    m_overloadedRefreshes = m_isForgeOverloaded ? m_overloadedRefreshes + 1 : 0;
    m_isForgeOverloaded = false;
    // Marks every result of an earlier refresh as belonging to an older generation.
    ++m_refreshGeneration;
    // Each refresh gets a fresh time-out budget.
    m_refreshTimeOut = std::make_shared<TimeOutBudget>();
    // A retry does not retry lost requests again, so one stall leads to at most one extra round.
    m_refreshTimeOut->retriesLostRequests = !isRetry;
    // Set before anything else. accountsChanged() and updateBlockReason() read it while the load
    // runs.
    m_appState.loadingData = true;
    MainMenu mainMenu(this, m_statusMenu.get());
    // The servers and accounts of the last refresh stay until their successors have loaded.
    mainMenu.renew();
    // The last failure gives way to this refresh's loading; a failure of this refresh may come back.
    m_hasErrors = false;
    m_sitesFailures.clear();
    m_failureTitle.reset();
    m_isSitesFailurePassing = false;
    // The last records are kept for keepLastRecords() and dropRemovedAccounts() before the live
    // lists are emptied.
    m_lastServers = m_appState.serverList;
    m_lastSites = m_appState.siteList;
    m_appState.siteList.clear();
    m_appState.serverList.clear();
    m_appState.sitesFailureList.clear();
    m_appState.loadedServers.reset();
    m_appState.expectedSiteCount = 0;
    m_appState.allSitesLoadedFired = false;
    // Monitoring entries are cleared together with the lists they came from.
    m_monitoringStore->removeAll();

    // Unreadable accounts load as none, and the error is reported below.
    const std::optional<QList<Account>> readable = AccountManager::readAccounts(*m_defaults);
    const QList<Account> accounts = readable.value_or(QList<Account>());
    // These counters are compared in didFinishLoading() and hasEveryAccountEnded() to find the
    // refresh's end.
    m_accountsToLoad = accounts.size();
    m_accountsLoaded = 0;
    m_accountsFailed = 0;
    // Returns one target menu per account, in the same order: targets.at(i) belongs to
    // accounts.at(i).
    const QList<QMenu *> targets = mainMenu.placeAccountItems(accounts);
    m_accountMenus.clear();
    // Only several accounts get submenus to map. An account without a uuid is keyed by the empty
    // string.
    if (accounts.size() > 1) {
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            m_accountMenus.insert(accounts.at(i).uuid.value_or(QString()), targets.at(i));
        }
    }
    // Runs after the lists were cleared, so every entry acting on a record is disabled.
    disableEntriesOfLastRefresh();
    // Every refresh says it is loading where its results will come, in place of the last one's failure,
    // which stays in the log: an old error must not pass for the present.
    showLoadingMarker(!accounts.isEmpty());
    if (accounts.size() > 1) {
        for (QMenu *target : targets) {
            mainMenu.showLoadingInPlaceOfFailure(target);
        }
    }
    // Without accounts, loading ends at once and no loader runs. allSitesLoaded is not posted on
    // this path.
    if (accounts.isEmpty()) {
        m_appState.loadingData = false;
        // Favourites of sites nobody lists any more.
        mainMenu.updateSites();
        if (!readable) {
            reportError(QStringLiteral("Forge accounts unreadable in the settings"),
                        QStringLiteral("Plimsy cannot read the Forge accounts in %1 and keeps them as they are. "
                                       "Correct what does not read there, then restart Plimsy.")
                            .arg(m_defaults->filePath()));
        }
    } else if (accounts.size() == 1) {
        // A single account loads into the root menu at ServerItemsStart. With several, each loads
        // into its own submenu, which has no position.
        startLoader(accounts.constFirst(), m_statusMenu.get(), static_cast<int>(MenuTags::ServerItemsStart));
    } else {
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            startLoader(accounts.at(i), targets.at(i), std::nullopt);
        }
    }
    // Also without accounts: what waits for the first refresh must not wait for ever.
    Q_EMIT refreshRequested();
}

// Runs on the root menu and one level of account submenus.
void StatusMenuController::disableEntriesOfLastRefresh()
{
    // Their records are gone until this refresh lists them again, so every entry acting on one is, to
    // the bottom of a submenu a host may hold open. The loaders enable them as they place them again,
    // the favourites once the load is done.
    LoadedEntries::show(m_statusMenu.get(), m_appState);
    const QList<QAction *> items = m_statusMenu->actions();
    for (QAction *item : items) {
        // Disables favourites submenus as a whole. Their entries come back once the load is done.
        if (MenuItems::tag(item) == MenuTags::Favorites && item->menu()) {
            item->setEnabled(false);
        }
    }
    // Where a server's entry has no submenu (GNOME), the last refresh's failure to list its sites stands
    // below it: this refresh loads them again, and says so in the same row.
    QList<QAction *> rows = items;
    // Gathers the root rows and the rows of each account submenu, so a failure row at either level
    // is found.
    for (const QAction *item : items) {
        if (MenuItems::tag(item) == MenuTags::AccountItem && item->menu()) {
            rows << item->menu()->actions();
        }
    }
    for (QAction *row : std::as_const(rows)) {
        if (MenuItems::tag(row) == MenuTags::SitesFailure) {
            // Only the row's text changes; the row stays until the loader replaces it.
            row->setText(QStringLiteral("Loading\u2026"));
        }
    }
}

void StatusMenuController::startLoader(const Account &account, QMenu *parentMenu, std::optional<int> targetPosition)
{
    // m_loaders holds only weak references. A loader stays listed just while another owner keeps
    // it alive, and dead entries are pruned before each start.
    std::erase_if(m_loaders, [](const std::weak_ptr<LoadServers> &loader) { return loader.expired(); });
    auto loader = std::make_shared<LoadServers>(this, parentMenu, targetPosition);
    m_loaders.push_back(loader);
    loader->start(account);
}

// True while any loader is still owned somewhere.
bool StatusMenuController::hasRunningLoaders() const
{
    return std::any_of(
        m_loaders.begin(), m_loaders.end(), [](const std::weak_ptr<LoadServers> &loader) { return !loader.expired(); });
}

// Runs once for each account that loaded. The refresh ends on the call that brings
// m_accountsLoaded up to m_accountsToLoad.
void StatusMenuController::didFinishLoading(const Account &account)
{
    m_accountsLoaded += 1;
    closeLoadAlert(account);
    verbose(QStringLiteral("[StatusMenu] Account '%1' loaded (%2/%3) - %4 servers, %5 sites")
                .arg(accountName(account),
                     QString::number(m_accountsLoaded),
                     QString::number(m_accountsToLoad),
                     QString::number(m_appState.serverList.size()),
                     QString::number(m_appState.siteList.size())));
    if (m_accountsLoaded < m_accountsToLoad) {
        // Another account's failure ended the refresh before this one's servers came: the favourites and
        // everyone else who lists them hear again now that every account has ended.
        if (m_accountsFailed > 0 && hasEveryAccountEnded()) {
            NotificationCenter::defaultCenter().post(NotificationNames::allSitesLoaded);
        }
        return;
    }
    // This summary is only for the logs. hidden counts servers whose isHidden is true; a missing
    // value counts as visible.
    qsizetype hidden = 0;
    QStringList described;
    for (const Server &server : std::as_const(m_appState.serverList)) {
        const bool isHidden = server.isHidden.value_or(false);
        hidden += isHidden ? 1 : 0;
        described << server.name.value_or(QStringLiteral("?"))
                         + QStringLiteral("(id=%1, hidden=%2)")
                               .arg(QString::number(server.id),
                                    isHidden ? QStringLiteral("true") : QStringLiteral("false"));
    }
    const qsizetype total = m_appState.serverList.size();
    log(QStringLiteral("[StatusMenu] Load complete: %1 servers (%2 visible, %3 hidden)")
            .arg(total)
            .arg(total - hidden)
            .arg(hidden));
    log(QStringLiteral("[AutoRefresh] ") + ForgeAPIRequestTracker::shared().refreshSummary());
    verbose(QStringLiteral("[StatusMenu] Servers: ") + described.join(QStringLiteral(", ")));
    // Clears loading before posting, so observers of allSitesLoaded see the load ended.
    m_appState.loadingData = false;
    showLoadingMarker(false);
    NotificationCenter::defaultCenter().post(NotificationNames::allSitesLoaded);
    iconManager().hasError = false;
    iconManager().apply(iconManager().currentState());
    m_hasErrors = false;
    // A successful end cancels any pending retry timer by moving its generation on.
    ++m_retryGeneration;
    m_retryPending = false;
    // Forge stalled during the load, or a sites listing met no connection: what it did not list is asked
    // for again, as after a failed load.
    if ((m_refreshTimeOut && m_refreshTimeOut->isSpent) || (!m_sitesFailures.isEmpty() && m_isSitesFailurePassing)) {
        scheduleRetry();
    }
    if (!m_sitesFailures.isEmpty()) {
        reportError(QStringLiteral("Some sites could not be loaded"), sitesFailureDetail());
    }
    // Monitoring starts after the first complete load, and only once per run.
    if (m_firstRun) {
        m_firstRun = false;
        initMonitoringIfNeeded();
    }
}

// >= rather than ==, so a count past the total still reads as ended.
bool StatusMenuController::hasEveryAccountEnded() const
{
    return m_accountsLoaded + m_accountsFailed >= m_accountsToLoad;
}

namespace {

// "Title (why)": the reason's sentence within the title, without its stop.
QString titleGivingReason(const QString &title, const QString &reason)
{
    // An empty reason leaves the title bare. "No Connection" with "Host unreachable." gives "No
    // Connection (Host unreachable)".
    if (reason.isEmpty()) {
        return title;
    }
    const QString sentence = reason.endsWith(QLatin1Char('.')) ? reason.chopped(1) : reason;
    return title + QStringLiteral(" (") + sentence + QLatin1Char(')');
}

} // namespace

QString StatusMenuController::noConnectionTitle(const QString &reason)
{
    return titleGivingReason(QStringLiteral("No Connection"), reason);
}

QString StatusMenuController::refusedAnswerTitle(const QString &reason)
{
    return titleGivingReason(QStringLiteral("An error occured"), reason);
}

// Every failing account posts allSitesLoaded and clears loadingData, even while other accounts are
// still loading.
void StatusMenuController::endFailedLoad(const Account &account)
{
    m_accountsFailed += 1;
    // Brings back the failed account's last servers before the notice, so observers see them
    // listed.
    keepLastRecords(account);
    m_appState.loadingData = false;
    showLoadingMarker(false);
    NotificationCenter::defaultCenter().post(NotificationNames::allSitesLoaded);
}

// Restores only what this refresh has not listed for the account; servers already loaded are not
// duplicated.
void StatusMenuController::keepLastRecords(const Account &account)
{
    // Two accounts may list the same server.
    QSet<qint64> listed;
    // Collects the ids this refresh has already listed for the account. If it listed server 7 and
    // last time had 7 and 9, only 9 comes back.
    for (const Server &server : std::as_const(m_appState.serverList)) {
        if (server.accountId == account.uuid) {
            listed.insert(server.id);
        }
    }
    QSet<qint64> kept;
    for (const Server &server : std::as_const(m_lastServers)) {
        if (server.accountId == account.uuid && !listed.contains(server.id)) {
            m_appState.serverList.append(server);
            kept.insert(server.id);
        }
    }
    for (const Site &site : std::as_const(m_lastSites)) {
        // Sites come back only under servers restored here. A site without a serverId is dropped.
        if (site.accountId == account.uuid && site.serverId && kept.contains(*site.serverId)) {
            m_appState.siteList.append(site);
        }
    }
    // Their entries stood disabled while the refresh might list them again: they act once more.
    LoadedEntries::show(m_statusMenu.get(), m_appState);
}

void StatusMenuController::handleAPIError(const Account &account, const ForgeAPIError &error, const QString &reason)
{
    // The load is ended and counted first, whatever the error case.
    endFailedLoad(account);
    const QString description = error.errorDescription();
    const auto plimsy = [](const QString &line) { plimsyLog(line); };
    using Case = ForgeAPIError::Case;
    switch (error.errorCase()) {
    case Case::UnknownError:
        // An unknown error with an HTTP status goes to the generic branch. Status 0 means no
        // connection and is retried.
        if (error.statusCode() != 0) {
            break;
        }
        plimsy(QStringLiteral("Network request failed (no connection) for ") + accountName(account));
        showFailureMarker(&account, noConnectionTitle(reason));
        scheduleRetry();
        return;
    case Case::BadGateway:
    case Case::ServiceUnavailable:
    case Case::GatewayTimeout: {
        const QString line = QStringLiteral("Forge temporarily unavailable (%1)").arg(description);
        plimsy(line);
        showFailureMarker(&account, line);
        // Feeds the back-off: the next refresh raises m_overloadedRefreshes.
        m_isForgeOverloaded = true;
        scheduleRetry();
        return;
    }
    case Case::NoValidKey:
    case Case::NoResponse:
    case Case::EmptyResponseCode: {
        const QString title =
            error.errorCase() == Case::NoValidKey   ? QStringLiteral("API-Key seems not valid. Expired?")
            : error.errorCase() == Case::NoResponse ? QStringLiteral("An error occured (No response)")
                                                    : QStringLiteral("An error occured (Empty Response Code)");
        reportError(account, title, description);
        plimsy(title);
        scheduleRetry();
        return;
    }
    case Case::NotFound:
        reportError(account, QStringLiteral("An error occured (404)"), description);
        plimsy(QStringLiteral("An error occured  (404)"));
        scheduleRetry();
        return;
    // Reported as the keyring's state, not as an account error, and not retried.
    case Case::KeychainUnavailable:
        reportKeyringUnavailable();
        return;
    // Not retried: Refresh succeeds once the keyring holds the key.
    case Case::NoAPIKeyDefined:
        // The key is the keyring's: a Refresh finds it again once the keyring holds it.
        reportError(account,
                    QStringLiteral("No API key in the keyring"),
                    QStringLiteral("The keyring holds no Forge API key for this account. If it was removed, remove the "
                                   "account in Preferences and add it again with its key; then choose Refresh."));
        return;
    // Not retried: the same key would be refused again.
    case Case::Forbidden: {
        const QString host = QUrl(URLConstants::forgeWebBase()).host();
        reportError(account,
                    QStringLiteral("API key needs to be regenerated"),
                    QStringLiteral("Your Forge API key may not have the required permissions. Please create a new API "
                                   "token at %1 and update it in Preferences.")
                        .arg(host));
        plimsy(QStringLiteral("HTTP 403 - API key lacks required permissions for ") + accountName(account));
        return;
    }
    default:
        break;
    }
    // The generic branch shows both an alert and the account's failure marker, and does not retry.
    const QString title = QStringLiteral("An error occured (unknown)");
    showAlert(Alert::Style::Warning, account, title, description, true);
    showFailureMarker(&account, title);
    plimsy(QStringLiteral("An error occured (default): ") + description);
}

// Any load that failed outside Forge's error cases; it is always retried.
void StatusMenuController::handleLoadFailure(const Account &account, const QString &description)
{
    endFailedLoad(account);
    reportError(account, QStringLiteral("An error occured (unknown)"), description);
    plimsyLog(QStringLiteral("An error occured (default): ") + description);
    // A garbled answer is as passing as a lost connection: a later refresh may well succeed.
    scheduleRetry();
}

// Shows the reason inside the title, with no separate detail text.
void StatusMenuController::handleRefusedAnswer(const Account &account, const QString &description)
{
    endFailedLoad(account);
    // The title says it all. Not retried: the connection worked, and Forge would send the same answer
    // again; the next refresh, the user's or the auto-refresh's, asks once more.
    reportError(account, refusedAnswerTitle(description), std::nullopt);
}

// Deferred, so the retry is scheduled after the failing handler has finished this pass.
void StatusMenuController::scheduleRetry()
{
    QTimer::singleShot(0, this, &StatusMenuController::scheduleRetryConnection);
}

void StatusMenuController::scheduleRetryConnection()
{
    // Each call raises m_retryGeneration, so of several retries scheduled only the newest one
    // fires.
    m_retryPending = true;
    // With 3 overloaded refreshes in a row, doublings = min(3,3) = 3 and the wait is 8 ×
    // RetryInterval. The cap holds it there after that, and without overload the wait is one
    // interval.
    const int doublings = m_isForgeOverloaded ? std::min(m_overloadedRefreshes, 3) : 0;
    runDetached(runTimer(&StatusMenuController::m_retryGeneration,
                         ++m_retryGeneration,
                         RetryInterval * (1 << doublings),
                         false,
                         &StatusMenuController::retryConnectionFired));
}

void StatusMenuController::retryConnectionFired()
{
    m_retryPending = false;
    updateServers(true);
}

// A cancellable timer. counter names the generation member to watch, and generation is the value
// it had when the timer started.
QCoro::Task<> StatusMenuController::runTimer(quint64 StatusMenuController::*counter,
                                             quint64 generation,
                                             std::chrono::seconds interval,
                                             bool repeats,
                                             void (StatusMenuController::*tick)())
{
    // The coroutine may resume after the controller is destroyed. self guards the checks against
    // this.
    QPointer self(this);
    // The sleeper is bound before the first suspension and must outlive the timer.
    Sleeper &sleeper = *m_sleeper;
    do {
        co_await sleeper.sleep(interval);
        // The generation is read only once self shows the controller is alive. A mismatch means a
        // newer timer or the destructor took over.
        if (!self || generation != this->*counter) {
            co_return;
        }
        (this->*tick)();
    } while (repeats);
}

void StatusMenuController::accountsReordered()
{
    // Deferred to a later pass. Accounts without a uuid are left out of the new order.
    QTimer::singleShot(0, this, [this] {
        QStringList ids;
        for (const Account &account : AccountManager::loadAccounts(*m_defaults)) {
            if (account.uuid) {
                ids << *account.uuid;
            }
        }
        MainMenu::reorderAccounts(m_statusMenu.get(), ids);
    });
}

QAction *StatusMenuController::serverMenuItem(MenuTag tag, QMenu *menu) const
{
    return MenuItems::findItem(menu, tag);
}

// --- Menu actions of the controller itself -----------------------------------------------------

void StatusMenuController::refresh(QAction *)
{
    // The user's own action: a locked keyring may ask to be unlocked, once.
    const SecretStore::UserAction action;
    noteUserActivity();
    updateServers();
}

void StatusMenuController::updateClicked(QAction *)
{
    // Unlike refresh(), this does not count as user activity.
    const SecretStore::UserAction action;
    updateServers();
}

void StatusMenuController::preferences(QAction *)
{
    const SecretStore::UserAction action;
    preferencesWindow().showWindow();
    ApplicationActivation::activate();
}

void StatusMenuController::about(QAction *)
{
    ApplicationActivation::activate();
    // Builds a new About window on every call, replacing the one setup() may have made.
    m_appState.aboutWindow = m_services.makeAboutWindow();
    m_appState.aboutWindow->showWindow();
}

void StatusMenuController::aboutClicked(QAction *sender)
{
    about(sender);
}

void StatusMenuController::quit(QAction *)
{
    terminateApp();
}

void StatusMenuController::quitClicked(QAction *)
{
    terminateApp();
}

void StatusMenuController::terminateApp()
{
    ApplicationQuit::request();
}

void StatusMenuController::showLogsFolder(QAction *)
{
    m_services.showLogsFolder();
}

void StatusMenuController::plimsyLogsClicked(QAction *sender)
{
    showLogsFolder(sender);
}

void StatusMenuController::signIn(QAction *)
{
    // Uses the injected AuthManager when one is given, otherwise the shared one.
    AuthManager &auth = m_services.authManager ? *m_services.authManager : AuthManager::shared();
    auth.startLogin(this, [this](const AuthManager::Result &result) {
        // A failed or cancelled sign-in shows nothing from here.
        if (const auto *signedIn = std::get_if<AuthResponse>(&result)) {
            // The flag says whether the sign-in was kept in the keyring, which chooses the
            // greeting.
            runDetached(signInCompleted(signedIn->user.email, signedIn->isStored));
        }
    });
}

QCoro::Task<> StatusMenuController::signInCompleted(QString email, bool isStored)
{
    QPointer self(this);
    // The refresh starts before the greeting, so loading runs while the alert waits.
    updateServers();
    NotificationCenter::defaultCenter().post(NotificationNames::authStateChanged);
    ApplicationActivation::activate();
    // A named local: g++ 12 mishandles temporaries inside co_await expressions.
    const Alert greeting = isStored ? Alert{QStringLiteral("Signed In Successfully"),
                                            QStringLiteral("Welcome, ") + email,
                                            Alert::Style::Informational,
                                            {}}
                                    : Alert{QStringLiteral("Signed In for This Session Only"),
                                            QStringLiteral("Welcome, ") + email
                                                + QStringLiteral(". The keyring is locked or unavailable, so Plimsy "
                                                                 "could not keep your sign-in: you will have to sign "
                                                                 "in again after Plimsy restarts."),
                                            Alert::Style::Warning,
                                            {}};
    co_await m_alerts->ask(greeting);
    // After the alert the controller may be gone. Setup is offered only if it still exists and no
    // account is configured.
    if (self && AccountManager::loadAccounts(*m_defaults).isEmpty()) {
        NotificationCenter::defaultCenter().post(NotificationNames::showAPIKeySetup);
    }
}

void StatusMenuController::signOut(QAction *)
{
    runDetached(runSignOut());
}

QCoro::Task<> StatusMenuController::runSignOut()
{
    QPointer self(this);
    // false means the keyring could not forget the sign-in.
    const bool isForgotten = co_await m_authService->logout();
    // Nothing more runs if the controller was destroyed during logout.
    if (!self) {
        co_return;
    }
    // Refreshes and announces the new auth state whether or not the sign-in was forgotten.
    updateServers();
    NotificationCenter::defaultCenter().post(NotificationNames::authStateChanged);
    if (!isForgotten) {
        const Alert kept{QStringLiteral("Signed Out for This Session Only"),
                         QStringLiteral("The keyring is locked or unavailable, so Plimsy could not remove your "
                                        "sign-in: you will be signed in again the next time Plimsy starts. Unlock "
                                        "the keyring and sign out again."),
                         Alert::Style::Warning,
                         {}};
        co_await m_alerts->ask(kept);
    }
}

StatusMenuControllerHolder &StatusMenuControllerHolder::shared()
{
    // Allocated once and never deleted, so it can still be used during static destruction at exit.
    static auto *s_holder = new StatusMenuControllerHolder;
    return *s_holder;
}

} // namespace plimsy
