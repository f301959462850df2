#include "ApplicationFont.h"
#include "Await.h"
#include "FakeClock.h"
#include "FakeStatusNotifierWatcher.h"
#include "X11Client.h"
#include "app/TrayNoticeWindow.h"
#include "platform/StatusItem.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace plimsy;
using namespace plimsy::test;
using namespace std::chrono_literals;

namespace {

// The free area a window manager announces for its panels, for as long as the object lives.
class WorkArea
{
public:
    explicit WorkArea(const QRect &area)
    {
        set(area);
        (void)QTest::qWaitFor([&] { return QGuiApplication::primaryScreen()->availableGeometry() == area; }, 20'000);
    }

    ~WorkArea() { set({}); }

private:
    static void set(const QRect &area)
    {
        const uint32_t values[] = {
            uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()), uint32_t(area.height())};
        announceWorkArea(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection(),
                         area.isEmpty() ? nullptr : values);
    }

    Q_DISABLE_COPY_MOVE(WorkArea)
};

// One launch of the tray's side of the shell: the status item with its menu and the notice over it.
struct Launch
{
    Launch(UserDefaults &defaults, Sleeper &sleeper, std::function<QWidget *()> firstRunWindow = {})
        : notice(item,
                 {&defaults,
                  &sleeper,
                  [this] { ++paletteOpenings; },
                  [] { return QStringLiteral("Super+Shift+K"); },
                  true,
                  std::move(firstRunWindow)})
    {
        item.setMenu(&menu);
        item.show();
    }

    // Until the desktop has answered and the notice's wait is over.
    void settle()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return item.isHostKnown(); }, 20'000));
        await(notice.showIfNoHost());
    }

    QMenu menu;
    StatusItem item;
    int paletteOpenings = 0;
    TrayNoticeWindow notice;
};

// Runs on xcb: only there does the platform export the item to a StatusNotifier watcher.
TEST(TrayNoticeTest, TheNoticeShowsWithoutAHostAndAHostAppearingLaterShowsTheItemAndClosesIt)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    FakeClock clock;
    FakeSleeper sleeper(clock);
    {
        Launch first(defaults, sleeper);
        first.settle();
        EXPECT_FALSE(first.item.hasHost());
        EXPECT_FALSE(first.item.isVisible());
        EXPECT_EQ(sleeper.requested(), QList<std::chrono::milliseconds>{TrayNoticeWindow::Delay});
        QWidget *window = first.notice.window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Plimsy's menu needs a system tray"));
        EXPECT_TRUE(first.notice.isTrackedAsOpen());
        window->findChild<QCheckBox *>(QStringLiteral("dontShowAgainCheckBox"))->click();

        // A watcher whose host registers after it started, as a panel that comes up late.
        std::optional<FakeStatusNotifierWatcher> watcher(std::in_place, false);
        ASSERT_TRUE(watcher->isRunning());
        watcher->setHost(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.item.hasHost(); }, 20'000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher->registeredItems().isEmpty(); }, 20'000));
        // One item, served by this process.
        ASSERT_EQ(watcher->registeredItems().size(), 1);
        const QDBusReply<uint> owner =
            QDBusConnection::sessionBus().interface()->servicePid(watcher->registeredItems().first());
        EXPECT_EQ(owner.value(), uint(QCoreApplication::applicationPid()));
        EXPECT_TRUE(first.item.isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 20'000));
        EXPECT_FALSE(first.notice.isTrackedAsOpen());

        watcher.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !first.item.hasHost(); }, 20'000));
    }

    // The next launch finds no host either, and keeps quiet as asked.
    Launch second(defaults, sleeper);
    second.settle();
    EXPECT_FALSE(second.item.hasHost());
    EXPECT_EQ(second.notice.window(), nullptr);
    EXPECT_EQ(second.paletteOpenings, 0);
}

// One window at a time: the notice waits behind the first run's window and comes when it has closed.
TEST(TrayNoticeTest, TheNoticeWaitsUntilTheFirstRunsWindowHasClosed)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    FakeClock clock;
    FakeSleeper sleeper(clock);
    QWidget onboarding;
    onboarding.show();
    Launch launch(defaults, sleeper, [&] { return onboarding.isVisible() ? &onboarding : nullptr; });
    launch.settle();
    ASSERT_FALSE(launch.item.hasHost());
    EXPECT_EQ(launch.notice.window(), nullptr);

    onboarding.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.notice.window() && launch.notice.window()->isVisible(); }, 20'000));

    // By keyboard: it starts on OK, and Escape closes it as OK does.
    QWidget *notice = launch.notice.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(notice, 20'000));
    EXPECT_EQ(QApplication::focusWidget(), notice->findChild<QPushButton *>(QStringLiteral("okButton")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(launch.notice.isTrackedAsOpen());
}

using TrayNoticeFontTest = WithEachDesktopFont<::testing::Test>;

// A font chosen while it is open: the notice fits its text again, larger or smaller.
TEST_P(TrayNoticeFontTest, AFontChosenWhileOpenIsFollowed)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    FakeClock clock;
    FakeSleeper sleeper(clock);
    font.choose(9);
    Launch launch(defaults, sleeper);
    launch.settle();
    QWidget *notice = launch.notice.window();
    ASSERT_NE(notice, nullptr);
    const QSize atNine = notice->size();
    const auto *scroll = notice->findChild<QScrollArea *>(QStringLiteral("trayNoticeScrollArea"));

    font.choose(16);
    // Taller, and the text shows whole once the window has laid it out again.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return notice->height() > atNine.height() && scroll->verticalScrollBar()->maximum() == 0; }, 20'000))
        << notice->height() << ' ' << scroll->verticalScrollBar()->maximum();
    font.choose(9);
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->size() == atNine; }, 20'000))
        << notice->width() << 'x' << notice->height();
}

// On a laptop's screen of 720 rows at a desktop's usual font, fresh and after a smaller one, the notice shows its
// text whole: no scroll bar hides its last line.
TEST_P(TrayNoticeFontTest, ItShowsItsTextWholeOnALaptopScreen)
{
    const WorkArea laptop(QRect(0, 0, 1280, 720));
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    FakeClock clock;
    FakeSleeper sleeper(clock);
    for (const int before : {11, 9}) {
        font.choose(before);
        Launch launch(defaults, sleeper);
        launch.settle();
        QWidget *notice = launch.notice.window();
        ASSERT_NE(notice, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(notice, 20'000));
        font.choose(11);
        const auto *scroll = notice->findChild<QScrollArea *>(QStringLiteral("trayNoticeScrollArea"));
        const QScrollBar *bar = scroll->verticalScrollBar();
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 0 && !bar->isVisible(); }, 5'000))
            << "from " << before << " points: " << bar->maximum() << " pixels hidden in a window of "
            << notice->height();
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopFonts, TrayNoticeFontTest, ::testing::ValuesIn(DesktopFontFamilies), familyName);

} // namespace
