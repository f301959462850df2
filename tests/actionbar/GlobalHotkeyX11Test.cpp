/*
 * Checks on an X11 display how GlobalShortcut picks a key grab or the portal from session
 * variables, and how GlobalHotkeyManager toggles the action bar on real key presses. For each row,
 * the session test starts a private bus and may add a fake portal on it. It then builds an
 * environment, asks createForSession for a backend and checks the portal's bindings and a grab
 * probe made from a second X connection. The fixture tests count each press and toggle the bar in
 * the manager's callback, drive xdotool, and wait on the count and the bar's visibility together.
 */
#include "ActionBarRecords.h"
#include "EmptySessionBus.h"
#include "FakeAlertPresenter.h"
#include "FakeClock.h"
#include "FakeGlobalShortcutsPortal.h"
#include "X11Client.h"
#include "actionbar/ActionBarPanel.h"
#include "actionbar/ActionBarSearchField.h"
#include "actionbar/ActionBarWindowController.h"
#include "actionbar/GlobalHotkeyManager.h"
#include "actionbar/RecentCommandsManager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// The session test passes it to grab() with Super|Shift; whether that grab was taken is then
// checked with grabSuperShiftK on another connection.
constexpr quint32 KeysymK = 0x6b;

// Qt runs on X11 here; the session variables alone decide between a key grab and the portal.
struct SessionRow
{
    const char *name;
    // Each entry is "NAME=value" and is split at its first '='.
    QStringList environment;
    // When false no portal object exists, so the expected binding count must be 0.
    bool hasPortal;
    // The status the shortcut must reach within 20 s; Unavailable also requires the fixed status
    // text and a non-empty reason.
    GlobalShortcut::Status status;
    int portalBindings;
    // True where an X grab is expected, in which case the probe's own grab must fail.
    bool keyGrabbed;
};

// Only the X11 row expects a key grab. The Wayland rows with a portal expect one binding, and the
// row without one expects Unavailable with nothing bound anywhere.
const SessionRow SessionRows[] = {
    {"WaylandSessionUsesThePortal", {"XDG_SESSION_TYPE=wayland"}, true, GlobalShortcut::Status::Registered, 1, false},
    {"WaylandDisplayUsesThePortal", {"WAYLAND_DISPLAY=wayland-0"}, true, GlobalShortcut::Status::Registered, 1, false},
    {"WaylandWithoutPortalIsUnavailable",
     {"XDG_SESSION_TYPE=wayland"},
     false,
     GlobalShortcut::Status::Unavailable,
     0,
     false},
    {"X11SessionGrabsTheKey", {"XDG_SESSION_TYPE=x11"}, true, GlobalShortcut::Status::Registered, 0, true},
};

// Lets gtest name a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const SessionRow &row, std::ostream *os)
{
    *os << row.name;
}

class GlobalHotkeyX11Session : public ::testing::TestWithParam<SessionRow>
{
};

