/*
 * Tests the onboarding sign-in step and the separate welcome window, using the OnboardingFixture's
 * fake browser, fake backend, alert recorder and list of posted notifications. Each test opens a
 * window, then presses named widgets or posts "authStateChanged". It turns the event loop or waits
 * on a condition before checking the step, the visible widgets, the alerts and the auth service. A
 * held browser keeps the sign-in address in `browser.held`, so a test can replay it later through
 * `browser.visitor`. WelcomeWindowTest owns its controller and compares DockVisibilityManager's
 * window count with and without it.
 */
#include "ApplicationFont.h"
#include "OnboardingFixture.h"
#include "onboarding/WelcomeWindowController.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrlQuery>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// `heldState` reads the `state` query item of the most recent held address, so it needs at least
// one held address.
class OnboardingSignInTest : public OnboardingFixture
{
protected:
    // The address of the sign-in page the browser was sent to, with its one-time state.
    QString heldState() const { return QUrlQuery(browser.held.last()).queryItemValue(QStringLiteral("state")); }
};

TEST_F(OnboardingSignInTest, CancelEndsTheWaitQuietlyAndALateReturnSignsNobodyIn)
{
    openOnboarding();
    // Holding the browser keeps the sign-in waiting, so the waiting screen can be checked and the
    // address replayed after the cancel.
    browser.holds = true;
    press("signInButton");
    EXPECT_TRUE(showsOnScreen("waitingLabel"));
    EXPECT_FALSE(showsOnScreen("signInButton"));
    ASSERT_EQ(browser.held.size(), 1);

    press("cancelSignInButton");
    // Gives the cancel one turn of the event loop before the screen is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsOnScreen("signInButton"));
    EXPECT_FALSE(showsOnScreen("waitingLabel"));

    // The browser comes back from the abandoned sign-in after all.
    browser.visitor.openUrl(browser.held.last());
    // A nonzero status means the replayed address got a reply; the wait gives up after 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.visitor.lastStatus != 0; }, 20'000));
    QCoreApplication::processEvents();
    // A late return must sign nobody in, stay on Welcome and raise no alert, because the wait it
    // belonged to was cancelled.
    EXPECT_FALSE(accountServices.authService().isAuthenticated());
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::Welcome);
    EXPECT_TRUE(alerts.shown().isEmpty());
}

TEST_F(OnboardingSignInTest, AnExpiredLinkEndsTheWaitWithTheServicesText)
{
    openOnboarding();
    // The backend's "invalid_token" answer is expected to surface as AuthError::invalidToken's own
    // user message.
    backend.setSignInError(QStringLiteral("invalid_token"));
    press("signInButton");

    // The alert comes only after the browser round trip, so the test waits for it rather than
    // checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.open().isEmpty(); }, 20'000));
    const Alert alert = alerts.open().last().alert;
    EXPECT_EQ(alert.messageText, "Sign In Failed");
    EXPECT_EQ(alert.informativeText, AuthError::invalidToken().userMessage());
    EXPECT_TRUE(showsOnScreen("signInButton"));
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::Welcome);
}

// The screen follows every "authStateChanged": one without a sign-in changes nothing, one with a sign-in
// moves on even from the idle screen; coming back shows an idle screen and empty fields.
TEST_F(OnboardingSignInTest, AuthStateChangesMoveOnOnlyWhenSignedInAndScreensStartAfresh)
{
    openOnboarding();
    // Posted while signed out, this must leave the Welcome step in place.
    NotificationCenter::defaultCenter().post(NotificationNames::authStateChanged);
    QCoreApplication::processEvents();
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::Welcome);

    setSignedIn(true);
    // Posting twice checks that a duplicate notification builds no second API-key screen.
    NotificationCenter::defaultCenter().post(NotificationNames::authStateChanged);
    NotificationCenter::defaultCenter().post(NotificationNames::authStateChanged);
    ASSERT_TRUE(waitForStep(OnboardingStep::ApiKey));
    // QPointer becomes null if the screen is deleted, so a replaced screen fails the check below
    // instead of leaving a dangling pointer.
    QPointer<QWidget> keyScreen = onboarding->screen();
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(onboarding->screen(), keyScreen) << "handed over once";

    // The typed values must not survive going back and coming forward again.
    typeAccount("Work", "good-key");
    press("backButton");
    EXPECT_EQ(onboarding->window()->windowTitle(), "Welcome to Plimsy");
    EXPECT_TRUE(showsOnScreen("signInButton"));
    NotificationCenter::defaultCenter().post(NotificationNames::authStateChanged);
    ASSERT_TRUE(waitForStep(OnboardingStep::ApiKey));
    EXPECT_TRUE(onScreen<QLineEdit>("accountNameField")->text().isEmpty());
    EXPECT_TRUE(onScreen<QLineEdit>("apiKeyField")->text().isEmpty());
    EXPECT_FALSE(onScreen<QPushButton>("continueButton")->isEnabled());
}

