#include "FakeProxy.h"
#include "StatusMenuFixture.h"
#include "actionbar/ActionBarDataSource.h"
#include "core/NotificationNames.h"
#include "menu/CustomServerStore.h"
#include "menu/FavoriteSitesStore.h"
#include "menu/MenuTags.h"
#include "platform/DockVisibilityManager.h"
#include "platform/StatusItem.h"

#include <QRegularExpression>
#include <QTcpServer>

using namespace plimsy;
using namespace plimsy::test;

namespace {

class RefreshRoadTest : public StatusMenuFixture
{
protected:
    bool showsErrorIcon() const { return controller->statusItem()->imageName() == QStringLiteral("menubar_error"); }

    QStringList blockedLines() const
    {
        return logLinesStartingWith(QStringLiteral("[StatusMenu] updateServers() BLOCKED - "));
    }

    // Servers a and c in organisations of their own, b in either.
    struct ThreeServers
    {
        QString first;
        QString second;
        qint64 a;
        qint64 b;
        qint64 c;
    };
    ThreeServers threeServers(bool isBInFirst)
    {
        addAccount("Main");
        ThreeServers made;
        made.first = forge.addOrganization("First").slug;
        made.second = forge.addOrganization("Second").slug;
        made.a = forge.addServer(made.first, "a").id;
        made.b = forge.addServer(isBInFirst ? made.first : made.second, "b").id;
        made.c = forge.addServer(made.second, "c").id;
        return made;
    }

    int allSitesLoadedCount = 0;
    QObject observer;

    void countAllSitesLoaded()
    {
        NotificationCenter::defaultCenter().addObserver(
            NotificationNames::allSitesLoaded, &observer, [this](const Notification &) { ++allSitesLoadedCount; });
    }
};

} // namespace

TEST_F(RefreshRoadTest, OneAccountsServersFromPositionFourSortedWithHiddenRevokedAndDecodedNames)
{
    // A name that looks like a placeholder stays a name in the log, and the numbers after it stay in place.
    Account account = addAccount("Main %1 %5");
    const QString slug = forge.addOrganization("Acme").slug;
    const qint64 beta = forge.addServer(slug, "beta").id;
    const qint64 alpha = forge.addServer(slug, "Alpha").id;
    const qint64 gamma = forge.addServer(slug, "gamma").id;
    forge.addServer(slug, "revoked").attributes.insert("revoked", true);
    const qint64 hidden = forge.addServer(slug, "hidden-one").id;
    forge.addSite(alpha, "cherry.example");
    const qint64 books = forge.addSite(alpha, "xn--bcher-kva.example").id;
    const qint64 apple = forge.addSite(alpha, "apple.example").id;
    account.hiddenServers = QList<qint64>{hidden};
    account.ignoredMonitoringSites = QList<qint64>{apple};
    saveAccount(account);
    countAllSitesLoaded();

    start();
    networkUp();
    waitUntilIdle();

    const QStringList items = titles(menu());
    EXPECT_EQ(items.mid(0, 2), (QStringList{"Up to Date", "-"}));
    EXPECT_EQ(items.mid(5, 7), (QStringList{"-", "Alpha", "beta", "gamma", "[hidden-one]", "-", "Preferences…"}));
    EXPECT_EQ(MenuItems::tag(menu()->actions().at(6)), MenuTag::server(alpha));
    EXPECT_EQ(MenuItems::tag(menu()->actions().at(7)), MenuTag::server(beta));
    EXPECT_EQ(MenuItems::tag(menu()->actions().at(8)), MenuTag::server(gamma));
    EXPECT_EQ(items.count(QStringLiteral("revoked")), 0);

    QMenu *alphaMenu = menu()->actions().at(6)->menu();
    EXPECT_EQ(titles(alphaMenu).mid(13), (QStringList{"apple.example", "bücher.example", "cherry.example"}));
    EXPECT_EQ(MenuItems::tag(alphaMenu->actions().at(14)), MenuTag::site(books));

    ASSERT_EQ(appState.serverList.size(), 4);
    EXPECT_EQ(appState.siteList.size(), 3);
    EXPECT_EQ(appState.loadedServers, 4);
    EXPECT_EQ(appState.expectedSiteCount, 3);
    for (const Site &site : appState.siteList) {
        EXPECT_EQ(site.serverId, alpha);
        EXPECT_EQ(site.accountId, account.uuid);
        EXPECT_EQ(site.disableMonitoring, site.id == apple);
    }
    EXPECT_EQ(allSitesLoadedCount, 1);
    EXPECT_FALSE(showsErrorIcon());
    EXPECT_EQ(logLinesStartingWith("[LoadServers] Filtered out ").value(0),
              "[LoadServers] Filtered out 1 revoked servers");
    EXPECT_EQ(logLinesStartingWith("[LoadServers] ⚠️ Server 'hidden-one'").size(), 1);
    EXPECT_EQ(logLinesStartingWith("[StatusMenu] Load complete: ").value(0),
              "[StatusMenu] Load complete: 4 servers (3 visible, 1 hidden)");
    EXPECT_EQ(logLinesStartingWith("[StatusMenu] Account '").value(0),
              "[StatusMenu] Account 'Main %1 %5' loaded (1/1) - 4 servers, 3 sites");
    EXPECT_EQ(logLinesStartingWith("[LoadServers] Account '").value(0),
              "[LoadServers] Account 'Main %1 %5' has 4 active servers: Alpha(id=" + QString::number(alpha)
                  + "), beta(id=" + QString::number(beta) + "), gamma(id=" + QString::number(gamma)
                  + "), hidden-one(id=" + QString::number(hidden) + ")");
}

// An alert about a failed load is over once a later load of the account succeeds: it does not stay its
// whole time over a menu that loaded.
TEST_F(RefreshRoadTest, ALoadAlertClosesOnceTheAccountLoadsAgain)
{
    addAccount("Main");
    forge.buildAccount(1, 1, 1);
    forge.failNext("GET", QStringLiteral("/api/orgs"), forge.errorResponse(500));
    start();
    networkUp();
    waitUntilIdle();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !alerts.open().isEmpty(); }, 20'000));
    EXPECT_EQ(alerts.open().first().alert.messageText, QStringLiteral("An error occured (unknown)"));

    refreshAndWait();
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts.open().isEmpty());
}

// An account whose key is missing says so, not that something unknown went wrong.
TEST_F(RefreshRoadTest, AnAccountWithoutAKeySaysSo)
{
    const Account account = addAccount("Main");
    ASSERT_TRUE(keys.removeAPIKey(*account.uuid));
    forge.buildAccount(1, 1, 1);
    start();
    networkUp();
    waitUntilIdle();
    EXPECT_TRUE(saysOnTop(QStringLiteral("No API key in the keyring")));
    // The cause is the keyring's, not something the user must answer.
    EXPECT_TRUE(alerts.open().isEmpty());
    EXPECT_TRUE(forge.requests().isEmpty());
}

