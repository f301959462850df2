/*
 * Tests the onboarding window's walk: signing in, adding a forge account's name and API key, and
 * the notifications step. Tests drive it by keyboard or by pressing named widgets. They check what
 * is stored (accounts in `defaults`, keys read through `storedKeys()`), the notifications posted,
 * the alerts raised and answered, the refresh started at the end, and the dock window count.
 * ReturnKeyTest runs one table row per focusable button, and the font tests run once per desktop
 * family to check that screens fit without scrolling. A contrast test draws the disabled Continue
 * button in three palettes, and OnboardingPushTest opens the notifications step with a
 * PushNotificationManager over a fake transport.
 */
#include "ApplicationFont.h"
#include "DesktopSchemes.h"
#include "DrawnContrast.h"
#include "FakePushTransport.h"
#include "OnboardingFixture.h"
#include "account/HTTPAuthService.h"
#include "account/User.h"
#include "core/URLConstants.h"
#include "notifications/PushNotificationError.h"
#include "platform/Contrast.h"
#include "platform/LegibleFrameStyle.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

using namespace plimsy;
using namespace plimsy::test;

namespace {

class OnboardingWindowTest : public OnboardingFixture
{
};

// One row of the Return-key table: the step shown, the widget given focus and what pressing Return
// there must lead to.
struct ReturnRow
{
    const char *name;
    OnboardingStep step;
    const char *focused;
    // Where Return leads; `finished` when it ends the walk.
    OnboardingStep after;
    bool finished = false;
    // Whether the key was checked and kept, as "Continue" does.
    bool keepsKey = false;
    // A function rather than a text, so a row can name URL helpers such as forgeAPITokenURL; null
    // means no page may open.
    QString (*opens)() = nullptr;
};

// Lets googletest print a row by its name in test output instead of its raw bytes.
void PrintTo(const ReturnRow &row, std::ostream *out)
{
    *out << row.name;
}

class ReturnKeyTest : public OnboardingFixture, public ::testing::WithParamInterface<ReturnRow>
{
};

// By keyboard alone, as a person without a mouse walks it: keys go to whatever has the focus.
TEST_F(OnboardingWindowTest, AFirstRunIsWalkedByKeyboardFromSignInToTheFirstRefresh)
{
    StatusMenuServices menu = services();
    // The forge in these services uses `realKeys` for its API keys before the walk starts.
    menu.forge.apiKeys = &realKeys;
    start(menu);
    networkUp();
    OnboardingWindowController &controller = openOnboarding();
    EXPECT_EQ(controller.window()->windowTitle(), "Welcome to Plimsy");
    EXPECT_EQ(controller.window()->size(), QSize(520, 480));
    EXPECT_EQ(DockVisibilityManager::windowCount(), countBefore + 1);
    // Keys go to the window handle, so they reach whichever widget has focus, as with a real
    // keyboard.
    QWindow *keyboard = controller.window()->windowHandle();
    const auto type = [keyboard](const QString &text) {
        for (const QChar c : text) {
            // Only Latin-1 characters can be typed this way, and the texts used here are plain
            // ASCII.
            QTest::keyClick(keyboard, c.toLatin1());
        }
    };
    const auto focused = [&controller] {
        const QWidget *widget = controller.window()->focusWidget();
        return widget ? widget->objectName() : QString();
    };

    // Return on the first screen signs in; the API-key step then opens with the name field
    // focused.
    QTest::keyClick(keyboard, Qt::Key_Return);
    ASSERT_TRUE(waitForStep(OnboardingStep::ApiKey));
    EXPECT_TRUE(accountServices.authService().isAuthenticated());
    EXPECT_EQ(controller.window()->windowTitle(), "Add Your Forge API Key");
    EXPECT_EQ(focused(), "accountNameField");
    // Blank texts do not count as a name or a key, so Return has nothing to press.
    type("   ");
    QTest::keyClick(keyboard, Qt::Key_Tab);
    EXPECT_EQ(focused(), "apiKeyField");
    // Blank fields leave Continue disabled, so the Return below must neither move on nor store a
    // key.
    type("  ");
    QTest::keyClick(keyboard, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.currentStep(), OnboardingStep::ApiKey);
    EXPECT_TRUE(storedKeys().isEmpty());

    // Tabbing into a field selects its text, so typing replaces it.
    QTest::keyClick(keyboard, Qt::Key_Backtab, Qt::ShiftModifier);
    type("  Production ");
    QTest::keyClick(keyboard, Qt::Key_Tab);
    // The padding is trimmed on saving: the account is named "Production" and the stored key is
    // "good-key".
    type("  good-key  ");
    EXPECT_EQ(onScreen<QLineEdit>("apiKeyField")->echoMode(), QLineEdit::Password);
    // Cleared so that only what this Return posts is compared below.
    posted.clear();
    QTest::keyClick(keyboard, Qt::Key_Return);
    ASSERT_TRUE(waitForStep(OnboardingStep::Notifications));
    const QList<Account> accounts = AccountManager::loadAccounts(defaults);
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts.first().name, "Production");
    EXPECT_EQ(storedKeys(), (QMap<QString, QString>{{*accounts.first().uuid, "good-key"}}));
    EXPECT_EQ(posted, QStringList{"accountsChanged"});
    EXPECT_EQ(refreshesStarted(), 0) << "the refresh waits for the end of the onboarding";

