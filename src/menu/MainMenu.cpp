#include "menu/MainMenu.h"

#include "core/AccountManager.h"
#include "menu/CustomServerStore.h"
#include "menu/LoadedEntries.h"
#include "menu/MenuAction.h"
#include "menu/MenuShape.h"
#include "menu/MenuTags.h"
#include "menu/RowWidth.h"
#include "menu/ServerMenu.h"
#include "menu/SiteMenu.h"
#include "menu/StatusMenuController.h"
#include "platform/DisplayName.h"
#include "platform/SystemInfo.h"

#include <QAction>
#include <QDataStream>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <memory>
#include <utility>

namespace plimsy {

namespace {

// What the row on top of an account's submenu is to say (none: no row), kept on the submenu.
const char *const AccountRowWords = "plimsyAccountRow";
const char *const AccountRowOpensLogs = "plimsyAccountRowOpensLogs";

// The menu's own items whose tag `matches`, in menu order.
template <typename Matches> QList<QAction *> itemsTagged(const QMenu *menu, Matches matches)
{
    QList<QAction *> found;
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        if (matches(MenuItems::tag(item))) {
            found.append(item);
        }
    }
    return found;
}

} // namespace

MainMenu::MainMenu(StatusMenuController *target, QMenu *menu)
    : m_target(target)
    , m_menu(menu)
{
}

void MainMenu::build()
{
    using C = StatusMenuController;
    MenuItems::clear(m_menu);
    // Always on top, whatever the refresh: only its words change, so no row moves for it.
    QAction *status = MenuItems::makeItem(m_menu, QStringLiteral("Up to Date"), MenuTags::StatusRow);
    MenuActions::connect(status, m_target, &C::showLogsFolder);
    status->setEnabled(false);
    m_menu->addAction(status);
    m_menu->addAction(MenuItems::makeSeparator(m_menu, MenuTags::StatusRow));
    QAction *terminalHere =
        MenuActions::add(m_menu, QStringLiteral("Open Terminal Here"), m_target, &C::openTerminalHere);
    QAction *copyPath = MenuActions::add(m_menu, QStringLiteral("Copy Path"), m_target, &C::copyFinderWindowPath);
    // Both act on the file manager's front window, which Linux offers no common way to ask for: they
    // keep their places in the menu but are never shown.
    terminalHere->setVisible(false);
    copyPath->setVisible(false);
    MenuActions::add(m_menu, QStringLiteral("Refresh"), m_target, &C::refresh);
    MenuActions::addSeparator(m_menu);
    m_menu->addAction(MenuItems::makeSeparator(m_menu, MenuTags::ServerAreaEnd));
    MenuActions::add(m_menu, QStringLiteral("Preferences\u2026"), m_target, &C::preferences);
    updateCustomServers();
    MenuActions::addSeparator(m_menu);
    MenuActions::add(m_menu, QStringLiteral("About\u2026"), m_target, &C::aboutClicked);
    MenuActions::add(m_menu, QStringLiteral("Quit"), m_target, &C::quit);
}

void MainMenu::renew()
{
    if (!MenuItems::itemWithTag(m_menu, MenuTags::ServerAreaEnd)) {
        build();
        return;
    }
    updateCustomServers();
}

