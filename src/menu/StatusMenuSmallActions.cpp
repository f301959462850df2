// Browser links, the favourite toggle and the site-check summaries.
#include "core/Logger.h"
#include "core/URLConstants.h"
#include "menu/FavoriteSitesStore.h"
#include "menu/MenuRepresenter.h"
#include "menu/SiteMenu.h"
#include "menu/StatusMenuController.h"
#include "notifications/SiteMonitoringStore.h"
#include "platform/DisplayName.h"
#include "platform/HostAddress.h"
#include "platform/UrlOpener.h"

#include <QAction>
#include <QHostAddress>

namespace plimsy {

namespace {

bool hasScheme(const QString &address)
{
    return address.startsWith(QLatin1String("http://")) || address.startsWith(QLatin1String("https://"));
}

// The site's own address: its alias, else its name, else (the "default" site) its server's address.
std::optional<QString> siteAddress(const Site &site, const QList<Server> &servers)
{
    // An empty alias is ignored, as if unset.
    if (site.URLAlias && !site.URLAlias->isEmpty()) {
        return hasScheme(*site.URLAlias) ? *site.URLAlias : QStringLiteral("http://") + *site.URLAlias;
    }
    if (!site.name) {
        return std::nullopt;
    }
    if (*site.name != QLatin1String("default")) {
        return QStringLiteral("http://") + *site.name;
    }
    const auto server = site.serverId ? Server::find(*site.serverId, servers) : std::nullopt;
    if (!server) {
        return std::nullopt;
    }
    // The private address is used only when the server asks for it and has one; otherwise the
    // public one is.
    const bool usePrivate = server->usePrivateIp.value_or(false) && server->privateIpAddress;
    const std::optional<QString> host = usePrivate ? server->privateIpAddress : server->ipAddress;
    if (!host) {
        return std::nullopt;
    }
    // "http://2001:db8::1" names no host: an IPv6 address needs its brackets.
    const bool isIPv6 = QHostAddress(*host).protocol() == QAbstractSocket::IPv6Protocol;
    return QStringLiteral("http://") + (isIPv6 ? QLatin1Char('[') + *host + QLatin1Char(']') : *host);
}

// Why a browser must not be sent to `address`, or none.
std::optional<QString> webAddressProblem(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return QStringLiteral("%1 is not a web address.").arg(DisplayName::quoted(address));
    }
    // Any further refusal comes from HostAddress's own rules about the host.
    return HostAddress::problemInUrl(address);
}

} // namespace

void StatusMenuController::visitSite(QAction *sender)
{
    const auto item = clickedRepresenter(sender);
    // Missing data ends the action silently; only an address that fails the checks gets an alert.
    if (!item || !item->siteId) {
        return;
    }
    const auto site = Site::find(*item->siteId, m_appState.siteList);
    if (!site) {
        return;
    }
    const auto address = siteAddress(*site, m_appState.serverList);
    if (!address) {
        return;
    }
    if (const auto problem = webAddressProblem(*address)) {
        showErrorAlert(
            Account{}, QStringLiteral("Could not open the site"), *problem + QStringLiteral(" Nothing was opened."));
        return;
    }
    openInBrowser(*address);
}

void StatusMenuController::openForge(QAction *sender)
{
    const auto item = clickedRepresenter(sender);
    if (item && item->siteId) {
        openInBrowser(forgeSiteURL(item->serverId, *item->siteId));
    }
}

void StatusMenuController::openForgeServer(QAction *sender)
{
    // The web base already ends in "/servers/".
    if (const auto item = clickedRepresenter(sender)) {
        // For example, server 42 opens at the web base followed by "42".
        openInBrowser(URLConstants::forgeWebBase() + QString::number(item->serverId));
    }
}

void StatusMenuController::openServerActions(QAction *sender)
{
    // Needs both an account on the entry and a host that handles server actions; otherwise the
    // click does nothing.
    if (const auto item = clickedRepresenter(sender); item && item->account && m_services.openServerActions) {
        m_services.openServerActions(*item);
    }
}

// Its callers have checked the address: one check, one refusal.
void StatusMenuController::openInBrowser(const QString &address) const
{
    // Parsed the same strict way as the checks. The log drops any user info from the address.
    const QUrl url(address, QUrl::StrictMode);
    UrlOpener &opener = m_services.urlOpener ? *m_services.urlOpener : UrlOpener::system();
    if (!opener.openWithoutPassword(url)) {
        log(QStringLiteral("[StatusMenu] No application opened ") + url.toString(QUrl::RemoveUserInfo));
    }
}

void StatusMenuController::toggleFavoriteSite(QAction *sender)
{
    const auto item = clickedRepresenter(sender);
    if (!item || !item->siteId) {
        return;
    }
    // An entry with no account, or an account with no uuid, stores its favourites under an empty
    // id.
    const QString accountId = item->account ? item->account->uuid.value_or(QString()) : QString();
    FavoriteSitesStore(*m_defaults).toggle(accountId, item->serverId, *item->siteId);
    // The item is flipped locally instead of being re-read from the store.
    MenuItems::setState(sender, MenuItems::state(sender) == MenuItemState::On ? MenuItemState::Off : MenuItemState::On);
    showStoredSiteState(*item->siteId);
}

void StatusMenuController::showStoredSiteState(qint64 siteId)
{
    SiteMenu::showStoredState(m_statusMenu.get(), siteId, SiteMenuContext::load(*this));
}

QHash<qint64, QList<Site>> StatusMenuController::sitesByServer(const QList<Site> &sites)
{
    QHash<qint64, QList<Site>> grouped;
    for (const Site &site : sites) {
        // Sites with no server id are grouped under -1.
        grouped[site.serverId.value_or(-1)].append(site);
    }
    return grouped;
}

StatusMenuController::ServerMonitoringState StatusMenuController::serverMonitoringState(qint64 serverId,
                                                                                        const QList<Site> &sites) const
{
    qsizetype monitored = 0;
    qsizetype checked = 0;
    qsizetype down = 0;
    for (const Site &site : sites) {
        // The server id is checked again, so a list holding other servers' sites still gives the
        // right count.
        if (site.serverId != serverId || site.disableMonitoring.value_or(false)) {
            continue;
        }
        monitored += 1;
        const MonitoringStatus status = m_monitoringStore->status(site.id);
        checked += status.isUnchecked() ? 0 : 1;
        down += status.isDown() ? 1 : 0;
    }
    // Three monitored, two checked, one down gives SomeDown. Two monitored and both down gives
    // AllDown. Down is counted against all monitored sites, so one down and one unchecked also
    // gives SomeDown.
    if (checked == 0) {
        return ServerMonitoringState::Unknown;
    }
    if (down == 0) {
        return ServerMonitoringState::AllUp;
    }
    return down < monitored ? ServerMonitoringState::SomeDown : ServerMonitoringState::AllDown;
}

} // namespace plimsy
