#include "menu/LoadServers.h"

#include "core/ErrorDescription.h"
#include "core/Logger.h"
#include "core/Puny.h"
#include "core/RunDetached.h"
#include "core/ServerOrder.h"
#include "forge/ForgeAPIController.h"
#include "forge/ForgeAPIError.h"
#include "menu/LoadedEntries.h"
#include "menu/MainMenu.h"
#include "menu/MenuLog.h"
#include "menu/MenuShape.h"
#include "menu/MenuTags.h"
#include "menu/ServerMenu.h"
#include "menu/SiteMenu.h"
#include "menu/StatusMenuController.h"
#include "platform/DisplayName.h"
#include "platform/NetworkError.h"
#include "platform/TemplateImage.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QDataStream>
#include <QHash>
#include <QJsonDocument>
#include <QMenu>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

namespace plimsy {

namespace {

QString nameOr(const std::optional<QString> &name, const QString &fallback)
{
    return name.value_or(fallback);
}

QString idText(qint64 id)
{
    return QString::number(id);
}

bool listHolds(const std::optional<QList<qint64>> &list, qint64 id)
{
    return list && list->contains(id);
}

// The error as diagnostic lines print it: a Forge error by its case, anything else by its text.
QString plainDescription(const std::exception &error)
{
    if (const auto *forge = dynamic_cast<const ForgeAPIError *>(&error)) {
        return forge->caseName();
    }
    return QString::fromUtf8(error.what());
}

// A failure a later try may well not meet: no connection, or Forge's gateway not answering.
bool isPassing(const std::exception &error)
{
    if (const auto *network = dynamic_cast<const NetworkError *>(&error)) {
        // An answer past a bound would come the same again.
        return network->code() != NetworkError::Code::Cancelled && network->bound() == NetworkError::Bound::None;
    }
    const auto *forge = dynamic_cast<const ForgeAPIError *>(&error);
    using Case = ForgeAPIError::Case;
    return forge
           && (forge->errorCase() == Case::BadGateway || forge->errorCase() == Case::ServiceUnavailable
               || forge->errorCase() == Case::GatewayTimeout);
}

// Forge saying it cannot take more now: asked again, it should be asked less.
bool isOverloaded(const std::exception &error)
{
    const auto *forge = dynamic_cast<const ForgeAPIError *>(&error);
    // A gateway failing is passing too.
    return forge && (forge->errorCase() == ForgeAPIError::Case::TooManyRequests || isPassing(error));
}

// Everything a server's item and its submenus show: an item of the last refresh with the same key can
// stay as it is.
QByteArray contentKey(const QAction &item,
                      bool monitoring,
                      const Account &account,
                      const QList<Site> &sites,
                      const std::optional<QString> &sitesFailure)
{
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << item.text() << item.isVisible() << monitoring
        << QJsonDocument(account.toJson()).toJson(QJsonDocument::Compact) << sitesFailure.value_or(QString());
    for (const Site &site : sites) {
        out << site.id << ServerMenu::siteTitle(site) << SiteMenu::deployTitle(&site);
    }
    return key;
}

} // namespace

LoadServers::LoadServers(StatusMenuController *delegate, QMenu *parentMenu, std::optional<int> targetPosition)
    : m_delegate(delegate)
    , m_parentMenu(parentMenu)
    , m_targetPosition(targetPosition)
    , m_generation(delegate ? delegate->refreshGeneration() : 0)
{
}

LoadServers::~LoadServers()
{
    // A load that was superseded leaves its items unplaced.
    for (const QPointer<QAction> &item : std::as_const(m_pendingItems)) {
        if (item && m_parentMenu) {
            MenuItems::removeItem(m_parentMenu, item);
        }
    }
}

void LoadServers::start(const Account &account)
{
    m_account = account;
    if (m_delegate) {
        verboseLog(m_delegate->defaults(),
                   QStringLiteral("[LoadServers] === Starting for account: ") + nameOr(account.name, "unknown")
                       + QStringLiteral(" ==="));
    }
    ForgeAPIController::Services services;
    if (m_delegate) {
        services = m_delegate->forgeServices();
        services.timeOutBudget = m_delegate->refreshTimeOut();
    }
    auto forge = std::make_shared<ForgeAPIController>(account, std::move(services));
    runDetached(load(shared_from_this(), std::move(forge), std::make_shared<const Account>(account)));
}

bool LoadServers::abandon()
{
    const bool wasCounted = currentDelegate() && !m_hasNotifiedCompletion;
    // Every later step asks for the current delegate and stops on finding none.
    m_delegate = nullptr;
    for (const QPointer<QAction> &item : m_pendingItems + *m_placedItems) {
        if (item && m_parentMenu) {
            MenuItems::removeItem(m_parentMenu, item);
        }
    }
    m_pendingItems.clear();
    m_placedItems->clear();
    return wasCounted;
}

bool LoadServers::checkCompletion() const
{
    if (m_expectedServerCount >= 1 && m_processedServerCount >= m_expectedServerCount) {
        if (m_delegate) {
            verboseLog(
                m_delegate->defaults(),
                QStringLiteral("Account servers loaded: %1/%2").arg(m_processedServerCount).arg(m_expectedServerCount));
        }
        return true;
    }
    return false;
}

QList<Site> LoadServers::applyAccountSettings(QList<Site> sites, const Account &account)
{
    stableSortByName<Site>(sites,
                           [](const Site &site) { return site.name ? decodeIDNADomain(*site.name) : QString(); });
    for (Site &site : sites) {
        site.accountId = account.uuid;
        site.disableMonitoring = listHolds(account.ignoredMonitoringSites, site.id);
        site.URLAlias = account.aliasSiteToURL ? account.aliasSiteToURL->value(site.id) : QString();
    }
    return sites;
}

StatusMenuController *LoadServers::currentDelegate() const
{
    if (!m_delegate || m_delegate->refreshGeneration() != m_generation) {
        return nullptr;
    }
    return m_delegate;
}

void LoadServers::reportCompletion(const Account &account, const QString &line)
{
    StatusMenuController *delegate = currentDelegate();
    if (m_hasNotifiedCompletion || !delegate) {
        return;
    }
    m_hasNotifiedCompletion = true;
    placeServerItems(true);
    if (m_parentMenu && !m_targetPosition) {
        MainMenu(delegate, delegate->statusMenu()).setAccountRow(m_parentMenu, std::nullopt, false);
    }
    verboseLog(delegate->defaults(), line);
    delegate->didFinishLoading(account);
}

void LoadServers::schedulePlacement()
{
    if (std::exchange(m_isPlacementScheduled, true) || !m_parentMenu) {
        return;
    }
    // Servers handled in one turn (all of them, when one answer brought every site) are one change.
    QTimer::singleShot(0, m_parentMenu, [weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && self->currentDelegate()) {
            self->placeServerItems(false);
        }
    });
}

