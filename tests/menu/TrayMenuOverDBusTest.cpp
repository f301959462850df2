#include "DBusMenuReaders.h"
#include "RecordingUrlOpener.h"
#include "StatusMenuFixture.h"
#include "X11Client.h"
#include "actionbar/ActionBarPanel.h"
#include "actionbar/ActionBarWindowController.h"
#include "actionbar/RecentCommandsManager.h"
#include "core/NotificationNames.h"
#include "menu/FavoriteSitesStore.h"
#include "menu/MenuTags.h"
#include "menu/ReleasedSubmenus.h"
#include "menu/ServerMenu.h"
#include "menu/SiteMenu.h"
#include "platform/DBusMenuExporter.h"
#include "platform/StatusItem.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>

#include <cstdlib>
#include <functional>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// The desktop's side of the tray: a StatusNotifierWatcher with a host, on a thread and a connection of
// its own, since the application asks it questions and waits for the answers.
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        QMutexLocker lock(&m_mutex);
        m_items << service;
    }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

class SignalCounter : public QObject
{
    Q_OBJECT

public:
    int seen = 0;
    // The submenus (by the id of the entry holding them) the host was told to read again, and the revisions.
    QList<int> parents;
    QList<uint> revisions;

public Q_SLOTS:
    void count() { ++seen; }
    void record(uint revision, int parent)
    {
        parents << parent;
        revisions << revision;
    }
};

// GNOME's host's own list of the top-level entries: it puts a new entry at its index in the layout it
// read, never moves one it knows, and takes out the gone ones last.
struct GnomeTopLevel
{
    QList<int> shown;
    QHash<int, MenuRow> entries;

    QList<MenuRow> read(const QList<MenuRow> &children)
    {
        QList<int> ids;
        for (qsizetype at = 0; at < children.size(); ++at) {
            const MenuRow &child = children.at(at);
            ids << child.id;
            if (!entries.contains(child.id)) {
                shown.insert(std::min(at, shown.size()), child.id);
            }
            entries.insert(child.id, child);
        }
        shown.removeIf([&](int id) { return !ids.contains(id); });
        return children;
    }

    QStringList visibleLabels(const QList<int> &ids) const
    {
        QList<MenuRow> rows;
        for (const int id : ids) {
            rows << entries.value(id);
        }
        return labelsOf(rows);
    }
};

template <typename Row> std::string rowName(const ::testing::TestParamInfo<Row> &row)
{
    return row.param.name;
}

class TrayMenuOverDBusTest : public StatusMenuFixture
{
protected:
    void SetUp() override
    {
        watcherThread.start();
        watcher.moveToThread(&watcherThread);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("watcher"));
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"),
                                       &watcher,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        StatusMenuFixture::SetUp();
    }

    void TearDown() override
    {
        StatusMenuFixture::TearDown();
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
        watcherThread.quit();
        watcherThread.wait();
    }

    // Starts the menu with the network up, once its first refresh is done and a host can read it.
    void startInTray(const StatusMenuServices &with)
    {
        start(with);
        networkUp();
        waitUntilIdle();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.items().isEmpty(); }, 20'000));
    }
    void startInTray() { startInTray(services()); }

    // The demo's accounts in the tray, every submenu opened once; links go to `browser`.
    void startDemoWithEverySubmenuOpened(RecordingUrlOpener &browser)
    {
        storeDemoAccounts();
        StatusMenuServices with = services();
        with.urlOpener = &browser;
        ASSERT_NO_FATAL_FAILURE(startInTray(with));
        openEverySubmenu();
    }

    // A call to the tray item's exported menu, answered by this thread's own event loop.
    QDBusMessage
    callMenu(const QString &method, const QVariantList &arguments, QDBusConnection bus = QDBusConnection::sessionBus())
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            watcher.items().value(0), QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), method);
        call.setArguments(arguments);
        QDBusPendingCallWatcher pending(bus.asyncCall(call));
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 20'000));
        EXPECT_FALSE(pending.isError()) << qPrintable(pending.error().message());
        return pending.reply();
    }

    // Opens every submenu as a user going through them would: the host announces each before it reads it.
    // Opens each submenu as a host would, and closes it again.
    void openEverySubmenu(int id = 0)
    {
        callMenu(QStringLiteral("AboutToShow"), {id});
        callMenu(QStringLiteral("Event"), {id, QStringLiteral("opened"), QVariant::fromValue(QDBusVariant(0)), 0u});
        for (const MenuRow &child : layout(id, 1).children) {
            if (child.isSubmenu()) {
                openEverySubmenu(child.id);
            }
        }
        callMenu(QStringLiteral("Event"), {id, QStringLiteral("closed"), QVariant::fromValue(QDBusVariant(0)), 0u});
    }

    void sendEvent(int id, const char *name)
    {
        callMenu(QStringLiteral("Event"), {id, QString::fromLatin1(name), QVariant::fromValue(QDBusVariant(0)), 0u});
    }

    // Opens a menu as a host does: asks for its fill, then says it opened.
    void openAsHost(int id)
    {
        callMenu(QStringLiteral("AboutToShow"), {id});
        sendEvent(id, "opened");
    }

    // Counts the layout updates a reader on that connection hears from now on.
    void listen(SignalCounter &updates, QDBusConnection bus = QDBusConnection::sessionBus())
    {
        ASSERT_TRUE(bus.connect(watcher.items().value(0),
                                QStringLiteral("/MenuBar"),
                                QStringLiteral("com.canonical.dbusmenu"),
                                QStringLiteral("LayoutUpdated"),
                                &updates,
                                SLOT(record(uint, int))));
        callMenu(QStringLiteral("GetLayout"), {0, 0, QStringList()}, bus); // the match is in place once answered
    }

    void renameServer(const QString &from, const QString &to)
    {
        for (const auto &server : forge.servers()) {
            if (server.name() == from) {
                forge.server(server.id)->attributes.insert(QStringLiteral("name"), to);
            }
        }
    }

    MenuRow layout(int parent, int depth)
    {
        const QDBusMessage reply = callMenu(QStringLiteral("GetLayout"), {parent, depth, QStringList()});
        MenuRow root;
        if (reply.arguments().size() == 2) {
            reply.arguments().at(1).value<QDBusArgument>() >> root;
        }
        return root;
    }

    QThread watcherThread;
    FakeStatusNotifierWatcher watcher;
};

} // namespace

// A host that opens only a submenu already holding items, and announces it only then, as GNOME's does:
// every submenu holds something before it is opened, and its own items once it is.
TEST_F(TrayMenuOverDBusTest, EverySubmenuHoldsItemsBeforeItIsOpened)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());

    QStringList empty;
    QStringList opened;
    QHash<QString, QStringList> shown; // each submenu's items as it was opened, by its path
    const std::function<void(const MenuRow &, const QString &)> open = [&](const MenuRow &item, const QString &path) {
        const QList<MenuRow> before = layout(item.id, 1).children;
        if (before.isEmpty()) {
            empty << path;
            return;
        }
        callMenu(QStringLiteral("AboutToShow"), {item.id});
        const QList<MenuRow> after = layout(item.id, 1).children;
        opened << path;
        for (const MenuRow &child : after) {
            shown[path] << child.label();
        }
        for (const MenuRow &child : after) {
            if (child.isSubmenu()) {
                open(child, path + QStringLiteral(" > ") + child.label());
            }
        }
    };
    open(layout(0, 0), QStringLiteral("menu"));
    EXPECT_TRUE(empty.isEmpty()) << empty.join(QStringLiteral("\n")).toStdString();
    // Both accounts, each server (acme-db has no site), its logs, and each site, with their own items.
    EXPECT_TRUE(opened.contains(QStringLiteral("menu > Northwind Agency > acme-db > Logs")))
        << opened.join(u'\n').toStdString();
    EXPECT_TRUE(shown.value(QStringLiteral("menu > Northwind Agency > acme-db")).contains("Restart Nginx"));
    QStringList unfilled;
    QStringList robin;
    for (auto menu = shown.cbegin(); menu != shown.cend(); ++menu) {
        if (menu->contains(QStringLiteral("Loading\u2026"))) {
            unfilled << menu.key();
        }
        if (menu.key().endsWith(QStringLiteral(" > robin.example"))) {
            robin = *menu;
        }
    }
    EXPECT_TRUE(unfilled.isEmpty()) << unfilled.join(u'\n').toStdString();
    EXPECT_TRUE(robin.contains(QStringLiteral("Deploy Site (main)"))) << robin.join(u',').toStdString();
}