class WelcomeWindowTest : public OnboardingFixture
{
protected:
    void TearDown() override
    {
        // Destroys the controller before the base fixture's teardown runs, so it never outlives
        // the services it was built from.
        welcome.reset();
        OnboardingFixture::TearDown();
    }

    WelcomeWindowController &openWelcome()
    {
        // Taken before the window exists, so tests can compare the count with the window open and
        // after it is released.
        countBefore = DockVisibilityManager::windowCount();
        welcome = std::make_unique<WelcomeWindowController>(onboardingServices());
        welcome->showWindow();
        QCoreApplication::processEvents();
        return *welcome;
    }

    std::unique_ptr<WelcomeWindowController> welcome;
};

TEST_F(WelcomeWindowTest, TheUpgradeLineShowsOnlyWithStoredAccounts)
{
    // The first round has no stored accounts and the second has one; each round builds a fresh
    // window and drops it.
    for (const bool hasAccounts : {false, true}) {
        if (hasAccounts) {
            addAccount(QStringLiteral("Main"));
        }
        openWelcome();
        EXPECT_EQ(welcome->window()->size(), QSize(500, 420));
        const auto *upgrade = welcome->window()->findChild<QLabel *>(QStringLiteral("upgradeLabel"));
        EXPECT_EQ(upgrade != nullptr, hasAccounts);
        if (upgrade) {
            EXPECT_EQ(upgrade->text(), "Create an account to continue using Plimsy.");
        }
        // Dropping the controller while the window is still open must bring the count back.
        welcome.reset();
        EXPECT_EQ(DockVisibilityManager::windowCount(), countBefore) << "released while open";
    }
}

TEST_F(WelcomeWindowTest, AFailedSignInLeavesItOpenAndOneThatWorksClosesIt)
{
    openWelcome();
    EXPECT_EQ(DockVisibilityManager::windowCount(), countBefore + 1);
    backend.setSignInError(QStringLiteral("invalid_token"));
    click(welcome->window(), QStringLiteral("signInButton"));
    // A nonzero status shows the browser got its answer; the extra turns let the failure reach the
    // window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.visitor.lastStatus != 0; }, 20'000));
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(welcome->window()->isVisible());
    // Unlike the onboarding window, this window shows no alert for a failed sign-in.
    EXPECT_TRUE(alerts.shown().isEmpty());

    backend.setSignInError(std::nullopt);
    // Return on the welcome view tries again by keyboard, now with the backend accepting.
    QTest::keyClick(welcome->window()->findChild<QWidget *>(QStringLiteral("welcomeView")), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !welcome->window()->isVisible(); }, 20'000));
    EXPECT_TRUE(accountServices.authService().isAuthenticated());
    EXPECT_TRUE(posted.contains("authStateChanged"));
    EXPECT_EQ(DockVisibilityManager::windowCount(), countBefore);
}

using WelcomeFontTest = WithEachDesktopFont<WelcomeWindowTest>;

// A larger font chosen while it is open grows the window until the greeting shows whole; a smaller one brings
// back the design's size. At 18 points the greeting needs more than the design's height in every family (a
// narrow one fits it at 16).
TEST_P(WelcomeFontTest, AFontChosenWhileOpenIsFollowed)
{
    // The window opens at 9 points, and the larger font is chosen only once it is already open.
    font.choose(9);
    openWelcome();
    font.choose(18);
    EXPECT_GT(welcome->window()->height(), WelcomeWindowController::WindowSize.height());
    const auto *scroll = welcome->window()->findChild<QScrollArea *>(QStringLiteral("contentScrollArea"));
    // A scroll bar maximum of 0 means the content fits without scrolling.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    font.choose(9);
    EXPECT_EQ(welcome->window()->size(), WelcomeWindowController::WindowSize);
}

// One case for each desktop font family; `familyName` names each case.
INSTANTIATE_TEST_SUITE_P(DesktopFonts, WelcomeFontTest, ::testing::ValuesIn(DesktopFontFamilies), familyName);

} // namespace
