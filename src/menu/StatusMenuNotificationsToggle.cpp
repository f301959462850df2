// The "Notify on Deploy" item of a site: the checks on the GUI thread, the per-site guard, and what
// the user sees when a switch ends.
#include "account/DeviceService.h"
#include "account/ServiceContainer.h"
#include "core/ErrorDescription.h"
#include "core/Logger.h"
#include "core/Puny.h"
#include "core/RunDetached.h"
#include "menu/MenuRepresenter.h"
#include "menu/SiteNotificationsToggle.h"
#include "menu/StatusMenuController.h"
#include "notifications/WebhookStorage.h"
#include "platform/AlertPresenter.h"
#include "platform/PushTransport.h"

#include <QAction>

namespace plimsy {

namespace {

void print(const QString &line)
{
    // Prefixes every line so this action's log lines can be told apart.
    printLine(QStringLiteral("[toggleSiteNotifications] ") + line);
}

} // namespace

void StatusMenuController::toggleSiteNotifications(QAction *sender)
{
    noteUserActivity();
    const auto representer = clickedRepresenter(sender);
    if (!representer) {
        print(QStringLiteral("ERROR: No representedObject"));
        return;
    }
    // A server's own entry carries no site id, so there is no site to toggle.
    if (!representer->siteId) {
        print(QStringLiteral("ERROR: No siteId"));
        return;
    }
    const std::optional<Server> server = Server::find(representer->serverId, m_appState.serverList);
    if (!server) {
        print(QStringLiteral("ERROR: No server for serverId ") + QString::number(representer->serverId));
        return;
    }
    // Forge's organization is part of the toggle's request data, so a server without one cannot be
    // switched.
    if (!server->organizationSlug) {
        print(QStringLiteral("ERROR: No organizationSlug for server ")
              + server->name.value_or(QStringLiteral("unknown")));
        return;
    }
    const qint64 siteId = *representer->siteId;
    // A second click on a site whose switch is still running is silently ignored. The guard is
    // released at the end of runNotificationsToggle or just below.
    if (!beginWebhookOperation(siteId)) {
        return;
    }
    // "Enabled" means a stored webhook registration exists, so switching off is still allowed when
    // push is unavailable.
    const bool isEnabled = m_webhookStorage->registration(siteId).has_value();
    PushTransport &push = m_services.pushTransport ? *m_services.pushTransport : PushTransport::system();
    if (!isEnabled && !push.isAvailable()) {
        // A webhook would send deploys to a device that can never be told: set up nothing. One made
        // earlier can still be switched off.
        m_webhookOperationsInProgress.remove(siteId);
        print(QStringLiteral("Not enabled for site %1: ").arg(siteId) + push.unavailableReason());
        // Redraws the site's items from storage, undoing any state the click may have shown.
        showStoredSiteState(siteId);
        m_alerts->show({QStringLiteral("Deploy notifications are not available"),
                        push.unavailableReason()
                            + QStringLiteral(", so no deploy notice could reach this computer. Nothing was set up."),
                        Alert::Style::Informational,
                        {}});
        return;
    }
    const std::optional<Site> site = Site::find(siteId, m_appState.siteList);

    SiteNotificationsToggle toggle;
    toggle.device = &deviceService();
    toggle.storage = m_webhookStorage;
    toggle.clock = m_clock;
    toggle.notices = m_notifications;
    toggle.forge = m_services.forge;
    // A representer with no account gets a default-built one.
    toggle.account = representer->account ? *representer->account : Account{};
    toggle.serverId = representer->serverId;
    toggle.siteId = siteId;
    toggle.organizationSlug = *server->organizationSlug;
    toggle.siteName = site && site->name ? *site->name : QStringLiteral("site");
    print(QStringLiteral("isEnabled=%1, starting async task...")
              .arg(isEnabled ? QStringLiteral("true") : QStringLiteral("false")));
    // A guarded pointer, since the menu item may be destroyed before the task ends.
    runDetached(runNotificationsToggle(std::move(toggle), isEnabled, QPointer<QAction>(sender)));
}

QCoro::Task<>
StatusMenuController::runNotificationsToggle(SiteNotificationsToggle toggle, bool isEnabled, QPointer<QAction> sender)
{
    QPointer self(this);
    // Copied out before the toggle is moved into its task below.
    const Account account = toggle.account;
    const qint64 siteId = toggle.siteId;
    // A named task: g++ 12 destroys a by-value argument made inside a co_await expression twice.
    const QString siteName = toggle.siteName;
    // An enabled site is switched off and a disabled one on.
    QCoro::Task<std::optional<SiteNotificationsToggle::Failure>> road =
        isEnabled ? SiteNotificationsToggle::disable(std::move(toggle))
                  : SiteNotificationsToggle::enable(std::move(toggle));
    std::optional<SiteNotificationsToggle::Failure> failure;
    try {
        failure = co_await std::move(road);
    } catch (const std::exception &error) {
        // The guard must be released whatever happened, or the site could never be toggled again.
        failure = SiteNotificationsToggle::Failure{errorDescription(error)};
    }
    // The controller is gone, so there is no menu or guard left to update.
    if (!self) {
        print(QStringLiteral("ERROR: self was deallocated"));
        co_return;
    }
    // A webhook may exist that storage does not know about, so the alert asks for another try
    // rather than reporting a plain failure.
    if (failure && failure->mayHaveTakenEffect) {
        // Called a failure, it would hide a webhook that sends deploys.
        showErrorAlert(account,
                       QStringLiteral("Forge may have set up deploy notifications for ") + isolatedHostName(siteName),
                       QStringLiteral("Plimsy asked Forge for the site's webhook, but Forge's answer was lost on the "
                                      "way. Choose Notify on Deploy again: a webhook Forge made is found and used, "
                                      "not made twice."));
    } else if (failure) {
        showErrorAlert(account,
                       isEnabled ? QStringLiteral("Could not disable notifications")
                                 : QStringLiteral("Could not enable notifications"),
                       failure->description);
    } else if (sender) {
        // Only a clean success flips the clicked item; a destroyed item is skipped.
        MenuItems::setState(sender, isEnabled ? MenuItemState::Off : MenuItemState::On);
    }
    // Reached by every path past the controller check, so the guard is always released after the
    // redraw.
    showStoredSiteState(siteId);
    m_webhookOperationsInProgress.remove(siteId);
}

bool StatusMenuController::beginWebhookOperation(qint64 siteId)
{
    // The set holds the sites with a switch running; a site already in it is refused.
    if (m_webhookOperationsInProgress.contains(siteId)) {
        return false;
    }
    m_webhookOperationsInProgress.insert(siteId);
    return true;
}

DeviceService &StatusMenuController::deviceService() const
{
    // An injected service wins over the shared container's.
    return m_services.deviceService ? *m_services.deviceService : ServiceContainer::shared().deviceService();
}

} // namespace plimsy
