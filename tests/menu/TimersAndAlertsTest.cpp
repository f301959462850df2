/*
 * Exercises the status menu controller's timed behaviour against the fixture's fake clock, fake
 * Forge server, recording sleeper and alert presenter. It covers idle-gated auto refresh, refresh
 * and monitoring intervals read from defaults, site check results shown on menu items,
 * reachability throttling, self-closing error alerts, launch defaults and window bookkeeping. Most
 * tests begin through startLoaded, which leaves exactly one finished refresh behind. Time passes
 * only through advanceClock, so each timer fires at the second a test asserts.
 */
#include "StatusMenuFixture.h"
#include "core/NotificationNames.h"
#include "forge/ForgeAPIError.h"
#include "menu/MenuBarIconManager.h"
#include "notifications/MonitoringStatus.h"
#include "platform/DockVisibilityManager.h"
#include "platform/StatusItem.h"

using namespace plimsy;
using namespace plimsy::test;
using namespace std::chrono_literals;

namespace {

// Adds to the shared status menu fixture a one-step start and a refresh counter; the account it
// creates stays in a field for tests that need it.
class TimersAndAlertsTest : public StatusMenuFixture
{
protected:
    // Starts with one loaded account and the network up.
    void startLoaded(int organizations = 1, int servers = 1, int sites = 1)
    {
        account = addAccount("Main");
        forge.buildAccount(organizations, servers, sites);
        // start runs only after the account and the Forge data exist, so the first refresh reads
        // them; waitUntilIdle lets that refresh end before any test counts requests.
        start();
        networkUp();
        waitUntilIdle();
    }

    // Tests use the number of GET /api/orgs requests seen by the fake Forge as the refresh count;
    // after startLoaded it is 1.
    qsizetype refreshes() const { return forge.requestCount("GET", "/api/orgs"); }

    Account account;
};

// Minimal LogWindowProtocol implementation carrying only a uuid, so windowClosed handling can be
// checked by uuid alone; it reports no configuration window.
class RecordedWindow final : public LogWindowProtocol
{
public:
    explicit RecordedWindow(QString uuid)
        : m_uuid(std::move(uuid))
    {
    }
    QString uuid() const override { return m_uuid; }
    ConfigurationWindowController *configWindow() const override { return nullptr; }

private:
    QString m_uuid;
};

} // namespace

TEST_F(TimersAndAlertsTest, AutoRefreshWaitsForThreeHundredIdleSeconds)
{
    startLoaded();
    ASSERT_EQ(refreshes(), 1);
    Q_EMIT menu()->aboutToShow();
    EXPECT_TRUE(controller->isMenuOpen());
    Q_EMIT menu()->aboutToHide();
    EXPECT_FALSE(controller->isMenuOpen());
    // Hiding the menu counts as user activity, so the idle time measured below starts at the
    // moment of closing.
    EXPECT_EQ(controller->lastUserActivity(), clock.monotonic());

    // One second short of the 300 s threshold: the tick is skipped, no load starts, and the skip
    // is logged with the idle time.
    advanceClock(299s);
    controller->autoRefreshIfIdle();
    EXPECT_FALSE(appState.isLoadingData());
    EXPECT_TRUE(logLines().contains("[AutoRefresh] Skipped - menu open: false, idle time: 299s"));

    // At exactly 300 s idle the tick refreshes, so the threshold is inclusive; the second request
    // brings the count to 2.
    advanceClock(1s);
    controller->autoRefreshIfIdle();
    EXPECT_TRUE(logLines().contains("[AutoRefresh] Refreshing after 300s idle"));
    waitUntilIdle();
    EXPECT_EQ(refreshes(), 2);
}

TEST_F(TimersAndAlertsTest, AnOpenMenuHoldsAutoRefreshUntilItIsReleased)
{
    startLoaded();
    // While the menu is shown, no amount of idle time, here 400 s, lets the tick refresh.
    menu()->popup(QPoint(0, 0));
    advanceClock(400s);
    controller->autoRefreshIfIdle();
    EXPECT_TRUE(logLines().contains("[AutoRefresh] Skipped - menu open: true, idle time: 400s"));
    EXPECT_EQ(refreshes(), 1);

    menu()->hide();
    // Hiding restarts the idle time, so 301 s later the tick passes the 300 s threshold.
    advanceClock(301s);
    controller->autoRefreshIfIdle();
    waitUntilIdle();
    EXPECT_EQ(refreshes(), 2);
}

