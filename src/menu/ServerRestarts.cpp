// The reboot of a server, the restarts of its services and the PHP restart of a site: one family whose
// members differ only in their row of the table below.
#include "core/RunDetached.h"
#include "core/Server.h"
#include "core/Site.h"
#include "menu/ForgeAction.h"
#include "menu/MenuRepresenter.h"
#include "menu/StatusMenuController.h"
#include "platform/AlertPresenter.h"
#include "platform/DisplayName.h"

namespace plimsy {

namespace {

// One row of the restart table, taken by value. Only reboot, question, informativeText and
// successTitle are checked for null below.
struct ServerRestart
{
    // The Forge operation; none restarts PHP, which also names the version to restart.
    QCoro::Task<> (ForgeAPIController::*reboot)(qint64 serverId, QString organizationSlug) = nullptr;
    // Asked first, "%1" standing for the server's name in both texts; none sends at once.
    const char *question = nullptr;
    // Shown under the question; a row without it shows an empty informative text.
    const char *informativeText = nullptr;
    // Used as the failure title as it is, without the server's name.
    const char *failureTitle = nullptr;
    // When the answer was lost: what Forge may have done, "%1" standing for the server's name.
    const char *lostAnswerTitle = nullptr;
    // Told as information once Forge has taken the request; the others stay quiet.
    const char *successTitle = nullptr;
};

const ServerRestart RebootServer{&ForgeAPIController::rebootServer,
                                 "Reboot %1?",
                                 "Are you sure you want to reboot VPS?",
                                 "Could not reboot server",
                                 "Forge may have rebooted %1"};
// No operation and no question: the PHP restart is sent at once, with the version carried in
// RestartTarget.
const ServerRestart RestartPhp{nullptr, nullptr, nullptr, "Could not reboot PHP", "Forge may have restarted PHP on %1"};
const ServerRestart RestartMySQL{&ForgeAPIController::rebootMySQL,
                                 "Reboot MySQL on %1?",
                                 "Are you sure you want to reboot MySQL-services?",
                                 "Could not reboot MySQL-server",
                                 "Forge may have restarted MySQL on %1"};
const ServerRestart RestartNginx{&ForgeAPIController::rebootNginx,
                                 "Reboot Nginx on %1?",
                                 "Are you sure you want to reboot Nginx? Sites will be unavailable during this time.",
                                 "Could not reboot Nginx-server",
                                 "Forge may have restarted Nginx on %1"};
// Its question is generic and the server's name goes into the informative text instead. Of the
// five rows, it is the only one with a success title.
const ServerRestart RestartPostgres{&ForgeAPIController::rebootPostgres,
                                    "Are you sure?",
                                    "This will reboot Postgres on %1.",
                                    "Could not reboot Postgres-server",
                                    "Forge may have restarted Postgres on %1",
                                    "Postgres-server is rebooting"};

// What one restart acts on: the clicked item (its server and account), with what the loaded lists add to it
// when it is chosen.
struct RestartTarget
{
    // The server's name, or "Server" when it has none.
    QString serverName;
    QString organizationSlug;
    // Only the PHP restart sends it; the other restarts carry it unused.
    QString phpVersion;
    MenuRepresenter clicked;
};

// An item without an account counts as no item, so every restart needs an account.
std::optional<MenuRepresenter> representer(QAction *sender)
{
    auto data = clickedRepresenter(sender);
    return data && data->account ? data : std::nullopt;
}

std::optional<RestartTarget>
target(const MenuRepresenter &data, const Server &server, const std::optional<QString> &phpVersion)
{
    // Without an organization slug there is no target, and the restart stops silently.
    if (!server.organizationSlug) {
        return std::nullopt;
    }
    return RestartTarget{
        server.name.value_or(QStringLiteral("Server")), *server.organizationSlug, phpVersion.value_or(QString()), data};
}

std::optional<RestartTarget>
serverTarget(StatusMenuController &controller, QAction *sender, const ServerRestart &restart)
{
    const auto data = representer(sender);
    if (!data) {
        return std::nullopt;
    }
    const auto server = Server::find(data->serverId, controller.appState().servers());
    if (!server) {
        controller.reportIfRefreshing();
        return std::nullopt;
    }
    // Only the PHP row has no operation: a server whose PHP version is unknown cannot have PHP
    // restarted, while the other restarts need no version.
    if (!restart.reboot && !server->phpVersion) {
        return std::nullopt;
    }
    return target(*data, *server, server->phpVersion);
}

// Both the site and its server must be loaded, and the site must have a PHP version; otherwise
// nothing starts.
std::optional<RestartTarget> siteTarget(StatusMenuController &controller, QAction *sender)
{
    const auto data = representer(sender);
    const AppState &state = controller.appState();
    // An item without a site id is not a site item, so it has no site PHP to restart.
    if (!data || !data->siteId) {
        return std::nullopt;
    }
    const auto site = Site::find(*data->siteId, state.sites());
    const auto server = Server::find(data->serverId, state.servers());
    if (!site || !server) {
        controller.reportIfRefreshing();
        return std::nullopt;
    }
    // The site's own PHP version: a server may run several.
    return site->phpVersion ? target(*data, *server, site->phpVersion) : std::nullopt;
}

// Replaced, not arg(): a "%1" in the name must stay as it is.
QString naming(const char *text, const QString &serverName)
{
    // Every occurrence of %1 in the text is replaced, each time by the isolated name.
    return QString::fromLatin1(text).replace(QStringLiteral("%1"), DisplayName::isolated(serverName));
}

// Target and row are taken by value because the coroutine runs on after the click handler has
// returned.
QCoro::Task<> confirmAndRestart(QPointer<StatusMenuController> controller, RestartTarget target, ServerRestart restart)
{
    if (restart.question) {
        const Alert question{naming(restart.question, target.serverName),
                             restart.informativeText ? naming(restart.informativeText, target.serverName) : QString(),
                             Alert::Style::Warning,
                             {QStringLiteral("OK"), QStringLiteral("Cancel")},
                             nullptr,
                             questionSubject(QString::fromLatin1(restart.question), target.clicked)};
        // Button 0 is OK; Cancel or any other answer ends here with nothing sent.
        const int answer = co_await controller->alerts().ask(question);
        if (answer != 0) {
            co_return;
        }
    }
    ForgeAction action;
    action.send = [reboot = restart.reboot,
                   id = target.clicked.serverId,
                   slug = target.organizationSlug,
                   php = target.phpVersion](ForgeAPIController &forge) {
        // Calls the row's operation through its member pointer when there is one, otherwise
        // rebootPHP with the carried version.
        return reboot ? (forge.*reboot)(id, slug) : forge.rebootPHP(id, slug, php);
    };
    action.failureTitle = QString::fromLatin1(restart.failureTitle);
    // The subject always names the server, also for a site's PHP restart.
    action.subject = naming("Server: %1", target.serverName);
    action.lostAnswerTitle = naming(restart.lostAnswerTitle, target.serverName);
    action.lostAnswerSent = QStringLiteral("Plimsy sent the request");
    action.lostAnswerWhereToLook = QStringLiteral("Look at the server's page in Forge before trying again.");
    // Rows without a success title leave the action's successTitle untouched.
    if (restart.successTitle) {
        action.successTitle = QString::fromLatin1(restart.successTitle);
    }
    // Awaited, so the coroutine lasts until the action has finished.
    co_await runForgeAction(controller, *target.clicked.account, std::move(action));
}

// An empty target means a check above refused the click; nothing starts, and any report has
// already been made there.
void startRestart(StatusMenuController *controller, std::optional<RestartTarget> target, const ServerRestart &restart)
{
    if (target) {
        // Detached, so the click handler returns while the question and the request go on.
        runDetached(confirmAndRestart(controller, std::move(*target), restart));
    }
}

} // namespace

// Each handler passes its row twice: serverTarget reads it to decide whether a PHP version is
// required, and the restart uses it.
void StatusMenuController::rebootServer(QAction *sender)
{
    startRestart(this, serverTarget(*this, sender, RebootServer), RebootServer);
}

void StatusMenuController::rebootPhp(QAction *sender)
{
    startRestart(this, serverTarget(*this, sender, RestartPhp), RestartPhp);
}

void StatusMenuController::rebootMySQLServer(QAction *sender)
{
    startRestart(this, serverTarget(*this, sender, RestartMySQL), RestartMySQL);
}

void StatusMenuController::rebootNginx(QAction *sender)
{
    startRestart(this, serverTarget(*this, sender, RestartNginx), RestartNginx);
}

void StatusMenuController::rebootPostgres(QAction *sender)
{
    startRestart(this, serverTarget(*this, sender, RestartPostgres), RestartPostgres);
}

void StatusMenuController::rebootPhpForSite(QAction *sender)
{
    // Uses the same PHP row as rebootPhp, but the version comes from the site, not from its
    // server.
    startRestart(this, siteTarget(*this, sender), RestartPhp);
}

} // namespace plimsy
