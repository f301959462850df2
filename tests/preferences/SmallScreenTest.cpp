#include "ApplicationFont.h"
#include "PreferencesFixture.h"
#include "WindowManager.h"
#include "actionbar/ActionBarPanel.h"
#include "actionbar/ActionBarWindowController.h"
#include "actionbar/RecentCommandsManager.h"
#include "app/AboutWindow.h"
#include "app/TrayNoticeWindow.h"
#include "onboarding/OnboardingWindowController.h"
#include "onboarding/WelcomeWindowController.h"
#include "platform/StatusItem.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QWindow>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// Runs on a screen of 1280 x 720 or 1024 x 600 pixels at twice the scale (640 x 360 or 512 x 300 points):
// every window and sheet is smaller than its design there.
class SmallScreenTest;

struct ScreenRow
{
    const char *name;
    std::function<QWidget *(SmallScreenTest &)> open;
    // Buttons that must show whole without scrolling.
    QStringList buttons;
    // Opened on the narrowest screen at 14 pt as well.
    bool atLargeFont = true;
    // Scrolls up and down only, never across.
    bool onlyDown = false;
};

// A row opened with one of the desktops' font families.
struct ScreenCase
{
    ScreenRow row;
    const char *family;
};

void PrintTo(const ScreenCase &each, std::ostream *out)
{
    *out << each.row.name << " in " << each.family;
}

std::string text(const QRect &rect)
{
    return QStringLiteral("%1x%2+%3+%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y()).toStdString();
}

class SmallScreenTest : public PreferencesFixture, public ::testing::WithParamInterface<ScreenCase>
{
public:
    QWidget *onboardingAt(OnboardingStep step)
    {
        onboarding = std::make_unique<OnboardingWindowController>(preferencesServices());
        onboarding->showStep(step);
        onboarding->showWindow();
        return onboarding->window();
    }

    QWidget *welcomeWindow()
    {
        welcome = std::make_unique<WelcomeWindowController>(preferencesServices());
        welcome->showWindow();
        return welcome->window();
    }

    QWidget *preferencesAt(const QString &tab) { return &openWindow(tab); }

    // The sheet that the button of that name on the tab opens, over the demo data's sites.
    QWidget *sheetOf(const QString &tab, const QString &opener, const QString &name)
    {
        addAccount("Main");
        // A name of 120 characters, words and all, as Forge allows.
        const QString longName = QStringLiteral("production-web-server-for-the-customer-portal ").repeated(3).left(120);
        const qint64 server = forge.addServer(forge.addOrganization("Acme").slug, longName).id;
        for (int i = 0; i < 30; ++i) {
            forge.addSite(server, QStringLiteral("site-%1.example").arg(i));
        }
        defaults.setValue("monitorSites", true);
        start();
        networkUp();
        waitUntilIdle();
        PreferencesWindowController &shown = openWindow(tab);
        shown.findChild<QStackedWidget *>("preferencesPages")
            ->currentWidget()
            ->findChild<QAbstractButton *>(opener)
            ->click();
        QCoreApplication::processEvents();
        return sheet(name);
    }

    QWidget *aboutWindow()
    {
        about = std::make_unique<AboutWindow>(AboutWindowViewModel::current(), AboutWindow::Services{&opener, [] {}});
        about->showWindow();
        return about->window();
    }

    // The Action Bar over 30 sites: more rows than the short screen holds.
    QWidget *actionBar()
    {
        sheetOf("Servers", "configureServersButton", "serverSettingsSheet");
        closeSheets();
        bar = std::make_unique<ActionBarWindowController>(
            ActionBarServices{{&appState, &defaults, &webhooks}, &alerts, &recents});
        bar->show();
        return bar->window();
    }

    // GNOME's notice, whose advice is the longest.
    QWidget *trayNotice()
    {
        notice = std::make_unique<TrayNoticeWindow>(
            statusItem,
            TrayNoticeWindow::Services{
                &defaults, nullptr, [] {}, [] { return QStringLiteral("Super+Shift+K"); }, true, {}});
        // A tray host that another test brings up on the shared bus must not close it meanwhile.
        QObject::disconnect(&statusItem, nullptr, notice.get(), nullptr);
        notice->showWindow();
        return notice->window();
    }

protected:
    void TearDown() override
    {
        notice.reset();
        bar.reset();
        about.reset();
        welcome.reset();
        onboarding.reset();
        PreferencesFixture::TearDown();
    }

    std::unique_ptr<OnboardingWindowController> onboarding;
    std::unique_ptr<WelcomeWindowController> welcome;
    std::unique_ptr<AboutWindow> about;
    RecentCommandsManager recents{defaults, clock};
    std::unique_ptr<ActionBarWindowController> bar;
    StatusItem statusItem;
    std::unique_ptr<TrayNoticeWindow> notice;
    ApplicationFont font;
};

} // namespace