// A site submenu a reader no longer shows is emptied again, and filled when its server's submenu opens, before
// the reader can reach it.
TEST_F(TrayMenuOverDBusTest, ASiteSubmenuNoReaderShowsIsEmptiedAndFilledAgainWithItsServers)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    const auto robin = std::find_if(appState.siteList.cbegin(), appState.siteList.cend(), [](const Site &site) {
        return site.name == QStringLiteral("robin.example");
    });
    ASSERT_NE(robin, appState.siteList.cend());
    const auto server = std::find_if(appState.serverList.cbegin(), appState.serverList.cend(), [&](const Server &s) {
        return s.id == robin->serverId;
    });
    ASSERT_NE(server, appState.serverList.cend());
    const MenuRow whole = layout(0, -1);
    const MenuRow *serverRow = whole.find(*server->name);
    const MenuRow *siteRow = whole.find(QStringLiteral("robin.example"));
    ASSERT_TRUE(serverRow && siteRow);
    const int serverId = serverRow->id;
    const int siteId = siteRow->id;
    const auto siteItems = [&] { return labelsOf(layout(siteId, 1).children); };
    const auto isEmptied = [&] { return siteItems() == QStringList{QStringLiteral("Loading\u2026")}; };

    openAsHost(0);
    openAsHost(serverId);
    openAsHost(siteId);
    EXPECT_TRUE(siteItems().contains(QStringLiteral("Deploy Site (main)")));
    sendEvent(siteId, "closed");
    sendEvent(serverId, "closed");
    // Kept for a click the host sends after saying the menu closed.
    EXPECT_FALSE(isEmptied());
    advanceClock(ReleasedSubmenus::Kept);
    EXPECT_TRUE(QTest::qWaitFor(isEmptied, 20'000)) << siteItems().join(u',').toStdString();

    openAsHost(serverId);
    EXPECT_TRUE(siteItems().contains(QStringLiteral("Deploy Site (main)"))) << siteItems().join(u',').toStdString();
    sendEvent(serverId, "closed");

    // A reader that never says a menu closed (xfce's panel) has left a submenu once it opens another beside it.
    // Another reader's click may still be on its way: the submenus stay their time.
    const MenuRow *other = whole.find(QStringLiteral("acme-db"));
    ASSERT_TRUE(other && other->id != serverId);
    QDBusConnection xfce = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("xfce"));
    for (const int id : {0, serverId, siteId}) {
        callMenu(QStringLiteral("AboutToShow"), {id}, xfce);
    }
    EXPECT_TRUE(siteItems().contains(QStringLiteral("Deploy Site (main)")));
    callMenu(QStringLiteral("AboutToShow"), {other->id}, xfce);
    EXPECT_FALSE(isEmptied());
    advanceClock(ReleasedSubmenus::Kept);
    EXPECT_TRUE(QTest::qWaitFor(isEmptied, 20'000)) << siteItems().join(u',').toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("xfce"));
}

// The only reader opening a menu has left what it closed before: its site submenus go at once, and a click it
// sent just before that opening is still carried out.
TEST_F(TrayMenuOverDBusTest, TheOnlyReaderOpeningAnotherMenuLeavesNothingOfWhatItClosedButItsClick)
{
    storeDemoAccounts();
    RecordingUrlOpener browser;
    StatusMenuServices with = services();
    with.urlOpener = &browser;
    ASSERT_NO_FATAL_FAILURE(startInTray(with));
    const MenuRow whole = layout(0, -1);
    const MenuRow *server = whole.find(QStringLiteral("blog-server"));
    const MenuRow *other = whole.find(QStringLiteral("acme-db"));
    ASSERT_TRUE(server && other);
    const auto siteWithin = [this](int serverId) {
        for (const MenuRow &child : layout(serverId, 1).children) {
            if (child.isSubmenu() && layout(child.id, 1).find(QStringLiteral("Visit Site"))) {
                return child.id;
            }
        }
        return 0;
    };

    openAsHost(0);
    openAsHost(server->id);
    const int siteId = siteWithin(server->id);
    ASSERT_NE(siteId, 0);
    openAsHost(siteId);
    const MenuRow *openForge = layout(siteId, 1).find(QStringLiteral("Open Forge"));
    ASSERT_TRUE(openForge);
    const int clicked = openForge->id;
    for (const int id : {siteId, server->id, 0}) {
        sendEvent(id, "closed");
    }
    // The click the closing ended with, and at once the next opening: both are on the bus before either is
    // answered.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto call = [&](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            watcher.items().value(0), QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), method);
        message.setArguments(arguments);
        return bus.asyncCall(message);
    };
    QDBusPendingCallWatcher click(
        call(QStringLiteral("Event"), {clicked, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u}));
    QDBusPendingCallWatcher opening(call(QStringLiteral("AboutToShow"), {0}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return click.isFinished() && opening.isFinished(); }, 20'000));

    // The clock has not moved: only the opening empties them.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return labelsOf(layout(siteId, 1).children) == QStringList{QStringLiteral("Loading\u2026")}; }, 2'000)) << labelsOf(layout(siteId, 1).children).join(u',').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.opened.size() == 1; }, 20'000));
    EXPECT_TRUE(alerts.open().isEmpty());
}

// GNOME's host rebuilds, closed, an open submenu at any layout change: opening the status menu there
// makes the whole tree, before any submenu opens.
TEST_F(TrayMenuOverDBusTest, OnGnomeOpeningTheMenuMakesEverySubmenu)
{
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());

    callMenu(QStringLiteral("AboutToShow"), {0});
    const MenuRow whole = layout(0, -1);
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    EXPECT_EQ(whole.find(QStringLiteral("Loading\u2026")), nullptr);
    const MenuRow *server = whole.find(QStringLiteral("acme-db"));
    ASSERT_NE(server, nullptr);
    EXPECT_NE(server->find(QStringLiteral("Nginx Errors")), nullptr);
    const MenuRow *site = whole.find(QStringLiteral("robin.example"));
    ASSERT_NE(site, nullptr);
    EXPECT_NE(site->find(QStringLiteral("Deploy Site (main)")), nullptr);
}

// GNOME's host keeps its own list of the top-level entries: it puts a new entry at its index in the layout
// it read, never moves one it knows, and takes out the gone ones last. Both accounts fail, then recover:
// the favourites section, made again then, stands where the layout has it, below Refresh.
TEST_F(TrayMenuOverDBusTest, OnGnomeASectionMadeLaterStandsWhereTheLayoutHasIt)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    const Site &site = appState.siteList.constFirst();
    FavoriteSitesStore(defaults).toggle(*site.accountId, *site.serverId, site.id);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return MenuItems::itemWithTag(menu(), MenuTags::Favorites) != nullptr; }, 20'000));
    forge.setValidKeys({QStringLiteral("no-such-key")});
    refreshAndWait();
    // The failure keeps the last refresh's sites, and their favourites.
    ASSERT_NE(MenuItems::itemWithTag(menu(), MenuTags::Favorites), nullptr);

    GnomeTopLevel gnome;
    gnome.read(layout(0, -1).children);
    forge.setValidKeys({});
    refreshAndWait();
    ASSERT_NE(MenuItems::itemWithTag(menu(), MenuTags::Favorites), nullptr);
    gnome.read(layout(0, -1).children);
    QList<int> laidOut;
    for (const MenuRow &child : gnome.read(layout(0, -1).children)) {
        laidOut << child.id;
    }
    EXPECT_EQ(gnome.visibleLabels(gnome.shown), gnome.visibleLabels(laidOut));
    EXPECT_GT(gnome.visibleLabels(laidOut).indexOf(QStringLiteral("Favorites")),
              gnome.visibleLabels(laidOut).indexOf(QStringLiteral("Refresh")));
}