QList<QMenu *> MainMenu::placeAccountItems(const QList<Account> &accounts)
{
    const auto isAccountItem = [](MenuTag tag) { return tag == MenuTags::AccountItem; };
    const QList<QAction *> accountItems = itemsTagged(m_menu, isAccountItem);
    QList<QPointer<QAction>> current(accountItems.cbegin(), accountItems.cend());
    QMenu *menu = m_menu;
    MenuShape &shape = m_target->menuShape();
    if (accounts.size() < 2) {
        shape.change(menu, [menu, current, isEmpty = accounts.isEmpty()] {
            for (QAction *item : current) {
                if (item) {
                    MenuItems::removeItem(menu, item);
                }
            }
            if (isEmpty) {
                ungroupServers(menu);
                for (QAction *item : itemsTagged(menu, MenuTags::isServerEntry)) {
                    MenuItems::removeItem(menu, item);
                }
                groupServers(menu);
            }
        });
        return accounts.isEmpty() ? QList<QMenu *>() : QList<QMenu *>{m_menu};
    }
    // An account whose item shows the same keeps it, submenu and all: a host keeps its entry.
    QList<QPointer<QAction>> fresh;
    QList<QMenu *> menus;
    for (const Account &account : accounts) {
        const QString name = account.name.value_or(QString());
        const QByteArray key = (name + QLatin1Char('\n') + account.uuid.value_or(QString())).toUtf8();
        const auto same = std::find_if(accountItems.cbegin(), accountItems.cend(), [&](const QAction *item) {
            return item->property("plimsyAccountKey").toByteArray() == key && item->menu()
                   && std::none_of(
                       fresh.cbegin(), fresh.cend(), [item](const QAction *taken) { return taken == item; });
        });
        QAction *item = same != accountItems.cend() ? *same : nullptr;
        if (!item) {
            item =
                MenuItems::makeItem(m_menu, MenuItems::literalTitle(DisplayName::bounded(name)), MenuTags::AccountItem);
            if (account.uuid) {
                MenuItems::setRepresentedObject(item, *account.uuid);
            }
            item->setProperty("plimsyAccountKey", key);
            MenuItems::setContentKey(item, key);
            auto *submenu = new QMenu(m_menu);
            item->setMenu(submenu);
            setAccountRow(submenu, QStringLiteral("Loading\u2026"), false);
        }
        fresh.append(item);
        menus.append(item->menu());
    }
    shape.change(menu, [menu, current, fresh] {
        // The servers of a single account, from before the second was added.
        ungroupServers(menu);
        for (QAction *item : itemsTagged(menu, MenuTags::isServerEntry)) {
            MenuItems::removeItem(menu, item);
        }
        groupServers(menu);
        QList<QAction *> liveCurrent;
        for (QAction *item : current) {
            if (item) {
                liveCurrent.append(item);
            }
        }
        QList<QAction *> liveFresh;
        for (QAction *item : fresh) {
            if (item) {
                liveFresh.append(item);
            }
        }
        const int start = serverAreaStart(menu, static_cast<int>(MenuTags::ServerItemsStart));
        MenuItems::replaceItems(menu, liveCurrent, liveFresh, start);
    });
    return menus;
}

int MainMenu::belowMarkers(const QMenu *menu, int position)
{
    const QList<QAction *> items = menu->actions();
    for (const QAction *item : items) {
        const MenuTag tag = MenuItems::tag(item);
        if (tag != MenuTags::StatusRow) {
            break;
        }
        ++position;
    }
    return position;
}

int MainMenu::serverAreaStart(const QMenu *menu, int position)
{
    const QList<QAction *> items = menu->actions();
    position = belowMarkers(menu, position);
    while (position < items.size()) {
        const MenuTag tag = MenuItems::tag(items.at(position));
        if (tag != MenuTags::Favorites && tag != MenuTags::FavoritesSeparator) {
            break;
        }
        ++position;
    }
    return position;
}

void MainMenu::willOpen(QMenu *menu)
{
    // GNOME's tray rebuilds, closed, every submenu it shows whenever the layout changes, as filling a
    // submenu on its first opening does: it gets the whole tree while none of them is open.
    if (SystemInfo::isGnomeDesktop()) {
        MenuItems::buildTree(menu);
    }
}

void MainMenu::setAccountRow(QMenu *accountMenu, const std::optional<QString> &words, bool opensLogs)
{
    accountMenu->setProperty(AccountRowWords, words ? QVariant(*words) : QVariant());
    accountMenu->setProperty(AccountRowOpensLogs, opensLogs);
    QAction *row = MenuItems::itemWithTag(accountMenu, MenuTags::AccountFailure);
    const bool isHeld = m_target->menuShape().isHeld(accountMenu);
    if (row && (words || isHeld)) {
        // Words only: the rows stay where they are, and a shown menu keeps its width. A row that goes once
        // nobody shows the menu says meanwhile what is true.
        const QString shown = words.value_or(QStringLiteral("Up to Date"));
        row->setText(MenuItems::literalTitle(isHeld ? wordsKeepingWidth(accountMenu, row, shown) : shown));
        row->setEnabled(words && opensLogs);
        if (words) {
            return;
        }
    }
    if (!row && !words) {
        return;
    }
    // What is wanted when it may run: a later word for the row may have come by then.
    m_target->menuShape().change(accountMenu, [target = m_target, menu = QPointer(accountMenu)] {
        if (!menu) {
            return;
        }
        const QVariant wanted = menu->property(AccountRowWords);
        QAction *row = MenuItems::itemWithTag(menu, MenuTags::AccountFailure);
        if (!wanted.isValid()) {
            if (row) {
                MenuItems::removeItem(menu, row);
            }
            return;
        }
        if (!row) {
            row = MenuItems::makeItem(menu, QString(), MenuTags::AccountFailure);
            MenuActions::connect(row, target, &StatusMenuController::showLogsFolder);
            MenuItems::insertItem(menu, 0, row);
        }
        row->setText(MenuItems::literalTitle(wanted.toString()));
        row->setEnabled(menu->property(AccountRowOpensLogs).toBool());
    });
}

