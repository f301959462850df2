// The terminal actions of the status menu and the two copy actions that share their look-ups.
#include "core/Server.h"
#include "core/Site.h"
#include "menu/CustomServer.h"
#include "menu/MenuRepresenter.h"
#include "menu/OpenTerminal.h"
#include "menu/StatusMenuController.h"
#include "platform/MenuItems.h"
#include "platform/ProcessStarter.h"
#include "platform/TerminalLauncher.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>

namespace plimsy {

namespace {

// An empty text is as good as none: ssh could do nothing with it.
std::optional<QString> presentText(const std::optional<QString> &text)
{
    // Both an absent text and an empty one become nullopt, so callers only ever get a text with at
    // least one character.
    return text && !text->isEmpty() ? text : std::nullopt;
}

// Looks the clicked item's server up among the loaded servers. When usePrivateIp is set and the
// private address has text, that address wins; otherwise the public ipAddress is used. For
// example, usePrivateIp true with an empty private address falls back to the public one. Nullopt
// comes back when the server is gone or neither address has text.
std::optional<QString> serverHost(const AppState &state, const MenuRepresenter &represented)
{
    const std::optional<Server> server = Server::find(represented.serverId, state.servers());
    if (!server) {
        return std::nullopt;
    }
    // An absent usePrivateIp counts as false.
    if (server->usePrivateIp.value_or(false)) {
        if (const auto privateAddress = presentText(server->privateIpAddress)) {
            return privateAddress;
        }
    }
    return presentText(server->ipAddress);
}

void copyToClipboard(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

// The terminal of one action, with the launcher it refers to.
class ActionTerminal
{
public:
    // The launcher is built first and handed to the terminal, so m_launcher must stay declared
    // before m_terminal.
    ActionTerminal(ProcessStarter &starter, UserDefaults &defaults, OpenTerminal::Report report)
        : m_launcher(starter)
        , m_terminal(QLatin1String(OpenTerminal::DefaultKey), defaults, m_launcher, std::move(report))
    {
    }

    // Lets a temporary ActionTerminal serve a single expression. The launcher and terminal both
    // live until the end of that full expression, so the call made through -> runs while both
    // exist.
    OpenTerminal *operator->() { return &m_terminal; }

private:
    TerminalLauncher m_launcher;
    OpenTerminal m_terminal;

    Q_DISABLE_COPY_MOVE(ActionTerminal)
};

// Through the controller's one alert: a refusal repeated replaces the one on screen instead of stacking.
OpenTerminal::Report reportThrough(StatusMenuController &controller)
{
    // The report captures the controller by reference, so it must not outlive it. The alert's
    // style picks informational or error, and both get an empty Account.
    return [&controller](const Alert &alert) {
        if (alert.style == Alert::Style::Informational) {
            controller.showInformationalAlert(Account{}, alert.messageText, alert.informativeText);
        } else {
            controller.showErrorAlert(Account{}, alert.messageText, alert.informativeText);
        }
    };
}

} // namespace

ProcessStarter &StatusMenuController::processStarter() const
{
    // An injected starter in the services wins over the system one.
    return m_services.processStarter ? *m_services.processStarter : ProcessStarter::system();
}

void StatusMenuController::openTerminal(QAction *sender)
{
    const auto represented = clickedRepresenter(sender);
    // A missing representer or an unresolved host ends the action silently, with no alert.
    const auto host = represented ? serverHost(m_appState, *represented) : std::nullopt;
    if (!host) {
        return;
    }
    // Plain server terminals always log in as "forge".
    ActionTerminal(processStarter(), *m_defaults, reportThrough(*this))->ssh(QStringLiteral("forge"), *host);
}

void StatusMenuController::openTerminalForSite(QAction *sender)
{
    const auto represented = clickedRepresenter(sender);
    const auto host = represented ? serverHost(m_appState, *represented) : std::nullopt;
    // A site terminal needs both a host and a site id on the clicked item.
    if (!host || !represented->siteId) {
        return;
    }
    const std::optional<Site> site = Site::find(*represented->siteId, m_appState.sites());
    if (!site || !site->name) {
        return;
    }
    // Relative: the remote shell starts in the login's home directory.
    QString directory = *site->name;
    // For example, site "app" with zero-downtime deployments opens in "app/current", and without
    // them in "app".
    if (site->zeroDowntimeDeployments.value_or(false)) {
        directory += QLatin1String("/current");
    }
    // The site's own user is used when it has one, else "forge".
    ActionTerminal(processStarter(), *m_defaults, reportThrough(*this))
        ->sshCommand(*host, site->user.value_or(QStringLiteral("forge")), directory);
}

void StatusMenuController::openCustomServerTerminal(QAction *sender)
{
    // Custom server items carry a CustomServer rather than a MenuRepresenter, so they bypass
    // clickedRepresenter; a null sender yields nothing.
    const auto server = sender ? MenuItems::representedObject<CustomServer>(sender) : std::nullopt;
    if (!server) {
        return;
    }
    ActionTerminal(processStarter(), *m_defaults, reportThrough(*this))->ssh(server->user, server->host, server->port);
}

void StatusMenuController::openTerminalHere(QAction *)
{
    // No front Finder window path means nothing opens.
    const auto path = OpenTerminal::finderFrontWindowPath();
    if (!path) {
        return;
    }
    ActionTerminal(processStarter(), *m_defaults, reportThrough(*this))->open({}, *path);
}

void StatusMenuController::copyFinderWindowPath(QAction *)
{
    if (const auto path = OpenTerminal::finderFrontWindowPath()) {
        copyToClipboard(*path);
    }
}

void StatusMenuController::copyIPAddress(QAction *sender)
{
    const auto represented = clickedRepresenter(sender);
    const auto host = represented ? serverHost(m_appState, *represented) : std::nullopt;
    if (!host) {
        return;
    }
    // Whatever is copied may be pasted into a shell: only an address goes.
    if (const auto problem = OpenTerminal::addressProblem(*host)) {
        // A host that fails the address check is refused with an alert, and the clipboard is left
        // as it was.
        showErrorAlert(Account{},
                       QStringLiteral("Could not copy the IP address"),
                       *problem + QStringLiteral(" Nothing was copied."));
        return;
    }
    copyToClipboard(*host);
}

} // namespace plimsy