struct LoadServers::Placement
{
    QPointer<QMenu> menu;
    std::optional<int> targetPosition;
    std::shared_ptr<QList<QPointer<QAction>>> placed;
    QList<QPointer<QAction>> handed;
    // Servers of the last refresh that this load did not come to go (a complete load) or stay (a failed one).
    bool takesTheRest = false;
    QPointer<StatusMenuController> delegate;
};

void LoadServers::placeServerItems(bool isLast, bool isFailed)
{
    m_isPlacementScheduled = false;
    StatusMenuController *delegate = currentDelegate();
    if (!m_parentMenu || !delegate || (!isLast && m_readyCount == 0)) {
        return;
    }
    const qsizetype count = isLast ? m_pendingItems.size() : std::min(m_readyCount, m_pendingItems.size());
    Placement placement{
        m_parentMenu, m_targetPosition, m_placedItems, m_pendingItems.first(count), isLast && !isFailed, delegate};
    m_pendingItems.remove(0, count);
    m_readyCount = 0;
    // Handed over: placed items are the menu's, whatever becomes of this load.
    for (const QPointer<QAction> &item : std::as_const(placement.handed)) {
        m_placedItems->append(item);
    }
    if (delegate->menuShape().isHeld(m_parentMenu)) {
        // The rows wait until no reader shows the menu, but an entry kept from the last refresh whose
        // records are back acts again now: a greyed row ignores the click that the user sees it invite.
        LoadedEntries::show(m_parentMenu, delegate->appState());
    }
    delegate->menuShape().change(m_parentMenu, [placement] { place(placement); });
}