// Each window stays on the screen with its buttons in view; what does not fit scrolls.
TEST_P(SmallScreenTest, TheWindowFitsAndItsButtonsShow)
{
    const ScreenRow &row = GetParam().row;
    font.choose(GetParam().family);
    // On X11 a real window manager frames the windows: the frame must be on the screen too.
    WindowManager windowManager;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        ASSERT_TRUE(windowManager.start()) << "openbox did not start";
    } else {
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        ASSERT_TRUE(screen == QSize(640, 360) || screen == QSize(512, 300)) << "not a small screen";
        // The narrowest screen also with the largest font a desktop offers.
        if (screen == QSize(512, 300) && row.atLargeFont) {
            font.choose(14);
        }
    }
    QWidget *window = row.open(*this);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    const QRect area = window->screen()->availableGeometry();
    if (QGuiApplication::platformName() == QLatin1String("xcb")
        && !window->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        // Until the window manager's frame is known and any correction of the place has been made.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->windowHandle()->frameMargins().isNull(); }, 20'000))
            << "no frame";
        QTest::qWait(200);
    }
    EXPECT_TRUE(area.contains(window->frameGeometry())) << text(window->frameGeometry()) << " on " << text(area);
    // No text is cut: a wrapped one has room for its longest word, a one-line one for all of it or ends in "…";
    // none is wider than the window.
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty() || label->window() != window) {
            continue;
        }
        const QString name = label->objectName().isEmpty() ? label->text().left(30) : label->objectName();
        EXPECT_LE(label->width(), window->width()) << name.toStdString();
        if (label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) {
            continue;
        }
        const int needed = label->wordWrap() ? label->minimumSizeHint().width()
                                             : label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_GE(label->contentsRect().width() + 1, needed - label->margin() * 2) << name.toStdString();
    }
    // Nothing scrolls sideways: what is wider than the window is cut at its edge however far it scrolls.
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (!row.onlyDown || !widget->isVisibleTo(window) || widget->window() != window) {
            continue;
        }
        const std::string name =
            (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                            : widget->objectName())
                .toStdString();
        const int left = widget->mapTo(window, QPoint(0, 0)).x();
        EXPECT_TRUE(left >= 0 && left + widget->width() <= window->width())
            << name << " spans " << left << ".." << left + widget->width() << " of " << window->width();
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(widget)) {
            EXPECT_FALSE(area->horizontalScrollBar()->isVisibleTo(window)) << name << " scrolls across";
        }
    }
    for (const QString &name : row.buttons) {
        auto *button = find<QAbstractButton>(name, window);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible()) << name.toStdString();
        EXPECT_EQ(text(button->visibleRegion().boundingRect()), text(button->rect())) << name.toStdString();
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(area.contains(onScreen)) << name.toStdString() << ' ' << text(onScreen);
    }
}