TEST_F(RefreshRoadTest, SeveralAccountsAsSubmenusInStoredOrderAndReordered)
{
    const Account a = addAccount("A");
    const Account b = addAccount("B");
    const Account c = addAccount("C");
    forge.buildAccount(1, 2, 4);
    start();
    networkUp();
    waitUntilIdle();

    EXPECT_EQ(titles(menu()).mid(6, 3), (QStringList{"A", "B", "C"}));
    for (int i = 0; i < 3; ++i) {
        QAction *item = menu()->actions().at(6 + i);
        EXPECT_EQ(MenuItems::tag(item), MenuTags::AccountItem);
        EXPECT_EQ(MenuItems::representedObject<QString>(item), (QList<Account>{a, b, c}).at(i).uuid);
        EXPECT_EQ(titles(item->menu()), (QStringList{"server-001", "server-002"}));
    }
    EXPECT_EQ(appState.serverList.size(), 6);
    EXPECT_EQ(appState.siteList.size(), 12);

    AccountManager::saveAccounts({c, a, b}, defaults);
    NotificationCenter::defaultCenter().post(NotificationNames::accountsReordered);
    QCoreApplication::processEvents();
    EXPECT_EQ(titles(menu()).mid(6, 3), (QStringList{"C", "A", "B"}));
}

TEST_F(RefreshRoadTest, NoAccountEndsTheRefreshAtOnceWithoutAllSitesLoaded)
{
    countAllSitesLoaded();
    start();
    networkUp();
    EXPECT_FALSE(appState.isLoadingData());
    EXPECT_EQ(allSitesLoadedCount, 0);
    EXPECT_TRUE(forge.requests().isEmpty());
    EXPECT_FALSE(controller->hasErrors());

    // Accounts that cannot be read are no "no account": the menu says so, and asks for no key.
    defaults.setValue(QStringLiteral("plimsyAccounts"), QStringLiteral("42"));
    refreshAndWait();
    EXPECT_EQ(titles(menu()).value(0), QStringLiteral("Forge accounts unreadable in the settings"));
    EXPECT_EQ(defaults.string(QStringLiteral("plimsyAccounts")), QStringLiteral("42"));
}

TEST_F(RefreshRoadTest, TheGateGivesTheFirstReasonThatAppliesAndTouchesNothing)
{
    addAccount("Main");
    forge.buildAccount(1, 2, 2);
    forge.setLatency(std::chrono::milliseconds(40));
    start();
    networkUp(); // starts a refresh, still loading below
    ASSERT_TRUE(appState.isLoadingData());
    setSignedIn(false);
    defaults.setValue(QStringLiteral("hasCompletedOnboarding"), false);
    networkDown();

    controller->updateServers();
    networkUp(ReachabilityFlag::IsDirect); // back within 5 s: no refresh of its own
    controller->updateServers();
    defaults.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    controller->updateServers();
    waitUntilIdle();
    const QStringList loaded = titles(menu());
    const QList<Server> servers = appState.serverList;
    controller->updateServers();

    EXPECT_EQ(blockedLines(),
              (QStringList{"[StatusMenu] updateServers() BLOCKED - no network",
                           "[StatusMenu] updateServers() BLOCKED - onboarding not completed",
                           "[StatusMenu] updateServers() BLOCKED - already loading",
                           "[StatusMenu] updateServers() BLOCKED - not authenticated"}));
    EXPECT_EQ(titles(menu()), loaded);
    EXPECT_EQ(appState.serverList, servers);
    EXPECT_EQ(forge.requestCount("GET", "/api/orgs"), 1);
}

TEST_F(RefreshRoadTest, AnOrganisationWhoseSiteListingFailsFallsBackToPerServerListings)
{
    const auto [first, second, a, b, c] = threeServers(false);
    for (const qint64 server : {a, b, c}) {
        forge.addSite(server, QStringLiteral("site-of-%1.example").arg(server));
    }
    forge.failNext("GET", QStringLiteral("/api/orgs/%1/sites").arg(second), forge.errorResponse(500));
    start();
    networkUp();
    waitUntilIdle();

    EXPECT_EQ(forge.requestCount("GET", QStringLiteral("/api/orgs/%1/servers/%2/sites").arg(second).arg(b)), 1);
    EXPECT_EQ(forge.requestCount("GET", QStringLiteral("/api/orgs/%1/servers/%2/sites").arg(second).arg(c)), 1);
    EXPECT_EQ(forge.requestCount("GET", QStringLiteral("/api/orgs/%1/servers/%2/sites").arg(first).arg(a)), 0);
    EXPECT_EQ(appState.siteList.size(), 3);
    for (const qint64 server : {a, b, c}) {
        EXPECT_NE(MenuItems::findItem(menu(), MenuTag::site(forge.sites().at(std::size_t(server - a)).id)), nullptr);
    }
    EXPECT_EQ(logLinesStartingWith("[LoadServers] ❌ Failed to load sites for org '" + second + "'").size(), 1);
    EXPECT_EQ(logLinesStartingWith("[StatusMenu] Load complete: ").size(), 1);
}