void LoadServers::place(const Placement &placement)
{
    QMenu *menu = placement.menu;
    if (!menu) {
        return;
    }
    // In a row again while placing, grouped again once placed.
    MainMenu::ungroupServers(menu);
    const auto live = [](const QList<QPointer<QAction>> &items) {
        QList<QAction *> found;
        for (const QPointer<QAction> &item : items) {
            if (item) {
                found.append(item);
            }
        }
        return found;
    };
    const QSet<QAction *> handed = [&] {
        const QList<QAction *> items = live(placement.handed);
        return QSet<QAction *>(items.cbegin(), items.cend());
    }();
    QList<QAction *> placed;
    for (QAction *item : live(*placement.placed)) {
        if (!handed.contains(item) && MenuItems::indexOf(menu, item) >= 0) {
            placed.append(item);
        }
    }
    const QList<QAction *> fresh = placed + live(placement.handed);
    const QSet<QAction *> wasPlaced(placed.cbegin(), placed.cend());
    const int start = placement.targetPosition ? MainMenu::serverAreaStart(menu, *placement.targetPosition)
                                               : MainMenu::accountAreaStart(menu);
    const QList<QAction *> standing =
        MenuItems::replaceItems(menu, itemsReplacedBy(placement, fresh, wasPlaced), fresh, start);
    QList<QAction *> placedNow;
    QList<QPointer<QAction>> nowPlaced;
    for (QAction *item : standing) {
        if (!wasPlaced.contains(item)) {
            placedNow.append(item);
        }
        nowPlaced.append(item);
    }
    // Items handed over since stay in the list, to be placed by their own placement.
    for (const QPointer<QAction> &item : std::as_const(*placement.placed)) {
        if (item && !nowPlaced.contains(item) && MenuItems::indexOf(menu, item) < 0) {
            nowPlaced.append(item);
        }
    }
    *placement.placed = nowPlaced;
    MainMenu::groupServers(menu);
    if (StatusMenuController *delegate = placement.delegate) {
        // An item kept from the last refresh was disabled, to the bottom, while its server was loading again.
        LoadedEntries::show(placedNow, delegate->appState());
        // A kept site menu that was opened shows what was stored when it was: what is stored now.
        SiteMenu::showStoredState(menu, std::nullopt, SiteMenuContext::load(*delegate));
    }
}

QList<QAction *>
LoadServers::itemsReplacedBy(const Placement &placement, const QList<QAction *> &fresh, const QSet<QAction *> &placed)
{
    QSet<MenuTag> handled;
    for (QAction *item : fresh) {
        handled.insert(MenuItems::tag(item));
    }
    // With one account its servers stand in the status menu itself, among other items; with several,
    // the account's submenu holds nothing else but its row on top. Servers of the last refresh that this
    // load has not come to yet stay where they are, with what stands below them.
    QList<QAction *> current;
    bool isServerTaken = false;
    const QList<QAction *> items = placement.menu->actions();
    for (QAction *item : items) {
        const MenuTag tag = MenuItems::tag(item);
        bool isTaken = !placement.targetPosition && tag != MenuTags::AccountFailure;
        if (tag.kind == MenuTagKind::Server) {
            isTaken = placement.takesTheRest || placed.contains(item) || handled.contains(tag);
            isServerTaken = isTaken;
        } else if (tag == MenuTags::SitesFailure) {
            isTaken = isServerTaken;
        }
        if (isTaken) {
            current.append(item);
        }
    }
    return current;
}

void LoadServers::placeAfterFailure(const QString &why)
{
    placeServerItems(true, true);
    StatusMenuController *delegate = currentDelegate();
    if (m_parentMenu && !m_targetPosition && delegate) {
        MainMenu(delegate, delegate->statusMenu()).setAccountRow(m_parentMenu, why, false);
    }
}

