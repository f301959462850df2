/*
 * Tests the controller's small menu actions: opening a site or Forge page in a browser, toggling a
 * favorite, grouping sites by server and summarising a server's monitoring. SetUp rebuilds the
 * controller with a RecordingUrlOpener, so openings are only recorded, and sets the Forge web base
 * in an environment variable before the controller is made; TearDown removes it. Each action gets
 * a menu item from item() for server 7 and an optional site of the test's account, and the app
 * state's server and site lists decide what that item resolves to.
 */
#include "RecordingUrlOpener.h"
#include "RepresentedItem.h"
#include "StatusMenuFixture.h"
#include "menu/FavoriteSitesStore.h"
#include "menu/MenuAction.h"
#include "menu/MenuRepresenter.h"
#include "notifications/MonitoringStatus.h"

using namespace plimsy;
using namespace plimsy::test;

namespace {

// Server with only the fields the link rules read: id, public and private address, and whether the
// private one is preferred.
Server makeServer(qint64 id, std::optional<QString> ip, std::optional<QString> privateIp, bool usePrivateIp)
{
    Server s;
    s.id = id;
    s.ipAddress = std::move(ip);
    s.privateIpAddress = std::move(privateIp);
    s.usePrivateIp = usePrivateIp;
    return s;
}

// The site's server defaults to 7, the server every item() here points at; a null serverId leaves
// it without one.
Site makeSite(qint64 id,
              std::optional<QString> name,
              std::optional<QString> alias = std::nullopt,
              std::optional<qint64> serverId = 7)
{
    Site s;
    s.id = id;
    s.serverId = serverId;
    s.name = std::move(name);
    s.URLAlias = std::move(alias);
    return s;
}

// The controller with records set by each test, and a browser that only records.
class SmallActionsTest : public StatusMenuFixture
{
protected:
    void SetUp() override
    {
        StatusMenuFixture::SetUp();
        qputenv("PLIMSY_FORGE_WEB_BASE", "https://forge.test/servers/");
        account.uuid = QStringLiteral("ACCOUNT-1");
        // The fixture's services with only the URL opener swapped for the recording browser.
        StatusMenuServices s = services();
        s.urlOpener = &browser;
        controller = std::make_unique<StatusMenuController>(appState, std::move(s));
        controller->setup();
    }

    void TearDown() override
    {
        // Cleared before the fixture's teardown so no later test sees this Forge base.
        qunsetenv("PLIMSY_FORGE_WEB_BASE");
        StatusMenuFixture::TearDown();
    }

    QAction *item(qint64 serverId, std::optional<qint64> siteId)
    {
        return representedItem(&owner, serverId, siteId, account);
    }

    QObject owner;
    Account account;
    RecordingUrlOpener browser;
};

// One row of the link table: the action to run, the lists the app state holds, the site id on the
// item and what must follow.
struct LinkRow
{
    const char *name;
    MenuAction action;
    QList<Server> servers;
    QList<Site> sites;
    std::optional<qint64> siteId;
    std::optional<QString> opened; // none: nothing may open
    // Put into appState.loadingData; WhileLoadingOnceListedAgain shows that a listed site still
    // opens while loading.
    bool loading = false;
    bool refused = false; // a warning says why nothing opened
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const LinkRow &row, std::ostream *os)
{
    *os << row.name;
}

class BrowserLinksTest : public SmallActionsTest, public ::testing::WithParamInterface<LinkRow>
{
};

using C = StatusMenuController;
// Server 7 with a public address only; usePrivateIp is true, but there is no private address to
// use.
const Server WithPublicAddress = makeServer(7, "203.0.113.7", std::nullopt, true);

} // namespace