// Servers show as they are handled, and during a refresh an entry either acts or is disabled, however deep
// in a submenu a host holds open: servers a and b come from their organisation's listing, server c's own
// listing takes a while.
TEST_F(RefreshRoadTest, ServersShowAsTheyComeAndDuringARefreshEveryEntryIsDisabledOrActs)
{
    using namespace std::chrono_literals;
    const auto [first, second, a, b, c] = threeServers(true);
    const qint64 site = forge.addSite(a, "a.example").id;
    const qint64 cSite = forge.addSite(c, "c.example").id;
    const auto slowC = [&] {
        forge.failNext("GET", QStringLiteral("/api/orgs/%1/sites").arg(second), forge.errorResponse(500));
        forge.transformNext("GET",
                            QStringLiteral("/api/orgs/%1/servers/%2/sites").arg(second).arg(c),
                            [](FakeResponse r) { return r.withDelay(3s); });
    };
    const auto placed = [this](qint64 server) {
        QAction *item = controller->serverMenuItem(MenuTag::server(server), menu());
        return item && item->isEnabled();
    };
    // The entries a host shows of c, its site's submenu opened or not yet.
    const auto openC = [&](bool withSite) {
        QMenu *server = controller->serverMenuItem(MenuTag::server(c), menu())->menu();
        QList<QAction *> entries = MenuItems::items(server);
        if (withSite) {
            entries << MenuItems::items(controller->serverMenuItem(MenuTag::site(cSite), menu())->menu());
        }
        return entries;
    };
    const auto rebootPhp = [&] {
        return forge.requestCount("POST",
                                  QStringLiteral("/api/orgs/%1/servers/%2/services/php/actions").arg(second).arg(c));
    };
    const auto isLoadingShown = [this] {
        const QList<QAction *> items = menu()->actions();
        return items.first()->text() == QStringLiteral("Loading…") && !items.first()->isEnabled()
               && items.at(1)->isSeparator();
    };
    slowC();
    start();
    networkUp();
    // The first load says it is under way until it is done.
    EXPECT_TRUE(isLoadingShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return placed(a) && placed(b); }, 20'000));
    EXPECT_TRUE(appState.isLoadingData());
    EXPECT_TRUE(isLoadingShown());
    EXPECT_EQ(controller->serverMenuItem(MenuTag::server(c), menu()), nullptr);
    waitUntilIdle();
    EXPECT_TRUE(placed(c));
    EXPECT_FALSE(isLoadingShown());
    const QList<QAction *> openBefore = openC(false);

    // Again: c's entry of the last refresh waits disabled, and so does each entry of its submenus, the one
    // held open and the one first opened now; a's placed entry deploys.
    slowC();
    controller->updateServers();
    EXPECT_TRUE(isLoadingShown());
    EXPECT_FALSE(controller->serverMenuItem(MenuTag::server(c), menu())->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return placed(a) && placed(b); }, 20'000));
    ASSERT_TRUE(appState.isLoadingData());
    EXPECT_FALSE(controller->serverMenuItem(MenuTag::server(c), menu())->isEnabled());
    const QList<QAction *> openDuring = openC(true);
    QList<QPointer<QAction>> held;
    for (QAction *entry : openDuring) {
        held << entry;
        EXPECT_TRUE(entry->isSeparator() || entry->menu() || !entry->isEnabled()) << entry->text().toStdString();
    }
    for (QAction *entry : openBefore) {
        EXPECT_TRUE(openDuring.contains(entry)) << entry->text().toStdString();
    }
    const auto found = std::find_if(openDuring.cbegin(), openDuring.cend(), [](const QAction *entry) {
        return entry->text() == QStringLiteral("Reboot PHP");
    });
    ASSERT_NE(found, openDuring.cend());
    QAction *reboot = *found;
    reboot->trigger();                                                                // as a host's click does
    MenuItems::items(controller->serverMenuItem(MenuTag::server(a), menu())->menu()); // opened
    QAction *siteItem = controller->serverMenuItem(MenuTag::site(site), menu());
    ASSERT_TRUE(siteItem && siteItem->menu());
    controller->deploySite(MenuItems::items(siteItem->menu()).first());
    ASSERT_EQ(alerts.open().size(), 1);
    EXPECT_EQ(alerts.open().first().alert.messageText, QStringLiteral("Are you sure you want to deploy?"));
    alerts.answer(alerts.open().first().id, 1);
    waitUntilIdle();
    EXPECT_TRUE(placed(c));
    EXPECT_EQ(titles(menu()).mid(6, 3), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(rebootPhp(), 0);

    // Loaded, the same entries a host still shows act.
    for (const QPointer<QAction> &entry : held) {
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->isEnabled()) << entry->text().toStdString();
    }
    reboot->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rebootPhp() == 1; }, 20'000));
}

namespace {

// Makes one account's loads fail: each account asks for the same listings, so faults count per account.
using Fault = std::function<void(FakeForge &, int accounts)>;

// The proxy Forge is reached through, and how it fails.
enum class Proxy
{
    None,
    Closed,            // nothing listens at its port
    WantsCredentials,  // 407, none given
    RefusesThem,       // 407 to the credentials given
    CannotFindTheName, // 404 to the tunnel's host
    Unreadable,        // a password with an unencoded "@"
    NoHost,            // a URL with a port and no host
    OpenBracket,       // an IPv6 literal without its closing bracket
};

struct FailureRow
{
    const char *name;
    Fault fault;
    QString marker;
    std::optional<QString> alert;
    bool retried;
    QString logLine;
    bool serversStay = false; // only the sites failed: the servers stay listed
    Proxy proxy = Proxy::None;
};

FailureRow proxyRow(const char *name, Proxy proxy, const QString &reason)
{
    return {name,
            [](FakeForge &, int) {},
            QStringLiteral("No Connection (%1)").arg(reason),
            std::nullopt,
            true,
            "Network request failed (no connection) for Main",
            false,
            proxy};
}

Fault listingAnswers(std::function<FakeResponse(FakeForge &)> answer, int times = 1)
{
    return [answer, times](FakeForge &forge, int accounts) {
        forge.failNext("GET", QStringLiteral("/api/orgs"), answer(forge), times * accounts);
    };
}

void PrintTo(const FailureRow &row, std::ostream *out)
{
    *out << row.name;
}

// The organisation's site listing fails, and so does the one server's own listing.
Fault sitesListingAnswers(int status)
{
    return [status](FakeForge &forge, int accounts) {
        const qint64 server = forge.servers().front().id;
        forge.failNext("GET", QStringLiteral("/api/orgs/org-1/sites"), forge.errorResponse(500), accounts);
        forge.failNext("GET",
                       QStringLiteral("/api/orgs/org-1/servers/%1/sites").arg(server),
                       forge.errorResponse(status),
                       accounts);
    };
}

// A gateway that does not answer passes, as a lost connection does: the sites are asked for again.
FailureRow sitesListingRow(const char *name, int status)
{
    return {name,
            sitesListingAnswers(status),
            "Some sites could not be loaded",
            std::nullopt,
            status == 502,
            "Some sites could not be loaded",
            true};
}

// How a desktop's menu holds a server: an entry with a submenu, or (GNOME's) an entry that opens the
// Action Bar, with no submenu.
enum class Form
{
    Submenus,
    ActionBar,
};

void PrintTo(Form form, std::ostream *out)
{
    *out << (form == Form::ActionBar ? "Action Bar" : "submenus");
}

class RefreshFailureTest : public RefreshRoadTest,
                           public ::testing::WithParamInterface<std::tuple<FailureRow, int, Form>>
{
protected:
    void TearDown() override
    {
        RefreshRoadTest::TearDown();
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        qunsetenv("https_proxy");
    }

    StatusMenuController &startIn(Form form, const FailureRow &row)
    {
        StatusMenuServices with = services();
        if (form == Form::ActionBar) {
            qputenv("XDG_CURRENT_DESKTOP", "GNOME");
            with.openServerActions = [](const MenuRepresenter &) {};
        }
        if (row.proxy != Proxy::None) {
            // A name only a proxy could reach: a local address would go around it. Its tunnel fails before
            // any TLS is spoken.
            with.forge.baseURL = QStringLiteral("https://forge.test/api/");
            QUrl address = proxy.url();
            if (row.proxy == Proxy::Closed) {
                QTcpServer closed;
                EXPECT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
                address.setPort(closed.serverPort());
            } else if (row.proxy == Proxy::WantsCredentials || row.proxy == Proxy::RefusesThem) {
                proxy.answerWith("407 Proxy Authentication Required", {{"Proxy-Authenticate", "Basic realm=\"p\""}});
            } else if (row.proxy == Proxy::CannotFindTheName) {
                proxy.answerWith("404 Not Found");
            }
            if (row.proxy == Proxy::RefusesThem) {
                address.setUserInfo(QStringLiteral("me:secret"));
            }
            QString value = address.toString();
            if (row.proxy == Proxy::Unreadable) {
                value = QStringLiteral("http://me:se@cret@127.0.0.1:%1").arg(address.port());
            } else if (row.proxy == Proxy::NoHost) {
                value = QStringLiteral("http://:3128");
            } else if (row.proxy == Proxy::OpenBracket) {
                value = QStringLiteral("http://[::1");
            }
            qputenv("https_proxy", value.toUtf8());
        }
        return start(with);
    }

    // What a server's entry shows of its sites' failure: the last entry of its submenu, or the entry
    // below it where it has none.
    static QString sitesFailureOf(QAction *server, QMenu *holder)
    {
        if (server->menu()) {
            return titles(server->menu()).last();
        }
        const QList<QAction *> items = holder->actions();
        const QAction *below = items.value(items.indexOf(server) + 1);
        return below && !below->isEnabled() ? below->text() : QString();
    }

    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    FakeProxy proxy{forge.http().port()};
};

// Two separators in a row, or one at an end, among the items shown.
bool hasStraySeparator(QMenu *menu)
{
    bool isAfterBreak = true;
    for (const QAction *item : menu->actions()) {
        if (!item->isVisible()) {
            continue;
        }
        if (item->isSeparator() && isAfterBreak) {
            return true;
        }
        isAfterBreak = item->isSeparator();
    }
    return isAfterBreak;
}

} // namespace