TEST_P(GlobalHotkeyX11Session, ChoosesTheBackendBySession)
{
    const SessionRow &row = GetParam();
    // The grab probe below talks to X directly, so the row expectations only hold under Qt's xcb
    // platform.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EmptySessionBus bus;
    const QString address = bus.start();
    // An empty address means the private bus did not start, and every connection below would fail.
    ASSERT_FALSE(address.isEmpty());
    const QString portalName = QStringLiteral("session-portal");
    const QString clientName = QStringLiteral("session-client");
    // Named connections can be dropped by name once the test ends.
    QDBusConnection clientBus = QDBusConnection::connectToBus(address, clientName);
    std::unique_ptr<FakeGlobalShortcutsPortal> portal;
    if (row.hasPortal) {
        portal = std::make_unique<FakeGlobalShortcutsPortal>(QDBusConnection::connectToBus(address, portalName));
        ASSERT_TRUE(portal->isRunning());
    }
    QProcessEnvironment environment;
    for (const QString &variable : row.environment) {
        // section(u'=', 0, 0) is the name and section(u'=', 1) is the rest, so
        // "WAYLAND_DISPLAY=wayland-0" becomes WAYLAND_DISPLAY → "wayland-0"; a value that itself
        // holds '=' stays whole.
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    }

    std::unique_ptr<GlobalShortcut> shortcut = GlobalShortcut::createForSession(environment, clientBus);
    shortcut->grab(KeysymK, ShortcutModifier::Super | ShortcutModifier::Shift);
    // Portal registration goes over D-Bus and may finish later, so the status is polled; on
    // timeout the status text is printed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shortcut->status() == row.status; }, 20'000))
        << shortcut->statusText().toStdString();
    if (row.status == GlobalShortcut::Status::Unavailable) {
        EXPECT_EQ(shortcut->statusText(), QStringLiteral("Global shortcuts are not available on this desktop"));
        EXPECT_FALSE(shortcut->unavailableReason().isEmpty());
    }
    EXPECT_EQ(portal ? portal->bindings().size() : 0, row.portalBindings);
    // A fresh client on the default display tries the same combination: its grab succeeds only if
    // the shortcut holds none, hence the negation.
    xcb_connection_t *probe = xcb_connect(nullptr, nullptr);
    EXPECT_EQ(grabSuperShiftK(probe), !row.keyGrabbed);
    xcb_disconnect(probe);

    // The shortcut and portal go before the named connections they were built on are dropped.
    shortcut.reset();
    portal.reset();
    QDBusConnection::disconnectFromBus(clientName);
    QDBusConnection::disconnectFromBus(portalName);
}

// Each instance is suffixed with the row's name, e.g. .../X11SessionGrabsTheKey.
INSTANTIATE_TEST_SUITE_P(GlobalHotkeyX11Sessions,
                         GlobalHotkeyX11Session,
                         ::testing::ValuesIn(SessionRows),
                         [](const auto &info) { return std::string(info.param.name); });

