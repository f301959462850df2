/*
 * Tests GlobalHotkeyManager: how it reads the stored choice from defaults, the fixed table of nine
 * options and their portal trigger strings, the Unavailable status when the session bus has no
 * portal, and the portal road against a fake GlobalShortcuts portal. PortalHotkeyTest starts a
 * private bus with two named connections, puts the fake portal on one, and gives the manager a
 * factory that builds each PortalGlobalShortcut on the other. The parameterised suites then call
 * registerHotkey, setHotkey and unregisterHotkey, and poll until the status, bound name, stored
 * choice and portal records settle. Presses are counted through onHotkeyPressed.
 */
#include "actionbar/GlobalHotkeyManager.h"

#include "ActionBarRecords.h"
#include "EmptySessionBus.h"
#include "FakeGlobalShortcutsPortal.h"
#include "platform/PortalGlobalShortcut.h"

#include <QSignalSpy>
#include <QTest>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// One case per stored value: stored is written to actionBarHotkey before the manager is built
// (nullopt leaves the key unset), and option is the index the manager must pick.
struct StoredRow
{
    const char *name;
    std::optional<int> stored;
    int option;
};

class StoredOption : public ::testing::TestWithParam<StoredRow>
{
};

// Construction may only read the key: the second check compares the stored object with what was
// written, so an out-of-range value such as 9 stays 9 and is not replaced by the fallback. Nothing
// is installed until registerHotkey.
TEST_P(StoredOption, PicksTheOptionWithoutRewritingIt)
{
    ActionBarRecords records;
    if (GetParam().stored) {
        records.defaults.setValue(QStringLiteral("actionBarHotkey"), *GetParam().stored);
    }
    GlobalHotkeyManager hotkeys(records.defaults);
    EXPECT_EQ(hotkeys.currentOption(), HotkeyOption::options().at(GetParam().option));
    EXPECT_EQ(records.defaults.object(QStringLiteral("actionBarHotkey")),
              GetParam().stored ? QVariant(*GetParam().stored) : QVariant());
    EXPECT_FALSE(hotkeys.isInstalled());
}

// Values outside 0..8 fall back to option 0. Nine is one past the last option and -1 is below the
// first, so both expect 0, as a missing key does; 4 and 8 keep their own index.
const StoredRow StoredRows[] = {
    {"Missing", std::nullopt, 0},
    {"Four", 4, 4},
    {"Eight", 8, 8},
    {"Nine", 9, 0},
    {"MinusOne", -1, 0},
};

// Uses each row's name as the test name, so a failing case reads as Defaults/StoredOption.Nine and
// not by index.
INSTANTIATE_TEST_SUITE_P(Defaults, StoredOption, ::testing::ValuesIn(StoredRows), [](const auto &info) {
    return std::string(info.param.name);
});

TEST(HotkeyOption, NamesSayTheLinuxKeys)
{
    QStringList names;
    for (const HotkeyOption &option : HotkeyOption::options()) {
        names << option.displayName;
        // Each id must equal its position: after the append, size() - 1 is the index of the option
        // just added.
        EXPECT_EQ(option.id, names.size() - 1);
    }
    EXPECT_EQ(names,
              QStringList({"Super+Shift+K",
                           "Super+Shift+Space",
                           "Alt+Space",
                           "Super+Shift+P",
                           "Ctrl+Alt+Space",
                           "Super+Shift+A",
                           "Ctrl+Space",
                           "Super+Shift+F",
                           "Super+Shift+O"}));
    // The portal form puts modifiers before the key and writes the key in lower case: option 0,
    // Super+Shift+K, becomes SHIFT+LOGO+k, and option 4, Ctrl+Alt+Space, becomes CTRL+ALT+space.
    EXPECT_EQ(
        PortalGlobalShortcut::preferredTrigger(HotkeyOption::option(0).keyCode, HotkeyOption::option(0).modifiers),
        QStringLiteral("SHIFT+LOGO+k"));
    EXPECT_EQ(
        PortalGlobalShortcut::preferredTrigger(HotkeyOption::option(4).keyCode, HotkeyOption::option(4).modifiers),
        QStringLiteral("CTRL+ALT+space"));
}