void LoadServers::reportListingFailure(const Account &account, const std::exception &error)
{
    const QString description = QString::fromUtf8(error.what());
    StatusMenuController *delegate = currentDelegate();
    if (const auto *forge = dynamic_cast<const ForgeAPIError *>(&error)) {
        log(QStringLiteral("[LoadServers] ❌ ForgeAPIError: ") + forge->errorDescription());
        if (delegate) {
            placeAfterFailure(forge->errorDescription());
            delegate->handleAPIError(account, *forge);
        }
        return;
    }
    log(QStringLiteral("[LoadServers] ❌ Unexpected error: ") + description);
    if (!delegate) {
        return;
    }
    const auto *network = dynamic_cast<const NetworkError *>(&error);
    if (network && network->bound() != NetworkError::Bound::None) {
        placeAfterFailure(StatusMenuController::refusedAnswerTitle(network->userMessage()));
        delegate->handleRefusedAnswer(account, network->userMessage());
    } else if (network) {
        // No connection, a time-out, a lost connection, a proxy that refuses: the connection class, which
        // is retried. What the network said goes with it, for the menu to name.
        placeAfterFailure(StatusMenuController::noConnectionTitle(network->userMessage()));
        delegate->handleAPIError(account, ForgeAPIError::unknownError(0), network->userMessage());
    } else {
        // An answer that does not decode is no connection problem: it must not look like an empty menu.
        placeAfterFailure(QStringLiteral("An error occured (unknown)"));
        delegate->handleLoadFailure(account, description);
    }
}

QCoro::Task<> LoadServers::load(std::shared_ptr<LoadServers> self,
                                std::shared_ptr<ForgeAPIController> forge,
                                std::shared_ptr<const Account> account)
{
    std::optional<QList<Server>> listed = co_await listServers(self, forge, account);
    if (!listed || !self->currentDelegate()) {
        co_return;
    }
    const QList<Server> servers = self->activeServers(std::move(*listed), *account);
    self->expectServers(servers, *account);
    if (servers.isEmpty()) {
        co_return;
    }
    OrganizationSites organizations = co_await listOrganizationSites(self, forge, servers);
    for (qsizetype i = 0; i < servers.size(); ++i) {
        const std::optional<ServerEntry> entry = self->addServer(servers.at(i), *account);
        if (!entry) {
            co_return;
        }
        ServerSites sites;
        const std::optional<QString> &slug = entry->server.organizationSlug;
        if (slug && organizations.failed.contains(*slug)) {
            sites = organizations.failed.value(*slug);
        } else if (slug && !organizations.loaded.contains(*slug)) {
            sites = co_await listServerSites(forge, entry->server);
            if (sites.isShared) {
                organizations.failed.insert(*slug, sites);
            }
        } else {
            sites = sitesFromOrganization(organizations, entry->server, i);
        }
        if (!self->currentDelegate() || !entry->item) {
            co_return;
        }
        self->showServer(*entry, account, std::move(sites));
        self->countServer(*account);
    }
}

QCoro::Task<std::optional<QList<Server>>> LoadServers::listServers(std::shared_ptr<LoadServers> self,
                                                                   std::shared_ptr<ForgeAPIController> forge,
                                                                   std::shared_ptr<const Account> account)
{
    try {
        // Named locals: g++ 12 mishandles temporaries inside co_await expressions.
        QList<Server> servers = co_await forge->fetchAllServers();
        co_return servers;
    } catch (const std::exception &error) {
        self->reportListingFailure(*account, error);
    }
    co_return std::nullopt;
}

QList<Server> LoadServers::activeServers(QList<Server> listed, const Account &account) const
{
    const UserDefaults &defaults = m_delegate->defaults();
    verboseLog(defaults, QStringLiteral("[LoadServers] Fetched %1 servers (unfiltered)").arg(listed.size()));
    qsizetype revoked = 0;
    QList<Server> servers = activeServersByName(std::move(listed), revoked);
    if (revoked > 0) {
        verboseLog(defaults, QStringLiteral("[LoadServers] Filtered out %1 revoked servers").arg(revoked));
    }
    QStringList described;
    for (const Server &server : servers) {
        described << nameOr(server.name, "?") + QStringLiteral("(id=") + idText(server.id) + QLatin1Char(')');
    }
    verboseLog(defaults,
               QStringLiteral("[LoadServers] Account '%1' has %2 active servers: %3")
                   .arg(nameOr(account.name, "unknown"),
                        QString::number(servers.size()),
                        described.join(QStringLiteral(", "))));
    return servers;
}

void LoadServers::expectServers(const QList<Server> &servers, const Account &account)
{
    m_expectedServerCount = servers.size();
    AppState &state = m_delegate->appState();
    state.loadedServers = state.loadedServers.value_or(0) + servers.size();
    // Room for them at once: a list that grows as servers are added holds its records twice at each step.
    state.serverList.reserve(state.serverList.size() + servers.size());
    if (servers.isEmpty()) {
        reportCompletion(account,
                         QStringLiteral("🚀 Account '") + nameOr(account.name, "unknown")
                             + QStringLiteral("' has no servers - marking as loaded"));
    }
}

