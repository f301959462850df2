/*
 * Owns the fixed-size welcome window and the WelcomeView inside it. The constructor enables the
 * view's upgrade callout when the user defaults already hold accounts. Sign In runs the services'
 * sign-in, and only an AuthResponse result closes the window. The tracker is marked shown by
 * showWindow and closed by the window's Close event or by the destructor.
 */
#include "onboarding/WelcomeWindowController.h"

#include "core/AccountManager.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/WelcomeView.h"
#include "platform/FollowPalette.h"
#include "platform/ScreenRoom.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <variant>

namespace plimsy {

// m_isUpgradeFromV5 reads m_services, so it depends on m_services being declared, and therefore
// initialised, before it.
WelcomeWindowController::WelcomeWindowController(PreferencesServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_isUpgradeFromV5(!AccountManager::loadAccounts(m_services.userDefaults()).isEmpty())
    , m_window(makeFixedWindow(QStringLiteral("welcomeWindow"), QStringLiteral("Welcome to Plimsy"), WindowSize))
{
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Holds a QPointer rather than this, so a click that arrives after the controller is gone does
    // nothing.
    const auto onSignIn = [self = QPointer(this)] {
        if (self) {
            self->signIn();
        }
    };
    auto *view = new WelcomeView(onSignIn, m_isUpgradeFromV5, m_window.get());
    layout->addWidget(view);
    focusFirstField(view);
    m_window->installEventFilter(this);
    // A font chosen while it is open: the window fits its greeting again.
    refitAfterFontChange(m_window.get(), [this] { fitHeightToScreen(m_window.get(), m_window.get(), WindowSize); });
}

WelcomeWindowController::~WelcomeWindowController()
{
    // Removed before m_window's unique_ptr destroys the window after this body, so events from
    // that destruction don't reach a half-destroyed controller.
    m_window->removeEventFilter(this);
    m_tracker.windowClosed();
}

void WelcomeWindowController::showWindow()
{
    m_tracker.windowShown();
    // The height is fitted before the window is shown, and the window is centred only after show,
    // so the centring uses the fitted size.
    fitHeightToScreen(m_window.get(), m_window.get(), WindowSize);
    m_window->show();
    centreOnScreen(m_window.get());
    m_window->raise();
    m_window->activateWindow();
}

void WelcomeWindowController::signIn()
{
    startSignIn(m_services.signIn(), this, [this](const AuthManager::Result &result) { handleLoginResult(result); });
}

void WelcomeWindowController::handleLoginResult(const AuthManager::Result &result)
{
    // The sign-in manager stored the sign-in and announced it; a failure leaves the window as it is.
    if (std::holds_alternative<AuthResponse>(result)) {
        m_window->close();
    }
}

bool WelcomeWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Close) {
        m_tracker.windowClosed();
    }
    // The event is never consumed, so the close goes ahead.
    return QObject::eventFilter(watched, event);
}

} // namespace plimsy
