/*
 * Decides at launch whether the user needs onboarding, the welcome window or nothing, and opens
 * that window. checkReadiness reads the completed-onboarding flag, the saved accounts and the auth
 * service and yields one of three readiness values. handle turns that value into showOnboarding,
 * showWelcome or a server refresh through the status menu controller. The constructor fills each
 * service left empty with a process-wide default and builds both window factories from those same
 * services, so every window shares the coordinator's defaults, alerts and auth service.
 * Controllers are kept after showing, which lets shownFirstRunWindow and
 * bringFirstRunWindowForward find whichever one is visible.
 */
#include "app/StartupCoordinator.h"

#include "account/AuthService.h"
#include "account/ServiceContainer.h"
#include "core/AccountManager.h"
#include "core/NotificationNames.h"
#include "menu/StatusMenuController.h"
#include "onboarding/OnboardingWindowController.h"
#include "onboarding/WelcomeWindowController.h"
#include "platform/AlertPresenter.h"
#include "platform/ApplicationActivation.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QWidget>

namespace plimsy {

namespace {

// Only the two first-run controller types are recognised; null or any other controller gives null,
// which the caller treats as no window shown.
QWidget *windowOf(WindowController *controller)
{
    if (auto *onboarding = dynamic_cast<OnboardingWindowController *>(controller)) {
        return onboarding->window();
    }
    if (auto *welcome = dynamic_cast<WelcomeWindowController *>(controller)) {
        return welcome->window();
    }
    return nullptr;
}

} // namespace

StartupCoordinator &StartupCoordinator::shared()
{
    // Never deleted, so the instance stays valid through shutdown while static objects are being
    // destroyed; as a function-local static it is made once, on first use.
    static auto *s_shared = new StartupCoordinator;
    return *s_shared;
}

StartupCoordinator::StartupCoordinator()
    : StartupCoordinator(Services{})
{
}

StartupCoordinator::StartupCoordinator(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Each service left null is replaced by its process-wide default, so a caller can supply only
    // some of them.
    if (!m_services.defaults) {
        m_services.defaults = &UserDefaults::standard();
    }
    if (!m_services.authService) {
        m_services.authService = &ServiceContainer::shared().authService();
    }
    if (!m_services.alerts) {
        m_services.alerts = &AlertPresenter::system();
    }
    // Filled after the defaults, so the factories capture real pointers and never nulls; the
    // lambdas hold their own copy of this struct, so later changes to m_services do not reach
    // them.
    PreferencesServices windows;
    windows.defaults = m_services.defaults;
    windows.alerts = m_services.alerts;
    windows.authService = m_services.authService;
    // A factory is only set where none was given; no window is made until showOnboarding or
    // showWelcome calls it.
    if (!m_services.makeOnboardingWindow) {
        m_services.makeOnboardingWindow = [windows] { return std::make_unique<OnboardingWindowController>(windows); };
    }
    if (!m_services.makeWelcomeWindow) {
        m_services.makeWelcomeWindow = [windows] { return std::make_unique<WelcomeWindowController>(windows); };
    }
    // Observed once, from the start: a request for the API-key set-up is answered whether or not a
    // welcome window was shown, and once however often one was.
    NotificationCenter::defaultCenter().addObserver(
        NotificationNames::showAPIKeySetup, this, [this](const Notification &) { showAPIKeySetup(); });
}

StartupCoordinator::~StartupCoordinator() = default;

QCoro::Task<AppReadiness> StartupCoordinator::checkReadiness()
{
    UserDefaults &defaults = *m_services.defaults;
    const QString completedKey = QLatin1String(CompletedOnboardingKey);
    // Onboarding counts as done once any account is saved or the user is authenticated, and the
    // flag is then written so later launches skip loading the accounts. Example: no flag, no
    // accounts, not authenticated gives NeedsOnboarding; no flag, one account, not authenticated
    // writes the flag and gives NeedsAuth.
    if (!defaults.boolValue(completedKey)) {
        const bool hasAccounts = !AccountManager::loadAccounts(defaults).isEmpty();
        if (!hasAccounts && !m_services.authService->isAuthenticated()) {
            co_return AppReadiness::NeedsOnboarding;
        }
        defaults.setValue(completedKey, true);
    }
    co_return m_services.authService->isAuthenticated() ? AppReadiness::Ready : AppReadiness::NeedsAuth;
}

void StartupCoordinator::handle(AppReadiness readiness)
{
    switch (readiness) {
    case AppReadiness::NeedsOnboarding:
        showOnboarding();
        return;
    case AppReadiness::NeedsAuth:
        showWelcome();
        return;
    // With no status menu controller yet, Ready does nothing.
    case AppReadiness::Ready:
        if (StatusMenuController *controller = StatusMenuControllerHolder::shared().controller) {
            controller->updateServers();
        }
        return;
    }
}

void StartupCoordinator::showOnboarding()
{
    // Made once and reused, so repeated calls show the same window again rather than stacking new
    // ones.
    if (!m_onboardingWindow) {
        m_onboardingWindow = m_services.makeOnboardingWindow();
    }
    m_onboardingWindow->showWindow();
}

void StartupCoordinator::showWelcome()
{
    UserDefaults &defaults = *m_services.defaults;
    const QString seenKey = QLatin1String(SeenWelcomeKey);
    // Shown when never seen or when not authenticated, with a new controller replacing any earlier
    // one each time; the seen flag is written either way. Example: seen and authenticated shows
    // nothing; seen but not authenticated shows it again.
    if (!defaults.boolValue(seenKey) || !m_services.authService->isAuthenticated()) {
        m_welcomeWindow = m_services.makeWelcomeWindow();
        m_welcomeWindow->showWindow();
    }
    defaults.setValue(seenKey, true);
}

QWidget *StartupCoordinator::shownFirstRunWindow() const
{
    // Onboarding is checked first, so when both windows are visible the onboarding window is
    // returned.
    for (WindowController *controller : {m_onboardingWindow.get(), m_welcomeWindow.get()}) {
        if (QWidget *window = windowOf(controller); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

bool StartupCoordinator::bringFirstRunWindowForward()
{
    QWidget *window = shownFirstRunWindow();
    if (!window) {
        return false;
    }
    // A minimised window is restored first; raising and activating alone would leave it minimised.
    if (window->isMinimized()) {
        window->showNormal();
    }
    window->raise();
    window->activateWindow();
    return true;
}

void StartupCoordinator::showAPIKeySetup()
{
    // Nothing happens while no status menu controller exists.
    if (StatusMenuController *controller = StatusMenuControllerHolder::shared().controller) {
        // Made on first use, after this request was sent: it opens where keys are added as it is asked to.
        controller->preferencesWindow().showForAPIKeySetup();
        ApplicationActivation::activate();
    }
}

} // namespace plimsy
