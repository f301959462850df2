/*
 * Builds the command palette's items from the loaded servers and sites, the stored accounts,
 * webhook registrations, favourites and site checks. Static tables give each command's id prefix,
 * title and search words, and serverItems and siteItems turn each offered row into an
 * ActionBarItem. allItems and serverMenuItems reach servers only through walkEntities, so each
 * server comes once with its resolved account and the sites of the same listing. Each source left
 * null in Sources falls back to the application's shared instance through the small *Of helpers.
 * matchingEntities scores server and site names against a trimmed, lowercased query with
 * entityMatchScore.
 */
#include "actionbar/ActionBarDataSource.h"

#include "core/AccountManager.h"
#include "core/LoadedRecords.h"
#include "core/Puny.h"
#include "menu/FavoriteSitesStore.h"
#include "notifications/SiteMonitoringStore.h"
#include "notifications/WebhookStorage.h"
#include "platform/DisplayName.h"
#include "platform/UserDefaults.h"

#include <QHash>

#include <algorithm>

namespace plimsy {

namespace {

using Type = ActionBarCommandType;

// One server or site command. The item id is the prefix followed by the entity's id, so
// "reboot-php-" and server 7 give "reboot-php-7". The words are appended to the entity's name for
// search, so each starts with a space.
struct CommandRow
{
    Type type;
    const char *prefix;
    const char *title;
    const char *words;
};

// Server commands in list order; their conditions are in serverItems.
const CommandRow ServerRows[] = {
    {Type::rebootServer, "reboot-server-", "Reboot Server", " reboot restart server vps"},
    {Type::rebootPHP, "reboot-php-", "Reboot PHP", " reboot restart php"},
    {Type::rebootMySQL, "reboot-mysql-", "Reboot MySQL", " reboot restart mysql database db"},
    {Type::rebootNginx, "reboot-nginx-", "Reboot Nginx", " reboot restart nginx web server"},
    {Type::rebootPostgres, "reboot-postgres-", "Reboot Postgres", " reboot restart postgres postgresql database db"},
    {Type::openTerminal, "terminal-", "Open Terminal", " terminal ssh console"},
    {Type::copyIPAddress, "copy-ip-", "Copy IP Address", " copy ip address clipboard"},
    {Type::uploadSSHKey, "ssh-key-", "Upload SSH Key", " upload ssh key"},
    {Type::viewNginxAccessLogs, "nginx-access-", "View Nginx Access Logs", " view nginx access logs"},
    {Type::viewNginxErrorLogs, "nginx-error-", "View Nginx Error Logs", " view nginx error logs"},
    {Type::openForgeServer, "forge-server-", "Open in Forge", " open forge browser server"},
};

// Site command ids differ from server ones only by their prefix: "terminal-site-5" keeps site 5
// apart from server 5's "terminal-5". Their words also end in a space, because siteItems appends
// the server's name after them.
const CommandRow SiteRows[] = {
    {Type::deploySite, "deploy-", "Deploy Site", " deploy site push "},
    {Type::editEnv, "edit-env-", "Edit .env", " edit env environment variables "},
    {Type::editNginx, "edit-nginx-", "Edit Nginx Config", " edit nginx config configuration "},
    {Type::editDeploymentScript, "edit-deploy-", "Edit Deployment Script", " edit deployment script "},
    {Type::viewDeploymentLog, "deployment-log-", "View Deployment Log", " view deployment log "},
    {Type::viewSiteLog, "site-log-", "View Site Log", " view site log laravel "},
    {Type::visitSite, "visit-", "Visit Site", " visit open site browser url "},
    {Type::openForge, "forge-", "Open in Forge", " open forge browser "},
    {Type::openTerminalForSite, "terminal-site-", "Open Terminal", " terminal ssh console site "},
    {Type::rebootPhpForSite, "reboot-php-site-", "Reboot PHP", " reboot restart php site "},
    {Type::toggleSiteNotifications, "notify-", "Enable Notifications", " notify notification deploy webhook "},
    {Type::toggleFavoriteSite, "favorite-", "Add to Favorites", " favorite favourite star bookmark "},
};

// A command tied to no server or site; its id is used as it stands.
struct GlobalRow
{
    Type type;
    const char *id;
    const char *title;
    const char *subtitle;
    const char *words;
};

// globalItems returns these in this order, and allItems puts them ahead of every server and site
// item.
const GlobalRow GlobalRows[] = {
    {Type::refresh,
     "global-refresh",
     "Refresh Servers",
     "Reload all server data",
     "refresh reload update servers data"},
    {Type::openPreferences,
     "global-preferences",
     "Open Preferences",
     "Plimsy settings",
     "preferences settings options configure"},
    {Type::about, "global-about", "About Plimsy", "Version, links and log files", "about version info logs help"},
    {Type::quit, "global-quit", "Quit Plimsy", "Close Plimsy and its tray icon", "quit exit close stop"},
};

// Callers treat a null result as nothing loaded and check it before use.
const LoadedRecords *recordsOf(const ActionBarDataSource::Sources &sources)
{
    return sources.records ? sources.records : LoadedRecords::current();
}

// The same fallback applies here: the given defaults, else the standard ones. webhooksOf and
// monitoringOf below work the same way.
UserDefaults &defaultsOf(const ActionBarDataSource::Sources &sources)
{
    return sources.defaults ? *sources.defaults : UserDefaults::standard();
}

const WebhookStorage &webhooksOf(const ActionBarDataSource::Sources &sources)
{
    return sources.webhooks ? *sources.webhooks : WebhookStorage::shared();
}

const SiteMonitoringStore &monitoringOf(const ActionBarDataSource::Sources &sources)
{
    return sources.monitoring ? *sources.monitoring : SiteMonitoringStore::shared();
}

// A site's last check as its menu entry shows it: only while checks run and the site takes part in them.
MonitoringStatus::Kind shownState(const Site &site, const ActionBarDataSource::Sources &sources)
{
    // A site that leaves disableMonitoring unset takes part in checks; the global "monitorSites"
    // setting being off hides every state.
    if (!defaultsOf(sources).boolValue(QStringLiteral("monitorSites")) || site.disableMonitoring.value_or(false)) {
        return MonitoringStatus::Kind::Unchecked;
    }
    return monitoringOf(sources).status(site.id).kind;
}

std::optional<QList<FavoriteSite>> favoritesOf(const ActionBarDataSource::Sources &sources)
{
    // nullopt means no favourite toggles at all. siteItems treats that differently from an empty
    // list, where every toggle reads "Add to Favorites".
    return sources.withFavoriteToggles ? std::optional(FavoriteSitesStore(defaultsOf(sources)).load()) : std::nullopt;
}

ActionBarItem makeItem(const CommandRow &row, qint64 id, const QString &subtitle, const QString &searchableText)
{
    ActionBarItem item;
    item.id = QLatin1String(row.prefix) + QString::number(id);
    item.type = row.type;
    item.title = QString::fromUtf8(row.title);
    item.subtitle = subtitle;
    item.searchableText = searchableText;
    return item;
}

// In site items a server without a name is just "Server".
QString serverNameInSiteItems(const Server &server)
{
    return DisplayName::visible(server.name.value_or(QStringLiteral("Server")));
}

// The first stored account when the server names none, else the one with its UUID.
std::shared_ptr<const Account> accountOf(const Server &server, const QList<std::shared_ptr<const Account>> &accounts)
{
    // A server naming no account falls to the first stored one. When none is stored, the result is
    // null and walkEntities skips the server.
    if (!server.accountId) {
        return accounts.isEmpty() ? nullptr : accounts.first();
    }
    // A server whose accountId matches no stored UUID also yields null, so it is left out.
    const auto found = std::find_if(
        accounts.begin(), accounts.end(), [&](const auto &account) { return account->uuid == server.accountId; });
    return found == accounts.end() ? nullptr : *found;
}

bool isHidden(const Server &server, const Account &account)
{
    // An account without a hiddenServers list hides nothing.
    return account.hiddenServers && account.hiddenServers->contains(server.id);
}

bool isPostgres(const Server &server)
{
    // Any database type beginning with "postgres" counts, not just that exact word.
    return server.databaseType && server.databaseType->startsWith(QLatin1String("postgres"));
}

// Whether a server command fits what Forge reports of the server.
bool fitsServer(const Server &server, Type type)
{
    const bool postgres = isPostgres(server);
    switch (type) {
    case Type::rebootPHP:
        // Offered only when Forge reported a PHP version for the server.
        return server.phpVersion.has_value();
    case Type::rebootMySQL:
        // A Postgres server also reports a database status; restarting MySQL there does nothing.
        return !postgres && (server.databaseType == QLatin1String("mysql") || server.dbStatus);
    case Type::rebootPostgres:
        return postgres;
    default:
        // Every other server command fits any server.
        return true;
    }
}

// One account's listing of a server: what a server's menu entry stands for.
struct ServerOfAccount
{
    qint64 serverId = 0;
    // Compared with uuidOf, so an account without a UUID matches only an empty accountId.
    QString accountId;
};

QString uuidOf(const Account &account)
{
    return account.uuid.value_or(QString());
}

// Walks the loaded servers as the palette sees them: each once (first occurrence, or the listing of `only`'s
// account when given), with its resolved account, hidden ones and those of unknown accounts left out, with
// those of its sites not seen before. A server that several accounts list comes with the sites of the same
// listing, so that every row acts under the account it was listed by.
template <typename Visit>
void walkEntities(const LoadedRecords &records,
                  const QList<std::shared_ptr<const Account>> &accounts,
                  Visit visit,
                  const std::optional<ServerOfAccount> &only = std::nullopt)
{
    // The site pointers below point into this local list and stay valid until the walk returns.
    const QList<Server> servers = records.servers();
    const QList<Site> sites = records.sites();
    QHash<qint64, QList<const Site *>> sitesByServer;
    for (const Site &site : sites) {
        // A site without a serverId belongs to no server and is never visited.
        if (site.serverId) {
            sitesByServer[*site.serverId].append(&site);
        }
    }
    QSet<qint64> seenServers;
    QSet<qint64> seenSites;
    for (const Server &server : servers) {
        // With `only`, other servers and other accounts' listings are skipped before the seen
        // check. This way the listing of `only`'s account is kept even when another account lists
        // the same server first.
        if (only && server.id != only->serverId) {
            continue;
        }
        const auto account = accountOf(server, accounts);
        if (only && (!account || uuidOf(*account) != only->accountId)) {
            continue;
        }
        // A server is marked seen before the hidden and account checks. A later listing of the
        // same id is therefore skipped even when this one is left out.
        if (seenServers.contains(server.id)) {
            continue;
        }
        seenServers.insert(server.id);
        if (!account || isHidden(server, *account)) {
            continue;
        }
        QList<const Site *> ownSites;
        for (const Site *site : sitesByServer.value(server.id)) {
            // A site or server that names no account matches any listing. For example, a site of
            // account "A" is not shown under server 3 as listed by "B"; it waits for the listing
            // of server 3 whose accountId is "A".
            const bool sameListing = !site->accountId || !server.accountId || site->accountId == server.accountId;
            // A site already visited under an earlier listing is not repeated.
            if (sameListing && !seenSites.contains(site->id)) {
                seenSites.insert(site->id);
                ownSites.append(site);
            }
        }
        visit(server, account, ownSites);
    }
}

// Each account is held in a shared pointer, so every item built for it can keep a reference to it.
QList<std::shared_ptr<const Account>> storedAccounts(UserDefaults &defaults)
{
    QList<std::shared_ptr<const Account>> accounts;
    for (const Account &account : AccountManager::loadAccounts(defaults)) {
        accounts.append(std::make_shared<const Account>(account));
    }
    return accounts;
}

} // namespace

QString ActionBarDataSource::siteDisplayName(const Site &site)
{
    // An unnamed site 12 shows as "Site 12"; a named one goes through shownHostName.
    if (!site.name) {
        return QStringLiteral("Site ") + QString::number(site.id);
    }
    return shownHostName(*site.name);
}

QString ActionBarDataSource::serverEntityName(const Server &server)
{
    // Here an unnamed server 4 is "Server 4", whereas site items name it just "Server".
    return DisplayName::visible(server.name.value_or(QStringLiteral("Server ") + QString::number(server.id)));
}

QList<ActionBarItem> ActionBarDataSource::globalItems()
{
    QList<ActionBarItem> items;
    for (const GlobalRow &row : GlobalRows) {
        ActionBarItem item;
        item.id = QLatin1String(row.id);
        item.type = row.type;
        item.title = QString::fromUtf8(row.title);
        item.subtitle = QString::fromUtf8(row.subtitle);
        // Found by the title the user reads as well as by its other words.
        item.searchableText = item.title + u' ' + QString::fromUtf8(row.words);
        items.append(item);
    }
    return items;
}

QList<ActionBarItem>
ActionBarDataSource::serverItems(const Server &server, const std::shared_ptr<const Account> &account, Offer offer)
{
    const QString name = serverEntityName(server);
    QList<ActionBarItem> items;
    for (const CommandRow &row : ServerRows) {
        // With Offer::asInMenu every row is offered, as in the server's submenu.
        if (offer == Offer::fitting && !fitsServer(server, row.type)) {
            continue;
        }
        QString subtitle = name;
        if (row.type == Type::copyIPAddress) {
            // The private address is shown only when the server prefers it and it is known;
            // otherwise the public one is shown, or nothing if that is missing too.
            const bool usePrivate = server.usePrivateIp.value_or(false) && server.privateIpAddress;
            subtitle =
                DisplayName::isolated(name) + QStringLiteral(" - ")
                + DisplayName::isolated(usePrivate ? *server.privateIpAddress : server.ipAddress.value_or(QString()));
        }
        // The search text is the name followed by the row's words, as in "web1 reboot restart
        // php".
        ActionBarItem item = makeItem(row, server.id, subtitle, name + QLatin1String(row.words));
        item.entityName = name;
        item.account = account;
        item.serverId = server.id;
        items.append(std::move(item));
    }
    return items;
}

QList<ActionBarItem> ActionBarDataSource::siteItems(const Site &site,
                                                    const Server &server,
                                                    const std::shared_ptr<const Account> &account,
                                                    const QSet<QString> &duplicateNames,
                                                    const WebhookStorage &webhooks,
                                                    const QList<FavoriteSite> *favorites,
                                                    Offer offer)
{
    const QString name = siteDisplayName(site);
    const QString serverName = serverNameInSiteItems(server);
    const QString subtitle = DisplayName::isolated(name) + QStringLiteral(" on ") + DisplayName::isolated(serverName);
    // Names shared by several sites get their server added, as in "example.com (web1)", so the
    // rows can be told apart.
    const QString entityName =
        duplicateNames.contains(name) ? name + QStringLiteral(" (") + serverName + QLatin1Char(')') : name;
    // The same entry the menu's toggle looks for: the account's uuid, or none.
    const QString accountId = account && account->uuid ? *account->uuid : QString();
    // Without a favourites list, no site counts as a favourite, and the toggle is dropped below
    // anyway.
    const bool isFavorite = favorites && FavoriteSitesStore::contains(accountId, server.id, site.id, *favorites);
    QList<ActionBarItem> items;
    for (const CommandRow &row : SiteRows) {
        // Site-level Reboot PHP is dropped only when offering fitting commands for a site with no
        // PHP version. The favourite toggle needs a favourites list.
        if ((row.type == Type::rebootPhpForSite && !site.phpVersion && offer == Offer::fitting)
            || (row.type == Type::toggleFavoriteSite && !favorites)) {
            continue;
        }
        ActionBarItem item = makeItem(row, site.id, subtitle, name + QLatin1String(row.words) + serverName);
        // A stored webhook registration for the site means notifications are on, so the toggle
        // offers to turn them off.
        if (row.type == Type::toggleSiteNotifications && webhooks.registration(site.id)) {
            item.title = QStringLiteral("Disable Notifications");
        }
        if (row.type == Type::toggleFavoriteSite && isFavorite) {
            item.title = QStringLiteral("Remove from Favorites");
        }
        item.entityName = entityName;
        item.account = account;
        item.serverId = server.id;
        item.siteId = site.id;
        items.append(std::move(item));
    }
    return items;
}

QSet<QString> ActionBarDataSource::duplicateSiteNames(const QList<Site> &sites)
{
    // Distinct ids are counted per display name, so one site listed twice under the same id is not
    // a duplicate. Unnamed sites never clash, because their "Site N" names differ.
    QHash<QString, QSet<qint64>> idsByName;
    for (const Site &site : sites) {
        idsByName[siteDisplayName(site)].insert(site.id);
    }
    QSet<QString> duplicates;
    for (auto it = idsByName.cbegin(); it != idsByName.cend(); ++it) {
        if (it.value().size() > 1) {
            duplicates.insert(it.key());
        }
    }
    return duplicates;
}

QList<ActionBarItem> ActionBarDataSource::allItems(const Sources &sources)
{
    const LoadedRecords *records = recordsOf(sources);
    QList<ActionBarItem> items;
    // While loading, a single "Loading..." item of type refresh replaces every other item, the
    // global ones included.
    if (records && records->isLoadingData()) {
        ActionBarItem loading;
        loading.id = QStringLiteral("loading");
        loading.type = Type::refresh;
        loading.title = QStringLiteral("Loading...");
        loading.subtitle = QStringLiteral("Server data is being loaded");
        loading.searchableText = QStringLiteral("loading");
        items.append(std::move(loading));
    } else {
        items = globalItems();
        const auto accounts = storedAccounts(defaultsOf(sources));
        // With no stored account, only the global commands are listed.
        if (records && !accounts.isEmpty()) {
            const QSet<QString> duplicates = duplicateSiteNames(records->sites());
            const WebhookStorage &webhooks = webhooksOf(sources);
            const std::optional<QList<FavoriteSite>> favorites = favoritesOf(sources);
            walkEntities(*records, accounts, [&](const Server &server, const auto &account, const auto &ownSites) {
                items.append(serverItems(server, account));
                for (const Site *site : ownSites) {
                    items.append(
                        siteItems(*site, server, account, duplicates, webhooks, favorites ? &*favorites : nullptr));
                }
            });
        }
    }
    // Every item, the loading one included, is prepared for search before it is returned.
    for (ActionBarItem &item : items) {
        item.prepareForSearch();
    }
    return items;
}

QList<ActionBarItem> ActionBarDataSource::serverMenuItems(qint64 serverId,
                                                          const std::shared_ptr<const Account> &account,
                                                          const Sources &sources)
{
    const LoadedRecords *records = recordsOf(sources);
    // Nothing is offered while loading or when nothing is loaded, matching the empty result the
    // header promises.
    if (!records || records->isLoadingData()) {
        return {};
    }
    const QSet<QString> duplicates = duplicateSiteNames(records->sites());
    const std::optional<QList<FavoriteSite>> favorites = favoritesOf(sources);
    const QList<FavoriteSite> *favoriteList = favorites ? &*favorites : nullptr;
    QList<ActionBarItem> items;
    // Server ids mapped to the message of their failed site listing.
    const QHash<qint64, QString> failures = records->sitesFailures();
    const auto visit = [&](const Server &server, const auto &listedBy, const auto &ownSites) {
        items.append(serverItems(server, listedBy, Offer::asInMenu));
        for (const Site *site : ownSites) {
            // Offer::asInMenu keeps every site command the submenu shows, Reboot PHP included even
            // without a PHP version. Each item also carries the site's check state.
            for (ActionBarItem &item :
                 siteItems(*site, server, listedBy, duplicates, webhooksOf(sources), favoriteList, Offer::asInMenu)) {
                item.siteState = shownState(*site, sources);
                items.append(std::move(item));
            }
        }
        // The failure row follows the server's site items, in the place where its sites would be.
        if (const auto failure = failures.constFind(server.id); failure != failures.cend()) {
            // A server that seems to have no sites would be a quiet lie, here as in its submenu.
            ActionBarItem failed;
            failed.id = QStringLiteral("sites-failure-") + QString::number(server.id);
            failed.type = Type::sitesFailure;
            failed.title = QStringLiteral("Could not load sites: ") + *failure;
            failed.entityName = serverEntityName(server);
            failed.subtitle = failed.entityName;
            failed.searchableText = failed.entityName + QStringLiteral(" could not load sites");
            failed.account = listedBy;
            failed.serverId = server.id;
            items.append(std::move(failed));
        }
    };
    // A null account yields an empty list. Otherwise the walk keeps only `serverId` as listed by
    // that account's UUID.
    if (account) {
        walkEntities(*records, storedAccounts(defaultsOf(sources)), visit, ServerOfAccount{serverId, uuidOf(*account)});
    }
    for (ActionBarItem &item : items) {
        item.prepareForSearch();
    }
    return items;
}

QList<MatchedEntity> ActionBarDataSource::matchingEntities(const QString &query, const Sources &sources)
{
    const LoadedRecords *records = recordsOf(sources);
    if (!records || records->isLoadingData()) {
        return {};
    }
    const auto accounts = storedAccounts(defaultsOf(sources));
    if (accounts.isEmpty()) {
        return {};
    }
    // The query is lowercased and trimmed of spaces and tabs only; a query left blank matches
    // nothing.
    QString q = query.toLower();
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!q.isEmpty() && isBlank(q.front())) {
        q.remove(0, 1);
    }
    while (!q.isEmpty() && isBlank(q.back())) {
        q.chop(1);
    }
    if (q.isEmpty()) {
        return {};
    }
    QList<MatchedEntity> entities;
    walkEntities(*records, accounts, [&](const Server &server, const auto &, const auto &ownSites) {
        for (const Site *site : ownSites) {
            const QString name = siteDisplayName(*site);
            if (const auto score = entityMatchScore(q, name.toLower())) {
                // A site gets 10 points over a server matched the same way. An exact site name
                // scores 210, ahead of an exact server name's 200.
                entities.append({server.id, site->id, name, *score + 10});
            }
        }
        const QString name = serverEntityName(server);
        if (const auto score = entityMatchScore(q, name.toLower())) {
            entities.append({server.id, std::nullopt, name, *score});
        }
    });
    // Weak matches below 30 are dropped. The stable sort keeps walk order among equal scores.
    entities.removeIf([](const MatchedEntity &entity) { return entity.score < 30; });
    std::stable_sort(entities.begin(), entities.end(), [](const MatchedEntity &a, const MatchedEntity &b) {
        return a.score > b.score;
    });
    return entities;
}

// Matches are scored in tiers: an exact name 200, a prefix 100 + 5 per query character ("web" in
// "web1" gives 115), a substring 50 + 3 per character, and otherwise the query's characters in
// order.
std::optional<int> ActionBarDataSource::entityMatchScore(const QString &query, const QString &name)
{
    const SearchText q(query);
    const SearchText text(name);
    const int length = int(q.characterCount());
    if (text.text() == q.text()) {
        return 200;
    }
    if (text.hasPrefixAt(q, 0)) {
        return 100 + 5 * length;
    }
    if (text.find(q)) {
        return 50 + 3 * length;
    }
    int score = 0;
    int consecutive = 0;
    qsizetype next = 0;
    // Each matched character scores 1 + 2 × the current run of consecutive matches. For "wb" in
    // "web", w scores 3, e breaks the run, and b scores 3, giving 6, which matchingEntities later
    // drops.
    for (qsizetype i = 0; i < text.characterCount(); ++i) {
        if (text.character(i) == q.character(next)) {
            consecutive += 1;
            score += 1 + 2 * consecutive;
            if (++next == q.characterCount()) {
                return score;
            }
        } else {
            consecutive = 0;
        }
    }
    // Not every query character was found in order.
    return std::nullopt;
}

} // namespace plimsy