TEST_F(TimersAndAlertsTest, TheTimerRunsAtTheStoredIntervalAndAnUnknownOneMeansTen)
{
    // 7 is not an interval the controller uses, so the timer falls back to 10 minutes, 600 s,
    // while the stored 7 is left as it is.
    defaults.setValue(QStringLiteral("autoRefreshInterval"), 7);
    startLoaded();
    EXPECT_TRUE(sleeper.requested().contains(std::chrono::milliseconds(600s)));
    EXPECT_EQ(defaults.integer(QStringLiteral("autoRefreshInterval")), 7);

    defaults.setValue(QStringLiteral("autoRefreshInterval"), 15);
    // The change notification re-arms the timer at the new 15 minutes, 900 s.
    NotificationCenter::defaultCenter().post(NotificationNames::autoRefreshIntervalChanged);
    EXPECT_EQ(sleeper.requested().last(), std::chrono::milliseconds(900s));

    // The replaced 600 s timer does nothing when its time comes; the 900 s one ticks.
    advanceClock(600s);
    EXPECT_EQ(refreshes(), 1);
    // 600 + 300 = 900 s after the re-arm: only now does the new timer tick.
    advanceClock(300s);
    waitUntilIdle();
    EXPECT_EQ(refreshes(), 2);
}

// One row of the clock-jump table: the instance name, the wall-clock shift, whether the menu is
// open across it, and the refresh count expected after the next ten-minute tick.
struct ClockJump
{
    const char *name;
    std::chrono::hours by;
    bool menuOpen;
    qsizetype refreshesAfterTick;
};

class AutoRefreshClockJumpTest : public TimersAndAlertsTest, public ::testing::WithParamInterface<ClockJump>
{
};

// The wall clock set back or forward while Plimsy runs: the ten-minute tick refreshes an idle menu and
// holds for an open one, as without the jump.
TEST_P(AutoRefreshClockJumpTest, RefreshesKeepTheirRhythm)
{
    const ClockJump row = GetParam();
    startLoaded();
    if (row.menuOpen) {
        menu()->popup(QPoint(0, 0));
    }
    // Only the wall clock moves; the monotonic tick still gives 2 refreshes for an idle menu and
    // stays at 1 for an open one.
    clock.set(clock.now().addSecs(std::chrono::seconds(row.by).count()));
    // A waiting timer resumes from a queued signal: one turn of the loop before the clock moves again.
    QCoreApplication::processEvents();
    advanceClock(10min);
    waitUntilIdle();
    EXPECT_EQ(refreshes(), row.refreshesAfterTick);
    // Even after the clock is set back an hour, no skip line reports a negative idle time.
    EXPECT_TRUE(logLines().filter("idle time: -").isEmpty());
}

