/*
 * Walks one fixed window through the onboarding's steps by swapping in a fresh screen for each.
 * Each screen's callbacks come from goToStep, or a like lambda, and call back into showStep
 * through a QPointer, so a screen that outlives the controller calls nothing. The account object
 * is shared with the API key screen, and every screen gets the same services. Reaching Complete,
 * or enabling notifications, ends in finishOnboarding, which runs once: it records completion,
 * posts authStateChanged, refreshes the status menu's servers and closes the window. Closing the
 * window before then abandons a key check under way.
 */
#include "onboarding/OnboardingWindowController.h"

#include "core/ErrorDescription.h"
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "core/RunDetached.h"
#include "menu/StatusMenuController.h"
#include "notifications/PushNotificationManager.h"
#include "onboarding/OnboardingAPIKeyView.h"
#include "onboarding/OnboardingAccount.h"
#include "onboarding/OnboardingNotificationsView.h"
#include "onboarding/OnboardingWelcomeView.h"
#include "onboarding/OnboardingWidgets.h"
#include "platform/AlertPresenter.h"
#include "platform/FollowPalette.h"
#include "platform/NotificationCenter.h"
#include "platform/ScreenRoom.h"
#include "platform/UserDefaults.h"

#include <QEvent>
#include <QVBoxLayout>

#include <optional>

namespace plimsy {

namespace {

// Welcome and Complete both get the welcome title; Complete never shows one, since showStep
// finishes before making a screen.
QString titleOf(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::ApiKey:
        return QStringLiteral("Add Your Forge API Key");
    case OnboardingStep::Notifications:
        return QStringLiteral("Stay Informed");
    case OnboardingStep::Welcome:
    case OnboardingStep::Complete:
        break;
    }
    return QStringLiteral("Welcome to Plimsy");
}

} // namespace

OnboardingWindowController::OnboardingWindowController(PreferencesServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_account(std::make_shared<OnboardingAccount>(m_services))
    , m_window(makeFixedWindow(QStringLiteral("onboardingWindow"), titleOf(OnboardingStep::Welcome), WindowSize))
{
    // No margins or spacing, so the one screen fills the window and fitHeightToScreen can weigh
    // its viewport against WindowSize.
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Watched only for its Close event, which tells the tracker and abandons an unfinished key
    // check.
    m_window->installEventFilter(this);
    // A font chosen while it is open: the window fits the step again.
    refitAfterFontChange(m_window.get(), [this] {
        if (m_screen && !m_isFinished) {
            fitHeightToScreen(m_window.get(), m_screen, WindowSize);
        }
    });
    // The first screen is built, laid out and sized before the window ever shows; showWindow only
    // shows, centres and raises it.
    showStep(OnboardingStep::Welcome);
}

OnboardingWindowController::~OnboardingWindowController()
{
    // Removed first, so that events from the window's destruction, which follows this body, no
    // longer reach this controller's eventFilter.
    m_window->removeEventFilter(this);
    m_tracker.windowClosed();
}

void OnboardingWindowController::showWindow()
{
    m_tracker.windowShown();
    m_window->show();
    centreOnScreen(m_window.get());
    m_window->raise();
    m_window->activateWindow();
}

void OnboardingWindowController::showStep(OnboardingStep step)
{
    // A key check that outlives its screen may still move on; a finished walk stays closed.
    if (m_isFinished) {
        return;
    }
    // Set even for Complete, before the walk finishes.
    m_currentStep = step;
    if (step == OnboardingStep::Complete) {
        finishOnboarding();
        return;
    }
    if (m_screen) {
        // Replaced from inside the old screen's own handlers: it goes once they have returned.
        m_screen->hide();
        m_screen->setParent(nullptr);
        m_screen->deleteLater();
    }
    // Added to the window's layout before fitting, since fitHeightToScreen activates the layouts
    // from its scroll area up to the window.
    m_screen = makeScreen(step);
    m_window->setWindowTitle(titleOf(step));
    m_window->layout()->addWidget(m_screen);
    m_screen->show();
    fitHeightToScreen(m_window.get(), m_screen, WindowSize);
    focusFirstField(m_screen);
}

QWidget *OnboardingWindowController::makeScreen(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::ApiKey:
        // Two callbacks move on to Notifications and one goes back to Welcome; the account is
        // shared, so a check begun here is still the controller's to abandon.
        return new OnboardingAPIKeyView({goToStep(OnboardingStep::Notifications),
                                         goToStep(OnboardingStep::Notifications),
                                         goToStep(OnboardingStep::Welcome)},
                                        m_services,
                                        m_account);
    case OnboardingStep::Notifications: {
        // The enable callback may run after the controller is gone, so it holds a guarded pointer
        // like goToStep's lambdas.
        QPointer self(this);
        const auto enable = [self] {
            if (self) {
                self->enableNotificationsAndFinish();
            }
        };
        return new OnboardingNotificationsView(
            {enable, goToStep(OnboardingStep::Complete), goToStep(OnboardingStep::ApiKey)}, m_services);
    }
    case OnboardingStep::Welcome:
    case OnboardingStep::Complete:
        break;
    }
    return new OnboardingWelcomeView(goToStep(OnboardingStep::ApiKey), m_services);
}

std::function<void()> OnboardingWindowController::goToStep(OnboardingStep step)
{
    return [self = QPointer(this), step] {
        if (self) {
            self->showStep(step);
        }
    };
}

void OnboardingWindowController::finishOnboarding()
{
    // The Complete step and enableNotifications can both reach here; only the first call does
    // anything.
    if (std::exchange(m_isFinished, true)) {
        return;
    }
    // Flagged finished before close() below, so the Close event seen by eventFilter does not
    // abandon the key check.
    m_services.userDefaults().setValue(QLatin1String(CompletedOnboardingKey), true);
    NotificationCenter::defaultCenter().post(NotificationNames::authStateChanged);
    if (StatusMenuController *controller = StatusMenuControllerHolder::shared().controller) {
        controller->updateServers();
    }
    m_window->close();
}

void OnboardingWindowController::enableNotificationsAndFinish()
{
    // The coroutine runs on its own; nothing waits for its result here.
    runDetached(enableNotifications());
}

QCoro::Task<> OnboardingWindowController::enableNotifications()
{
    // Checked after each co_await, since the controller may be destroyed while suspended.
    QPointer self(this);
    std::optional<QString> failure;
    try {
        co_await m_services.push().enableNotifications();
    } catch (const std::exception &error) {
        failure = errorDescription(error);
    }
    // Finished meanwhile (its window closed): neither a second finish nor an alert over nothing.
    if (!self || m_isFinished) {
        co_return;
    }
    if (failure) {
        log(QStringLiteral("[Onboarding] Enabling notifications failed: ") + *failure);
        const Alert alert{QStringLiteral("Could not enable notifications"),
                          *failure,
                          Alert::Style::Warning,
                          {QStringLiteral("Continue Anyway")},
                          m_window.get()};
        // The alert's one button lets the walk go on, so a failure still ends in finishOnboarding.
        co_await m_services.alertPresenter().ask(alert);
        if (!self) {
            co_return;
        }
    }
    finishOnboarding();
}

bool OnboardingWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Close) {
        m_tracker.windowClosed();
        // Left before its end (closed, or Plimsy quits): a key check under way adds nothing afterwards.
        if (!m_isFinished) {
            m_account->abandonCheck();
        }
    }
    // Passed on unchanged: the close is only observed, never stopped.
    return QObject::eventFilter(watched, event);
}

} // namespace plimsy
