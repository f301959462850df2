/*
 * Builds one site's submenu, either at once or when it is first opened through a rebuilder, in
 * both cases with the same fill. fill adds the items in a fixed order and names the "Notify on
 * Deploy" and "Favorite" items. SiteMenuContext carries the stored webhook registrations and
 * favourites that set those two items' states. showStoredState later finds the named items
 * anywhere under a menu and sets their states again from a fresh context.
 */
#include "menu/SiteMenu.h"

#include "menu/FavoriteSitesStore.h"
#include "menu/LoadedEntries.h"
#include "menu/MenuAction.h"
#include "menu/MenuRepresenter.h"
#include "menu/StatusMenuController.h"
#include "notifications/WebhookStorage.h"

#include <QAction>
#include <QMenu>

namespace plimsy {

// Storage is read on each call; the site ids of the registrations go into a set, so duplicates
// collapse.
SiteMenuContext SiteMenuContext::load(const StatusMenuController &controller)
{
    SiteMenuContext context;
    const QList<WebhookRegistration> registrations = controller.webhookStorage().loadRegistrations();
    for (const WebhookRegistration &registration : registrations) {
        context.notifiedSiteIds.insert(registration.siteId);
    }
    context.favorites = FavoriteSitesStore(controller.defaults()).load();
    return context;
}

namespace {

// These object names mark the two items with a state, so showStoredState can find them in every
// copy of a site's menu.
const QString NotifyItemName = QStringLiteral("notifyOnDeployItem");
const QString FavoriteItemName = QStringLiteral("favoriteItem");

MenuItemState notifyState(const SiteMenuContext &context, qint64 siteId)
{
    return context.notifiedSiteIds.contains(siteId) ? MenuItemState::On : MenuItemState::Off;
}

MenuItemState favoriteState(const SiteMenuContext &context, const MenuRepresenter &site)
{
    // An account without a uuid is looked up under an empty account id.
    const QString accountId = site.account && site.account->uuid ? *site.account->uuid : QString();
    const bool isFavorite =
        site.siteId && FavoriteSitesStore::contains(accountId, site.serverId, *site.siteId, context.favorites);
    return isFavorite ? MenuItemState::On : MenuItemState::Off;
}

} // namespace

SiteMenu::SiteMenu(qint64 serverId, qint64 siteId, std::shared_ptr<const Account> account)
    : m_serverId(serverId)
    , m_siteId(siteId)
    , m_account(std::move(account))
{
}

// A branch " main " gives "Deploy Site (main)". No site, no repository, no branch or a blank
// branch gives "Deploy Site".
QString SiteMenu::deployTitle(const Site *site)
{
    if (site && site->repository && site->repository->branch) {
        const QString branch = site->repository->branch->trimmed();
        if (!branch.isEmpty()) {
            return QStringLiteral("Deploy Site (%1)").arg(branch);
        }
    }
    return QStringLiteral("Deploy Site");
}

QMenu *SiteMenu::buildMenu(StatusMenuController *target, QWidget *parent) const
{
    // Loads a context for this single menu; callers building a batch pass one in instead.
    return buildMenu(target, parent, SiteMenuContext::load(*target));
}

QMenu *SiteMenu::buildMenu(StatusMenuController *target,
                           QWidget *parent,
                           const SiteMenuContext &context,
                           const Site *site) const
{
    std::optional<Site> found;
    if (!site) {
        // Looked up by id among the loaded sites; `found` holds the copy, so `site` can point at
        // it until the call returns.
        found = Site::find(m_siteId, target->appState().siteList);
        site = found ? &*found : nullptr;
    }
    auto *menu = new QMenu(parent);
    fill(menu, target, context, deployTitle(site));
    return menu;
}

QMenu *SiteMenu::buildMenuOnOpen(StatusMenuController *target, QWidget *parent, const QString &deployItemTitle) const
{
    // Returned empty; its items come only from the rebuilder.
    auto *menu = new QMenu(parent);
    // The controller owns the menu, so it outlives the builder.
    MenuItems::setRebuilder(menu, [self = *this, target, title = deployItemTitle](QMenu *unmade) {
        // The context is loaded at each fill, so the states shown are those stored at that moment,
        // while the deploy title stays the one given here.
        self.fill(unmade, target, SiteMenuContext::load(*target), title);
        LoadedEntries::showIfRefreshing(unmade, *target);
    });
    return menu;
}

void SiteMenu::fill(QMenu *menu,
                    StatusMenuController *target,
                    const SiteMenuContext &context,
                    const QString &deployItemTitle) const
{
    // Every item of the menu shares this one representer of server, site and account.
    const MenuRepresenter item{m_serverId, m_siteId, m_account};
    const QVariant representer = QVariant::fromValue(item);
    using C = StatusMenuController;
    const auto add = [&](const QString &title, MenuAction action) {
        return MenuActions::add(menu, title, target, action, representer);
    };
    add(MenuItems::literalTitle(deployItemTitle), &C::deploySite);
    add(QStringLiteral("Reboot PHP"), &C::rebootPhpForSite);
    add(QStringLiteral("Deployment Log"), &C::showDeploymentLog);
    add(QStringLiteral("Site Log"), &C::showSiteLog);
    MenuActions::addSeparator(menu);
    add(QStringLiteral("Open Terminal"), &C::openTerminalForSite);
    MenuActions::addSeparator(menu);
    add(QStringLiteral("Deployment Script"), &C::editDeploymentScript);
    add(QStringLiteral("Edit .env"), &C::editEnv);
    add(QStringLiteral("Nginx Configuration"), &C::editNginx);
    // add returns the new action, so the two items with a state can be named and set.
    QAction *notify = add(QStringLiteral("Notify on Deploy"), &C::toggleSiteNotifications);
    notify->setObjectName(NotifyItemName);
    MenuItems::setState(notify, notifyState(context, m_siteId));
    QAction *favorite = add(QStringLiteral("Favorite"), &C::toggleFavoriteSite);
    favorite->setObjectName(FavoriteItemName);
    MenuItems::setState(favorite, favoriteState(context, item));
    MenuActions::addSeparator(menu);
    add(QStringLiteral("Visit Site"), &C::visitSite);
    add(QStringLiteral("Open Forge"), &C::openForge);
}

void SiteMenu::showStoredState(const QMenu *root, std::optional<qint64> siteId, const SiteMenuContext &context)
{
    const QList<QAction *> items = root->actions();
    for (QAction *item : items) {
        // An item with a submenu is searched recursively and is not checked itself.
        if (const QMenu *submenu = item->menu()) {
            showStoredState(submenu, siteId, context);
            continue;
        }
        const bool isNotify = item->objectName() == NotifyItemName;
        if (!isNotify && item->objectName() != FavoriteItemName) {
            continue;
        }
        const auto site = MenuItems::representedObject<MenuRepresenter>(item);
        // With siteId given, only that site's copies are updated; without it, every named item
        // that has a site id is updated.
        if (site && site->siteId && (!siteId || site->siteId == siteId)) {
            MenuItems::setState(item, isNotify ? notifyState(context, *site->siteId) : favoriteState(context, *site));
        }
    }
}

} // namespace plimsy