// Accounts reordered in Preferences: GNOME's host, which never moves an entry it knows, draws them in the
// stored order at its next readings.
TEST_F(TrayMenuOverDBusTest, OnGnomeAccountsFollowAReorder)
{
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CURRENT_DESKTOP", desktop); });
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    QList<Account> accounts = AccountManager::loadAccounts(defaults);
    ASSERT_GE(accounts.size(), 2);
    const auto accountsDrawn = [&](const GnomeTopLevel &gnome) {
        QStringList names;
        for (const QString &label : gnome.visibleLabels(gnome.shown)) {
            if (std::any_of(accounts.cbegin(), accounts.cend(), [&](const Account &account) {
                    return account.name == label;
                })) {
                names << label;
            }
        }
        return names;
    };
    const auto stored = [&] {
        QStringList names;
        for (const Account &account : AccountManager::loadAccounts(defaults)) {
            names << account.name.value_or(QString());
        }
        return names;
    };
    callMenu(QStringLiteral("AboutToShow"), {0});
    GnomeTopLevel gnome;
    gnome.read(layout(0, -1).children);
    ASSERT_EQ(accountsDrawn(gnome), stored());

    std::reverse(accounts.begin(), accounts.end());
    ASSERT_TRUE(AccountManager::saveAccounts(accounts, defaults));
    NotificationCenter::defaultCenter().post(NotificationNames::accountsReordered);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return MenuItems::representedObject<QString>(MenuItems::itemWithTag(menu(), MenuTags::AccountItem))
                   == accounts.constFirst().uuid;
        },
        20'000));
    gnome.read(layout(0, -1).children);
    EXPECT_EQ(accountsDrawn(gnome), stored());
    gnome.read(layout(0, -1).children);
    EXPECT_EQ(accountsDrawn(gnome), stored());
}

// A refresh that renames a server and a site of another: the host hears of it in a few layout updates
// (not one per item), and every entry it saw, favourites and the renamed ones included, keeps its id, so
// a submenu it shows stays open; a new name is a new label on the same entry.
TEST_F(TrayMenuOverDBusTest, ARefreshIsAFewUpdatesAndEveryEntryKeepsItsIdThroughRenames)
{
    storeDemoAccounts(124);
    ASSERT_NO_FATAL_FAILURE(startInTray());
    ASSERT_EQ(appState.serverList.size(), 124);
    // A favourite of a server that does not change keeps its entries as well.
    const auto robin = std::find_if(appState.siteList.cbegin(), appState.siteList.cend(), [](const Site &site) {
        return site.name == QStringLiteral("robin.example");
    });
    ASSERT_NE(robin, appState.siteList.cend());
    FavoriteSitesStore(defaults).toggle(*robin->accountId, *robin->serverId, robin->id);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return MenuItems::itemWithTag(menu(), MenuTags::Favorites) != nullptr; }, 20'000));

    openEverySubmenu();
    const MenuRow before = layout(0, -1);
    ASSERT_NE(before.find(QStringLiteral("Favorites")), nullptr);
    const MenuRow *server = before.find(QStringLiteral("app-001"));
    const MenuRow *site = before.find(QStringLiteral("site-2-0.example"));
    ASSERT_NE(server, nullptr);
    ASSERT_NE(site, nullptr);
    ASSERT_GT(server->children.size(), 14);
    const int serverId = server->id;
    const int siteId = site->id;
    // In the same place: a server moved to another run of a long account is an entry of another submenu.
    renameServer(QStringLiteral("app-001"), QStringLiteral("app-001b"));
    for (const auto &forgeSite : forge.sites()) {
        if (forgeSite.name() == QStringLiteral("site-2-0.example")) {
            forge.site(forgeSite.id)->attributes.insert(QStringLiteral("name"), QStringLiteral("site-2-0b.example"));
        }
    }

    SignalCounter updates;
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(watcher.items().value(0),
                                                      QStringLiteral("/MenuBar"),
                                                      QStringLiteral("com.canonical.dbusmenu"),
                                                      QStringLiteral("LayoutUpdated"),
                                                      &updates,
                                                      SLOT(count())));
    layout(0, 0); // the match is in place once a call made after it is answered
    refreshAndWait();
    const MenuRow after = layout(0, -1); // and every update sent before this answer has arrived
    EXPECT_LE(updates.seen, 8);

    // A site's submenu the host no longer shows is emptied, at its own time: only its entry in its server's counts.
    const auto isSiteMenu = [](const MenuRow &item) {
        return std::any_of(item.children.cbegin(), item.children.cend(), [](const MenuRow &child) {
            return child.label().startsWith(QStringLiteral("Deploy Site"))
                   || child.label() == QStringLiteral("Loading\u2026");
        });
    };
    const std::function<void(const MenuRow &, QHash<int, QString> &)> labels = [&](const MenuRow &item,
                                                                                   QHash<int, QString> &into) {
        for (const MenuRow &child : item.children) {
            into.insert(child.id, child.label());
            if (!isSiteMenu(child)) {
                labels(child, into);
            }
        }
    };
    QHash<int, QString> seen;
    labels(before, seen);
    QHash<int, QString> held;
    labels(after, held);
    QStringList lost;
    for (auto entry = seen.cbegin(); entry != seen.cend(); ++entry) {
        if (!held.contains(entry.key())) {
            lost << entry.value();
        }
    }
    EXPECT_TRUE(lost.isEmpty()) << lost.size() << " of " << seen.size() << " entries got new ids, as "
                                << lost.mid(0, 5).join(u',').toStdString();
    EXPECT_EQ(held.value(serverId), QStringLiteral("app-001b"));
    EXPECT_EQ(held.value(siteId), QStringLiteral("site-2-0b.example"));
    const MenuRow *moved = after.find(QStringLiteral("app-001b"));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved->find(QStringLiteral("Nginx Errors")), nullptr);
}

