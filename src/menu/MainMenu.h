#pragma once

#include "core/Account.h"

#include <QList>
#include <QStringList>

#include <optional>

class QAction;
class QMenu;

namespace plimsy {

class StatusMenuController;
struct SiteMenuContext;

// Lays out the status menu and keeps three of its sections current: custom servers, favourites and
// the order of the account items. Made, used and dropped; it keeps nothing between calls.
class MainMenu
{
public:
    MainMenu(StatusMenuController *target, QMenu *menu);

    // Clears the menu and lays out its fixed part.
    void build();
    // The same for a refresh, keeping what a refresh replaces once it has loaded (servers, accounts,
    // favourites), the fixed items and the status row on top as they are, so a tray host keeps its
    // entries for them.
    void renew();
    // Gives each of `accounts` its item (several accounts) or none (one), keeping the items of accounts
    // that stay, and takes away the server and account items no longer wanted. Returns the menus that
    // receive the accounts' servers, in the order of `accounts`.
    QList<QMenu *> placeAccountItems(const QList<Account> &accounts);
    void updateCustomServers();
    void updateSites();
    QAction *favoritesHeader();

    // Puts the account items (in place) into the order of `accountIds`; nothing unless every account
    // item is named in the list.
    static void reorderAccounts(QMenu *menu, const QStringList &accountIds);
    // `position` in the status menu's own layout, pushed down by the markers standing above it.
    static int belowMarkers(const QMenu *menu, int position);
    // Where the server or account items of the status menu begin: at `position`, below the favourites.
    static int serverAreaStart(const QMenu *menu, int position);
    // The status menu is about to show: on GNOME every submenu is made now.
    static void willOpen(QMenu *menu);
    // The row on top of an account's submenu: "Loading…" or the account's failure (`opensLogs`), or, with no
    // words, none. Its words change at once; it comes or goes as the menu's shape allows.
    void setAccountRow(QMenu *accountMenu, const std::optional<QString> &words, bool opensLogs);
    // An account's submenu at a refresh's start: what it said of the last refresh's failure gives way to
    // "Loading…". Servers of the last refresh stay, disabled, until their successors come.
    void showLoadingInPlaceOfFailure(QMenu *accountMenu);
    // A long account's servers go in submenus of at most MostServersInARun, named by their first and
    // last servers, so that each is reachable where a menu cannot scroll and on a small screen; a short
    // account's stand as they are. Ungrouped, they stand in a row again, owned by the same menu.
    static constexpr qsizetype MostServersInARun = 15;
    static void groupServers(QMenu *menu);
    static void ungroupServers(QMenu *menu);
    // Where an account's servers begin in its submenu: below its row.
    static int accountAreaStart(const QMenu *accountMenu);

private:
    // One item per stored favourite whose site and account are loaded, in stored order; owned by the
    // menu, not in it.
    QList<QAction *> favoriteItems(const SiteMenuContext &context);

    StatusMenuController *m_target;
    QMenu *m_menu;
};

} // namespace plimsy