    // This platform has no push service: the screen says so, offers no sign-in and only finishes.
    EXPECT_EQ(controller.window()->windowTitle(), "Stay Informed");
    EXPECT_TRUE(showsOnScreen("pushUnavailableLabel"));
    EXPECT_EQ(onScreen<QLabel>("pushUnavailableLabel")->text(), push.unavailableReason());
    EXPECT_FALSE(showsOnScreen("signInPrompt"));
    EXPECT_EQ(onScreen<QPushButton>("primaryButton")->text(), "Finish");
    EXPECT_EQ(onScreen<QLabel>("oneMoreThingLabel")->text(), "ONE MORE THING...");
    QCoreApplication::processEvents();
    // A maximum of 0 means the content fits without a scroll bar.
    EXPECT_EQ(onScreen<QScrollArea>("contentScrollArea")->verticalScrollBar()->maximum(), 0)
        << "the screen fits its window";
    posted.clear();
    QTest::keyClick(keyboard, Qt::Key_Return);

    // Finishing sets the completion flag, posts "authStateChanged", starts exactly one refresh and
    // releases the window.
    EXPECT_TRUE(defaults.boolValue("hasCompletedOnboarding"));
    EXPECT_TRUE(posted.contains("authStateChanged"));
    EXPECT_EQ(refreshesStarted(), 1);
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_EQ(DockVisibilityManager::windowCount(), countBefore);
    EXPECT_EQ(alertTitles(), QStringList());
    waitUntilIdle();
}

TEST_F(OnboardingWindowTest, AFailingKeyLeavesNoKeyBehindAndSaveAnywayStoresANewAccount)
{
    setSignedIn(true);
    openOnboarding().showStep(OnboardingStep::ApiKey);
    typeAccount("Work", "bad-key");
    press("continueButton");
    const QStringList tried = storedKeys().keys();
    // The key is written under a new uuid before the check, and `tried` keeps that uuid for the
    // comparison below.
    ASSERT_EQ(tried.size(), 1) << "the key is stored before the check";

    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.open().isEmpty(); }, 20'000));
    const Alert alert = alerts.open().last().alert;
    EXPECT_EQ(alert.messageText, "Validation Error");
    EXPECT_EQ(alert.informativeText,
              "Could not connect to Forge. The API key may be invalid or Forge may be temporarily unavailable.");
    EXPECT_EQ(alert.window, onboarding->window());
    // A failed check removes the key it had stored, so no orphan key remains.
    EXPECT_TRUE(storedKeys().isEmpty());

    answer("Try Again");
    EXPECT_EQ(onScreen<QLineEdit>("accountNameField")->text(), "Work");
    EXPECT_EQ(onScreen<QLineEdit>("apiKeyField")->text(), "bad-key");
    EXPECT_TRUE(onScreen<QPushButton>("continueButton")->isEnabled());
    EXPECT_TRUE(AccountManager::loadAccounts(defaults).isEmpty());
    // The keyboard is back on the token, which now carries the reason, until the token is edited.
    QLineEdit *key = onScreen<QLineEdit>("apiKeyField");
    EXPECT_EQ(onboarding->window()->focusWidget(), key);
    // The key is selected when focus returns, so typing replaces it; typing any text clears the
    // problem label and the accessible description.
    EXPECT_EQ(key->selectedText(), "bad-key");
    EXPECT_TRUE(showsOnScreen("apiKeyProblemLabel"));
    EXPECT_EQ(key->accessibleDescription(), alert.informativeText);
    QTest::keyClicks(key, "bad-key");
    EXPECT_FALSE(showsOnScreen("apiKeyProblemLabel"));
    EXPECT_EQ(key->accessibleDescription(), "");

    // The same key fails again; "Save Anyway" then stores it and moves on.
    press("continueButton");
    posted.clear();
    answer("Save Anyway");
    ASSERT_TRUE(waitForStep(OnboardingStep::Notifications));
    const QList<Account> accounts = AccountManager::loadAccounts(defaults);
    ASSERT_EQ(accounts.size(), 1);
    // The saved account gets a fresh uuid; the one whose key was removed is not reused.
    EXPECT_NE(accounts.first().uuid, tried.first());
    EXPECT_EQ(storedKeys(), (QMap<QString, QString>{{*accounts.first().uuid, "bad-key"}}));
    EXPECT_EQ(posted, QStringList{"accountsChanged"});
}