void MainMenu::showLoadingInPlaceOfFailure(QMenu *accountMenu)
{
    const QList<QAction *> items = accountMenu->actions();
    const bool hasServers = std::any_of(
        items.begin(), items.end(), [](const QAction *item) { return MenuTags::isServerEntry(MenuItems::tag(item)); });
    // Servers of the last refresh stay, disabled, until their successors come: they say it for themselves.
    if (hasServers && !MenuItems::itemWithTag(accountMenu, MenuTags::AccountFailure)) {
        return;
    }
    setAccountRow(accountMenu, QStringLiteral("Loading\u2026"), false);
}

namespace {

// A server's entry with what stands below it for it.
using ServerUnit = QList<QAction *>;

void fillRun(QMenu *owner, QMenu *holder, const QList<ServerUnit> &units, int index)
{
    constexpr qsizetype Most = MainMenu::MostServersInARun;
    if (units.size() <= Most) {
        for (const ServerUnit &unit : units) {
            for (QAction *item : unit) {
                MenuItems::insertItem(holder, index++, item);
            }
        }
        return;
    }
    qsizetype size = Most;
    while ((units.size() + size - 1) / size > Most) {
        size *= Most;
    }
    for (qsizetype first = 0; first < units.size(); first += size) {
        const QList<ServerUnit> part = units.mid(first, size);
        const QString title =
            part.constFirst().constFirst()->text() + QStringLiteral(" \u2013 ") + part.constLast().constFirst()->text();
        // The runs of the last grouping serve again in their order, so a host keeps its entries for them and
        // for the servers that stay in the same run; a new first or last name only changes a run's title.
        QAction *group = nullptr;
        const QList<QAction *> spare = owner->findChildren<QAction *>(Qt::FindDirectChildrenOnly);
        for (QAction *candidate : spare) {
            if (MenuItems::tag(candidate) == MenuTags::ServerGroup && candidate->menu()
                && candidate->associatedObjects().isEmpty()) {
                group = candidate;
                group->setText(title);
                break;
            }
        }
        if (!group) {
            group = MenuItems::makeItem(owner, title, MenuTags::ServerGroup);
            group->setMenu(new QMenu(owner));
        }
        MenuItems::insertItem(holder, index++, group);
        fillRun(owner, group->menu(), part, 0);
    }
}

// Takes every server entry out of the runs, and the runs out of their menus: kept aside, owned by the
// menu, for the next grouping to use again.
void takeGrouped(QMenu *menu, QList<QAction *> &into)
{
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        menu->removeAction(item);
        if (MenuItems::tag(item) == MenuTags::ServerGroup && item->menu()) {
            takeGrouped(item->menu(), into);
        } else {
            into.append(item);
        }
    }
}

// The runs kept aside that no grouping used again.
void dropSpareRuns(QMenu *owner)
{
    const QList<QAction *> spare = owner->findChildren<QAction *>(Qt::FindDirectChildrenOnly);
    for (QAction *group : spare) {
        if (MenuItems::tag(group) == MenuTags::ServerGroup && group->associatedObjects().isEmpty()) {
            MenuItems::removeItem(owner, group);
        }
    }
}

} // namespace

