/*
 * Fills a server's submenu in two parts: addSiteItems appends site items as sites arrive, and
 * build puts the fixed commands and the Logs submenu in front of them. With eager building each
 * site item gets its submenu at once. Otherwise its submenu is made when opened. While the
 * server's submenu is still unbuilt, each site's deploy title waits in a property on that submenu.
 * buildOnOpen's builder reads and clears it through giveSiteItemsTheirMenus. Every item carries a
 * MenuRepresenter of server, no site and account.
 */
#include "menu/ServerMenu.h"

#include "core/Puny.h"
#include "menu/LoadedEntries.h"
#include "menu/MenuAction.h"
#include "menu/MenuRepresenter.h"
#include "menu/SiteMenu.h"
#include "menu/StatusMenuController.h"
#include "platform/DisplayName.h"
#include "platform/TemplateImage.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QHash>
#include <QMenu>

namespace plimsy {

namespace {

// The deploy item's title of each site whose item waits for its submenu, kept on the server's submenu
// until it is made: one table per server instead of a closure and a menu per site.
constexpr const char *PendingDeployTitlesProperty = "plimsyPendingDeployTitles";

using DeployTitles = QHash<qint64, QString>;

} // namespace

ServerMenu::ServerMenu(qint64 serverId,
                       StatusMenuController *target,
                       std::shared_ptr<const Account> account,
                       QMenu *submenu)
    : m_serverId(serverId)
    , m_target(target)
    , m_account(std::move(account))
    , m_submenu(submenu)
{
}

void ServerMenu::build() const
{
    // One representer shared by every fixed item and both log items.
    const QVariant representer = QVariant::fromValue(MenuRepresenter{m_serverId, std::nullopt, m_account});
    using C = StatusMenuController;
    QList<QAction *> fixed;
    const auto add = [&](const QString &title, MenuAction action) {
        fixed << MenuActions::make(m_submenu, title, m_target, action, representer);
    };
    const auto separator = [&] { fixed << MenuItems::makeSeparator(m_submenu); };
    add(QStringLiteral("Open Terminal"), &C::openTerminal);
    add(QStringLiteral("Copy IP Address"), &C::copyIPAddress);
    add(QStringLiteral("Open Forge"), &C::openForgeServer);
    separator();
    add(QStringLiteral("Reboot"), &C::rebootServer);
    add(QStringLiteral("Restart PHP"), &C::rebootPhp);
    add(QStringLiteral("Restart MySQL"), &C::rebootMySQLServer);
    add(QStringLiteral("Restart Nginx"), &C::rebootNginx);
    add(QStringLiteral("Restart Postgres"), &C::rebootPostgres);
    separator();
    add(QStringLiteral("Upload SSH Key"), &C::createSSHKey);
    QAction *logs = MenuItems::makeItem(m_submenu, QStringLiteral("Logs"));
    // Its server's, as every entry of the submenu: a refresh disables it with the others.
    MenuItems::setRepresentedObject(logs, representer);
    // Parented to the server's submenu, so Qt deletes it with that menu.
    auto *logsMenu = new QMenu(m_submenu);
    MenuActions::add(logsMenu, QStringLiteral("Nginx Access"), m_target, &C::nginxAccessLogs, representer);
    MenuActions::add(logsMenu, QStringLiteral("Nginx Errors"), m_target, &C::nginxErrorLogs, representer);
    logs->setMenu(logsMenu);
    fixed << logs;
    separator();
    const QList<QAction *> sites = m_submenu->actions();
    // Inserted before the first item already there, so site items added earlier stay below the
    // last separator; with no items yet, nullptr appends.
    m_submenu->insertActions(sites.isEmpty() ? nullptr : sites.first(), fixed);
}

void ServerMenu::buildOnOpen() const
{
    // The controller owns the menu, so it outlives the builder.
    MenuItems::setBuilder(m_submenu, [self = *this](QMenu *menu) {
        // Called on the copy captured by value, so the builder does not depend on this ServerMenu
        // object staying alive.
        self.build();
        self.giveSiteItemsTheirMenus();
        LoadedEntries::showIfRefreshing(menu, *self.m_target);
    });
}

void ServerMenu::openActionsFrom(QAction *serverItem) const
{
    MenuItems::setRepresentedObject(serverItem,
                                    QVariant::fromValue(MenuRepresenter{m_serverId, std::nullopt, m_account}));
    MenuActions::connect(serverItem, m_target, &StatusMenuController::openServerActions);
}

void ServerMenu::giveSiteItemsTheirMenus() const
{
    // The table is taken and then cleared at once, so each recorded title is used only once.
    const auto titles = m_submenu->property(PendingDeployTitlesProperty).value<DeployTitles>();
    m_submenu->setProperty(PendingDeployTitlesProperty, QVariant());
    const QList<QAction *> items = m_submenu->actions();
    for (QAction *item : items) {
        const MenuTag tag = MenuItems::tag(item);
        // Skips items that are not sites and site items that already have a submenu, such as ones
        // made eagerly or after the submenu was built.
        if (tag.kind != MenuTagKind::Site || item->menu()) {
            continue;
        }
        const SiteMenu siteMenu(m_serverId, tag.value, m_account);
        item->setMenu(
            siteMenu.buildMenuOnOpen(m_target, m_submenu, titles.value(tag.value, SiteMenu::deployTitle(nullptr))));
    }
}

// A site without a name gives an empty title; otherwise the name goes through decodeIDNADomain.
QString ServerMenu::siteTitle(const Site &site)
{
    if (!site.name) {
        return {};
    }
    return decodeIDNADomain(*site.name);
}

// Every site is appended to the app state's siteList and raises expectedSiteCount by one, even
// when there is no submenu to show it in.
void ServerMenu::addSiteItems(QList<Site> sites, qint64 serverId)
{
    AppState &state = m_target->appState();
    const bool monitoring = m_target->defaults().boolValue(QStringLiteral("monitorSites"));
    const QIcon onState = monitoring ? TemplateImage::named(QStringLiteral("OnState")) : QIcon();
    // Eager building loads the notification and favourite state once for the whole batch instead
    // of once per site menu.
    const bool eager = m_submenu && m_target->buildsSiteMenusEagerly();
    const SiteMenuContext context = eager ? SiteMenuContext::load(*m_target) : SiteMenuContext();
    // Until the server's submenu is made, nothing can reach its site items' submenus: they are made with
    // it. A submenu opened before its sites arrived gives them theirs at once.
    const bool withServerMenu = m_submenu && !eager && !MenuItems::isBuilt(m_submenu);
    // Starts from the titles stored by earlier batches, so writing the table back below keeps
    // them.
    auto pending =
        withServerMenu ? m_submenu->property(PendingDeployTitlesProperty).value<DeployTitles>() : DeployTitles();
    for (Site &site : sites) {
        state.expectedSiteCount += 1;
        site.serverId = serverId;
        state.siteList.append(std::move(site));
        // The stored copy is used from here on, because `site` has been moved from.
        const Site &stamped = state.siteList.constLast();
        if (!m_submenu) {
            continue;
        }

        // The tag records the site id that giveSiteItemsTheirMenus later reads to find and build
        // this item's submenu.
        QAction *item = MenuItems::makeItem(
            m_submenu, MenuItems::literalTitle(DisplayName::bounded(siteTitle(stamped))), MenuTag::site(stamped.id));
        if (monitoring) {
            MenuItems::setStateImage(item, MenuItemState::On, onState);
        }
        m_submenu->addAction(item);
        const SiteMenu siteMenu(serverId, stamped.id, m_account);
        if (eager) {
            item->setMenu(siteMenu.buildMenu(m_target, m_submenu, context, &stamped));
        } else if (withServerMenu) {
            pending.insert(stamped.id, SiteMenu::deployTitle(&stamped));
        } else {
            item->setMenu(siteMenu.buildMenuOnOpen(m_target, m_submenu, SiteMenu::deployTitle(&stamped)));
        }
    }
    if (withServerMenu) {
        m_submenu->setProperty(PendingDeployTitlesProperty, QVariant::fromValue(std::move(pending)));
        // The list still has its size after its elements were moved, so the placeholder is removed
        // only when this batch had sites.
        if (!sites.isEmpty()) {
            MenuItems::removePlaceholder(m_submenu);
        }
    }
}

} // namespace plimsy
