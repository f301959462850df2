/*
 * Collects the ids of the servers and sites in the app state into sets, then walks menu items and
 * their submenus, enabling each item whose represented object or server or site tag names a loaded
 * record and disabling the rest. Each public call builds the sets once and passes them down the
 * whole walk.
 */
#include "menu/LoadedEntries.h"

#include "menu/AppState.h"
#include "menu/MenuRepresenter.h"
#include "menu/StatusMenuController.h"

#include <QAction>
#include <QMenu>
#include <QSet>

namespace plimsy::LoadedEntries {

namespace {

struct Loaded
{
    QSet<qint64> servers;
    QSet<qint64> sites;

    explicit Loaded(const AppState &state)
    {
        for (const Server &server : state.serverList) {
            servers.insert(server.id);
        }
        for (const Site &site : state.siteList) {
            sites.insert(site.id);
        }
    }

    bool holds(const MenuRepresenter &acted) const
    {
        // An entry with no site needs only its server loaded; with a site, both must be.
        return servers.contains(acted.serverId) && (!acted.siteId || sites.contains(*acted.siteId));
    }
};

void showItem(QAction *item, const Loaded &loaded);

void showMenu(const QMenu *menu, const Loaded &loaded)
{
    // Only what is in it: a submenu not made yet makes its entries from what is loaded then.
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        showItem(item, loaded);
    }
}

void showItem(QAction *item, const Loaded &loaded)
{
    const MenuTag tag = MenuItems::tag(item);
    // A represented object decides before the tag; an item with neither keeps its enabled state
    // untouched.
    if (const auto acted = MenuItems::representedObject<MenuRepresenter>(item)) {
        item->setEnabled(loaded.holds(*acted));
    } else if (tag.kind == MenuTagKind::Server) {
        item->setEnabled(loaded.servers.contains(tag.value));
    } else if (tag.kind == MenuTagKind::Site) {
        item->setEnabled(loaded.sites.contains(tag.value));
    }
    // Recursion covers submenus already made, at any depth.
    if (const QMenu *submenu = item->menu()) {
        showMenu(submenu, loaded);
    }
}

} // namespace

void show(QMenu *menu, const AppState &state)
{
    showMenu(menu, Loaded(state));
}

void show(const QList<QAction *> &items, const AppState &state)
{
    const Loaded loaded(state);
    for (QAction *item : items) {
        showItem(item, loaded);
    }
}

bool isLoaded(const MenuRepresenter &acted, const AppState &state)
{
    return Loaded(state).holds(acted);
}

void showIfRefreshing(QMenu *menu, const StatusMenuController &controller)
{
    // Outside a refresh the menu is left as it is.
    if (controller.isRefreshUnderWay()) {
        show(menu, controller.appState());
    }
}

} // namespace plimsy::LoadedEntries