void MainMenu::groupServers(QMenu *menu)
{
    QList<ServerUnit> units;
    int first = -1;
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        const MenuTag tag = MenuItems::tag(item);
        if (tag.kind == MenuTagKind::Server) {
            units.append({item});
        } else if (tag == MenuTags::SitesFailure && !units.isEmpty()) {
            units.last().append(item);
        } else {
            continue;
        }
        first = first < 0 ? MenuItems::indexOf(menu, item) : first;
    }
    // Runs are cut and named by the servers they show: a hidden one goes along with the shown one before it
    // (those before the first, with the first).
    QList<ServerUnit> shownUnits;
    ServerUnit leading;
    for (const ServerUnit &unit : std::as_const(units)) {
        if (unit.constFirst()->isVisible()) {
            shownUnits.append(unit);
            if (!leading.isEmpty()) {
                shownUnits.last().append(std::exchange(leading, {}));
            }
        } else if (shownUnits.isEmpty()) {
            leading.append(unit);
        } else {
            shownUnits.last().append(unit);
        }
    }
    if (shownUnits.size() > MostServersInARun) {
        for (const ServerUnit &unit : std::as_const(units)) {
            for (QAction *item : unit) {
                menu->removeAction(item);
            }
        }
        fillRun(menu, menu, shownUnits, first);
    }
    dropSpareRuns(menu);
}

void MainMenu::ungroupServers(QMenu *menu)
{
    const QList<QAction *> items = menu->actions();
    for (QAction *group : items) {
        if (MenuItems::tag(group) != MenuTags::ServerGroup || !group->menu()) {
            continue;
        }
        QList<QAction *> grouped;
        takeGrouped(group->menu(), grouped);
        int index = MenuItems::indexOf(menu, group);
        menu->removeAction(group);
        for (QAction *item : std::as_const(grouped)) {
            MenuItems::insertItem(menu, index++, item);
        }
    }
}

int MainMenu::accountAreaStart(const QMenu *accountMenu)
{
    const QList<QAction *> items = accountMenu->actions();
    int position = 0;
    while (position < items.size() && MenuItems::tag(items.at(position)) == MenuTags::AccountFailure) {
        ++position;
    }
    return position;
}

void MainMenu::updateCustomServers()
{
    const QList<QAction *> current = itemsTagged(
        m_menu, [](MenuTag tag) { return tag == MenuTags::CustomServersSeparator || tag == MenuTags::CustomServers; });
    const QList<CustomServer> servers = CustomServerStore(m_target->defaults()).load();
    QAction *end = MenuItems::itemWithTag(m_menu, MenuTags::ServerAreaEnd);
    QList<QAction *> fresh;
    if (!servers.isEmpty() && end) {
        QAction *item = MenuItems::makeItem(m_menu, QStringLiteral("Custom Servers"), MenuTags::CustomServers);
        auto *submenu = new QMenu(m_menu);
        QJsonArray shown;
        for (const CustomServer &server : servers) {
            MenuActions::add(submenu,
                             MenuItems::literalTitle(DisplayName::bounded(server.name)),
                             m_target,
                             &StatusMenuController::openCustomServerTerminal,
                             QVariant::fromValue(server));
            shown.append(server.toJson());
        }
        item->setMenu(submenu);
        MenuItems::setContentKey(item, QJsonDocument(shown).toJson(QJsonDocument::Compact));
        fresh = {MenuItems::makeSeparator(m_menu, MenuTags::CustomServersSeparator), item};
    }
    // Unchanged, the section stays as it is: a host showing its submenu keeps it open.
    MenuItems::replaceItems(m_menu, current, fresh, end ? MenuItems::indexOf(m_menu, end) : -1);
}

QAction *MainMenu::favoritesHeader()
{
    QAction *header = MenuItems::makeItem(m_menu, QStringLiteral("Favorites"), MenuTags::Favorites);
    header->setEnabled(false);
    return header;
}

void MainMenu::updateSites()
{
    const QList<QAction *> current = itemsTagged(
        m_menu, [](MenuTag tag) { return tag == MenuTags::Favorites || tag == MenuTags::FavoritesSeparator; });
    const SiteMenuContext context = SiteMenuContext::load(*m_target);
    QList<QAction *> fresh = favoriteItems(context);
    if (!fresh.isEmpty()) {
        fresh.prepend(favoritesHeader());
        fresh.append(MenuItems::makeSeparator(m_menu, MenuTags::FavoritesSeparator));
    }
    // Entries that did not change stay, so a tray host keeps them and a click on one still lands.
    const QList<QAction *> standing =
        MenuItems::replaceItems(m_menu, current, fresh, belowMarkers(m_menu, int(MenuTags::ServerItemsStart)));
    for (QAction *item : standing) {
        // A kept favourite was disabled, to the bottom, while the refresh loaded its site again.
        if (item->menu()) {
            item->setEnabled(true);
        }
    }
    LoadedEntries::show(standing, m_target->appState());
    const QList<QAction *> placed = m_menu->actions();
    for (QAction *item : placed) {
        if (MenuItems::tag(item) == MenuTags::Favorites && item->menu()) {
            SiteMenu::showStoredState(item->menu(), std::nullopt, context);
        }
    }
}

