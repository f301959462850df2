// The configuration and log windows: one per file, kept in configWindows until it posts "windowClosed".
#include "editor/ConfigurationWindowController.h"
#include "editor/ConfigurationWindowDispatcher.h"
#include "menu/FileMenuRepresenter.h"
#include "menu/MenuRepresenter.h"
#include "menu/StatusMenuController.h"
#include "notifications/LogWindowDispatcher.h"
#include "platform/ApplicationActivation.h"
#include "platform/DockVisibilityManager.h"
#include "platform/ScreenRoom.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace plimsy {

namespace {

// Items without an account all map to the same default Account, so their windows share that part
// of the key.
Account accountOf(const MenuRepresenter &item)
{
    return item.account ? *item.account : Account{};
}

// Centred across the main screen, its top 300 points down, or higher where the screen has no room for it
// there; with no screen it stays where it opened.
void placeWindow(QWidget *window)
{
    // Horizontal centring uses the full screen geometry, while the vertical limits use the
    // available area.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!window || !screen) {
        return;
    }
    const QRect frame = screen->geometry();
    // For example, a 1440-wide screen at x 0 and an 800-wide window frame give left = 720 - 400 =
    // 320.
    const int left = frame.x() + int(frame.width() * 0.5 - window->frameGeometry().width() * 0.5);
    const QRect area = screen->availableGeometry();
    // Lowest top at which the window, grown by its frame margins, still ends at the available
    // bottom. An area ending at 899 with a 700-tall framed window gives 200, so that window's top
    // goes to 200, not 300, and never above area.top().
    const int lowest = area.bottom() + 1 - window->size().grownBy(windowFrame(window)).height();
    window->move(left, std::max(std::min(frame.y() + 300, lowest), area.top()));
}

} // namespace

void StatusMenuController::editEnv(QAction *sender)
{
    // These site-scoped actions all go through openEditor and differ only in type. The type is
    // part of the window key, so each type gets its own window.
    openEditor(sender, ConfigurationType::Env);
}

void StatusMenuController::editNginx(QAction *sender)
{
    openEditor(sender, ConfigurationType::Nginx);
}

void StatusMenuController::editDeploymentScript(QAction *sender)
{
    openEditor(sender, ConfigurationType::Deployment);
}

void StatusMenuController::showDeploymentLog(QAction *sender)
{
    openEditor(sender, ConfigurationType::DeploymentOutput);
}

void StatusMenuController::showSiteLog(QAction *sender)
{
    openEditor(sender, ConfigurationType::SiteLog);
}

void StatusMenuController::nginxAccessLogs(QAction *sender)
{
    openServerLog(sender, ConfigurationType::NginxAccessLogs);
}

void StatusMenuController::nginxErrorLogs(QAction *sender)
{
    openServerLog(sender, ConfigurationType::NginxErrorLogs);
}

void StatusMenuController::showSiteMonitorFile(QAction *sender)
{
    // Site monitor items carry a FileMenuRepresenter<QUrl>, and the log window is keyed by that
    // file URL.
    if (!sender) {
        return;
    }
    if (const auto item = MenuItems::representedObject<FileMenuRepresenter<QUrl>>(sender)) {
        openLogWindow(item->file);
    }
}

void StatusMenuController::openEditor(QAction *sender, ConfigurationType type)
{
    const auto item = clickedRepresenter(sender);
    if (!item || !item->siteId) {
        return;
    }
    const auto site = Site::find(*item->siteId, m_appState.siteList);
    // The site's own server, not the item's: the site record is what Forge answered.
    const auto server = site && site->serverId ? Server::find(*site->serverId, m_appState.serverList) : std::nullopt;
    // A missing site or server opens no window; reportIfRefreshing is called instead.
    if (!server) {
        reportIfRefreshing();
        return;
    }
    openConfigurationWindow(*server, site, accountOf(*item), type);
}