// The lambda names each instance after the row's name field.
INSTANTIATE_TEST_SUITE_P(Rows,
                         AutoRefreshClockJumpTest,
                         ::testing::Values(ClockJump{"SetBackIdle", -1h, false, 2},
                                           ClockJump{"SetForwardIdle", 1h, false, 2},
                                           ClockJump{"SetBackMenuOpen", -1h, true, 1},
                                           ClockJump{"SetForwardMenuOpen", 1h, true, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TimersAndAlertsTest, MonitoringIntervalIsCorrectedAndStored)
{
    startLoaded();
    // Each pair is the stored interval and the one the controller uses and writes back: 0 becomes
    // 10, 45 becomes 60, 720 stays 720, and the sleeper's last request is that many minutes.
    for (const auto &[stored, used] : {std::pair{0, 10}, std::pair{45, 60}, std::pair{720, 720}}) {
        defaults.setValue(QStringLiteral("monitorSitesInterval"), stored);
        // Monitoring is switched on before each notification so that a monitor wait is requested
        // for the corrected interval.
        defaults.setValue(QStringLiteral("monitorSites"), true);
        NotificationCenter::defaultCenter().post(NotificationNames::monitoringSettingsChanged);
        EXPECT_EQ(defaults.integer(QStringLiteral("monitorSitesInterval")), used);
        EXPECT_EQ(sleeper.requested().last(), std::chrono::milliseconds(std::chrono::minutes(used)));
    }
}

TEST_F(TimersAndAlertsTest, SiteChecksColourServersAndSites)
{
    defaults.setValue(QStringLiteral("monitorSites"), true);
    startLoaded(1, 4, 12); // three sites per server
    ASSERT_EQ(appState.siteList.size(), 12);
    const auto sitesOf = [this](qint64 server) {
        QList<qint64> ids;
        for (const Site &site : appState.siteList) {
            if (site.serverId == server) {
                ids << site.id;
            }
        }
        return ids;
    };
    const QList<Server> servers = appState.serverList;
    const QList<qint64> allUp = sitesOf(servers[0].id);
    const QList<qint64> mixed = sitesOf(servers[1].id);
    const QList<qint64> allDown = sitesOf(servers[2].id);
    // Server 0 has every site up, server 1 one up, one down with a message and one unchecked,
    // server 2 every site down, and server 3 none checked, covering each aggregate state.
    for (const qint64 id : allUp) {
        monitoringStore.setStatus(MonitoringStatus::up(), id);
    }
    monitoringStore.setStatus(MonitoringStatus::up(), mixed[0]);
    monitoringStore.setStatus(MonitoringStatus::down(QStringLiteral("HTTP 500")), mixed[1]);
    for (const qint64 id : allDown) {
        monitoringStore.setStatus(MonitoringStatus::down(), id);
    }
    controller->siteMonitorDidFinish();

    const auto state = [this](MenuTag tag) { return MenuItems::state(MenuItems::findItem(menu(), tag)); };
    // A server is On when its checked sites are all up, Off when all are down, and Mixed
    // otherwise; a down server still carries an icon.
    EXPECT_EQ(state(MenuTag::server(servers[0].id)), MenuItemState::On);
    EXPECT_EQ(state(MenuTag::server(servers[1].id)), MenuItemState::Mixed);
    EXPECT_EQ(state(MenuTag::server(servers[2].id)), MenuItemState::Off);
    EXPECT_FALSE(MenuItems::findItem(menu(), MenuTag::server(servers[2].id))->icon().isNull());
    EXPECT_TRUE(showsNoImage(MenuItems::findItem(menu(), MenuTag::server(servers[3].id)))); // all unchecked
    EXPECT_EQ(state(MenuTag::site(mixed[0])), MenuItemState::On);
    EXPECT_EQ(state(MenuTag::site(mixed[1])), MenuItemState::Off);
    EXPECT_FALSE(MenuItems::findItem(menu(), MenuTag::site(mixed[1]))->icon().isNull());
    EXPECT_TRUE(showsNoImage(MenuItems::findItem(menu(), MenuTag::site(mixed[2]))));

    Logger::shared().flush();
    // The site monitor log is named after the current date, so the file for today is read after
    // flushing.
    QFile siteLog(*Logger::shared().logDirectory() + QLatin1Char('/')
                  + Logger::logFileName(QStringLiteral("SiteMonitor"), QDateTime::currentDateTime()));
    ASSERT_TRUE(siteLog.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(siteLog.readAll());
    // Only the down site that has a message is logged, as its site name followed by HTTP 500.
    EXPECT_TRUE(
        written.contains(QStringLiteral("ERROR: %1: HTTP 500").arg(*Site::find(mixed[1], appState.siteList)->name)));
    EXPECT_EQ(written.count(QStringLiteral("ERROR: ")), 1); // a down site without a message writes nothing
}

TEST_F(TimersAndAlertsTest, ASiteLeftOutOfMonitoringIsNotCounted)
{
    defaults.setValue(QStringLiteral("monitorSites"), true);
    account = addAccount("Main");
    forge.buildAccount(1, 1, 2);
    const qint64 ignored = forge.sites().front().id;
    // The first site is excluded from monitoring before start, so its down status below must not
    // reach its server.
    account.ignoredMonitoringSites = QList<qint64>{ignored};
    saveAccount(account);
    start();
    networkUp();
    waitUntilIdle();
    const qint64 other = forge.sites().back().id;
    monitoringStore.setStatus(MonitoringStatus::down(), ignored);
    monitoringStore.setStatus(MonitoringStatus::up(), other);
    controller->siteMonitorDidFinish();
    // The ignored site shows Off with no image, and its server, counting only the other site that
    // is up, shows On.
    EXPECT_EQ(MenuItems::state(MenuItems::findItem(menu(), MenuTag::site(ignored))), MenuItemState::Off);
    EXPECT_TRUE(showsNoImage(MenuItems::findItem(menu(), MenuTag::site(ignored))));
    EXPECT_EQ(MenuItems::state(MenuItems::findItem(menu(), MenuTag::server(forge.servers().front().id))),
              MenuItemState::On);
}

TEST_F(TimersAndAlertsTest, ReachabilityRefreshesAtMostOncePerFiveSeconds)
{
    startLoaded();
    ASSERT_EQ(refreshes(), 1);
    // A reachability change 3 s after the start's refresh falls inside the 5 s window and is
    // dropped; the one at 6 s refreshes.
    advanceClock(3s);
    networkUp(ReachabilityFlag::IsDirect);
    waitUntilIdle();
    EXPECT_EQ(refreshes(), 1);
    advanceClock(3s);
    networkUp(ReachabilityFlag::IsLocalAddress);
    waitUntilIdle();
    EXPECT_EQ(refreshes(), 2);

    // Losing the network sets the icon's error flag and makes updateServers refuse, logging the
    // block.
    networkDown();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->hasNetwork());
    EXPECT_TRUE(controller->iconManager().hasError);
    controller->updateServers();
    EXPECT_TRUE(logLines().contains("[StatusMenu] updateServers() BLOCKED - no network"));
}

TEST_F(TimersAndAlertsTest, TheErrorAlertClosesItselfAfterFiveMinutes)
{
    const Account main = addAccount("Main");
    start();
    // Showing an alert raises the dock window count by one, and its closing lowers it again.
    const qint64 before = DockVisibilityManager::windowCount();
    controller->showErrorAlert(main, QStringLiteral("Could not deploy site"), QStringLiteral("boom"));
    QCoreApplication::processEvents();
    ASSERT_EQ(alerts.open().size(), 1);
    // The account name is appended to the informative text on a line of its own.
    EXPECT_EQ(alerts.open().first().alert.informativeText, QStringLiteral("boom\nAccount: Main"));
    EXPECT_EQ(DockVisibilityManager::windowCount(), before + 1);

    // At 299 s the alert is still open; at 300 s it closes itself with the Closed answer.
    advanceClock(299s);
    EXPECT_EQ(alerts.open().size(), 1);
    advanceClock(1s);
    EXPECT_TRUE(alerts.open().isEmpty());
    EXPECT_EQ(alerts.shown().first().answer, AlertPresenter::Closed);
    EXPECT_EQ(DockVisibilityManager::windowCount(), before);
}

TEST_F(TimersAndAlertsTest, AnAnsweredAlertsTimerLeavesOtherAlertsAlone)
{
    addAccount("Main");
    start();
    // An account with no name leaves the informative text as the detail alone.
    Account unnamed;
    controller->showErrorAlert(unnamed, QStringLiteral("Could not reboot"), QStringLiteral("detail"));
    QCoreApplication::processEvents();
    ASSERT_EQ(alerts.open().size(), 1);
    EXPECT_EQ(alerts.open().first().alert.informativeText, QStringLiteral("detail"));
    alerts.answer(alerts.open().first().id, 0);

    // Another action's confirmation, on screen when the answered alert's five minutes are up.
    const auto confirmation =
        alerts.show({QStringLiteral("Are you sure you want to deploy?"), {}, {}, {"Deploy Now", "Cancel"}});
    // When the answered alert's five minutes run out, and when closeAlertWindow is called
    // directly, the unrelated confirmation stays on screen.
    advanceClock(300s);
    EXPECT_TRUE(alerts.isShowing(confirmation));
    controller->closeAlertWindow();
    EXPECT_TRUE(alerts.isShowing(confirmation));
}

TEST_F(TimersAndAlertsTest, ANewerAlertReplacesTheOneOnScreen)
{
    addAccount("Main");
    start();
    const qint64 before = DockVisibilityManager::windowCount();
    controller->showErrorAlert(Account{}, QStringLiteral("first"), std::nullopt);
    // The second alert replaces the first before the event loop runs, so one alert is open and the
    // window count rises by one, not two.
    controller->showErrorAlert(Account{}, QStringLiteral("second"), std::nullopt);
    QCoreApplication::processEvents();
    ASSERT_EQ(alerts.open().size(), 1);
    EXPECT_EQ(alerts.open().first().alert.messageText, QStringLiteral("second"));
    // With no detail, std::nullopt, the informative text is empty.
    EXPECT_TRUE(alerts.open().first().alert.informativeText.isEmpty());
    EXPECT_EQ(DockVisibilityManager::windowCount(), before + 1);
    alerts.answer(alerts.open().first().id, 0);
    EXPECT_EQ(DockVisibilityManager::windowCount(), before);
}

TEST_F(TimersAndAlertsTest, ShippedDefaultsAreRegisteredAtEveryLaunchAndNeverWritten)
{
    // monitorSites is removed and the launch is marked as not the first, so only registered
    // defaults can supply the values read below.
    defaults.remove(QStringLiteral("monitorSites"));
    defaults.setValue(QStringLiteral("launchedBefore"), true);
    start();
    EXPECT_EQ(defaults.integer(QStringLiteral("autoRefreshInterval")), 10);
    EXPECT_EQ(defaults.integer(QStringLiteral("monitorSitesInterval")), 60);
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("monitorSites")));
    // The settings file holds no autoRefreshInterval: registration leaves the stored file
    // untouched.
    QFile stored(defaults.filePath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_FALSE(stored.readAll().contains("autoRefreshInterval"));
}

TEST_F(TimersAndAlertsTest, FirstLaunchIsRecordedAndNoAccountAsksForAKey)
{
    start();
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("launchedBefore")));
    // The notice arrives asynchronously, so the test waits up to 20 s for it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !noticeServer.notices().isEmpty(); }, 20'000));
    ASSERT_EQ(noticeServer.notices().size(), 1);
    EXPECT_EQ(noticeServer.notices().first().summary, QStringLiteral("Add Laravel Forge API Key"));
    // Notice actions come as key and label pairs; mid(2) skips the first pair and checks the
    // second.
    EXPECT_EQ(noticeServer.notices().first().actions.mid(2), QStringList({"ACTION", "Help…"}));
    // The Preferences window comes up.
    EXPECT_EQ(preferencesWindows.shown, 1);
}