// Whatever fails, with one account or several: the menu says what, and the icon shows the error.
TEST_P(RefreshFailureTest, EachFailureClassGetsItsMarkerIconAlertAndRetry)
{
    const auto &[row, accounts, form] = GetParam();
    const Account main = addAccount("Main");
    if (accounts == 2) {
        addAccount("Other");
    }
    forge.buildAccount(1, 1, 1);
    row.fault(forge, accounts);
    countAllSitesLoaded();
    startIn(form, row);
    networkUp();
    waitUntilIdle();
    QCoreApplication::processEvents();

    // A failed account ends the refresh, each with its own notice.
    EXPECT_EQ(allSitesLoadedCount, row.serversStay ? 1 : accounts);
    ASSERT_GE(menu()->actions().size(), 2);
    EXPECT_TRUE(saysOnTop(row.marker)) << menu()->actions().first()->text().toStdString();
    EXPECT_TRUE(menu()->actions().at(1)->isSeparator());
    EXPECT_TRUE(showsErrorIcon());
    EXPECT_FALSE(hasStraySeparator(menu())) << titles(menu()).join('\n').toStdString();
    QMenu *holder = menu();
    if (accounts == 2) {
        QAction *main = itemTitled(menu(), QStringLiteral("Main"));
        ASSERT_TRUE(main && main->menu());
        holder = main->menu();
        if (!row.serversStay) {
            EXPECT_EQ(titles(holder), QStringList{row.marker});
        }
    }
    if (row.serversStay) {
        QAction *server = controller->serverMenuItem(MenuTag::server(forge.servers().front().id), holder);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->text(), QStringLiteral("server-001"));
        EXPECT_EQ(!server->menu(), form == Form::ActionBar);
        EXPECT_TRUE(sitesFailureOf(server, holder).startsWith("Could not load sites: "))
            << titles(holder).join('\n').toStdString();
        // What the server's entry opens on GNOME says it too, a row that runs nothing. The entry is Main's.
        const QList<ActionBarItem> offered =
            ActionBarDataSource::serverMenuItems(forge.servers().front().id,
                                                 std::make_shared<const Account>(main),
                                                 {&appState, &defaults, &webhooks, form == Form::ActionBar});
        const auto failed = std::find_if(offered.cbegin(), offered.cend(), [](const ActionBarItem &item) {
            return item.type == ActionBarCommandType::sitesFailure;
        });
        ASSERT_NE(failed, offered.cend());
        EXPECT_EQ(failed->title, sitesFailureOf(server, holder));
    }
    if (row.alert) {
        ASSERT_EQ(alerts.open().size(), 1);
        EXPECT_EQ(alerts.open().first().alert.messageText, *row.alert);
    } else {
        EXPECT_TRUE(alerts.open().isEmpty());
    }
    EXPECT_EQ(controller->isRetryPending(), row.retried);
    EXPECT_TRUE(logLines().contains(row.logLine)) << logLines().join('\n').toStdString();

    // The retry is a refresh 30 seconds later, through the gate like any other.
    advanceClock(std::chrono::seconds(30));
    waitUntilIdle();
    EXPECT_EQ(logLinesStartingWith("[StatusMenu] === updateServers() STARTING ===").size(), row.retried ? 2 : 1);
    // A failure that is not retried keeps its marker until the next refresh.
    if (!row.retried) {
        EXPECT_TRUE(saysOnTop(row.marker)) << menu()->actions().first()->text().toStdString();
        EXPECT_TRUE(showsErrorIcon());
    }
    for (const auto &shown : alerts.open()) {
        alerts.answer(shown.id, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Classes,
    RefreshFailureTest,
    ::testing::Combine(
        ::testing::Values(
            // Qt itself resends a request whose connection drops, so every attempt is dropped here.
            FailureRow{"dropped",
                       listingAnswers([](FakeForge &) { return FakeResponse::drop(); }, 1000),
                       "No Connection (The network connection was lost)",
                       std::nullopt,
                       true,
                       "Network request failed (no connection) for Main"},
            FailureRow{"reset",
                       listingAnswers([](FakeForge &) { return FakeResponse::reset(); }, 1000),
                       "No Connection (The network connection was lost)",
                       std::nullopt,
                       true,
                       "Network request failed (no connection) for Main"},
            FailureRow{"gateway",
                       listingAnswers([](FakeForge &f) { return f.errorResponse(502); }),
                       "Forge temporarily unavailable (Bad gateway (502))",
                       std::nullopt,
                       true,
                       "Forge temporarily unavailable (Bad gateway (502))"},
            FailureRow{"invalidKey",
                       listingAnswers([](FakeForge &f) { return f.errorResponse(401); }),
                       "API-Key seems not valid. Expired?",
                       std::nullopt,
                       true,
                       "API-Key seems not valid. Expired?"},
            FailureRow{"forbidden",
                       listingAnswers([](FakeForge &f) { return f.errorResponse(403); }),
                       "API key needs to be regenerated",
                       std::nullopt,
                       false,
                       "HTTP 403 - API key lacks required permissions for Main"},
            FailureRow{"notFound",
                       listingAnswers([](FakeForge &f) { return f.errorResponse(404); }),
                       "An error occured (404)",
                       std::nullopt,
                       true,
                       "An error occured  (404)"},
            FailureRow{"internal",
                       listingAnswers([](FakeForge &f) { return f.errorResponse(500); }),
                       "An error occured (unknown)",
                       QStringLiteral("An error occured (unknown)"),
                       false,
                       "An error occured (default): Request failed due to an internal error in Forge"},
            FailureRow{
                "tooManyForAnHour",
                listingAnswers([](FakeForge &f) { return f.errorResponse(429).withHeader("Retry-After", "3600"); }, 2),
                "An error occured (unknown)",
                QStringLiteral("An error occured (unknown)"),
                false,
                "An error occured (default): Too many attempts - please try again later"},
            FailureRow{"undecodable",
                       listingAnswers([](FakeForge &) { return FakeForge::malformedJson(); }),
                       "An error occured (unknown)",
                       std::nullopt,
                       true,
                       "An error occured (unknown)"},
            proxyRow("proxyRefuses", Proxy::Closed, "Could not connect through the proxy server"),
            proxyRow(
                "proxyWantsCredentials", Proxy::WantsCredentials, "The proxy server wants a user name and password"),
            proxyRow("proxyRefusesTheCredentials",
                     Proxy::RefusesThem,
                     "The proxy server did not accept its user name and password"),
            proxyRow("proxyCannotFindTheName", Proxy::CannotFindTheName, "The proxy server could not find forge.test"),
            proxyRow("proxyUnreadable",
                     Proxy::Unreadable,
                     "The proxy URL in https_proxy cannot be read: in its user name or password, write @ as %40, : as "
                     "%3A and / as %2F"),
            proxyRow(
                "proxyWithoutHost", Proxy::NoHost, "The proxy URL in https_proxy cannot be read: it names no host"),
            proxyRow("proxyOpenBracket",
                     Proxy::OpenBracket,
                     "The proxy URL in https_proxy cannot be read: its host is not a name or address"),
            sitesListingRow("sitesListing", 502),
            sitesListingRow("serverSitesForbidden", 403),
            sitesListingRow("serverSitesInternal", 500)),
        ::testing::Values(1, 2),
        ::testing::Values(Form::Submenus, Form::ActionBar)),
    [](const ::testing::TestParamInfo<std::tuple<FailureRow, int, Form>> &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 2 ? "_twoAccounts" : "")
               + (std::get<2>(info.param) == Form::ActionBar ? "_gnome" : "");
    });