// Return presses the button that has the keyboard, not the screen's default beside it; with the keyboard in
// a field it presses the default. The fields are filled, so the default could be pressed.
TEST_P(ReturnKeyTest, ReturnPressesTheFocusedButton)
{
    const ReturnRow &row = GetParam();
    // Only the Welcome row starts signed out, so its sign-in button really signs in; the other
    // steps need a signed-in user.
    setSignedIn(row.step != OnboardingStep::Welcome);
    OnboardingWindowController &controller = openOnboarding();
    controller.showStep(row.step);
    if (row.step == OnboardingStep::ApiKey) {
        // Filled fields enable Continue, so a Return that reaches the default could press it.
        typeAccount("Work", "good-key");
    }
    // TabFocusReason gives the widget focus as if the keyboard had arrived there.
    onScreen(QString::fromLatin1(row.focused))->setFocus(Qt::TabFocusReason);
    // Stops here if focus did not land, so Return is never sent to some other widget.
    ASSERT_EQ(controller.window()->focusWidget()->objectName(), QLatin1String(row.focused));
    QTest::keyClick(controller.window()->windowHandle(), Qt::Key_Return);

    if (row.finished) {
        EXPECT_TRUE(defaults.boolValue("hasCompletedOnboarding"));
        EXPECT_FALSE(controller.window()->isVisible());
    } else {
        ASSERT_TRUE(waitForStep(row.after));
        EXPECT_FALSE(defaults.boolValue("hasCompletedOnboarding"));
    }
    // Only the token-link row expects a page to open, and it expects exactly one.
    EXPECT_EQ(opener.opened, row.opens ? QList<QUrl>{QUrl(row.opens())} : QList<QUrl>{});
    // Only rows that press Continue, directly or as the field's default, keep one key.
    EXPECT_EQ(storedKeys().size(), row.keepsKey ? 1 : 0);
}

// Values after `after` fill `finished` and then `keepsKey` by position. For example,
// "apiKeyTokenLink" stays on ApiKey, finishes nothing, keeps no key and expects forgeAPITokenURL
// to open.
INSTANTIATE_TEST_SUITE_P(
    EachButton,
    ReturnKeyTest,
    ::testing::Values(
        ReturnRow{"welcomeSignIn", OnboardingStep::Welcome, "signInButton", OnboardingStep::ApiKey},
        ReturnRow{"apiKeyField", OnboardingStep::ApiKey, "apiKeyField", OnboardingStep::Notifications, false, true},
        ReturnRow{"apiKeyBack", OnboardingStep::ApiKey, "backButton", OnboardingStep::Welcome},
        ReturnRow{"apiKeySkip", OnboardingStep::ApiKey, "skipButton", OnboardingStep::Notifications},
        ReturnRow{
            "apiKeyContinue", OnboardingStep::ApiKey, "continueButton", OnboardingStep::Notifications, false, true},
        ReturnRow{"apiKeyTokenLink",
                  OnboardingStep::ApiKey,
                  "forgeTokenLink",
                  OnboardingStep::ApiKey,
                  false,
                  false,
                  forgeAPITokenURL},
        ReturnRow{"notificationsBack", OnboardingStep::Notifications, "backButton", OnboardingStep::ApiKey},
        ReturnRow{"notificationsMaybeLater",
                  OnboardingStep::Notifications,
                  "maybeLaterButton",
                  OnboardingStep::Notifications,
                  true},
        ReturnRow{"notificationsFinish",
                  OnboardingStep::Notifications,
                  "primaryButton",
                  OnboardingStep::Notifications,
                  true}),
    [](const ::testing::TestParamInfo<ReturnRow> &info) { return std::string(info.param.name); });