TEST_F(TimersAndAlertsTest, AClosedWindowIsForgottenOnceByItsUuid)
{
    start();
    for (const char *uuid : {"one", "two", "three"}) {
        controller->configWindows().push_back(std::make_unique<RecordedWindow>(QString::fromLatin1(uuid)));
        // Each registered window is also counted as opened, so the dock count includes all three.
        DockVisibilityManager::countWindowOpened();
    }
    const qint64 before = DockVisibilityManager::windowCount();
    // Only the known uuid removes a window; an unknown uuid and a notification without one change
    // nothing, so the count falls by exactly one.
    NotificationCenter::defaultCenter().post(NotificationNames::windowClosed, nullptr, {{"uuid", "two"}});
    NotificationCenter::defaultCenter().post(NotificationNames::windowClosed, nullptr, {{"uuid", "unknown"}});
    NotificationCenter::defaultCenter().post(NotificationNames::windowClosed, nullptr, {});
    ASSERT_EQ(controller->configWindows().size(), 2u);
    EXPECT_EQ(controller->configWindows()[0]->uuid(), QStringLiteral("one"));
    EXPECT_EQ(controller->configWindows()[1]->uuid(), QStringLiteral("three"));
    EXPECT_EQ(DockVisibilityManager::windowCount(), before - 1);
    // The two remaining windows are counted as closed, returning the dock count to where it stood
    // before the three were opened.
    for (int i = 0; i < 2; ++i) {
        DockVisibilityManager::countWindowClosed();
    }
}

TEST_F(TimersAndAlertsTest, RefreshItemMovesTheActivityClock)
{
    startLoaded();
    advanceClock(100s);
    // Triggering Refresh counts as user activity, moving the activity clock to now, and runs one
    // more refresh.
    itemTitled(menu(), QStringLiteral("Refresh"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->lastUserActivity(), clock.monotonic());
    waitUntilIdle();
    EXPECT_EQ(refreshes(), 2);
}
