/*
 * Exercises the General tab through its pickers, check boxes and buttons, and checks what is
 * written to defaults, which notifications are posted and what the updater and the hot-key manager
 * report. The fixture builds a real UpdateController whose feed is a local HTTP server answering
 * 500, driven by a fake clock and a manually stepped sleeper, and records
 * autoRefreshIntervalChanged in posted. openTab can leave the updater out and replaces the
 * logs-folder action with a counter. TearDown resets the updater and then moves the clock forward
 * so the updater's pending wait can end.
 */
#include "preferences/GeneralTab.h"

#include "FakeHttpServer.h"
#include "PreferencesFixture.h"
#include "app/UpdateController.h"
#include "core/NotificationNames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// The General tab over the real updater (its feed on a local server that fails every check) and the
// real hot-key manager, which has no desktop to register with here.
class GeneralTabTest : public PreferencesFixture
{
protected:
    void SetUp() override
    {
        PreferencesFixture::SetUp();
        feed.route("GET", QStringLiteral("/appcast.xml"), FakeResponse::text("oops", 500));
        // Stores the fake clock's current time as the last check time, and manual sleeping keeps
        // the updater's waits under the test's control.
        defaults.setValue(QLatin1String(UpdateController::LastCheckKey), updaterClock.now().toSecsSinceEpoch());
        updaterSleeper.setManual(true);
        // The services are passed by position. The feed URL points at the local server, so any
        // check gets the 500 response routed above.
        updater = std::make_unique<UpdateController>(
            UpdateController::Services{&defaults,
                                       &alerts,
                                       &opener,
                                       nullptr,
                                       &updaterClock,
                                       &updaterSleeper,
                                       feed.url(QStringLiteral("/appcast.xml")).toString(),
                                       QStringLiteral("1.0"),
                                       QStringLiteral("1")});
        NotificationCenter::defaultCenter().addObserver(NotificationNames::autoRefreshIntervalChanged,
                                                        &observer,
                                                        [this](const Notification &n) { posted << n.name; });
    }

    void TearDown() override
    {
        PreferencesFixture::TearDown();
        updater.reset();
        // The daily check's wait ends, so its coroutine finishes instead of waiting forever.
        updaterClock.advance(2 * UpdateController::CheckInterval);
        QCoreApplication::processEvents();
    }

    // withUpdater false passes a null updater, which the last test uses to check that the update
    // controls are off. showLogsFolder only counts calls, so View Logs can be checked without
    // opening anything.
    GeneralTab *openTab(bool withUpdater = true)
    {
        PreferencesServices with = preferencesServices();
        with.updater = withUpdater ? updater.get() : nullptr;
        with.showLogsFolder = [this] { ++logFolderShown; };
        window = std::make_unique<PreferencesWindowController>(with);
        window->selectTab("General");
        window->showWindow();
        QCoreApplication::processEvents();
        return find<GeneralTab>("generalTab");
    }

    // Member order matters. feed and updaterClock are declared before updater and so outlive it,
    // and the clock is built before updaterSleeper, which takes it by reference.
    FakeHttpServer feed;
    FakeClock updaterClock;
    FakeSleeper updaterSleeper{updaterClock};
    std::unique_ptr<UpdateController> updater;
    QObject observer;
    QStringList posted;
    int logFolderShown = 0;
};

// Opening the tab shows the default values but writes none of the three keys; only an explicit
// pick stores one.
TEST_F(GeneralTabTest, WithNothingStoredItShowsTheDefaultsAndWritesNothing)
{
    GeneralTab *tab = openTab();
    EXPECT_EQ(find<QComboBox>("terminalPicker", tab)->currentText(), "Terminal");
    EXPECT_EQ(find<QComboBox>("hotkeyPicker", tab)->currentText(), "Super+Shift+K");
    EXPECT_EQ(find<QComboBox>("refreshIntervalPicker", tab)->currentText(), "10 minutes");
    EXPECT_EQ(find<QComboBox>("refreshIntervalPicker", tab)->count(), 5);
    EXPECT_TRUE(find<QCheckBox>("automaticUpdatesCheckBox", tab)->isChecked());
    for (const char *key : {"myTerminal", "actionBarHotkey", "autoRefreshInterval"}) {
        EXPECT_FALSE(defaults.contains(key)) << key;
    }
    // No desktop to hold the key here: the tab says so under the picker.
    auto *status = find<QLabel>("hotkeyStatusLabel", tab);
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(status->text().isEmpty());
}