using OnboardingFontTest = WithEachDesktopFont<OnboardingWindowTest>;

// At every usual font size, in each desktop's family, each screen that scrolls shows whole, without scrolling,
// and the window stays on screen.
TEST_P(OnboardingFontTest, EveryScreenFitsAtLargerFonts)
{
    setSignedIn(true);
    // Each size gets a fresh window, which is reset at the end of the round.
    for (const int points : {9, 11, 12}) {
        font.choose(points);
        OnboardingWindowController &controller = openOnboarding();
        for (const OnboardingStep step : {OnboardingStep::ApiKey, OnboardingStep::Notifications}) {
            controller.showStep(step);
            QCoreApplication::processEvents();
            EXPECT_EQ(onScreen<QScrollArea>("contentScrollArea")->verticalScrollBar()->maximum(), 0)
                << points << " pt, step " << int(step);
            // The window may grow past the design height to fit its content, but never past the
            // screen's available height.
            EXPECT_GE(controller.window()->height(), OnboardingWindowController::WindowSize.height());
            EXPECT_LE(controller.window()->height(), controller.window()->screen()->availableGeometry().height());
        }
        onboarding.reset();
    }
    // The Connect step's symbol as the fresh start at 12 pt drew it, after 9 pt went to 12 while it was open.
    const int freshSide = [&] {
        openOnboarding().showStep(OnboardingStep::ApiKey);
        return onScreen<QLabel>("connectSymbol")->height();
    }();
    onboarding.reset();
    font.choose(9);
    openOnboarding().showStep(OnboardingStep::ApiKey);
    font.choose(12);
    // Changing from 9 to 12 points while open must redraw the symbol at the fresh size; the resize
    // may come later, hence the wait of up to 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen<QLabel>("connectSymbol")->height() == freshSide; }, 5'000))
        << onScreen<QLabel>("connectSymbol")->height() << " against " << freshSide;
}

// "Continue" waits, disabled, for an account's name and key: its text is still made out, at 3:1 on the face the
// style draws (lighter than the scheme's button colour in a dark scheme), in a light and in qt6ct's schemes.
TEST_F(OnboardingWindowTest, TheWaitingContinueIsMadeOutInEveryScheme)
{
    const QPalette before = QApplication::palette();
    const QString styleBefore = QApplication::style()->name();
    // QApplication takes ownership of the style it is given.
    QApplication::setStyle(new LegibleFrameStyle);
    // Restores the style and palette however the test exits, including through a failed ASSERT.
    const auto restore = qScopeGuard([&] {
        QApplication::setStyle(styleBefore);
        QApplication::setPalette(before);
    });
    const ReadableTextColours keeper;
    setSignedIn(true);
    // A light palette and two darker desktop palettes; the name labels any failure.
    for (const auto &[name, desktop] : {std::pair{"light", QApplication::style()->standardPalette()},
                                        std::pair{"airy", airyDesktop()},
                                        std::pair{"darker", darkerDesktop()}}) {
        QApplication::setPalette(desktop);
        openOnboarding().showStep(OnboardingStep::ApiKey);
        QCoreApplication::processEvents();
        auto *button = onScreen<QPushButton>("continueButton");
        ASSERT_NE(button, nullptr);
        ASSERT_FALSE(button->isEnabled());
        const QImage drawn = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Keeps the middle half of the button, where the label lies, away from the frame. For
        // example, a 100×30 image gives a 50×16 area starting at (25,7).
        const QRect label =
            drawn.rect().adjusted(drawn.width() / 4, drawn.height() / 4, -drawn.width() / 4, -drawn.height() / 4);
        EXPECT_GE(strongestContrast(drawn.copy(label)), SymbolContrast) << name;
        // Each palette gets a fresh window, so the button is drawn with that palette.
        onboarding.reset();
    }
}