QCoro::Task<LoadServers::OrganizationSites> LoadServers::listOrganizationSites(
    std::shared_ptr<LoadServers> self, std::shared_ptr<ForgeAPIController> forge, QList<Server> servers)
{
    OrganizationSites organizations;
    QStringList slugs;
    for (qsizetype i = 0; i < servers.size(); ++i) {
        const Server &server = servers.at(i);
        organizations.lastListing.insert(server.id, i);
        if (server.organizationSlug && !slugs.contains(*server.organizationSlug)) {
            slugs.append(*server.organizationSlug);
        }
    }
    for (const QString &slug : std::as_const(slugs)) {
        try {
            QList<Site> sites = co_await forge->fetchOrganizationSites(slug);
            for (Site &site : sites) {
                if (site.serverId) {
                    organizations.byServer[*site.serverId].append(std::move(site));
                }
            }
            organizations.loaded.insert(slug);
        } catch (const std::exception &error) {
            ServerSites failure = failedSites(error);
            log(QStringLiteral("[LoadServers] ❌ Failed to load sites for org '") + slug
                + (failure.isShared ? QStringLiteral("', not asking server by server: ")
                                    : QStringLiteral("', falling back to per-server requests: "))
                + plainDescription(error));
            if (failure.isShared) {
                organizations.failed.insert(slug, std::move(failure));
            }
        }
        if (!self->currentDelegate()) {
            break;
        }
    }
    co_return organizations;
}

std::optional<LoadServers::ServerEntry> LoadServers::addServer(Server server, const Account &account)
{
    StatusMenuController *delegate = currentDelegate();
    if (!delegate || !m_parentMenu) {
        return std::nullopt;
    }
    const UserDefaults &defaults = delegate->defaults();
    server.accountId = account.uuid;
    server.isHidden = listHolds(account.hiddenServers, server.id);
    server.usePrivateIp = listHolds(account.useInternalIpForServers, server.id);
    verboseLog(defaults,
               QStringLiteral("At server %1 (id=%2) for account %3")
                   .arg(nameOr(server.name, "unknown"), idText(server.id), nameOr(account.name, "unknown")));
    delegate->appState().serverList.append(server);

    const QString title = nameOr(server.name, "Unknown Server");
    if (*server.isHidden) {
        log(QStringLiteral("[LoadServers] ⚠️ Server '%1' (id=%2) is HIDDEN").arg(title, idText(server.id)));
    } else {
        verboseLog(defaults,
                   QStringLiteral("[LoadServers] ✓ Adding '%1' (id=%2) to menu").arg(title, idText(server.id)));
    }
    ServerEntry entry{std::move(server), nullptr, defaults.boolValue(QStringLiteral("monitorSites"))};
    QAction *item = MenuItems::makeItem(
        m_parentMenu, MenuItems::literalTitle(DisplayName::bounded(title)), MenuTag::server(entry.server.id));
    item->setVisible(!*entry.server.isHidden);
    if (entry.isMonitoring) {
        MenuItems::setStateImage(item, MenuItemState::On, TemplateImage::named(QStringLiteral("OnState")));
    }
    m_pendingItems.append(item);
    entry.item = item;
    return entry;
}

LoadServers::ServerSites
LoadServers::sitesFromOrganization(OrganizationSites &organizations, const Server &server, qsizetype index)
{
    if (!server.organizationSlug) {
        log(QStringLiteral("❌ Failed to load sites for server '%1' (id=%2): missingOrganization")
                .arg(nameOr(server.name, "unknown"), idText(server.id)));
        return {{}, ForgeAPIError(ForgeAPIError::Case::MissingOrganization).errorDescription()};
    }
    const bool isLastListing = organizations.lastListing.value(server.id) == index;
    return {isLastListing ? organizations.byServer.take(server.id) : organizations.byServer.value(server.id), {}};
}