QList<QAction *> MainMenu::favoriteItems(const SiteMenuContext &context)
{
    // The context holds the stored favourites.
    const QList<FavoriteSite> &favorites = context.favorites;
    if (favorites.isEmpty()) {
        return {};
    }
    const QList<Site> &sites = m_target->appState().siteList;
    QHash<qint64, const Site *> firstSiteById;
    for (const Site &site : sites) {
        if (!firstSiteById.contains(site.id)) {
            firstSiteById.insert(site.id, &site);
        }
    }
    const QList<Account> accounts = AccountManager::loadAccounts(m_target->defaults());

    struct Shown
    {
        const FavoriteSite *favorite;
        const Site *site;
        const Account *account;
        QString title;
    };
    QList<Shown> shown;
    QHash<QString, QSet<QString>> accountsByTitle;
    for (const FavoriteSite &favorite : favorites) {
        const Site *site = firstSiteById.value(favorite.siteId);
        const auto account = std::find_if(accounts.begin(), accounts.end(), [&](const Account &candidate) {
            return candidate.uuid == favorite.accountId;
        });
        if (!site || account == accounts.end()) {
            continue;
        }
        const QString title = DisplayName::bounded(site->name ? ServerMenu::siteTitle(*site) : QStringLiteral("Site"));
        shown.append({&favorite, site, &*account, title});
        accountsByTitle[title].insert(favorite.accountId);
    }
    QList<QAction *> items;
    for (Shown &entry : shown) {
        const FavoriteSite &favorite = *entry.favorite;
        const Site *site = entry.site;
        const Account *account = entry.account;
        // The same site made a favourite from two accounts acts under two keys: each row says whose.
        if (accountsByTitle.value(entry.title).size() > 1) {
            entry.title +=
                QStringLiteral(" (") + DisplayName::bounded(account->name.value_or(QString())) + QLatin1Char(')');
        }
        const QString &title = entry.title;
        QAction *item = MenuItems::makeItem(m_menu, MenuItems::literalTitle(title), MenuTags::Favorites);
        const SiteMenu siteMenu(favorite.serverId, favorite.siteId, std::make_shared<const Account>(*account));
        item->setMenu(siteMenu.buildMenu(m_target, m_menu, context, site));
        // What the entry and its submenu show, but for the check marks, which follow the stores.
        QByteArray key;
        QDataStream out(&key, QIODevice::WriteOnly);
        out << title << favorite.serverId << favorite.siteId << SiteMenu::deployTitle(site)
            << QJsonDocument(account->toJson()).toJson(QJsonDocument::Compact);
        MenuItems::setContentKey(item, key);
        items.append(item);
    }
    return items;
}

void MainMenu::reorderAccounts(QMenu *menu, const QStringList &accountIds)
{
    const QList<QAction *> current = itemsTagged(menu, [](MenuTag tag) { return tag == MenuTags::AccountItem; });
    if (current.size() < 2) {
        return;
    }
    QHash<QString, QAction *> byId;
    for (QAction *item : current) {
        if (const auto id = MenuItems::representedObject<QString>(item)) {
            byId.insert(*id, item);
        }
    }
    QList<QAction *> ordered;
    for (const QString &id : accountIds) {
        if (QAction *item = byId.value(id)) {
            ordered.append(item);
        }
    }
    if (ordered.size() != current.size() || ordered == current) {
        return;
    }
    const int first = MenuItems::indexOf(menu, current.constFirst());
    for (QAction *item : ordered) {
        menu->removeAction(item);
    }
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        MenuItems::insertItem(menu, first + static_cast<int>(i), ordered.at(i));
    }
}

} // namespace plimsy