// Back on the first screen after signing in, at the smallest usual font: the line that says as whom shows
// whole above "Continue", wrapped or not.
TEST_P(OnboardingFontTest, TheSignedInLineShowsWholeAboveContinue)
{
    setSignedIn(true);
    // Stores a user as compact JSON under the auth service's current-user key, so the first screen
    // can say who is signed in.
    defaults.setValue(
        QString::fromLatin1(HTTPAuthService::CurrentUserKey),
        QJsonDocument(User{QStringLiteral("7"), QStringLiteral("dev@example.com"), QStringLiteral("Dev")}.toJson())
            .toJson(QJsonDocument::Compact));
    font.choose(9);
    openOnboarding();
    ASSERT_EQ(onboarding->currentStep(), OnboardingStep::Welcome);
    const auto *line = onScreen<QLabel>("signedInLabel");
    const auto *button = onScreen<QPushButton>("signInButton");
    ASSERT_TRUE(line && button);
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("dev@example.com"))) << line->text().toStdString();
    // A height at least what heightForWidth asks means no wrapped line is cut off.
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << line->text().toStdString();
    // In window coordinates, the bottom of the line must not pass the top of the button.
    EXPECT_LE(line->mapTo(onboarding->window(), QPoint(0, line->height())).y(),
              button->mapTo(onboarding->window(), QPoint(0, 0)).y());
}

INSTANTIATE_TEST_SUITE_P(DesktopFonts, OnboardingFontTest, ::testing::ValuesIn(DesktopFontFamilies), familyName);

TEST_F(OnboardingWindowTest, AKeyTheKeyringRefusesAddsNoAccountAndTheHelpPagesOpen)
{
    setSignedIn(true);
    openOnboarding().showStep(OnboardingStep::ApiKey);
    // Writing the key now fails, so Continue must add no account, post nothing and stay on the
    // step.
    keyStore->writesFail = true;
    typeAccount("Work", "good-key");
    press("continueButton");

    EXPECT_EQ(openAlertTitle(), "Could Not Save the API Key");
    EXPECT_TRUE(AccountManager::loadAccounts(defaults).isEmpty());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::ApiKey);
    EXPECT_TRUE(onScreen<QPushButton>("continueButton")->isEnabled());

    // The two pages the screen offers open in the browser.
    press("forgeTokenLink");
    press("apiKeyHelpLink");
    // The pages open in the order they were pressed.
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl(forgeAPITokenURL()), QUrl(apiKeyHelpURL())}));
}

// "Back" does not stop a check under way: a working key is still kept and the walk moves on.
TEST_F(OnboardingWindowTest, ACheckThatOutlivesItsScreenStillKeepsTheAccount)
{
    setSignedIn(true);
    openOnboarding().showStep(OnboardingStep::ApiKey);
    typeAccount("Work", "good-key");
    press("continueButton");
    // Back stays enabled while the check runs, so the person can leave the screen mid-check.
    EXPECT_TRUE(onScreen<QPushButton>("backButton")->isEnabled());
    press("backButton");
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::Welcome);

    // The check finishes after the screen is gone and still moves the walk on from Welcome.
    ASSERT_TRUE(waitForStep(OnboardingStep::Notifications));
    EXPECT_EQ(AccountManager::loadAccounts(defaults).size(), 1);
    EXPECT_EQ(posted, QStringList{"accountsChanged"});
}