// A listing that fails while its siblings wait for the allowance to come back ends the refresh at once: the
// cancelled siblings do not sleep out their pause.
TEST_F(RefreshRoadTest, AFailureAmongPacedListingsEndsTheRefreshAtOnce)
{
    addAccount("Main");
    forge.buildAccount(2, 2, 0);
    forge.setClock([this] { return forgeClock.now(); });
    forge.setRateLimit(FakeForge::RateLimit{5});
    forge.failNext("GET", QStringLiteral("/api/orgs/org-1/servers"), forge.errorResponse(404));
    forgeSleeper.setManual(true);
    start();
    networkUp();
    waitUntilIdle();
    EXPECT_EQ(titles(menu()).value(0), QStringLiteral("An error occured (404)"));
    EXPECT_EQ(forge.requestCount("GET", QStringLiteral("/api/orgs/org-2/servers")), 0);
    EXPECT_EQ(forgeSleeper.pending(), 1) << "the pause itself runs on, and wakes nobody";
    forgeClock.advance(std::chrono::minutes(2));
    ASSERT_TRUE(QTest::qWaitFor([this] { return forgeSleeper.pending() == 0; }, 20'000));
    EXPECT_EQ(forge.requestCount("GET", QStringLiteral("/api/orgs/org-2/servers")), 0);
}

TEST_F(RefreshRoadTest, ForbiddenDetailNamesTheForgeSiteAndTheAlertNamesTheAccount)
{
    addAccount("Main");
    forge.failNext("GET", QStringLiteral("/api/orgs"), forge.errorResponse(403));
    start();
    networkUp();
    waitUntilIdle();
    EXPECT_TRUE(logLines().contains(
        "Your Forge API key may not have the required permissions. Please create a new API token at forge.laravel.com "
        "and update it in Preferences."))
        << logLines().join('\n').toStdString();
}

TEST_F(RefreshRoadTest, ASecondFailureReplacesThePendingRetry)
{
    addAccount("Main");
    forge.buildAccount(1, 1, 1);
    forge.failNext("GET", QStringLiteral("/api/orgs"), forge.errorResponse(404), 2);
    start();
    networkUp();
    waitUntilIdle();
    QCoreApplication::processEvents();
    ASSERT_TRUE(controller->isRetryPending());

    advanceClock(std::chrono::seconds(10));
    controller->updateServers(); // fails again and schedules anew
    waitUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(forge.requestCount("GET", "/api/orgs"), 2);
    // The rebuild took the first marker away; the new failure puts its own back.
    EXPECT_TRUE(saysOnTop(QStringLiteral("An error occured (404)")));

    advanceClock(std::chrono::seconds(20)); // the first schedule's time: replaced, nothing happens
    EXPECT_FALSE(appState.isLoadingData());
    EXPECT_EQ(forge.requestCount("GET", "/api/orgs"), 2);

    advanceClock(std::chrono::seconds(10));
    waitUntilIdle();
    EXPECT_EQ(forge.requestCount("GET", "/api/orgs"), 3) << logLines().join("\n").toStdString();
    EXPECT_FALSE(controller->isRetryPending()); // a complete load cancels retries
    EXPECT_EQ(menu()->actions().first()->text(), QStringLiteral("Up to Date"));
}

TEST_F(RefreshRoadTest, TwoMarkersBeforeALoadAddOneItem)
{
    start();
    controller->reportError(QStringLiteral("first"), std::nullopt);
    controller->reportError(QStringLiteral("second"), QStringLiteral("detail"));
    EXPECT_EQ(titles(menu()).mid(0, 3), (QStringList{"first", "-", "[Open Terminal Here]"}));
    EXPECT_TRUE(logLines().contains("second"));
    EXPECT_TRUE(logLines().contains("detail"));
}

TEST_F(RefreshRoadTest, OverlappingRefreshesAddNoDuplicates)
{
    addAccount("A");
    addAccount("B");
    forge.buildAccount(2, 4, 8);
    forge.setLatency(std::chrono::milliseconds(30));
    forge.failNext("GET", QStringLiteral("/api/orgs"), forge.errorResponse(403));
    start();
    networkUp();
    // The failure ends the first refresh while the other account's loader is still at work.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !appState.isLoadingData(); }, 20'000));
    ASSERT_TRUE(controller->hasRunningLoaders());
    controller->updateServers();
    waitUntilIdle();

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(titles(menu()->actions().at(6 + i)->menu()),
                  (QStringList{"server-001", "server-002", "server-003", "server-004"}));
    }
    EXPECT_EQ(appState.serverList.size(), 8);
    EXPECT_EQ(appState.siteList.size(), 16);
    EXPECT_EQ(logLinesStartingWith("[StatusMenu] Load complete: ").size(), 1);
}

TEST_F(RefreshRoadTest, TheSummaryCountsTheRequestsForgeSaw)
{
    addAccount("A");
    addAccount("B");
    forge.buildAccount(3, 6, 30);
    forge.setMaxPageSize(4); // several pages per listing
    start();
    networkUp();
    waitUntilIdle();
    const QStringList summary = logLinesStartingWith("[AutoRefresh] Refresh done: ");
    ASSERT_EQ(summary.size(), 1);
    const auto match = QRegularExpression("Refresh done: (\\d+) requests").match(summary.first());
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(match.captured(1).toInt(), forge.requests().size());
    EXPECT_GT(forge.requests().size(), 10);
}

TEST_F(RefreshRoadTest, ServerMenuItemSearchKeepsTheKindsApart)
{
    addAccount("Main");
    forge.buildAccount(1, 1, 1);
    start();
    networkUp();
    waitUntilIdle();
    const Server server = appState.serverList.first();
    const Site site = appState.siteList.first();
    EXPECT_EQ(controller->serverMenuItem(MenuTag::server(server.id), menu())->text(), *server.name);
    EXPECT_EQ(controller->serverMenuItem(MenuTag::site(site.id), menu())->text(), *site.name);
    EXPECT_EQ(controller->serverMenuItem(MenuTag::site(server.id), menu()), nullptr);
    EXPECT_EQ(controller->serverMenuItem(MenuTag::server(1), nullptr), nullptr);
}

// Two accounts, one of whose keys Forge refuses: the marker on top, and the failing account's own
// submenu says what failed, while the other lists its servers.
TEST_F(RefreshRoadTest, AFailingAccountSaysSoInItsOwnSubmenu)
{
    addAccount("Acme");
    addAccount("Beta");
    forge.buildAccount(1, 2, 2);
    forge.setValidKeys({QStringLiteral("key-Acme")});
    start();
    networkUp();
    waitUntilIdle();
    const QString failure = QStringLiteral("API-Key seems not valid. Expired?");
    EXPECT_TRUE(saysOnTop(failure));
    QAction *acme = itemTitled(menu(), QStringLiteral("Acme"));
    QAction *beta = itemTitled(menu(), QStringLiteral("Beta"));
    ASSERT_TRUE(acme && acme->menu() && beta && beta->menu());
    EXPECT_EQ(titles(beta->menu()), QStringList{failure});
    EXPECT_EQ(titles(acme->menu()), (QStringList{"server-001", "server-002"}));

    // Mended, the next refresh lists its servers in place of the failure.
    forge.setValidKeys({QStringLiteral("key-Acme"), QStringLiteral("key-Beta")});
    refreshAndWait();
    EXPECT_EQ(titles(beta->menu()), (QStringList{"server-001", "server-002"}));

    // Without a connection each submenu says so above the servers of the last refresh, which still act.
    forge.failNext("GET", QStringLiteral("/api/orgs"), FakeResponse::drop(), 1000);
    refreshAndWait();
    const QString lost = QStringLiteral("No Connection (The network connection was lost)");
    EXPECT_EQ(titles(acme->menu()), (QStringList{lost, "server-001", "server-002"}));
    EXPECT_EQ(titles(beta->menu()), (QStringList{lost, "server-001", "server-002"}));
    EXPECT_EQ(appState.serverList.size(), 4);
    EXPECT_EQ(appState.siteList.size(), 4);
    EXPECT_TRUE(beta->menu()->actions().last()->isEnabled());
}

// Two accounts, one whose key Forge refuses at once: the failure ends the refresh while the other still
// loads, and its favourite comes once it has, below "Refresh" however the marker pushed the menu down. A
// refresh keeps the sections' entries, so a host holding one open keeps it.
TEST_F(RefreshRoadTest, SectionsKeepTheirEntriesAndTheirPlaceWhileAnAccountFails)
{
    using namespace std::chrono_literals;
    const Account acme = addAccount("Acme");
    addAccount("Beta");
    forge.buildAccount(1, 2, 2);
    forge.setValidKeys({QStringLiteral("key-Acme")});
    // Acme's sites come well after Beta's refusal.
    forge.transformNext(
        "GET", QStringLiteral("/api/orgs/org-1/sites"), [](FakeResponse r) { return r.withDelay(500ms); });
    CustomServerStore(defaults).save({{QUuid::createUuid(), "box", "box.example", "me", std::nullopt}});
    const auto &site = forge.sites().front();
    FavoriteSitesStore(defaults).toggle(*acme.uuid, site.serverId, site.id);
    countAllSitesLoaded();
    start();
    networkUp();
    waitUntilIdle();
    // Beta's refusal, then the end of Acme's load: those who list the servers hear of both.
    EXPECT_EQ(allSitesLoadedCount, 2);

    const QStringList layout{"-",
                             "[Open Terminal Here]",
                             "[Copy Path]",
                             "Refresh",
                             "-",
                             "Favorites",
                             site.name(),
                             "-",
                             "Acme",
                             "Beta",
                             "-",
                             "Custom Servers",
                             "-",
                             "Preferences…"};
    EXPECT_TRUE(saysOnTop(QStringLiteral("API-Key seems not valid. Expired?")));
    EXPECT_EQ(titles(menu()).mid(1, layout.size()), layout);
    const QList<QAction *> before = menu()->actions();

    refreshAndWait();
    EXPECT_TRUE(saysOnTop(QStringLiteral("API-Key seems not valid. Expired?")));
    EXPECT_EQ(titles(menu()).mid(1, layout.size()), layout);
    for (const MenuTag &section : {MenuTags::Favorites, MenuTags::CustomServersSeparator, MenuTags::CustomServers}) {
        QAction *item = MenuItems::itemWithTag(menu(), section);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(before.contains(item)) << item->text().toStdString();
    }
    EXPECT_TRUE(before.contains(itemTitled(menu(), site.name())));
}

// After a failed refresh, the next one says it is loading, at the top and in each account's submenu, in
// place of the failure, which is no news any more; the error icon stays until every account has loaded.
TEST_F(RefreshRoadTest, ALaterRefreshShowsItIsLoadingInPlaceOfTheLastError)
{
    addAccount("Acme");
    addAccount("Beta");
    forge.buildAccount(1, 1, 1);
    forge.failNext("GET", QStringLiteral("/api/orgs"), forge.errorResponse(500), 2);
    start();
    networkUp();
    waitUntilIdle();
    const QString failure = QStringLiteral("An error occured (unknown)");
    QAction *acme = itemTitled(menu(), QStringLiteral("Acme"));
    QAction *beta = itemTitled(menu(), QStringLiteral("Beta"));
    ASSERT_TRUE(acme && acme->menu() && beta && beta->menu());
    ASSERT_TRUE(saysOnTop(failure));
    ASSERT_EQ(titles(acme->menu()), QStringList{failure});

    forge.transformNext(
        "GET", QStringLiteral("/api/orgs"), [](FakeResponse r) { return r.heldBack(); }, 2);
    controller->updateServers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.http().heldCount() == 2; }, 20'000));
    EXPECT_EQ(titles(menu()).mid(0, 2), (QStringList{"Loading…", "-"}));
    EXPECT_FALSE(titles(menu()).contains(failure));
    for (QAction *account : {acme, beta}) {
        ASSERT_EQ(titles(account->menu()), QStringList{"Loading…"});
        EXPECT_FALSE(account->menu()->actions().first()->isEnabled());
    }
    EXPECT_TRUE(showsErrorIcon());

    forge.http().releaseHeld();
    waitUntilIdle();
    EXPECT_EQ(titles(acme->menu()), QStringList{"server-001"});
    EXPECT_EQ(titles(beta->menu()), QStringList{"server-001"});
    EXPECT_NE(titles(menu()).value(0), QStringLiteral("Loading…"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !showsErrorIcon(); }, 20'000));
}

using LostSitesListingTest = RefreshRoadTest;

// Every server whose sites failed is named, and many with one failure are counted.
TEST_F(LostSitesListingTest, EveryServerWhoseSitesFailedIsNamed)
{
    addAccount("Main");
    forge.buildAccount(1, 5, 10);
    // A name that looks like a placeholder of the count's text.
    forge.server(forge.servers().front().id)->attributes[QStringLiteral("name")] = QStringLiteral("db-%1");
    forge.failNext("GET", QStringLiteral("/api/orgs/org-1/sites"), forge.errorResponse(500), 1000);
    for (qsizetype i = 0; i < 5; ++i) {
        const QString path = QStringLiteral("/api/orgs/org-1/servers/%1/sites").arg(forge.servers().at(i).id);
        forge.failNext("GET", path, forge.errorResponse(i == 4 ? 403 : 404), 1000);
    }
    start();
    networkUp();
    waitUntilIdle();
    const QStringList logged = logLines();
    const qsizetype title = logged.indexOf(QStringLiteral("Some sites could not be loaded"));
    ASSERT_GE(title, 0) << logged.join('\n').toStdString();
    EXPECT_EQ(logged.value(title + 1),
              QStringLiteral("db-%1 and 3 more: ") + ForgeAPIError(ForgeAPIError::Case::NotFound).errorDescription()
                  + QStringLiteral("; server-005: ")
                  + ForgeAPIError(ForgeAPIError::Case::Forbidden).errorDescription());
}

// A sites listing that fails because Forge or the network is in trouble is not asked again server by
// server: each round of a refresh and its retry sends what a refresh sends, and a Forge that says it is
// overloaded is asked again later each time.
TEST_F(LostSitesListingTest, ATroubledSitesListingIsNotMultipliedByItsServers)
{
    addAccount("Main");
    forge.buildAccount(1, 5, 10);
    forge.failNext("GET", QStringLiteral("/api/orgs/org-1/sites"), FakeResponse::reset(), 1000);
    for (const FakeForge::Server &server : forge.servers()) {
        forge.failNext(
            "GET", QStringLiteral("/api/orgs/org-1/servers/%1/sites").arg(server.id), FakeResponse::reset(), 1000);
    }
    start();
    networkUp();
    waitUntilIdle();
    const auto perServer = [this] {
        qsizetype count = 0;
        for (const FakeForge::Server &server : forge.servers()) {
            count += forge.requestCount("GET", QStringLiteral("/api/orgs/org-1/servers/%1/sites").arg(server.id));
        }
        return count;
    };
    EXPECT_EQ(perServer(), 0);
    const qsizetype round = forge.requests().size();
    EXPECT_LE(round, 5) << "the organisations, the servers, the sites listing and its retries";
    QAction *server = controller->serverMenuItem(MenuTag::server(forge.servers().back().id), menu());
    ASSERT_TRUE(server && server->menu());
    EXPECT_EQ(titles(server->menu()).last(), QStringLiteral("Could not load sites: The network connection was lost."));

    // The retry is the refresh again with each request sent once: a retry period costs Forge a refresh's own
    // requests, and the lost one again as Qt's transport resends a request whose connection was reset.
    QStringList own;
    for (const RecordedRequest &request : forge.requests()) {
        own << request.path;
    }
    own.removeDuplicates();
    for (int period = 1; period <= 2; ++period) {
        advanceClock(StatusMenuController::RetryInterval);
        waitUntilIdle();
        EXPECT_EQ(forge.requests().size(), round + period * (own.size() + 1)) << own.join(' ').toStdString();
    }
    EXPECT_EQ(perServer(), 0);
}

TEST_F(LostSitesListingTest, AnOverloadedForgeIsAskedLessEachTime)
{
    addAccount("Main");
    forge.buildAccount(1, 5, 10);
    forge.failNext("GET", QStringLiteral("/api/orgs/org-1/sites"), forge.errorResponse(503), 1000);
    start();
    networkUp();
    waitUntilIdle();
    EXPECT_EQ(forge.requests().size(), 3);
    QList<qsizetype> seen;
    for (int period = 0; period < 7; ++period) {
        advanceClock(StatusMenuController::RetryInterval);
        waitUntilIdle();
        seen << forge.requests().size();
    }
    // Retries 30, 60 and 120 seconds apart.
    EXPECT_EQ(seen, (QList<qsizetype>{6, 6, 9, 9, 9, 9, 12}));
}

// A sites listing that lost its connection is asked for again with the retry, which fills the server's
// own entry without the user's refresh.
TEST_F(LostSitesListingTest, TheRetryFillsTheServersInPlace)
{
    addAccount("Main");
    forge.buildAccount(1, 1, 1);
    const qint64 serverId = forge.servers().front().id;
    auto isBroken = std::make_shared<bool>(true);
    const auto lost = [isBroken](FakeResponse r) { return *isBroken ? FakeResponse::reset() : r; };
    forge.transformNext("GET", QStringLiteral("/api/orgs/org-1/sites"), lost, 1000);
    forge.transformNext("GET", QStringLiteral("/api/orgs/org-1/servers/%1/sites").arg(serverId), lost, 1000);
    start();
    networkUp();
    waitUntilIdle();
    QCoreApplication::processEvents();
    QAction *server = controller->serverMenuItem(MenuTag::server(serverId), menu());
    ASSERT_TRUE(server && server->menu());
    ASSERT_TRUE(saysOnTop(QStringLiteral("Some sites could not be loaded")));
    EXPECT_EQ(titles(server->menu()).last(), QStringLiteral("Could not load sites: The network connection was lost."));
    EXPECT_TRUE(controller->isRetryPending());

    *isBroken = false;
    advanceClock(StatusMenuController::RetryInterval);
    waitUntilIdle();
    EXPECT_EQ(controller->serverMenuItem(MenuTag::server(serverId), menu()), server);
    EXPECT_TRUE(titles(server->menu()).contains(forge.sites().front().name()))
        << titles(server->menu()).join('\n').toStdString();
    EXPECT_EQ(titles(menu()).value(0), QStringLiteral("Up to Date"));
    EXPECT_FALSE(controller->isRetryPending());
}

// An account removed in Preferences while a refresh waits for the servers of both: its entries leave at
// once, what its load then brings is not placed, and the refresh asked for runs once the load has ended.
TEST_F(RefreshRoadTest, AnAccountRemovedWhileARefreshLoadsLeavesTheMenu)
{
    FakeForge::Organization &kept = forge.addOrganization("Kept");
    kept.keys = {QStringLiteral("key-kept")};
    FakeForge::Organization &gone = forge.addOrganization("Gone");
    gone.keys = {QStringLiteral("key-gone")};
    const qint64 keptServer = forge.addServer(kept.slug, "kept-1").id;
    const qint64 goneServer = forge.addServer(gone.slug, "gone-1").id;
    forge.addSite(goneServer, "gone.example");
    forge.setValidKeys({QStringLiteral("key-kept"), QStringLiteral("key-gone")});
    const Account keptAccount = addAccount("Kept", "key-kept");
    const Account goneAccount = addAccount("Gone", "key-gone");
    start();
    networkUp();
    waitUntilIdle();
    ASSERT_EQ(titles(itemTitled(menu(), "Gone")->menu()), QStringList{"gone-1"});

    const QString keptListing = QStringLiteral("/api/orgs/%1/servers").arg(kept.slug);
    const QString goneListing = QStringLiteral("/api/orgs/%1/servers").arg(gone.slug);
    for (const QString &listing : {keptListing, goneListing}) {
        forge.transformNext("GET", listing, [](FakeResponse r) { return r.heldBack(); });
    }
    controller->updateServers();
    ASSERT_TRUE(QTest::qWaitFor([this] { return forge.http().heldCount() == 2; }, 20'000));

    // As Preferences removes it.
    ASSERT_TRUE(keys.removeAPIKey(*goneAccount.uuid));
    AccountManager::saveAccounts({keptAccount}, defaults);
    NotificationCenter::defaultCenter().post(NotificationNames::accountsChanged);
    EXPECT_EQ(itemTitled(menu(), "Gone"), nullptr) << "at once";
    EXPECT_TRUE(std::none_of(appState.serverList.cbegin(), appState.serverList.cend(), [&](const Server &server) {
        return server.accountId == goneAccount.uuid;
    }));
    EXPECT_TRUE(appState.siteList.isEmpty());
    EXPECT_EQ(logLinesStartingWith("[StatusMenu] Accounts changed while loading").size(), 1);

    forge.http().releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.requestCount("GET", keptListing) == 3; }, 20'000))
        << "the refresh asked for runs once the load has ended";
    waitUntilIdle();
    EXPECT_TRUE(blockedLines().isEmpty());
    const QHash<MenuTag, QAction *> everywhere = MenuItems::indexTree(menu());
    EXPECT_FALSE(everywhere.contains(MenuTag::server(goneServer)));
    EXPECT_EQ(MenuItems::tag(menu()->actions().at(6)), MenuTag::server(keptServer)) << "a single account's servers";
    ASSERT_EQ(appState.serverList.size(), 1);
    EXPECT_EQ(appState.serverList.first().id, keptServer);
    EXPECT_EQ(forge.requestCount("GET", goneListing), 2);
}

// A click taken while its entry acted, run once a refresh has disabled it: the user is told it did not run,
// once, as for a click on an entry already disabled.
TEST_F(RefreshRoadTest, AClickQueuedBeforeARefreshDisabledItsEntryIsTold)
{
    addAccount("Main");
    forge.buildAccount(1, 1, 1);
    start();
    networkUp();
    waitUntilIdle();
    MenuItems::buildTree(menu());
    const Site site = appState.siteList.first();
    QAction *siteItem = controller->serverMenuItem(MenuTag::site(site.id), menu());
    ASSERT_TRUE(siteItem && siteItem->menu());
    QAction *editEnv = itemTitled(siteItem->menu(), QStringLiteral("Edit .env"));
    ASSERT_TRUE(editEnv && editEnv->isEnabled());

    forge.transformNext("GET", QStringLiteral("/api/orgs"), [](FakeResponse r) { return r.heldBack(); });
    editEnv->trigger(); // runs at the next turn, after the refresh began
    controller->updateServers();
    ASSERT_FALSE(editEnv->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.open().isEmpty(); }, 20'000));
    EXPECT_EQ(alerts.open().size(), 1);
    EXPECT_EQ(alerts.open().first().alert.messageText, QStringLiteral("Plimsy is loading its servers and sites"));
    EXPECT_TRUE(controller->configWindows().empty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.http().heldCount() == 1; }, 20'000));
    forge.http().releaseHeld();
    waitUntilIdle();
    EXPECT_EQ(alerts.open().size(), 1);
}

// Where a server's entry opens its commands elsewhere (GNOME's tray), a failure to list its sites stands in
// a row below it: the next refresh says it is loading in that row, in place of the old failure.
TEST_F(RefreshRoadTest, ASitesFailureBelowItsServerGivesWayToLoading)
{
    const ThreeServers made = threeServers(false);
    forge.failNext("GET", QStringLiteral("/api/orgs/%1/sites").arg(made.second), forge.errorResponse(500));
    forge.failNext("GET",
                   QStringLiteral("/api/orgs/%1/servers/%2/sites").arg(made.second).arg(made.c),
                   forge.errorResponse(500),
                   3);
    StatusMenuServices with = services();
    with.openServerActions = [](const MenuRepresenter &) {};
    start(with);
    networkUp();
    waitUntilIdle();
    const auto failureRow = [this]() -> QString {
        QAction *row = MenuItems::itemWithTag(menu(), MenuTags::SitesFailure);
        return row ? row->text() : QString();
    };
    ASSERT_TRUE(failureRow().startsWith(QStringLiteral("Could not load sites: "))) << failureRow().toStdString();

    forge.transformNext("GET", QStringLiteral("/api/orgs"), [](FakeResponse r) { return r.heldBack(); });
    controller->updateServers();
    EXPECT_EQ(failureRow(), QStringLiteral("Loading…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.http().heldCount() == 1; }, 20'000));
    forge.http().releaseHeld();
    waitUntilIdle();
    EXPECT_TRUE(failureRow().isEmpty()) << failureRow().toStdString();
}

// A long account's servers stand in runs of at most fifteen under their first and last names, so each is
// reachable where a menu cannot scroll; a refresh keeps every server's entry.
TEST_F(RefreshRoadTest, ALongAccountsServersAreEachReachableInShortRuns)
{
    Account bulk = addAccount("Bulk");
    forge.buildAccount(1, 40, 40);
    // Hidden servers are in no run's count and name none.
    bulk.hiddenServers = QList<qint64>{forge.servers().at(15).id, forge.servers().at(39).id};
    saveAccount(bulk);
    start();
    networkUp();
    waitUntilIdle();
    const auto groups = [this] {
        QList<QAction *> found;
        for (QAction *item : menu()->actions()) {
            if (MenuItems::tag(item) == MenuTags::ServerGroup) {
                found << item;
            }
        }
        return found;
    };
    QStringList runs;
    for (QAction *group : groups()) {
        runs << group->text();
        const QStringList shown = titles(group->menu()).filter(QRegularExpression(QStringLiteral("^[^\\[]")));
        EXPECT_EQ(shown.size(), runs.size() < 3 ? 15 : 8);
    }
    EXPECT_EQ(runs, (QStringList{"server-001 – server-015", "server-017 – server-031", "server-032 – server-039"}));
    QHash<qint64, QAction *> entries;
    for (const auto &server : forge.servers()) {
        QAction *entry = controller->serverMenuItem(MenuTag::server(server.id), menu());
        ASSERT_NE(entry, nullptr) << server.name().toStdString();
        entries.insert(server.id, entry);
    }

    refreshAndWait();
    EXPECT_EQ(groups().size(), 3);
    for (const auto &server : forge.servers()) {
        EXPECT_EQ(controller->serverMenuItem(MenuTag::server(server.id), menu()), entries.value(server.id));
    }
}
