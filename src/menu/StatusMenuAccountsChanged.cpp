// Accounts changed while a refresh loads: the refresh asked for runs once the load ends, and what belongs
// to an account that is gone leaves the menu at once, including what the running load would place.
#include "core/AccountManager.h"
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "menu/LoadServers.h"
#include "menu/MainMenu.h"
#include "menu/MenuTags.h"
#include "menu/StatusMenuController.h"
#include "platform/NotificationCenter.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <algorithm>

namespace plimsy {

void StatusMenuController::observeAccountChanges()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(NotificationNames::accountsChanged, this, [this](const Notification &) { accountsChanged(); });
    // Every end of a load posts it, a failed one too.
    center.addObserver(NotificationNames::allSitesLoaded, this, [this](const Notification &) {
        if (m_isRefreshAskedDuringLoad && !m_appState.loadingData) {
            // After the end of the load has run its course.
            QTimer::singleShot(0, this, [this] {
                if (std::exchange(m_isRefreshAskedDuringLoad, false) && !m_appState.loadingData) {
                    updateServers();
                }
            });
        }
    });
}

void StatusMenuController::accountsChanged()
{
    if (!m_appState.loadingData) {
        updateServers();
        return;
    }
    if (!std::exchange(m_isRefreshAskedDuringLoad, true)) {
        log(QStringLiteral("[StatusMenu] Accounts changed while loading: refreshing again once the load ends"));
    }
    dropRemovedAccounts();
}

void StatusMenuController::dropRemovedAccounts()
{
    const QList<Account> accounts = AccountManager::loadAccounts(*m_defaults);
    const auto isGone = [&accounts](const std::optional<QString> &uuid) {
        return uuid && std::none_of(accounts.cbegin(), accounts.cend(), [&uuid](const Account &account) {
                   return account.uuid == uuid;
               });
    };
    QList<Account> ended;
    for (const std::weak_ptr<LoadServers> &weak : m_loaders) {
        const std::shared_ptr<LoadServers> loader = weak.lock();
        if (loader && loader->account() && isGone(loader->account()->uuid) && loader->abandon()) {
            ended.append(*loader->account());
        }
    }
    // An account of several has an item of its own; the servers of a single account stand in the menu itself.
    if (m_accountsToLoad == 1 && !ended.isEmpty()) {
        MainMenu::ungroupServers(m_statusMenu.get());
    }
    const QList<QAction *> items = m_statusMenu->actions();
    for (QAction *item : items) {
        const MenuTag tag = MenuItems::tag(item);
        const bool isGoneAccount = tag == MenuTags::AccountItem && isGone(MenuItems::representedObject<QString>(item));
        const bool isGoneAccountsServer = MenuTags::isServerEntry(tag) && m_accountsToLoad == 1 && !ended.isEmpty();
        if (isGoneAccount || isGoneAccountsServer) {
            MenuItems::removeItem(m_statusMenu.get(), item);
        }
    }
    if (m_accountsToLoad == 1 && !ended.isEmpty()) {
        MainMenu::groupServers(m_statusMenu.get());
    }
    m_appState.serverList.removeIf([&isGone](const Server &server) { return isGone(server.accountId); });
    m_appState.siteList.removeIf([&isGone](const Site &site) { return isGone(site.accountId); });
    m_lastServers.removeIf([&isGone](const Server &server) { return isGone(server.accountId); });
    m_lastSites.removeIf([&isGone](const Site &site) { return isGone(site.accountId); });
    // Their loads have ended for this refresh: the last to end ends it.
    for (const Account &account : std::as_const(ended)) {
        didFinishLoading(account);
    }
}

} // namespace plimsy