// GNOME's host builds every entry of the tree on the first open and opens no submenu inside a long,
// scrolled one: there a server's entry is one entry, which opens the Action Bar with every item of the
// server's submenu and of its sites' submenus, the favourite toggle included, whatever Forge reports of
// the server (here one without PHP or a database, with a site without PHP).
TEST_F(TrayMenuOverDBusTest, OnGnomeTheFirstOpenIsSmallAndEveryServerEntryOpensItsCommands)
{
    RecentCommandsManager recents(defaults, clock);
    ActionBarServices barServices;
    barServices.sources = {&appState, &defaults, &webhooks, true};
    barServices.alerts = &alerts;
    barServices.recentCommands = &recents;
    ActionBarWindowController bar(barServices);
    QList<qint64> opened;
    QHash<qint64, QList<ActionBarItem>> offered;
    QHash<qint64, std::shared_ptr<const Account>> openedFor;
    StatusMenuServices with = services();
    with.openServerActions = [&](const MenuRepresenter &server) {
        opened << server.serverId;
        openedFor.insert(server.serverId, server.account);
        bar.showServer(server.serverId, server.account);
        for (const FuzzyMatch &match : bar.filteredItems()) {
            offered[server.serverId] << match.item();
        }
        bar.close();
    };
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CURRENT_DESKTOP", desktop); });
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    storeDemoAccounts(124);
    for (const auto &server : forge.servers()) {
        if (server.name() == QStringLiteral("playground")) {
            for (const char *bare : {"php_version", "php_cli_version", "database_type", "db_status"}) {
                forge.server(server.id)->attributes.remove(QLatin1String(bare));
            }
        }
    }
    for (const auto &site : forge.sites()) {
        if (site.name() == QStringLiteral("lab.example")) {
            forge.site(site.id)->attributes.remove(QStringLiteral("php_version"));
        }
    }
    ASSERT_NO_FATAL_FAILURE(startInTray(with));
    ASSERT_EQ(appState.serverList.size(), 124);

    callMenu(QStringLiteral("AboutToShow"), {0});
    const MenuRow whole = layout(0, -1);
    int entries = 0;
    const std::function<void(const MenuRow &)> count = [&](const MenuRow &item) {
        entries += int(item.children.size());
        std::for_each(item.children.cbegin(), item.children.cend(), count);
    };
    count(whole);
    EXPECT_LE(entries, 200);

    QList<qint64> shown;
    for (const Server &server : std::as_const(appState.serverList)) {
        const MenuRow *entry = whole.find(*server.name);
        ASSERT_NE(entry, nullptr) << server.name->toStdString();
        EXPECT_FALSE(entry->isSubmenu()) << server.name->toStdString();
        if (!server.isHidden.value_or(false)) {
            shown << server.id;
            callMenu(QStringLiteral("Event"),
                     {entry->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() >= shown.size(); }, 20'000));
    EXPECT_EQ(opened, shown);

    // Each item of a server's and of a site's submenu, by its title there, and the command standing for it
    // in the bar.
    const QHash<QString, QString> serverCommandOf{
        {QStringLiteral("Open Terminal"), QStringLiteral("terminal-")},
        {QStringLiteral("Copy IP Address"), QStringLiteral("copy-ip-")},
        {QStringLiteral("Open Forge"), QStringLiteral("forge-server-")},
        {QStringLiteral("Reboot"), QStringLiteral("reboot-server-")},
        {QStringLiteral("Restart PHP"), QStringLiteral("reboot-php-")},
        {QStringLiteral("Restart MySQL"), QStringLiteral("reboot-mysql-")},
        {QStringLiteral("Restart Nginx"), QStringLiteral("reboot-nginx-")},
        {QStringLiteral("Restart Postgres"), QStringLiteral("reboot-postgres-")},
        {QStringLiteral("Upload SSH Key"), QStringLiteral("ssh-key-")},
        {QStringLiteral("Nginx Access"), QStringLiteral("nginx-access-")},
        {QStringLiteral("Nginx Errors"), QStringLiteral("nginx-error-")},
    };
    const QHash<QString, QString> commandOf{
        {QStringLiteral("Deploy Site"), QStringLiteral("deploy-")},
        {QStringLiteral("Reboot PHP"), QStringLiteral("reboot-php-site-")},
        {QStringLiteral("Deployment Log"), QStringLiteral("deployment-log-")},
        {QStringLiteral("Site Log"), QStringLiteral("site-log-")},
        {QStringLiteral("Open Terminal"), QStringLiteral("terminal-site-")},
        {QStringLiteral("Deployment Script"), QStringLiteral("edit-deploy-")},
        {QStringLiteral("Edit .env"), QStringLiteral("edit-env-")},
        {QStringLiteral("Nginx Configuration"), QStringLiteral("edit-nginx-")},
        {QStringLiteral("Notify on Deploy"), QStringLiteral("notify-")},
        {QStringLiteral("Favorite"), QStringLiteral("favorite-")},
        {QStringLiteral("Visit Site"), QStringLiteral("visit-")},
        {QStringLiteral("Open Forge"), QStringLiteral("forge-")},
    };
    // Every item another desktop's submenus hold has its command: one added there and not to the bar
    // would be out of reach on GNOME.
    const std::function<void(const QMenu &, const QHash<QString, QString> &)> eachHasItsCommand =
        [&](const QMenu &menu, const QHash<QString, QString> &table) {
            for (const QAction *item : menu.actions()) {
                if (item->menu()) {
                    eachHasItsCommand(*item->menu(), table);
                } else if (!item->isSeparator()) {
                    EXPECT_TRUE(table.contains(item->text().section(QStringLiteral(" ("), 0, 0)))
                        << item->text().toStdString();
                }
            }
        };
    const Site &anySite = appState.siteList.constFirst();
    const auto anyAccount = offered.value(*anySite.serverId).value(0).account;
    QMenu serverMenu;
    ServerMenu(*anySite.serverId, controller.get(), anyAccount, &serverMenu).build();
    eachHasItsCommand(serverMenu, serverCommandOf);
    const std::unique_ptr<QMenu> siteMenu(
        SiteMenu(*anySite.serverId, anySite.id, anyAccount).buildMenu(controller.get(), nullptr));
    eachHasItsCommand(*siteMenu, commandOf);
    for (const qint64 server : std::as_const(shown)) {
        QStringList ids;
        for (const ActionBarItem &item : offered.value(server)) {
            ids << item.id;
        }
        for (const QString &prefix : serverCommandOf) {
            EXPECT_TRUE(ids.contains(prefix + QString::number(server)))
                << (prefix + QString::number(server)).toStdString();
        }
    }

    std::optional<ActionBarItem> toggle;
    int sites = 0;
    for (const Site &site : std::as_const(appState.siteList)) {
        if (!shown.contains(*site.serverId)) {
            continue;
        }
        ++sites;
        QStringList ids;
        for (const ActionBarItem &item : offered.value(*site.serverId)) {
            ids << item.id;
            if (item.id == QStringLiteral("favorite-%1").arg(site.id)) {
                toggle = item;
            }
        }
        for (const QString &prefix : commandOf) {
            EXPECT_TRUE(ids.contains(prefix + QString::number(site.id))) << (prefix + site.name.value()).toStdString();
        }
    }
    EXPECT_GT(sites, 150);

    // The last site's toggle acts as the menu's item does: the same stored entry, and the favourites
    // section a top-level entry GNOME opens; shown again, the bar offers to remove it.
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->title, QStringLiteral("Add to Favorites"));
    const FavoriteSite favorite{toggle->account->uuid.value_or(QString()), *toggle->serverId, *toggle->siteId};
    const QString siteTitle = ServerMenu::siteTitle(*Site::find(favorite.siteId, appState.siteList));
    bar.executeItem(*toggle);
    EXPECT_EQ(FavoriteSitesStore(defaults).load(), QList<FavoriteSite>{favorite});
    const auto topLevel = [&](const QString &label) -> std::optional<MenuRow> {
        callMenu(QStringLiteral("AboutToShow"), {0});
        for (const MenuRow &item : layout(0, -1).children) {
            if (item.label() == label) {
                return item;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return topLevel(siteTitle).has_value(); }, 20'000));
    EXPECT_TRUE(topLevel(QStringLiteral("Favorites")).has_value());
    EXPECT_NE(topLevel(siteTitle)->find(QStringLiteral("Favorite")), nullptr);

    offered.clear();
    with.openServerActions({favorite.serverId, std::nullopt, openedFor.value(favorite.serverId)});
    const QList<ActionBarItem> again = offered.value(favorite.serverId);
    const auto removal = std::find_if(again.cbegin(), again.cend(), [&](const ActionBarItem &item) {
        return item.id == QStringLiteral("favorite-%1").arg(favorite.siteId);
    });
    ASSERT_NE(removal, again.cend());
    EXPECT_EQ(removal->title, QStringLiteral("Remove from Favorites"));
    bar.executeItem(*removal);
    EXPECT_TRUE(FavoriteSitesStore(defaults).load().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !topLevel(siteTitle).has_value(); }, 20'000));
}

// A click on an entry a refresh took away, from a host still showing it: the host is told to read the
// menu again and nothing runs; a click on an entry that is there runs its action.
TEST_F(TrayMenuOverDBusTest, AClickOnAGoneEntryMakesTheHostReadTheMenuAgain)
{
    qputenv("PLIMSY_FORGE_WEB_BASE", "https://forge.test/servers/");
    RecordingUrlOpener browser;
    ASSERT_NO_FATAL_FAILURE(startDemoWithEverySubmenuOpened(browser));
    const MenuRow before = layout(0, -1);
    const MenuRow *gone = before.find(QStringLiteral("playground"));
    const MenuRow *kept = before.find(QStringLiteral("blog-server"));
    ASSERT_TRUE(gone && kept && gone->find(QStringLiteral("Open Forge")) && kept->find(QStringLiteral("Open Forge")));
    const int goneId = gone->find(QStringLiteral("Open Forge"))->id;
    const int keptId = kept->find(QStringLiteral("Open Forge"))->id;
    for (const auto &server : forge.servers()) {
        if (server.name() == QStringLiteral("playground")) {
            forge.server(server.id)->attributes.insert(QStringLiteral("revoked"), true);
        }
    }
    refreshAndWait();
    layout(0, -1);

    SignalCounter updates;
    listen(updates);
    static QStringList s_warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg) {
                s_warnings << text;
            }
        });
    callMenu(QStringLiteral("Event"), {goneId, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(QTest::qWaitFor([&] { return updates.parents.contains(0); }, 20'000));
    layout(0, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(browser.opened.isEmpty());
    qInstallMessageHandler(previous);
    EXPECT_EQ(s_warnings.filter(QStringLiteral("clicked a menu item that is no longer there")).size(), 1);

    callMenu(QStringLiteral("Event"), {keptId, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !browser.opened.isEmpty(); }, 20'000));
    EXPECT_EQ(browser.opened.value(0).toString(), QStringLiteral("https://forge.test/servers/%1").arg([&] {
        for (const auto &server : forge.servers()) {
            if (server.name() == QStringLiteral("blog-server")) {
                return server.id;
            }
        }
        return qint64(0);
    }()));
    qunsetenv("PLIMSY_FORGE_WEB_BASE");
}

// A host reads an entry enabled, a refresh then disables it, and the host's click comes: Qt would drop
// it unheard. The user is told why it did not run; loaded again, the same entry acts.
TEST_F(TrayMenuOverDBusTest, AClickThatMeetsARefreshIsToldNotLost)
{
    RecordingUrlOpener browser;
    ASSERT_NO_FATAL_FAILURE(startDemoWithEverySubmenuOpened(browser));
    const MenuRow before = layout(0, -1);
    const MenuRow *server = before.find(QStringLiteral("blog-server"));
    ASSERT_TRUE(server && server->find(QStringLiteral("Open Forge")));
    const int openForge = server->find(QStringLiteral("Open Forge"))->id;
    const int accounts = int(AccountManager::loadAccounts(defaults).size());
    forge.transformNext(
        "GET", QStringLiteral("/api/orgs"), [](FakeResponse r) { return r.heldBack(); }, accounts);

    controller->updateServers();
    callMenu(QStringLiteral("Event"), {openForge, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.open().isEmpty(); }, 20'000));
    EXPECT_EQ(alerts.open().first().alert.messageText, QStringLiteral("Plimsy is loading its servers and sites"));
    EXPECT_TRUE(browser.opened.isEmpty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.http().heldCount() == accounts; }, 20'000));
    forge.http().releaseHeld();
    waitUntilIdle();
    callMenu(QStringLiteral("Event"), {openForge, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.opened.size() == 1; }, 20'000));
    EXPECT_EQ(alerts.open().size(), 1);
}

// A host holds the menu open while a refresh begins and ends and a failure clears: every row of the top
// level stays where it was read, the row on top changing its words; what the refresh ended is laid out once
// the menu closes.
TEST_F(TrayMenuOverDBusTest, TheRowsOfAnOpenMenuStayThroughARefreshAndAFailureClearing)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    forge.setValidKeys({QStringLiteral("no-such-key")});
    refreshAndWait();
    const auto rows = [&] {
        QList<int> ids;
        QStringList labels;
        for (const MenuRow &child : layout(0, 1).children) {
            if (child.properties.value(QStringLiteral("visible"), true).toBool()) {
                ids << child.id;
                labels << child.label();
            }
        }
        return std::pair{ids, labels};
    };
    callMenu(QStringLiteral("AboutToShow"), {0});
    const auto [opened, openedLabels] = rows();
    ASSERT_TRUE(QStringLiteral("API-Key seems not valid. Expired?").startsWith(openedLabels.value(0).chopped(1)));

    forge.setValidKeys({});
    const int accounts = int(AccountManager::loadAccounts(defaults).size());
    forge.transformNext(
        "GET", QStringLiteral("/api/orgs"), [](FakeResponse r) { return r.heldBack(); }, accounts);
    controller->updateServers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.http().heldCount() == accounts; }, 20'000));
    const auto [loading, loadingLabels] = rows();
    EXPECT_EQ(loading, opened);
    // Blanks after shorter words keep the width the host shows.
    EXPECT_EQ(loadingLabels.value(0).trimmed(), QStringLiteral("Loading\u2026"));

    forge.http().releaseHeld();
    waitUntilIdle();
    const auto [loaded, loadedLabels] = rows();
    EXPECT_EQ(loaded, opened);
    EXPECT_EQ(loadedLabels.value(0).trimmed(), QStringLiteral("Up to Date"));
    EXPECT_EQ(loadedLabels.mid(1), openedLabels.mid(1));

    callMenu(QStringLiteral("Event"), {0, QStringLiteral("closed"), QVariant::fromValue(QDBusVariant(0)), 0u});
    QTest::qWait(0);
    EXPECT_EQ(rows().second.value(0), QStringLiteral("Up to Date"));
    EXPECT_EQ(rows().second.mid(1), loadedLabels.mid(1));
}

// An account's submenu held open through a refresh that changes nothing in it: no announcement reaches the
// host for it or for the menu holding it, so lxqt-panel keeps it open.
TEST_F(TrayMenuOverDBusTest, AnOpenSubmenuARefreshDidNotChangeIsNotAnnounced)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    openEverySubmenu();
    const MenuRow before = layout(0, -1);
    const MenuRow *account = before.find(QStringLiteral("Northwind Agency"));
    ASSERT_NE(account, nullptr);
    callMenu(QStringLiteral("AboutToShow"), {0});
    callMenu(QStringLiteral("AboutToShow"), {account->id});

    SignalCounter updates;
    listen(updates);
    refreshAndWait();
    layout(0, 0); // every update sent before this answer has arrived
    QCoreApplication::processEvents();
    EXPECT_FALSE(updates.parents.contains(0));
    EXPECT_FALSE(updates.parents.contains(account->id));
}

struct HostModelRow
{
    const char *name;
    bool isPlasma;
};

void PrintTo(const HostModelRow &row, std::ostream *out)
{
    *out << row.name;
}

class HostModelTest : public TrayMenuOverDBusTest, public ::testing::WithParamInterface<HostModelRow>
{
};

// Plasma's panel and xfce's show a submenu with the rows their copy holds when they open it, before any
// answer to that opening: each first opening, at every level (a long account and its run of servers, a
// server, a site), is whole.
TEST_P(HostModelTest, EveryFirstOpeningIsWhole)
{
    storeDemoAccounts(124);
    ASSERT_NO_FATAL_FAILURE(startInTray());
    PlasmaReader plasma(watcher.items().value(0));
    XfceReader xfce(watcher.items().value(0));
    const auto open = [&](int id) { return GetParam().isPlasma ? plasma.open(id) : xfce.open(id); };
    GetParam().isPlasma ? plasma.start() : xfce.start();
    // The row named so, or the run of names ("first – last") that holds it.
    const auto rowOf = [](const QList<MenuRow> &rows, const QString &wanted) -> const MenuRow * {
        for (const MenuRow &row : rows) {
            const QStringList run = row.label().split(QStringLiteral(" \u2013 "));
            if (row.label() == wanted
                || (run.size() == 2 && run.at(0).compare(wanted, Qt::CaseInsensitive) <= 0
                    && run.at(1).compare(wanted, Qt::CaseInsensitive) >= 0)) {
                return &row;
            }
        }
        return nullptr;
    };

    QList<MenuRow> shown = open(0);
    for (const QString &label :
         {QStringLiteral("Northwind Agency"), QStringLiteral("web-eu-1"), QStringLiteral("northwind.example")}) {
        for (int level = 0; level < 2; ++level) {
            const MenuRow *entry = rowOf(shown, label);
            ASSERT_NE(entry, nullptr) << label.toStdString() << " in " << labelsOf(shown).join(u'|').toStdString();
            const int id = entry->id;
            const bool isRun = entry->label() != label;
            shown = open(id);
            const QStringList held = labelsOf(layout(id, 1).children);
            EXPECT_EQ(labelsOf(shown), held) << label.toStdString();
            EXPECT_FALSE(held.contains(QStringLiteral("Loading\u2026"))) << label.toStdString();
            if (!isRun) {
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TrayMenuOverDBus,
                         HostModelTest,
                         ::testing::Values(HostModelRow{"plasma", true}, HostModelRow{"xfce", false}),
                         rowName<HostModelRow>);

// waybar shows its copy of the menu the moment it opens it, and never says the menu closed: opening it
// again after a refresh failed while it last showed it, it shows what it then holds, not a status row
// that grows and is cut off as the opening ends the hold.
TEST_F(TrayMenuOverDBusTest, AHostShowingItsCopyAtOnceSeesNothingChangeAsItOpensTheMenuAgain)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    WaybarReader waybar(watcher.items().value(0));
    waybar.start();
    const QList<MenuRow> first = waybar.open(0);
    const auto account = std::find_if(first.cbegin(), first.cend(), [](const MenuRow &row) { return row.isSubmenu(); });
    ASSERT_NE(account, first.cend());
    waybar.open(account->id);
    waybar.close(account->id);
    forge.setValidKeys({QStringLiteral("no-such-key")});
    refreshAndWait();

    const QList<MenuRow> shown = waybar.open(0);
    waybar.settle();
    EXPECT_EQ(labelsOf(shown), labelsOf(layout(0, 1).children));
    const QString failure = QStringLiteral("API-Key seems not valid. Expired?");
    EXPECT_TRUE(failure.startsWith(shown.value(0).label().chopped(1))) << shown.value(0).label().toStdString();
}

// GNOME's host shows an account's submenu inside the menu and collapses it when rows of another submenu
// change: a refresh failing while it shows one account's submenu adds the other's failure row only once
// the menu has closed.
TEST_F(TrayMenuOverDBusTest, OnGnomeNoSubmenuChangesItsRowsWhileTheMenuIsOpen)
{
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CURRENT_DESKTOP", desktop); });
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    const auto event = [&](int id, const QString &name) {
        callMenu(QStringLiteral("Event"), {id, name, QVariant::fromValue(QDBusVariant(0)), 0u});
    };
    callMenu(QStringLiteral("AboutToShow"), {0});
    event(0, QStringLiteral("opened"));
    const MenuRow top = layout(0, 1);
    const MenuRow *personal = top.find(QStringLiteral("Personal"));
    const MenuRow *agency = top.find(QStringLiteral("Northwind Agency"));
    ASSERT_TRUE(personal && agency);
    const int agencyId = agency->id;
    callMenu(QStringLiteral("AboutToShow"), {personal->id});
    event(personal->id, QStringLiteral("opened"));
    const QStringList agencyRows = labelsOf(layout(agencyId, 1).children);
    SignalCounter updates;
    listen(updates);

    forge.setValidKeys({QStringLiteral("no-such-key")});
    refreshAndWait();
    layout(0, 0); // every update sent before this answer has arrived
    QCoreApplication::processEvents();
    EXPECT_FALSE(updates.parents.contains(agencyId)) << updates.parents.size();
    EXPECT_EQ(labelsOf(layout(agencyId, 1).children), agencyRows);

    event(personal->id, QStringLiteral("closed"));
    event(0, QStringLiteral("closed"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return labelsOf(layout(agencyId, 1).children).value(0).startsWith(QStringLiteral("API-Key")); },
        20'000));
}

// Server and site entries show their sites' states by an image that comes with the first site check: until
// then they hold a blank one of its size, so a host does not widen an open submenu when the states come.
TEST_F(TrayMenuOverDBusTest, ServerAndSiteEntriesHoldTheRoomOfTheirStateIconBeforeStatesAreKnown)
{
    defaults.setValue(QStringLiteral("monitorSites"), true);
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    openEverySubmenu();
    const MenuRow whole = layout(0, -1);
    for (const QString &entry : {QStringLiteral("acme-db"), QStringLiteral("robin.example")}) {
        const MenuRow *item = whole.find(entry);
        ASSERT_NE(item, nullptr) << entry.toStdString();
        EXPECT_FALSE(item->properties.value(QStringLiteral("icon-data")).toByteArray().isEmpty())
            << entry.toStdString();
    }
}

// Readers that asked for the layout and left before their answer: none is kept, and a submenu opened
// afterwards signals none of them.
TEST_F(TrayMenuOverDBusTest, ReadersThatLeftBeforeTheirAnswerAreForgotten)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    auto *exporter = controller->statusItem()->findChild<DBusMenuExporter *>();
    ASSERT_NE(exporter, nullptr);
    layout(0, 0);
    const qsizetype readers = exporter->readerCount();
    for (int i = 0; i < 50; ++i) {
        const QString name = QStringLiteral("gone-%1").arg(i);
        QDBusConnection gone = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        QDBusMessage call = QDBusMessage::createMethodCall(watcher.items().value(0),
                                                           QStringLiteral("/MenuBar"),
                                                           QStringLiteral("com.canonical.dbusmenu"),
                                                           QStringLiteral("GetLayout"));
        call << 0 << -1 << QStringList();
        ASSERT_TRUE(gone.send(call));
        gone.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")); // sent once answered
        QDBusConnection::disconnectFromBus(name);
    }
    // A reader that stays, asked after the others: once answered, the others' calls have been handled.
    layout(0, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return exporter->readerCount() == readers; }, 20'000))
        << exporter->readerCount() << " readers kept";
}

struct ReaderRow
{
    const char *name;
    bool waitsForAnswer; // libdbusmenu's hosts (xfce's panel) send AboutToShowGroup expecting no reply
};

void PrintTo(const ReaderRow &row, std::ostream *out)
{
    *out << row.name;
}

class TwoReadersTest : public TrayMenuOverDBusTest, public ::testing::WithParamInterface<ReaderRow>
{
};

// Two readers of one menu (two panels, one per screen): the second opens a server's submenu, and the first,
// which read the menu before the fill, is told to read that submenu again. An opener that waits for the
// answer hears "update needed" and reads the whole fill at once, before it shows the submenu (lxqt-panel
// places and selects by that reading); one that expects no answer hears the announcement once. Opening it
// again announces nothing, so a host that opens again after each reading does not loop.
TEST_P(TwoReadersTest, TheFirstIsToldWhenTheSecondFillsASubmenu)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    const QDBusMessage read = callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()});
    const uint readRevision = read.arguments().value(0).toUInt();
    const MenuRow *unopened = layout(0, -1).find(QStringLiteral("blog-server"));
    ASSERT_NE(unopened, nullptr);
    const int server = unopened->id;
    ASSERT_EQ(unopened->find(QStringLiteral("Open Terminal")), nullptr);

    QDBusConnection second = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("second")); });
    SignalCounter first;
    SignalCounter opener;
    listen(first);
    listen(opener, second);
    const auto open = [&]() -> bool {
        if (GetParam().waitsForAnswer) {
            return callMenu(QStringLiteral("AboutToShow"), {server}, second).arguments().value(0).toBool();
        }
        QDBusMessage call = QDBusMessage::createMethodCall(watcher.items().value(0),
                                                           QStringLiteral("/MenuBar"),
                                                           QStringLiteral("com.canonical.dbusmenu"),
                                                           QStringLiteral("AboutToShowGroup"));
        call << QVariant::fromValue(QList<int>{server});
        EXPECT_TRUE(second.send(call)); // sent expecting no reply
        return false;
    };
    EXPECT_EQ(open(), GetParam().waitsForAnswer);
    if (GetParam().waitsForAnswer) {
        const QDBusMessage read = callMenu(QStringLiteral("GetLayout"), {server, -1, QStringList()}, second);
        MenuRow answered;
        read.arguments().value(1).value<QDBusArgument>() >> answered;
        EXPECT_NE(answered.find(QStringLiteral("Open Terminal")), nullptr);
        EXPECT_NE(answered.find(QStringLiteral("Nginx Errors")), nullptr);
    }

    ASSERT_TRUE(QTest::qWaitFor([&] { return first.parents.contains(server); }, 20'000));
    EXPECT_GT(first.revisions.value(first.parents.indexOf(server)), readRevision);
    const MenuRow filled = layout(server, -1);
    EXPECT_NE(filled.find(QStringLiteral("Open Terminal")), nullptr);
    ASSERT_NE(filled.find(QStringLiteral("robin.example")), nullptr);
    EXPECT_TRUE(filled.find(QStringLiteral("robin.example"))->isSubmenu());

    EXPECT_FALSE(open());
    // Later turns: whatever the second opening announced has reached both.
    callMenu(QStringLiteral("GetLayout"), {0, 0, QStringList()}, second);
    layout(0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(first.parents.count(server), 1);
    EXPECT_EQ(opener.parents.count(server), GetParam().waitsForAnswer ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(TrayMenuOverDBus,
                         TwoReadersTest,
                         ::testing::Values(ReaderRow{"opener_reads_the_answer", true},
                                           ReaderRow{"opener_expects_no_answer", false}),
                         rowName<ReaderRow>);

// libdbusmenu-gtk (xfce's panel) shows a submenu on a timer, whether its fill has come or not, and places
// it by the size it has then: opening a menu with AboutToShowGroup fills the submenus of its entries, each
// announced by its name, so a server's submenu is whole before it is reached. Only one level down: a site's
// submenu waits for its server.
TEST_F(TrayMenuOverDBusTest, AGroupOpeningFillsTheSubmenusOfWhatItOpens)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    const MenuRow before = layout(0, -1);
    int holder = -1;
    const std::function<void(const MenuRow &)> seek = [&](const MenuRow &item) {
        for (const MenuRow &child : item.children) {
            if (child.label() == QStringLiteral("blog-server")) {
                holder = item.id;
            }
            seek(child);
        }
    };
    seek(before);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(before.find(QStringLiteral("blog-server"))->find(QStringLiteral("Open Terminal")), nullptr);

    SignalCounter updates;
    listen(updates);
    QDBusMessage call = QDBusMessage::createMethodCall(watcher.items().value(0),
                                                       QStringLiteral("/MenuBar"),
                                                       QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("AboutToShowGroup"));
    call << QVariant::fromValue(QList<int>{holder});
    ASSERT_TRUE(QDBusConnection::sessionBus().send(call)); // sent expecting no reply, as libdbusmenu does
    const int serverId = before.find(QStringLiteral("blog-server"))->id;
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.parents.contains(serverId); }, 20'000));

    const MenuRow after = layout(holder, -1);
    const MenuRow *server = after.find(QStringLiteral("blog-server"));
    ASSERT_NE(server, nullptr);
    EXPECT_NE(server->find(QStringLiteral("Open Terminal")), nullptr);
    EXPECT_NE(server->find(QStringLiteral("Nginx Errors")), nullptr);
    const MenuRow *site = server->find(QStringLiteral("robin.example"));
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->find(QStringLiteral("Deploy Site (main)")), nullptr);
}

// The start-up messages X clients send to the root window, read as a desktop's launch feedback reads them.
class StartupMessages
{
public:
    StartupMessages()
        : m_x(xcb_connect(nullptr, nullptr))
        , m_begin(internAtom(m_x, "_NET_STARTUP_INFO_BEGIN"))
        , m_more(internAtom(m_x, "_NET_STARTUP_INFO"))
    {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_x, root(), XCB_CW_EVENT_MASK, &mask);
        std::free(xcb_get_input_focus_reply(m_x, xcb_get_input_focus(m_x), nullptr)); // selected once answered
    }
    ~StartupMessages() { xcb_disconnect(m_x); }

    QList<QByteArray> read()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_x)) {
            const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->format == 8
                && (message->type == m_begin || message->type == m_more)) {
                if (message->type == m_begin) {
                    m_partial.clear();
                }
                const QByteArray bytes(reinterpret_cast<const char *>(message->data.data8), 20);
                const qsizetype end = bytes.indexOf('\0');
                m_partial += end < 0 ? bytes : bytes.left(end);
                if (end >= 0) {
                    m_messages << std::exchange(m_partial, {});
                }
            }
            std::free(event);
        }
        return m_messages;
    }

    QByteArray property(xcb_window_t window, const char *name)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_x, xcb_get_property(m_x, 0, window, internAtom(m_x, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        const QByteArray value = reply ? QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                                                    xcb_get_property_value_length(reply))
                                       : QByteArray();
        std::free(reply);
        return value;
    }