QCoro::Task<LoadServers::ServerSites> LoadServers::listServerSites(std::shared_ptr<ForgeAPIController> forge,
                                                                   Server server)
{
    try {
        QList<Site> sites = co_await forge->fetchSites(server.id, *server.organizationSlug);
        co_return ServerSites{std::move(sites), {}};
    } catch (const std::exception &error) {
        log(QStringLiteral("❌ Failed to load sites for server '%1' (id=%2): ")
                .arg(nameOr(server.name, "unknown"), idText(server.id))
            + plainDescription(error));
        co_return failedSites(error);
    }
}

LoadServers::ServerSites LoadServers::failedSites(const std::exception &error)
{
    // Asking Forge more while it or the network is failing would only multiply the failures.
    return {
        {}, errorDescription(error), isPassing(error), isOverloaded(error), isPassing(error) || isOverloaded(error)};
}

void LoadServers::showServer(const ServerEntry &entry, std::shared_ptr<const Account> account, ServerSites sites)
{
    StatusMenuController *delegate = currentDelegate();
    const Server &server = entry.server;
    QList<Site> shown;
    if (!sites.failure) {
        verboseLog(delegate->defaults(),
                   QStringLiteral("📦 Loaded %1 sites for server '%2' (id=%3)")
                       .arg(QString::number(sites.sites.size()), nameOr(server.name, "unknown"), idText(server.id)));
        shown = applyAccountSettings(std::move(sites.sites), *account);
    }
    QAction *item = entry.item;
    MenuItems::setContentKey(item, contentKey(*item, entry.isMonitoring, *account, shown, sites.failure));
    // Where a server's entry opens the server's commands elsewhere (GNOME's tray), it has no submenu:
    // what it would hold about the sites stands below it instead.
    QMenu *submenu = delegate->opensServerActions() ? nullptr : new QMenu(m_parentMenu);
    ServerMenu serverMenu(server.id, delegate, account, submenu);
    if (!submenu) {
        serverMenu.openActionsFrom(item);
    } else {
        item->setMenu(submenu);
        if (delegate->buildsSiteMenusEagerly()) {
            serverMenu.build();
        } else {
            serverMenu.buildOnOpen();
        }
    }
    serverMenu.addSiteItems(std::move(shown), server.id);
    if (sites.failure) {
        addSitesFailureEntry(submenu, server, *sites.failure);
        delegate->appState().sitesFailureList.insert(server.id, *sites.failure);
        delegate->noteSitesFailure(
            nameOr(server.name, "Unknown Server"), *sites.failure, sites.isPassing, sites.isOverloaded);
    } else {
        // A retry that filled the server in place ends its failure.
        delegate->appState().sitesFailureList.remove(server.id);
    }
}

void LoadServers::addSitesFailureEntry(QMenu *submenu, const Server &server, const QString &failure)
{
    // In place of the sites: a server that seems to have none would be a quiet lie.
    const QString title = QStringLiteral("Could not load sites: ") + failure;
    QMenu *holder = submenu ? submenu : m_parentMenu.data();
    QAction *entry =
        MenuItems::makeItem(holder, MenuItems::literalTitle(title), submenu ? MenuTag() : MenuTags::SitesFailure);
    entry->setEnabled(false);
    if (submenu) {
        submenu->addAction(entry);
        return;
    }
    // Placed with the server's own entry, right below it, and out of sight with it.
    entry->setVisible(!server.isHidden.value_or(false));
    MenuItems::setContentKey(entry, (idText(server.id) + QLatin1Char('\n') + title).toUtf8());
    m_pendingItems.append(entry);
}

void LoadServers::countServer(const Account &account)
{
    m_processedServerCount += 1;
    // Everything made for the servers handled so far is ready to be placed.
    m_readyCount = m_pendingItems.size();
    schedulePlacement();
    StatusMenuController *delegate = currentDelegate();
    const QString accountName = nameOr(account.name, "unknown");
    verboseLog(delegate->defaults(),
               QStringLiteral("   → appDelegate.sites now has %1 total sites (account %2: %3/%4 servers)")
                   .arg(QString::number(delegate->appState().siteList.size()),
                        accountName,
                        QString::number(m_processedServerCount),
                        QString::number(m_expectedServerCount)));
    if (!m_hasNotifiedCompletion && checkCompletion()) {
        reportCompletion(account,
                         QStringLiteral("🚀 Account '%1' finished loading all %2 servers")
                             .arg(accountName, QString::number(m_expectedServerCount)));
    }
}

} // namespace plimsy