TEST_P(BrowserLinksTest, OpensTheAddressOfTheItem)
{
    const LinkRow &row = GetParam();
    appState.serverList = row.servers;
    appState.siteList = row.sites;
    appState.loadingData = row.loading;
    // Counted before the action so only the alerts it raises are compared.
    const qsizetype alertsBefore = alerts.shown().size();
    (controller.get()->*row.action)(item(7, row.siteId));
    // Lets the action's queued work run before the browser's record is read.
    QCoreApplication::processEvents();
    if (row.opened) {
        EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(*row.opened)});
    } else {
        // On failure, prints the first URL that was opened.
        EXPECT_TRUE(browser.opened.isEmpty()) << browser.opened.value(0).toString().toStdString();
    }
    // A refused row adds exactly one alert; every other row adds none, the silent failures
    // included.
    ASSERT_EQ(alerts.shown().size(), alertsBefore + (row.refused ? 1 : 0));
    if (row.refused) {
        const Alert &told = alerts.shown().last().alert;
        EXPECT_EQ(told.messageText, QStringLiteral("Could not open the site"));
        // The name is shown, and bounded.
        EXPECT_TRUE(told.informativeText.endsWith(QStringLiteral(" Nothing was opened.")));
        // NameOf20KB needs this cap: the shown name must be cut to keep the text under 300
        // characters.
        EXPECT_LT(told.informativeText.size(), 300);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links,
    BrowserLinksTest,
    ::testing::Values(
        LinkRow{"AliasWithoutScheme", &C::visitSite, {}, {makeSite(1, "a.test", "alias.test")}, 1, "http://alias.test"},
        LinkRow{"AliasWithHttps",
                &C::visitSite,
                {},
                {makeSite(1, "a.test", "https://secure.test/x")},
                1,
                "https://secure.test/x"},
        LinkRow{"AliasWithAPasswordOpensWithoutIt",
                &C::visitSite,
                {},
                {makeSite(1, "a.test", "https://admin:pw@secure.test/login")},
                1,
                "https://admin@secure.test/login"},
        LinkRow{"EmptyAliasFallsBackToTheName", &C::visitSite, {}, {makeSite(1, "a.test", "")}, 1, "http://a.test"},
        LinkRow{"FirstSiteWithTheId",
                &C::visitSite,
                {},
                {makeSite(1, "first.test"), makeSite(1, "second.test")},
                1,
                "http://first.test"},
        LinkRow{"DefaultSiteByPublicAddressWithoutPrivateOne",
                &C::visitSite,
                {WithPublicAddress},
                {makeSite(1, "default")},
                1,
                "http://203.0.113.7"},
        LinkRow{"DefaultSiteByPrivateAddress",
                &C::visitSite,
                {makeServer(7, "203.0.113.7", "10.0.0.7", true)},
                {makeSite(1, "default")},
                1,
                "http://10.0.0.7"},
        LinkRow{"DefaultSiteIgnoresPrivateAddressUnlessAsked",
                &C::visitSite,
                {makeServer(7, "203.0.113.7", "10.0.0.7", false)},
                {makeSite(1, "default")},
                1,
                "http://203.0.113.7"},
        LinkRow{"DefaultSiteWithoutItsServer", &C::visitSite, {}, {makeSite(1, "default")}, 1, std::nullopt},
        LinkRow{"DefaultSiteWithoutAnAddress",
                &C::visitSite,
                {makeServer(7, std::nullopt, std::nullopt, false)},
                {makeSite(1, "default")},
                1,
                std::nullopt},
        LinkRow{"SiteWithoutName", &C::visitSite, {}, {makeSite(1, std::nullopt)}, 1, std::nullopt},
        LinkRow{"NameThatIsNoAddress", &C::visitSite, {}, {makeSite(1, "bad name")}, 1, std::nullopt, false, true},
        LinkRow{"NameWithANul",
                &C::visitSite,
                {},
                {makeSite(1, QStringLiteral("a.test") + QChar(u'\0') + QStringLiteral("x"))},
                1,
                std::nullopt,
                false,
                true},
        LinkRow{"NameWithALineBreak", &C::visitSite, {}, {makeSite(1, "a.test\nb.test")}, 1, std::nullopt, false, true},
        LinkRow{"NameLikeAnOption", &C::visitSite, {}, {makeSite(1, "-oProxyCommand=x")}, 1, std::nullopt, false, true},
        LinkRow{"NameWithASubstitution", &C::visitSite, {}, {makeSite(1, "$(id).test")}, 1, std::nullopt, false, true},
        LinkRow{"NameWithMarkup", &C::visitSite, {}, {makeSite(1, "<b>a</b>.test")}, 1, std::nullopt, false, true},
        LinkRow{"NameWithAnEscape", &C::visitSite, {}, {makeSite(1, "a\x1b[31m.test")}, 1, std::nullopt, false, true},
        LinkRow{"NameOf20KB", &C::visitSite, {}, {makeSite(1, QString(20'000, u'a'))}, 1, std::nullopt, false, true},
        // A browser reads these as other addresses than the ones written.
        LinkRow{"NameInOctal", &C::visitSite, {}, {makeSite(1, "010.0.0.1")}, 1, std::nullopt, false, true},
        LinkRow{"AliasInShortForm",
                &C::visitSite,
                {},
                {makeSite(1, "a.test", "https://user@127.1:8443/x")},
                1,
                std::nullopt,
                false,
                true},
        LinkRow{"DefaultSiteAtAHexadecimalAddress",
                &C::visitSite,
                {makeServer(7, "0x7f.0.0.1", std::nullopt, false)},
                {makeSite(1, "default")},
                1,
                std::nullopt,
                false,
                true},
        LinkRow{"DefaultSiteAtAnIPv6Address",
                &C::visitSite,
                {makeServer(7, "2001:db8::7", std::nullopt, false)},
                {makeSite(1, "default")},
                1,
                "http://[2001:db8::7]"},
        LinkRow{"SiteNotLoaded", &C::visitSite, {}, {makeSite(2, "a.test")}, 1, std::nullopt},
        LinkRow{"ServerItem", &C::visitSite, {}, {makeSite(1, "a.test")}, std::nullopt, std::nullopt},
        LinkRow{"WhileLoadingOnceListedAgain", &C::visitSite, {}, {makeSite(1, "a.test")}, 1, "http://a.test", true},
        LinkRow{"ForgeSitePage", &C::openForge, {}, {}, 42, "https://forge.test/servers/7/sites/42"},
        LinkRow{"ForgeNeedsASite", &C::openForge, {}, {}, std::nullopt, std::nullopt},
        LinkRow{"ForgeServerPageOnce", &C::openForgeServer, {}, {}, std::nullopt, "https://forge.test/servers/7"}),
    [](const ::testing::TestParamInfo<LinkRow> &info) { return std::string(info.param.name); });

TEST_F(SmallActionsTest, FavoriteTogglesTheStoreAndTheCheckMark)
{
    FavoriteSitesStore store(defaults);
    // Two favorites for the item's account, sites 1 and 2 of server 7, and the item starts
    // checked.
    store.save({{QStringLiteral("ACCOUNT-1"), 7, 1}, {QStringLiteral("ACCOUNT-1"), 7, 2}});
    QAction *favorite = item(7, 1);
    MenuItems::setState(favorite, MenuItemState::On);

    // Toggling a checked item removes its entry and unchecks it; the other entry keeps its place.
    controller->toggleFavoriteSite(favorite);
    EXPECT_EQ(store.load(), (QList<FavoriteSite>{{QStringLiteral("ACCOUNT-1"), 7, 2}}));
    EXPECT_EQ(MenuItems::state(favorite), MenuItemState::Off);

    // Toggling again adds the entry back at the end, after site 2, and checks the item.
    controller->toggleFavoriteSite(favorite);
    EXPECT_EQ(store.load(),
              (QList<FavoriteSite>{{QStringLiteral("ACCOUNT-1"), 7, 2}, {QStringLiteral("ACCOUNT-1"), 7, 1}}));
    EXPECT_EQ(MenuItems::state(favorite), MenuItemState::On);

    // A server item without a site and a null item both leave the store unchanged.
    controller->toggleFavoriteSite(item(7, std::nullopt));
    controller->toggleFavoriteSite(nullptr);
    EXPECT_EQ(store.load().size(), 2);
}

TEST_F(SmallActionsTest, SitesAreGroupedByServerInInputOrder)
{
    // Sites 1 and 3 go to server 7 by default, 2 to server 8, and 4, which has no server, under
    // -1; each group keeps the input order.
    const auto grouped = StatusMenuController::sitesByServer(
        {makeSite(1, "a"), makeSite(2, "b", {}, 8), makeSite(3, "c"), makeSite(4, "d", {}, std::nullopt)});
    EXPECT_EQ(grouped.size(), 3);
    const auto ids = [&](qint64 server) {
        QList<qint64> result;
        for (const Site &s : grouped.value(server)) {
            result << s.id;
        }
        return result;
    };
    EXPECT_EQ(ids(7), (QList<qint64>{1, 3}));
    EXPECT_EQ(ids(8), QList<qint64>{2});
    EXPECT_EQ(ids(-1), QList<qint64>{4});
}

TEST_F(SmallActionsTest, ServerMonitoringStateSummarisesItsMonitoredSites)
{
    using State = StatusMenuController::ServerMonitoringState;
    struct Case
    {
        const char *name;
        QList<MonitoringStatus> statuses; // of sites 1, 2... of server 7
        State expected;
    };
    // Unchecked sites count for nothing: with only unchecked ones the state is Unknown, and with
    // up and unchecked ones it is AllUp. Any down site makes SomeDown unless every site is down,
    // so an unchecked site beside a down one already rules out AllDown.
    const QList<Case> cases{
        {"none monitored", {}, State::Unknown},
        {"all unchecked", {MonitoringStatus::unchecked(), MonitoringStatus::unchecked()}, State::Unknown},
        {"checked ones up", {MonitoringStatus::up(), MonitoringStatus::unchecked()}, State::AllUp},
        {"one of two down", {MonitoringStatus::up(), MonitoringStatus::down()}, State::SomeDown},
        {"down and unchecked", {MonitoringStatus::down(), MonitoringStatus::unchecked()}, State::SomeDown},
        {"all down", {MonitoringStatus::down(), MonitoringStatus::down(QStringLiteral("HTTP 500"))}, State::AllDown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so no status from one case leaks into the next.
        monitoringStore.removeAll();
        QList<Site> sites;
        for (qsizetype i = 0; i < c.statuses.size(); ++i) {
            // Site ids start at 1 to match the status stored for each.
            sites << makeSite(i + 1, "s");
            monitoringStore.setStatus(c.statuses[i], i + 1);
        }
        // Neither another server's site nor one left out of monitoring counts.
        Site other = makeSite(90, "other", {}, 8);
        Site unmonitored = makeSite(91, "off");
        unmonitored.disableMonitoring = true;
        // Both are set down, so counting either would turn the none-monitored case from Unknown
        // into a down state.
        monitoringStore.setStatus(MonitoringStatus::down(), 90);
        monitoringStore.setStatus(MonitoringStatus::down(), 91);
        sites << other << unmonitored;
        EXPECT_EQ(controller->serverMonitoringState(7, sites), c.expected);
    }
}