namespace {

// A desktop where other applications hold every combination.
class TakenShortcut final : public GlobalShortcut
{
public:
    // Every grab reports Taken, whatever keys are asked for; release reports NotRegistered.
    void grab(quint32, quint32) override { setStatus(Status::Taken); }
    void release() override { setStatus(Status::NotRegistered); }
};

// The text the tab appends after each failure status checked in the next test.
const QString OtherWay =
    QStringLiteral(" Starting Plimsy again (the plimsy command, or Plimsy in the application list) "
                   "opens the Action Bar; the desktop's keyboard settings can give that command "
                   "a key.");

} // namespace

// Where no shortcut works the tab says so, and how else the Action Bar opens.
TEST_F(GeneralTabTest, WithoutAWorkingShortcutItSaysHowElseTheActionBarOpens)
{
    // No way to hold one on this desktop.
    hotkeys.registerHotkey(hotkeys.currentOption().keyCode, hotkeys.currentOption().modifiers);
    // Registration answers asynchronously, so the test waits for Unavailable before opening the
    // tab, which then shows that status followed by OtherWay.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return hotkeys.registrationStatus() == GlobalShortcut::Status::Unavailable; }, 20'000));
    auto *status = find<QLabel>("hotkeyStatusLabel", openTab());
    EXPECT_EQ(status->text(), "Global shortcuts are not available on this desktop." + OtherWay);

    // Taken, and so is the next choice: nothing "stays in use".
    GlobalHotkeyManager taken(defaults, [] { return std::make_unique<TakenShortcut>(); });
    taken.registerHotkey(taken.currentOption().keyCode, taken.currentOption().modifiers);
    PreferencesServices with = preferencesServices();
    with.hotkeyManager = &taken;
    window = std::make_unique<PreferencesWindowController>(with);
    window->selectTab("General");
    window->showWindow();
    status = find<QLabel>("hotkeyStatusLabel", find<GeneralTab>("generalTab"));
    EXPECT_EQ(status->text(), "Super+Shift+K is taken by another application." + OtherWay);
    // The new pick is taken as well, so the status names both combinations and says none works.
    // actionBarHotkey stays unstored because no registration succeeded.
    pick(find<QComboBox>("hotkeyPicker", find<GeneralTab>("generalTab")), "Ctrl+Alt+Space");
    const QString noneWorks = "Ctrl+Alt+Space is taken by another application, and Super+Shift+K is taken too: no "
                              "shortcut opens the Action Bar."
                              + OtherWay;
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == noneWorks; }, 20'000)) << status->text().toStdString();
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(defaults.contains("actionBarHotkey"));
}

TEST_F(GeneralTabTest, PickersStoreTheirValueAndActOnlyOnAChange)
{
    // start runs the real status menu, so the log can show it picking up the new interval.
    start();
    GeneralTab *tab = openTab();
    auto *interval = find<QComboBox>("refreshIntervalPicker", tab);
    // Picking the value already shown posts nothing and writes nothing.
    pick(interval, "10 minutes");
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(defaults.contains("autoRefreshInterval"));

    // Picking "1 hour" stores 60 minutes and posts once, and the menu schedules its timer at 3600
    // s; picking it again adds no notification.
    pick(interval, "1 hour");
    EXPECT_EQ(defaults.integer("autoRefreshInterval"), 60);
    EXPECT_EQ(posted, QStringList{"autoRefreshIntervalChanged"});
    // The real status menu takes the new interval at once.
    EXPECT_EQ(logLinesStartingWith("[AutoRefresh] Timer scheduled every 3600s").size(), 1);
    pick(interval, "1 hour");
    EXPECT_EQ(posted.size(), 1);

    // The choice stays pending until the desktop answers, so the test waits for that before
    // reading defaults.
    pick(find<QComboBox>("hotkeyPicker", tab), "Alt+Space");
    // Stored once the desktop has answered: here, that it has no way to hold a key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hotkeys.isChoicePending(); }, 20'000))
        << hotkeys.registrationStatusText().toStdString();
    EXPECT_EQ(defaults.integer("actionBarHotkey"), 2);
    EXPECT_EQ(hotkeys.currentOption().id, 2);
    EXPECT_TRUE(hotkeys.isInstalled());

    pick(find<QComboBox>("terminalPicker", tab), "Ghostty");
    EXPECT_EQ(defaults.integer("myTerminal"), 4);
}