namespace {

const ScreenRow ScreenRows[] = {
    ScreenRow{"onboardingWelcome",
              [](SmallScreenTest &t) { return t.onboardingAt(OnboardingStep::Welcome); },
              {"signInButton"}},
    ScreenRow{"onboardingApiKey",
              [](SmallScreenTest &t) { return t.onboardingAt(OnboardingStep::ApiKey); },
              {"backButton", "skipButton", "continueButton"},
              true,
              true},
    ScreenRow{"onboardingNotifications",
              [](SmallScreenTest &t) { return t.onboardingAt(OnboardingStep::Notifications); },
              {"backButton", "maybeLaterButton", "primaryButton"},
              true,
              true},
    ScreenRow{"welcome", [](SmallScreenTest &t) { return t.welcomeWindow(); }, {"signInButton", "quitButton"}},
    ScreenRow{"preferencesGeneral", [](SmallScreenTest &t) { return t.preferencesAt("General"); }, {}, true, true},
    ScreenRow{"preferencesForgeAccounts",
              [](SmallScreenTest &t) { return t.preferencesAt("Forge Accounts"); },
              {},
              true,
              true},
    ScreenRow{"preferencesServers", [](SmallScreenTest &t) { return t.preferencesAt("Servers"); }, {}, true, true},
    ScreenRow{
        "preferencesMonitoring", [](SmallScreenTest &t) { return t.preferencesAt("Monitoring"); }, {}, true, true},
    ScreenRow{"preferencesAccount", [](SmallScreenTest &t) { return t.preferencesAt("Account"); }, {}, true, true},
    ScreenRow{"serverSettingsSheet",
              [](SmallScreenTest &t) { return t.sheetOf("Servers", "configureServersButton", "serverSettingsSheet"); },
              {"doneButton"},
              true,
              true},
    ScreenRow{
        "siteMonitorSettingsSheet",
        [](SmallScreenTest &t) { return t.sheetOf("Monitoring", "siteSettingsButton", "siteMonitorSettingsSheet"); },
        {"doneButton"},
        true,
        true},
    ScreenRow{"actionBar", [](SmallScreenTest &t) { return t.actionBar(); }, {}},
    ScreenRow{"trayNotice",
              [](SmallScreenTest &t) { return t.trayNotice(); },
              {"dontShowAgainCheckBox", "openCommandPaletteButton", "okButton"},
              true,
              true},
    ScreenRow{"about",
              [](SmallScreenTest &t) { return t.aboutWindow(); },
              {"logFilesButton", "websiteButton", "supportButton"}},
};

std::string rowName(const ::testing::TestParamInfo<ScreenCase> &info)
{
    return info.param.row.name + ('_' + fontRowName(info.param.family));
}

// Every row in every family.
std::vector<ScreenCase> inEachFamily()
{
    std::vector<ScreenCase> cases;
    for (const ScreenRow &row : ScreenRows) {
        for (const char *family : DesktopFontFamilies) {
            cases.push_back({row, family});
        }
    }
    return cases;
}

// Every row once, the families taken in turn: each is seen under the window manager at a quarter of the
// cost, as X11 tests run one at a time.
std::vector<ScreenCase> inTurns()
{
    std::vector<ScreenCase> cases;
    for (const ScreenRow &row : ScreenRows) {
        cases.push_back({row, DesktopFontFamilies[cases.size() % std::size(DesktopFontFamilies)]});
    }
    return cases;
}

} // namespace

// 1280 x 720 and 1024 x 600 pixels, each at twice the scale; and the X display at twice the scale under a
// window manager.
INSTANTIATE_TEST_SUITE_P(SmallScreen, SmallScreenTest, ::testing::ValuesIn(inEachFamily()), rowName);
INSTANTIATE_TEST_SUITE_P(NarrowScreen, SmallScreenTest, ::testing::ValuesIn(inEachFamily()), rowName);
INSTANTIATE_TEST_SUITE_P(FramedScreen, SmallScreenTest, ::testing::ValuesIn(inTurns()), rowName);