// Each API-key screen is built afresh, but the account it added is the walk's: going back shows it, going
// on again adds none, and a new key or name changes that same account.
TEST_F(OnboardingWindowTest, GoingBackShowsTheAddedAccountAndGoingOnAddsNoOther)
{
    // Both keys pass the check, so the second round changes the account instead of raising an
    // alert.
    forge.setValidKeys({QStringLiteral("good-key"), QStringLiteral("new-key")});
    setSignedIn(true);
    openOnboarding().showStep(OnboardingStep::ApiKey);
    typeAccount("Acme", "good-key");
    press("continueButton");
    ASSERT_TRUE(waitForStep(OnboardingStep::Notifications));
    const QList<Account> first = AccountManager::loadAccounts(defaults);
    ASSERT_EQ(first.size(), 1);

    press("backButton");
    ASSERT_EQ(onboarding->currentStep(), OnboardingStep::ApiKey);
    EXPECT_EQ(onScreen<QLineEdit>("accountNameField")->text(), "Acme");
    EXPECT_EQ(onScreen<QLineEdit>("apiKeyField")->text(), "good-key");
    EXPECT_EQ(onScreen<QLineEdit>("apiKeyField")->echoMode(), QLineEdit::Password);
    posted.clear();
    press("continueButton");
    ASSERT_TRUE(waitForStep(OnboardingStep::Notifications));
    EXPECT_EQ(AccountManager::loadAccounts(defaults), first);
    EXPECT_EQ(storedKeys(), (QMap<QString, QString>{{*first.first().uuid, "good-key"}}));
    // Nothing changed, so nothing is posted.
    EXPECT_EQ(posted, QStringList());

    press("backButton");
    typeAccount("Acme Ltd", "new-key");
    press("continueButton");
    ASSERT_TRUE(waitForStep(OnboardingStep::Notifications));
    const QList<Account> changed = AccountManager::loadAccounts(defaults);
    ASSERT_EQ(changed.size(), 1);
    // The same uuid shows that the account was changed in place, not replaced.
    EXPECT_EQ(changed.first().uuid, first.first().uuid);
    EXPECT_EQ(changed.first().name, "Acme Ltd");
    EXPECT_EQ(storedKeys(), (QMap<QString, QString>{{*first.first().uuid, "new-key"}}));
    EXPECT_EQ(posted, QStringList{"accountsChanged"});

    // A rejected key saved anyway also lands on that account.
    press("backButton");
    typeAccount("Acme Ltd", "bad-key");
    press("continueButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.open().isEmpty(); }, 20'000));
    answer("Save Anyway");
    ASSERT_TRUE(waitForStep(OnboardingStep::Notifications));
    EXPECT_EQ(AccountManager::loadAccounts(defaults).size(), 1);
    EXPECT_EQ(storedKeys(), (QMap<QString, QString>{{*first.first().uuid, "bad-key"}}));
}

class OnboardingPushTest : public OnboardingFixture
{
protected:
    void SetUp() override
    {
        // Each test starts signed in and online, on the notifications step, with a push manager
        // that can be switched on.
        OnboardingFixture::SetUp();
        setSignedIn(true);
        start();
        networkUp();
        PreferencesServices with = onboardingServices();
        with.pushManager = &pushManager;
        openOnboarding(with).showStep(OnboardingStep::Notifications);
        EXPECT_EQ(onScreen<QPushButton>("primaryButton")->text(), "Enable Notifications");
        EXPECT_FALSE(showsOnScreen("signInPrompt"));
    }

    FakePushTransport transport;
    // Declared after `transport`, so the address it takes is of a member already constructed.
    PushNotificationManager pushManager{
        {&transport, &defaults, &sleeper, &accountServices.authService(), &accountServices.deviceService()}};
};

// The walk ends once, however many ways reach its end while push is being switched on.
TEST_F(OnboardingPushTest, EnablingThatEndsAfterTheWalkFinishedFinishesNothingAgain)
{
    // Clearing the preset answer leaves the permission request pending until answerPermission is
    // called.
    transport.permission.reset();
    press("primaryButton");
    // While switching on is pending, all three buttons are disabled.
    EXPECT_FALSE(onScreen<QPushButton>("primaryButton")->isEnabled());
    EXPECT_FALSE(onScreen<QPushButton>("backButton")->isEnabled());
    EXPECT_FALSE(onScreen<QPushButton>("maybeLaterButton")->isEnabled());

    // Finishes the walk while the request is still pending; the late answer below must not finish
    // it a second time.
    onboarding->showStep(OnboardingStep::Complete);
    EXPECT_FALSE(onboarding->window()->isVisible());
    transport.answerPermission(false);
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
    }

    // Exactly one refresh and one "authStateChanged" show that the walk ended only once.
    EXPECT_EQ(refreshesStarted(), 1);
    EXPECT_EQ(posted.count("authStateChanged"), 1);
    EXPECT_EQ(alertTitles(), QStringList());
    EXPECT_EQ(DockVisibilityManager::windowCount(), countBefore);
    waitUntilIdle();
}

TEST_F(OnboardingPushTest, AFailedEnablingIsShownAndTheWalkStillFinishes)
{
    // A preset refusal makes switching on fail with PushNotificationError::permissionDenied.
    transport.permission = false;
    press("primaryButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.open().isEmpty(); }, 20'000));
    const Alert alert = alerts.open().last().alert;
    EXPECT_EQ(alert.messageText, "Could not enable notifications");
    EXPECT_EQ(alert.informativeText, PushNotificationError::permissionDenied().userMessage());
    // The walk waits for the alert to be answered before it counts as completed.
    EXPECT_FALSE(defaults.boolValue("hasCompletedOnboarding"));

    answer("Continue Anyway");
    EXPECT_TRUE(defaults.boolValue("hasCompletedOnboarding"));
    EXPECT_FALSE(onboarding->window()->isVisible());
    EXPECT_EQ(refreshesStarted(), 1);
    EXPECT_EQ(DockVisibilityManager::windowCount(), countBefore);
    waitUntilIdle();
}

} // namespace