TEST_F(GeneralTabTest, AStoredValueOutsideTheChoicesStaysUntilTheUserPicks)
{
    // A stored 7 matches no interval choice, so the picker shows no selection (index -1) and the
    // value stays until a pick stores 10.
    defaults.setValue("autoRefreshInterval", 7);
    // iTerm, which has no Linux build: it reads as the terminal it opens.
    defaults.setValue("myTerminal", 1);
    GeneralTab *tab = openTab();
    EXPECT_EQ(find<QComboBox>("refreshIntervalPicker", tab)->currentIndex(), -1);
    EXPECT_EQ(defaults.integer("autoRefreshInterval"), 7);
    pick(find<QComboBox>("refreshIntervalPicker", tab), "10 minutes");
    EXPECT_EQ(defaults.integer("autoRefreshInterval"), 10);
    EXPECT_EQ(posted.size(), 1);

    auto *terminal = find<QComboBox>("terminalPicker", tab);
    // The stored terminal 1 is not among the four listed choices and reads as Terminal; picking
    // Terminal stores 1 again.
    EXPECT_EQ(terminal->count(), 4);
    EXPECT_EQ(terminal->findText("iTerm"), -1);
    EXPECT_EQ(terminal->currentText(), "Terminal");
    pick(terminal, "Terminal");
    EXPECT_EQ(defaults.integer("myTerminal"), 1);
    pick(terminal, "Warp");
    EXPECT_EQ(defaults.integer("myTerminal"), 3);
}

TEST_F(GeneralTabTest, UpdatesAndDiagnosticsReachTheirServices)
{
    GeneralTab *tab = openTab();
    auto *automatic = find<QCheckBox>("automaticUpdatesCheckBox", tab);
    // Clicking the box turns the updater's automatic checks off.
    automatic->click();
    EXPECT_FALSE(updater->automaticallyChecksForUpdates());

    // Shown again, the box reads the updater's own setting.
    updater->setAutomaticallyChecksForUpdates(true);
    // Switching tabs away and back makes the box read the updater's setting again.
    window->selectTab("Servers");
    window->selectTab("General");
    QCoreApplication::processEvents();
    EXPECT_TRUE(automatic->isChecked());

    // Check Now fetches the feed's 500 response, which the updater reports as an alert.
    click(tab, "checkNowButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !alerts.open().isEmpty(); }, 20'000));
    EXPECT_EQ(alerts.open().last().alert.messageText, "Update Error!");

    // The fixture logs verbosely.
    auto *verbose = find<QCheckBox>("verboseLoggingCheckBox", tab);
    EXPECT_TRUE(verbose->isChecked());
    verbose->click();
    EXPECT_FALSE(defaults.boolValue("verboseLogging"));
    // View Logs calls the showLogsFolder hook from openTab exactly once.
    click(tab, "viewLogsButton");
    EXPECT_EQ(logFolderShown, 1);
}

TEST_F(GeneralTabTest, WithoutAnUpdaterTheUpdateControlsAreOff)
{
    // Without an updater, both update controls are disabled and the box is shown unchecked.
    GeneralTab *tab = openTab(false);
    EXPECT_FALSE(find<QCheckBox>("automaticUpdatesCheckBox", tab)->isEnabled());
    EXPECT_FALSE(find<QCheckBox>("automaticUpdatesCheckBox", tab)->isChecked());
    EXPECT_FALSE(find<QPushButton>("checkNowButton", tab)->isEnabled());
}

} // namespace
