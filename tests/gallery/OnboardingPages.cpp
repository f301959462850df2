// The onboarding window's screens and the welcome window.
#include "GalleryPage.h"
#include "GalleryScene.h"
#include "RecordingUrlOpener.h"
#include "account/AuthManager.h"
#include "account/ServiceContainer.h"
#include "onboarding/OnboardingWelcomeView.h"
#include "onboarding/OnboardingWindowController.h"
#include "onboarding/WelcomeWindowController.h"
#include "platform/UserDefaults.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace plimsy::test {

namespace {

// A hidden holder that owns the page's window controller, so the runner's release of the page releases it.
template <typename Controller> std::unique_ptr<QWidget> hold(Controller *&controller, PreferencesServices services)
{
    // The controller is made a child of the holder and handed back through the reference, so the
    // caller can still drive it (show a step, find its window) while the holder alone decides when
    // it is destroyed.
    auto holder = std::make_unique<QWidget>();
    controller = new Controller(std::move(services), holder.get());
    controller->showWindow();
    return holder;
}

// The sign-in goes nowhere: the browser is a recorder.
PreferencesServices withoutBrowser()
{
    // Both are static, so they are built on the first call and kept for the whole run: every
    // onboarding and welcome page shares one recorder and one AuthManager on the standard
    // defaults.
    static RecordingUrlOpener s_browser;
    static AuthManager s_auth(ServiceContainer::shared(), s_browser, UserDefaults::standard());
    // Only the auth manager and the URL opener are filled in; every other service keeps its
    // default.
    PreferencesServices services;
    services.authManager = &s_auth;
    services.urlOpener = &s_browser;
    return services;
}

std::unique_ptr<QWidget> onboardingAt(GalleryScene &scene, OnboardingStep step)
{
    // Each onboarding page starts signed out, whatever state the page before it left the scene in.
    scene.signOut();
    OnboardingWindowController *controller = nullptr;
    auto holder = hold(controller, withoutBrowser());
    // The step is chosen after hold has already shown the window, so it opens and then moves to
    // that step.
    controller->showStep(step);
    return holder;
}

} // namespace

QList<GalleryPage> onboardingPages()
{
    return {
        {"onboarding-welcome", [](GalleryScene &scene) { return onboardingAt(scene, OnboardingStep::Welcome); }},
        {"onboarding-waiting",
         [](GalleryScene &scene) {
             auto holder = onboardingAt(scene, OnboardingStep::Welcome);
             // The controller is found among the holder's children and the welcome view inside its
             // window; signIn then goes through the recording browser, so nothing is opened and
             // the page stays waiting.
             holder->findChild<OnboardingWindowController *>()
                 ->window()
                 ->findChild<OnboardingWelcomeView *>()
                 ->signIn();
             return holder;
         }},
        {"onboarding-api-key",
         [](GalleryScene &scene) {
             auto holder = onboardingAt(scene, OnboardingStep::ApiKey);
             // The fields and button are found by object name; a renamed widget gives a null
             // pointer here.
             QWidget *window = holder->findChild<OnboardingWindowController *>()->window();
             window->findChild<QLineEdit *>(QStringLiteral("accountNameField"))->setText(QStringLiteral("Production"));
             window->findChild<QLineEdit *>(QStringLiteral("apiKeyField"))->setText(QStringLiteral("demo-forge-key"));
             // The keyboard on "Back", beside the default "Continue": the two are drawn apart.
             window->setAttribute(Qt::WA_KeyboardFocusChange);
             window->findChild<QPushButton *>(QStringLiteral("backButton"))->setFocus(Qt::TabFocusReason);
             return holder;
         }},
        {"onboarding-notifications",
         [](GalleryScene &scene) { return onboardingAt(scene, OnboardingStep::Notifications); }},
        {"welcome",
         [](GalleryScene &scene) {
             scene.signOut();
             // Defaults of their own, without the demo's accounts: a first sign-in, not an upgrade.
             static QTemporaryDir s_folder;
             static UserDefaults s_empty(s_folder.filePath(QStringLiteral("plimsy-gallery-welcome.conf")));
             PreferencesServices services = withoutBrowser();
             // Only the defaults are swapped; the auth manager and recorder stay the shared ones.
             services.defaults = &s_empty;
             WelcomeWindowController *controller = nullptr;
             return hold(controller, services);
         }},
        {"welcome-upgrade",
         [](GalleryScene &scene) {
             // Unlike "welcome", this keeps the standard defaults with the demo's accounts in
             // them.
             scene.signOut();
             WelcomeWindowController *controller = nullptr;
             return hold(controller, withoutBrowser());
         }},
    };
}

} // namespace plimsy::test