void StatusMenuController::openServerLog(QAction *sender, ConfigurationType type)
{
    const auto item = clickedRepresenter(sender);
    if (!item) {
        return;
    }
    // Server logs have no site, so the key's site part is 0.
    if (const auto server = Server::find(item->serverId, m_appState.serverList)) {
        openConfigurationWindow(*server, std::nullopt, accountOf(*item), type);
    } else {
        reportIfRefreshing();
    }
}

QString StatusMenuController::configurationWindowKey(const Server &server,
                                                     const std::optional<Site> &site,
                                                     const Account &account,
                                                     ConfigurationType type)
{
    // For example, server 12, no site, an account with no uuid and a type whose value is 3 give
    // "12_0_unknown_3". An equal key raises the existing window instead of opening a second.
    return QStringLiteral("%1_%2_%3_%4")
        .arg(server.id)
        .arg(site ? site->id : 0)
        .arg(account.uuid.value_or(QStringLiteral("unknown")))
        .arg(static_cast<int>(type));
}

void StatusMenuController::openConfigurationWindow(const Server &server,
                                                   const std::optional<Site> &site,
                                                   const Account &account,
                                                   ConfigurationType type)
{
    const QString key = configurationWindowKey(server, site, account, type);
    // Activation comes before the lookup, so a window that is only raised also comes to the front
    // with the application.
    ApplicationActivation::activate();
    if (bringWindowForward(key)) {
        return;
    }
    auto dispatcher = std::make_unique<ConfigurationWindowDispatcher>(
        key,
        std::make_unique<ConfigurationWindowController>(
            ConfigurationWindowController::Services{m_alerts, m_services.urlOpener, m_defaults, m_sleeper}),
        server,
        site,
        account,
        type,
        ConfigurationWindowDispatcher::Services{forgeServices(), m_alerts, m_sleeper, nullptr});
    // The reference is taken before the unique_ptr moves into m_configWindows; only the pointer
    // moves, so the object keeps its address and `opened` stays valid.
    ConfigurationWindowDispatcher &opened = *dispatcher;
    keepWindow(std::move(dispatcher));
    // keepWindow runs before show. A window that refuses and posts windowClosed, as
    // LogWindowDispatcher does on a zero-delay timer, is therefore already listed and counted when
    // that notice comes.
    opened.show();
    placeWindow(opened.configWindow());
}

void StatusMenuController::openLogWindow(const QUrl &url)
{
    const QString key = url.toString(QUrl::FullyEncoded);
    ApplicationActivation::activate();
    if (bringWindowForward(key)) {
        return;
    }
    auto dispatcher = std::make_unique<LogWindowDispatcher>(
        key,
        url,
        std::make_unique<ConfigurationWindowController>(
            ConfigurationWindowController::Services{m_alerts, m_services.urlOpener, m_defaults, m_sleeper}));
    // Makes the dispatcher the log window's delegate; openConfigurationWindow makes no such call.
    dispatcher->configWindow()->setDelegate(dispatcher.get());
    LogWindowDispatcher &opened = *dispatcher;
    keepWindow(std::move(dispatcher));
    opened.show();
    placeWindow(opened.configWindow());
}

bool StatusMenuController::bringWindowForward(const QString &key) const
{
    // Linear search comparing each kept window's uuid() with the key.
    const auto found = std::find_if(
        m_configWindows.cbegin(), m_configWindows.cend(), [&key](const auto &window) { return window->uuid() == key; });
    if (found == m_configWindows.cend()) {
        return false;
    }
    // A kept dispatcher without a window still returns true, so no second window is opened for its
    // key.
    if (ConfigurationWindowController *window = (*found)->configWindow()) {
        if (QWidget *focused = window->focusWidget()) {
            focused->clearFocus();
        }
        window->show();
        window->raise();
        window->activateWindow();
    }
    return true;
}

void StatusMenuController::keepWindow(std::unique_ptr<LogWindowProtocol> window)
{
    m_configWindows.push_back(std::move(window));
    // Each kept window is counted as opened once.
    DockVisibilityManager::countWindowOpened();
}

} // namespace plimsy