// Real key presses on the Xvfb display, sent by xdotool as if typed in another application.
class GlobalHotkeyX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // Counting and toggling in one callback lets press() see both whether a press arrived and
        // what it did.
        hotkeys.onHotkeyPressed = [this] {
            ++presses;
            bar.toggle();
        };
    }

    void TearDown() override
    {
        // The bar is closed and the grab released so the next test can register the same
        // combination. Num Lock is turned back off if a test turned it on.
        bar.close();
        hotkeys.unregisterHotkey();
        if (numLockOn) {
            xdotool({"key", "Num_Lock"});
        }
    }

    static void xdotool(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        // As fatal assertions inside a helper, these return only from xdotool(), not from the
        // calling test.
        ASSERT_TRUE(process.waitForFinished(20'000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // Presses the combination and waits until the bar has reacted to it.
    void press(const QString &combination, int expectedPresses, bool expectVisible)
    {
        xdotool({"key", combination});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return presses == expectedPresses && bar.isVisible() == expectVisible; }, 20'000))
            << combination.toStdString() << " presses " << presses;
    }

    void registerCurrent()
    {
        // Registers the option the stored defaults currently select.
        hotkeys.registerHotkey(hotkeys.currentOption().keyCode, hotkeys.currentOption().modifiers);
    }

    ActionBarRecords records;
    FakeClock clock;
    RecentCommandsManager recents{records.defaults, clock};
    FakeAlertPresenter alerts;
    ActionBarWindowController bar{{{&records.state, &records.defaults, &records.webhooks}, &alerts, &recents}};
    GlobalHotkeyManager hotkeys{records.defaults};
    int presses = 0;
    // Set once a test turns Num Lock on, so TearDown turns it off again.
    bool numLockOn = false;
};

TEST_F(GlobalHotkeyX11, TogglesTheBarFromAnywhereAlsoWithNumLock)
{
    registerCurrent();
    ASSERT_EQ(hotkeys.registrationStatus(), GlobalShortcut::Status::Registered);

    // First press: count 1, bar shown.
    press("super+shift+k", 1, true);
    ActionBarSearchField *field = bar.window()->searchField();
    // Typing before the field has focus would send the text elsewhere.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 20'000));
    xdotool({"type", "prefer"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bar.filteredItems().size() == 1 && field->text() == QStringLiteral("prefer"); }, 20'000));
    // With "prefer" typed only the preferences item is left.
    EXPECT_EQ(bar.filteredItems().first().item().id, QStringLiteral("global-preferences"));
    press("super+shift+k", 2, false);

    // Holding the combination (the key repeats) toggles once.
    xdotool({"keydown", "super+shift+k", "keydown", "k", "keydown", "k", "keyup", "super+shift+k"});
    // The held combination counted once (3, shown); this tap makes 4 and hides the bar, so a
    // repeat counted as a press would make press() time out.
    press("super+shift+k", 4, false);

    xdotool({"key", "Num_Lock"});
    numLockOn = true;
    // With Num Lock on the modifier state differs, yet presses 5 and 6 must still match the grab.
    press("super+shift+k", 5, true);
    press("super+shift+k", 6, false);
}

TEST_F(GlobalHotkeyX11, AnotherCombinationReplacesTheFirst)
{
    registerCurrent();
    hotkeys.setHotkey(HotkeyOption::option(4));
    // A free choice is stored at once under its option id.
    EXPECT_EQ(records.defaults.integer(QStringLiteral("actionBarHotkey")), 4);
    EXPECT_EQ(hotkeys.registrationStatus(), GlobalShortcut::Status::Registered);
    // The old combination no longer counts: the next press seen is the new one's.
    xdotool({"key", "super+shift+k"});
    // If the old combination still counted, the count here would be 2 and press() would time out.
    press("ctrl+alt+space", 1, true);
    press("ctrl+alt+space", 2, false);
}

TEST_F(GlobalHotkeyX11, ACombinationHeldElsewhereIsReportedAsTaken)
{
    // Another X client holds Super+Shift+K first.
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    // The other client holds the combination before the manager asks for it.
    ASSERT_TRUE(grabSuperShiftK(other));

    registerCurrent();
    EXPECT_EQ(hotkeys.registrationStatus(), GlobalShortcut::Status::Taken);
    EXPECT_EQ(hotkeys.registrationStatusText(), QStringLiteral("taken by another application"));
    // Disconnecting releases the other client's grab.
    xcb_disconnect(other);

    // Once the other program is gone, choosing the combination again takes it.
    hotkeys.setHotkey(HotkeyOption::option(0));
    EXPECT_EQ(hotkeys.registrationStatus(), GlobalShortcut::Status::Registered);
    press("super+shift+k", 1, true);
}

// A choice another program holds is not stored: the earlier combination is held again and still works, and
// the refusal is said until the next choice.
TEST_F(GlobalHotkeyX11, ATakenChoiceIsNotStoredAndTheEarlierCombinationStays)
{
    // Option 4 is held first, so there is an earlier combination to fall back to.
    hotkeys.setHotkey(HotkeyOption::option(4));
    ASSERT_EQ(hotkeys.registrationStatus(), GlobalShortcut::Status::Registered);
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    ASSERT_TRUE(grabSuperShiftK(other));

    // The refused choice leaves the stored id and current option at 4, and option 4 is held again.
    hotkeys.setHotkey(HotkeyOption::option(0));
    EXPECT_EQ(hotkeys.refusal(), QStringLiteral("Super+Shift+K is taken by another application"));
    EXPECT_EQ(records.defaults.integer(QStringLiteral("actionBarHotkey")), 4);
    EXPECT_EQ(hotkeys.currentOption().id, 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hotkeys.isRegistered(); }, 20'000));
    EXPECT_EQ(hotkeys.boundName(), QStringLiteral("Ctrl+Alt+Space"));
    press("ctrl+alt+space", 1, true);
    press("ctrl+alt+space", 2, false);

    // A free choice is stored and says nothing of the refusal any more.
    hotkeys.setHotkey(HotkeyOption::option(2));
    // The next free choice clears the refusal and stores id 2.
    EXPECT_EQ(hotkeys.refusal(), QString());
    EXPECT_EQ(records.defaults.integer(QStringLiteral("actionBarHotkey")), 2);
    xcb_disconnect(other);
}

} // namespace