// Off X11 and without the portal (the test session bus has none) there is no hot key, and the status says so.
TEST(GlobalHotkeyManager, OffX11WithoutThePortalIsUnavailable)
{
    ActionBarRecords records;
    GlobalHotkeyManager hotkeys(records.defaults);
    QSignalSpy changes(&hotkeys, &GlobalHotkeyManager::registrationStatusChanged);
    // Registration settles asynchronously, so the test polls for up to 20 seconds instead of
    // reading the status at once; the spy must have seen at least one change by then.
    hotkeys.registerHotkey(hotkeys.currentOption().keyCode, hotkeys.currentOption().modifiers);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return hotkeys.registrationStatus() == GlobalShortcut::Status::Unavailable; }, 20'000));
    EXPECT_EQ(hotkeys.registrationStatusText(), QStringLiteral("Global shortcuts are not available on this desktop"));
    EXPECT_GE(changes.size(), 1);
    hotkeys.unregisterHotkey();
    EXPECT_FALSE(hotkeys.isInstalled());
}

// The Wayland road: a fake GlobalShortcuts portal on a bus of its own.
class PortalHotkeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty address means the private bus did not start, and every later step would fail.
        // The two named connections make the portal and the client separate peers on the same bus.
        const QString address = bus.start();
        ASSERT_FALSE(address.isEmpty());
        portalBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, portalName));
        clientBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, clientName));
        portal = std::make_unique<FakeGlobalShortcutsPortal>(*portalBus);
        ASSERT_TRUE(portal->isRunning());
        // The factory captures this, so each shortcut the manager creates, including after a
        // change of key, talks over clientBus.
        hotkeys = std::make_unique<GlobalHotkeyManager>(
            records.defaults, [this] { return std::make_unique<PortalGlobalShortcut>(*clientBus); });
        hotkeys->onHotkeyPressed = [this] { ++presses; };
    }

    void TearDown() override
    {
        // The manager and the portal are dropped before the named connections they use are
        // disconnected.
        hotkeys.reset();
        portal.reset();
        QDBusConnection::disconnectFromBus(clientName);
        QDBusConnection::disconnectFromBus(portalName);
    }

    void waitForStatus(GlobalShortcut::Status status)
    {
        // A failed ASSERT here returns only from this helper; the streamed status text shows what
        // the manager reported instead.
        ASSERT_TRUE(QTest::qWaitFor([&] { return hotkeys->registrationStatus() == status; }, 20'000))
            << hotkeys->registrationStatusText().toStdString();
    }

    const QString portalName = QStringLiteral("portal-side");
    const QString clientName = QStringLiteral("client-side");
    EmptySessionBus bus;
    std::unique_ptr<QDBusConnection> portalBus;
    std::unique_ptr<QDBusConnection> clientBus;
    std::unique_ptr<FakeGlobalShortcutsPortal> portal;
    ActionBarRecords records;
    std::unique_ptr<GlobalHotkeyManager> hotkeys;
    int presses = 0;
};

// The standard portal binds at BindShortcuts; KDE's backend of Plasma 5.27 binds what CreateSession was
// given and answers BindShortcuts with an empty list, and without its store on the bus keeps the first key.
struct PortalRow
{
    // bindShortcutsCalls is the number of BindShortcuts calls the fake must have seen over the
    // whole test; boundAfterChange is the bound name expected after switching to option 4.
    const char *name;
    bool bindsAtCreateSession;
    int bindShortcutsCalls;
    const char *boundAfterChange;
};

// Lets gtest print a row by its name instead of as raw bytes.
void PrintTo(const PortalRow &row, std::ostream *out)
{
    *out << row.name;
}

class PortalRoadTest : public PortalHotkeyTest, public ::testing::WithParamInterface<PortalRow>
{
};

TEST_P(PortalRoadTest, BindsThroughThePortalAndReportsWhatTheDesktopBound)
{
    portal->setBindsAtCreateSession(GetParam().bindsAtCreateSession);
    // The fake reports Ctrl+Alt+K as bound whatever was asked, so the status must name both the
    // requested and the working key.
    portal->setBoundTrigger(QStringLiteral("Ctrl+Alt+K"));
    hotkeys->registerHotkey(hotkeys->currentOption().keyCode, hotkeys->currentOption().modifiers);
    waitForStatus(GlobalShortcut::Status::Registered);
    ASSERT_EQ(portal->bindings().size(), 1);
    EXPECT_EQ(portal->bindings().first().preferredTrigger, QStringLiteral("SHIFT+LOGO+k"));
    EXPECT_EQ(portal->bindings().first().shortcutId, QStringLiteral("action-bar"));
    // A desktop that binds another key than the one asked for: the status says which works.
    EXPECT_EQ(hotkeys->registrationStatusText(),
              QStringLiteral("Super+Shift+K is not bound: the desktop keeps Ctrl+Alt+K for the Action Bar"));
    EXPECT_EQ(hotkeys->boundName(), QStringLiteral("Ctrl+Alt+K"));

    const QString firstSession = portal->bindings().first().session;
    portal->activate(firstSession, QStringLiteral("action-bar"));
    // An activation for another shortcut id must not count: the wait needs presses to be exactly
    // 1.
    portal->activate(firstSession, QStringLiteral("something-else"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses == 1; }, 20'000));

    // A new choice closes the old session and binds the new combination in a fresh one of the same name.
    portal->setBoundTrigger({});
    hotkeys->setHotkey(HotkeyOption::option(4));
    EXPECT_TRUE(hotkeys->isChoicePending());
    // The new choice is not written while pending, so the stored value is still option 0 until the
    // desktop has bound option 4.
    EXPECT_EQ(records.defaults.integer(QStringLiteral("actionBarHotkey")), 0) << "stored once the desktop has bound it";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hotkeys->isChoicePending(); }, 20'000));
    EXPECT_EQ(records.defaults.integer(QStringLiteral("actionBarHotkey")), 4);
    waitForStatus(GlobalShortcut::Status::Registered);
    EXPECT_EQ(hotkeys->boundName(), QLatin1String(GetParam().boundAfterChange));
    // One binding is recorded per session: the first for option 0, the second for option 4.
    ASSERT_EQ(portal->bindings().size(), 2);
    EXPECT_EQ(portal->bindings().last().preferredTrigger, QStringLiteral("CTRL+ALT+space"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal->closedSessions() == QStringList{firstSession}; }, 20'000));
    ASSERT_EQ(portal->openSessions().size(), 1);
    portal->activate(portal->openSessions().constFirst(), QStringLiteral("action-bar"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses == 2; }, 20'000));
    // After running pending events the count must still be 2, so one activation gave exactly one
    // press.
    QCoreApplication::processEvents();
    EXPECT_EQ(presses, 2);

    // The standard portal gets one BindShortcuts per session, two here; the backend that binds at
    // CreateSession gets none.
    EXPECT_EQ(portal->bindShortcutsCalls(), GetParam().bindShortcutsCalls);

    hotkeys->unregisterHotkey();
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal->openSessions().isEmpty(); }, 20'000));
}

INSTANTIATE_TEST_SUITE_P(Portals,
                         PortalRoadTest,
                         ::testing::Values(PortalRow{"Standard", false, 2, "Ctrl+Alt+Space"},
                                           PortalRow{"BoundAtCreateSession", true, 0, "Ctrl+Alt+K"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortalHotkeyTest, ARefusedBindingFails)
{
    // A non-zero bind response is taken as a refusal: the status must reach Failed and no press
    // may arrive.
    portal->setBindResponse(1);
    hotkeys->registerHotkey(hotkeys->currentOption().keyCode, hotkeys->currentOption().modifiers);
    waitForStatus(GlobalShortcut::Status::Failed);
    EXPECT_EQ(presses, 0);
}

} // namespace

// KDE's portal restores the key its store kept for the session's token over the one asked for; Plimsy asks
// the store for the chosen one, and says which works when the store keeps its own.
struct KeptKeyRow
{
    // servesStore puts the fake KDE store on the bus; takenInStore is a combination another action
    // already holds there (empty for none); bound and statusText are what the manager must end up
    // reporting.
    const char *name;
    bool servesStore;
    const char *takenInStore;
    const char *bound;
    const char *statusText;
};

class KeptKeyTest : public PortalHotkeyTest, public ::testing::WithParamInterface<KeptKeyRow>
{
};

TEST_P(KeptKeyTest, TheChosenKeyIsBoundOrTheOneThatWorksIsSaid)
{
    portal->setBindsAtCreateSession(true);
    // Before the manager runs, the store keeps option 0's key for the session token, as a launch
    // after an earlier choice would find it.
    portal->keepInKdeStore(QLatin1String(PortalGlobalShortcut::SessionToken), QStringLiteral("Meta+Shift+K"));
    if (GetParam().servesStore) {
        ASSERT_TRUE(portal->serveKdeStore(QLatin1String(GetParam().takenInStore)));
        // What earlier versions left, a session name at every change.
        portal->keepInKdeStore(QStringLiteral("plimsy_session1"), QStringLiteral("Meta+Shift+K"));
        portal->keepInKdeStore(QStringLiteral("plimsy_session12"), QStringLiteral("Meta+Shift+P"));
    }
    // Option 1 is Super+Shift+Space. The fixture's manager is replaced after this write because
    // construction is where the choice is read.
    records.defaults.setValue(QStringLiteral("actionBarHotkey"), 1);
    // As at a launch, which reads the choice.
    hotkeys = std::make_unique<GlobalHotkeyManager>(
        records.defaults, [this] { return std::make_unique<PortalGlobalShortcut>(*clientBus); });
    hotkeys->registerHotkey(hotkeys->currentOption().keyCode, hotkeys->currentOption().modifiers);
    // The three cases differ in their status text, so the wait compares the text and not the
    // status.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return hotkeys->registrationStatusText() == QLatin1String(GetParam().statusText); }, 20'000))
        << hotkeys->registrationStatusText().toStdString();
    EXPECT_EQ(hotkeys->boundName(), QLatin1String(GetParam().bound));
    // One entry in the store, whatever it holds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return portal->kdeStore().keys() == QStringList{QLatin1String(PortalGlobalShortcut::SessionToken)}; },
        20'000))
        << portal->kdeStore().keys().join(u' ').toStdString();
}

// With a free store the chosen key is bound and reported as Meta+Shift+Space; when another action
// holds it, nothing is bound and the text says it is taken; with no store on the bus, the kept
// Meta+Shift+K stays and the text says so.
INSTANTIATE_TEST_SUITE_P(
    Stores,
    KeptKeyTest,
    ::testing::Values(
        KeptKeyRow{"StoreTakesTheChosenKey", true, "", "Super+Shift+Space", "Registered as Meta+Shift+Space"},
        // KDE's store gives no combination another action holds, and leaves ours without a key.
        KeptKeyRow{"AnotherActionHoldsIt", true, "Meta+Shift+Space", "", "taken by another application"},
        KeptKeyRow{"NoStoreOnTheBus",
                   false,
                   "",
                   "Meta+Shift+K",
                   "Super+Shift+Space is not bound: the desktop keeps Meta+Shift+K for the Action Bar"}),
    [](const auto &info) { return std::string(info.param.name); });