private:
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root; }

    xcb_connection_t *m_x;
    xcb_atom_t m_begin;
    xcb_atom_t m_more;
    QByteArray m_partial;
    QList<QByteArray> m_messages;
};

struct ClickRow
{
    const char *name;
    bool opensWindow;
};

void PrintTo(const ClickRow &row, std::ostream *out)
{
    *out << row.name;
}

class ActivationTokenTest : public TrayMenuOverDBusTest, public ::testing::WithParamInterface<ClickRow>
{
};

// GNOME's host hands the item a start-up id before each click and shows a busy cursor until that sequence
// ends: the window the click opens carries the id and ends the sequence; a click that opens none ends it
// all the same.
TEST_P(ActivationTokenTest, TheSequenceAClickBeganEnds)
{
    RecentCommandsManager recents(defaults, clock);
    ActionBarWindowController bar({{&appState, &defaults, &webhooks, true}, &alerts, &recents});
    StatusMenuServices with = services();
    with.openServerActions = [&](const MenuRepresenter &server) {
        if (GetParam().opensWindow) {
            bar.showServer(server.serverId, server.account);
        }
    };
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CURRENT_DESKTOP", desktop); });
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray(with));
    StartupMessages startup;
    callMenu(QStringLiteral("AboutToShow"), {0});
    const MenuRow *server = layout(0, -1).find(QStringLiteral("blog-server"));
    ASSERT_NE(server, nullptr);

    const QByteArray id = "gnome-shell/Plimsy/2-1-host_TIME4711";
    QDBusMessage token = QDBusMessage::createMethodCall(watcher.items().value(0),
                                                        QStringLiteral("/StatusNotifierItem"),
                                                        QStringLiteral("org.kde.StatusNotifierItem"),
                                                        QStringLiteral("ProvideXdgActivationToken"));
    token << QString::fromLatin1(id);
    QDBusPendingCallWatcher provided(QDBusConnection::sessionBus().asyncCall(token));
    callMenu(QStringLiteral("Event"),
             {server->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_TRUE(provided.isFinished() && !provided.isError()) << qPrintable(provided.error().message());

    EXPECT_TRUE(QTest::qWaitFor([&] { return startup.read().contains("remove: ID=" + id); }, 20'000))
        << startup.read().join('|').toStdString();
    EXPECT_EQ(bar.isVisible(), GetParam().opensWindow);
    if (GetParam().opensWindow) {
        EXPECT_EQ(startup.property(xcb_window_t(bar.window()->winId()), "_NET_STARTUP_ID"), id);
    }
}

INSTANTIATE_TEST_SUITE_P(TrayMenuOverDBus,
                         ActivationTokenTest,
                         ::testing::Values(ClickRow{"opening_the_action_bar", true},
                                           ClickRow{"opening_nothing", false}),
                         rowName<ClickRow>);

struct LabelRow
{
    const char *name;
    QString label; // what DBusMenu writes for the name in the data below
};

void PrintTo(const LabelRow &row, std::ostream *out)
{
    *out << row.name;
}

class TrayMenuLabelTest : public TrayMenuOverDBusTest, public ::testing::WithParamInterface<LabelRow>
{
};

// Names from data read over DBusMenu as they read in our own menu: DBusMenu's '_' marks a mnemonic.
TEST_P(TrayMenuLabelTest, NamesFromDataReadAsTheyAre)
{
    FakeForge::Organization &lab = forge.addOrganization(QStringLiteral("Lab"), QStringLiteral("lab"));
    lab.keys = {QStringLiteral("key-lab")};
    const qint64 server = forge.addServer(lab.slug, QStringLiteral("db_primary")).id;
    forge.addSite(server, QStringLiteral("r&d.example"));
    FakeForge::Organization &ops = forge.addOrganization(QStringLiteral("Ops"), QStringLiteral("ops"));
    ops.keys = {QStringLiteral("key-ops")};
    forge.addServer(ops.slug, QStringLiteral("web-1"));
    forge.setValidKeys({QStringLiteral("key-lab"), QStringLiteral("key-ops")});
    addAccount(QStringLiteral("R&D Team"), QStringLiteral("key-lab"));
    addAccount(QStringLiteral("Ops"), QStringLiteral("key-ops"));
    ASSERT_NO_FATAL_FAILURE(startInTray());
    openEverySubmenu();

    QStringList labels;
    const std::function<void(const MenuRow &)> collect = [&](const MenuRow &item) {
        for (const MenuRow &child : item.children) {
            labels << child.label();
            collect(child);
        }
    };
    collect(layout(0, -1));
    EXPECT_TRUE(labels.contains(GetParam().label)) << labels.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(TrayMenuOverDBus,
                         TrayMenuLabelTest,
                         ::testing::Values(LabelRow{"account", QStringLiteral("R&D Team")},
                                           LabelRow{"server", QStringLiteral("db__primary")},
                                           LabelRow{"site", QStringLiteral("r&d.example")}),
                         rowName<LabelRow>);

#include "TrayMenuOverDBusTest.moc"

// xfce's tray holds the menu and never says it closed it, while a second reader opens and closes its own
// copy: through a failed refresh, its clearing and a new server, every top-level row keeps its place and
// the menu its width; the row on top tells each state at once. The new server comes once the hold lapses.
TEST_F(TrayMenuOverDBusTest, WhileAReaderHoldsTheMenuItsRowsAndWidthStayWhateverTheRefreshesAndOthersDo)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    XfceReader xfce(watcher.items().value(0));
    xfce.start();
    DBusMenuReader dock(watcher.items().value(0));
    const auto rows = [&] {
        QList<int> ids;
        for (const MenuRow &row : layout(0, 1).children) {
            ids << (row.isVisible() ? row.id : 0);
        }
        return ids;
    };
    const QList<MenuRow> opened = xfce.open(0);
    ASSERT_EQ(opened.value(0).label(), QStringLiteral("Up to Date"));
    // And each account's submenu.
    for (const MenuRow &row : opened) {
        if (row.isSubmenu() && itemTitled(menu(), row.label())
            && MenuItems::tag(itemTitled(menu(), row.label())) == MenuTags::AccountItem) {
            xfce.open(row.id);
        }
    }
    const QList<int> before = rows();
    const int width = menu()->sizeHint().width();
    const auto holds = [&](const QString &onTop) {
        EXPECT_EQ(rows(), before);
        EXPECT_EQ(menu()->sizeHint().width(), width);
        const QString shown = layout(0, 1).children.value(0).label();
        EXPECT_TRUE(shown == onTop || (shown.endsWith(QChar(0x2026)) && onTop.startsWith(shown.chopped(1))))
            << shown.toStdString();
    };

    dock.aboutToShow(0);
    dock.event(0, QStringLiteral("opened"));
    dock.event(0, QStringLiteral("closed"));
    forge.setValidKeys({QStringLiteral("no-such-key")});
    refreshAndWait();
    holds(QStringLiteral("API-Key seems not valid. Expired?"));

    const QString slug = forge.servers().front().organizationSlug;
    forge.addServer(slug, QStringLiteral("aaa-new"));
    forge.setValidKeys({});
    refreshAndWait();
    holds(QStringLiteral("Up to Date"));
    EXPECT_EQ(layout(0, -1).find(QStringLiteral("aaa-new")), nullptr);
    // The servers kept in place are loaded again: they take clicks while the menu is still held.
    const MenuRow *kept = layout(0, -1).find(forge.servers().front().name());
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->properties.value(QStringLiteral("enabled"), true).toBool());

    advanceClock(DBusMenuExporter::UnreportedHoldLimit + std::chrono::seconds(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return layout(0, -1).find(QStringLiteral("aaa-new")) != nullptr; }, 20'000));
}

// An account's submenu opened while it says why it failed, and held while the failure clears: its row
// keeps the submenu's width and says what is true, never a "Loading…" that has ended.
TEST_F(TrayMenuOverDBusTest, AHeldAccountSubmenuKeepsItsWidthAndTellsTheTruthAsItsFailureClears)
{
    storeDemoAccounts();
    ASSERT_NO_FATAL_FAILURE(startInTray());
    forge.setValidKeys({QStringLiteral("no-such-key")});
    refreshAndWait();
    XfceReader xfce(watcher.items().value(0));
    xfce.start();
    QList<std::pair<int, QMenu *>> accounts;
    for (const MenuRow &row : xfce.open(0)) {
        QAction *item = itemTitled(menu(), row.label());
        if (item && MenuItems::tag(item) == MenuTags::AccountItem) {
            accounts.append({row.id, item->menu()});
            ASSERT_TRUE(xfce.open(row.id).value(0).label().startsWith(QStringLiteral("API-Key")));
        }
    }
    ASSERT_EQ(accounts.size(), 2);
    QList<int> widths;
    for (const auto &[id, submenu] : accounts) {
        widths.append(submenu->sizeHint().width());
    }

    forge.setValidKeys({});
    refreshAndWait();
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const auto &[id, submenu] = accounts.at(i);
        EXPECT_EQ(submenu->sizeHint().width(), widths.at(i));
        EXPECT_EQ(layout(id, 1).children.value(0).label().trimmed(), QStringLiteral("Up to Date"));
    }
}
