#include "menu/PerformDeployment.h"

#include "core/Puny.h"
#include "core/RunDetached.h"
#include "menu/ForgeAction.h"
#include "menu/StatusMenuController.h"
#include "platform/AlertPresenter.h"
#include "platform/ApplicationActivation.h"

namespace plimsy {

namespace {

const QString DeployFailureTitle = QStringLiteral("Could not deploy site");

QCoro::Task<> confirmThenDeploy(PerformDeployment deployment)
{
    if (!deployment.delegate || !deployment.data.account) {
        co_return;
    }
    // A tray application's alert would otherwise open behind the window in front.
    ApplicationActivation::activate();
    const QString siteName = isolatedHostName(deployment.site.name.value_or(QStringLiteral("this site")));
    const Alert question{QStringLiteral("Are you sure you want to deploy?"),
                         QStringLiteral("This will deploy ") + siteName,
                         Alert::Style::Warning,
                         {QStringLiteral("Deploy Now"), QStringLiteral("Cancel")},
                         nullptr,
                         questionSubject(QStringLiteral("deploy"), deployment.data)};
    const int answer = co_await deployment.delegate->alerts().ask(question);
    if (answer != 0 || !deployment.delegate) {
        co_return;
    }
    const Account &account = *deployment.data.account;
    const QString subject = deployment.site.name ? QStringLiteral("Site: ") + siteName : QString();
    if (!deployment.server.organizationSlug) {
        deployment.delegate->showErrorAlert(account,
                                            DeployFailureTitle,
                                            QStringLiteral("Server is missing organization information")
                                                + (subject.isEmpty() ? QString() : u'\n' + subject));
        co_return;
    }
    ForgeAction action;
    action.send =
        [serverId = deployment.data.serverId, siteId = deployment.site.id, slug = *deployment.server.organizationSlug](
            ForgeAPIController &forge) { return forge.deploy(serverId, siteId, slug); };
    action.failureTitle = DeployFailureTitle;
    action.subject = subject;
    action.lostAnswerTitle = QStringLiteral("The deployment may have started");
    action.lostAnswerSent = QStringLiteral("Plimsy sent it");
    action.lostAnswerWhereToLook = QStringLiteral("Look at the site's deployments in Forge before deploying again.");
    co_await runForgeAction(deployment.delegate, account, std::move(action));
}

} // namespace

void PerformDeployment::confirmAndDeploy() const
{
    runDetached(confirmThenDeploy(*this));
}

// The menu action lives here with the deployment it makes.
void StatusMenuController::deploySite(QAction *sender)
{
    // A deploy counts as activity: no auto-refresh right under the user's hands.
    noteUserActivity();
    const auto data = clickedRepresenter(sender);
    if (!data || !data->account) {
        return;
    }
    if (!data->siteId) {
        return;
    }
    const auto server = Server::find(data->serverId, m_appState.servers());
    const auto site = server ? Site::find(*data->siteId, m_appState.sites()) : std::nullopt;
    if (!site) {
        reportIfRefreshing();
        return;
    }
    m_performDeployment = PerformDeployment{*data, *server, *site, this};
    // The question comes forward by itself. Activating the newest window of ours here would put another
    // question over it where this one stood already and was brought forward.
    m_performDeployment->confirmAndDeploy();
}

} // namespace plimsy
