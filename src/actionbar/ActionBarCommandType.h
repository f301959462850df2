#pragma once

namespace plimsy {

// Every command the palette offers, in the order of the data source's tables.
enum class ActionBarCommandType
{
    deploySite,
    editEnv,
    editNginx,
    editDeploymentScript,
    viewDeploymentLog,
    viewSiteLog,
    visitSite,
    openForge,
    openTerminalForSite,
    rebootPhpForSite,
    toggleSiteNotifications,
    // Offered only where the menu holds no site submenus, whose "Favorite" item it stands for.
    toggleFavoriteSite,
    rebootServer,
    rebootPHP,
    rebootMySQL,
    rebootNginx,
    rebootPostgres,
    openTerminal,
    copyIPAddress,
    uploadSSHKey,
    viewNginxAccessLogs,
    viewNginxErrorLogs,
    openForgeServer,
    refresh,
    openPreferences,
    // The status menu's other top-level items, so that a desktop without a tray reaches them too.
    about,
    quit,
    // Where a server's sites could not be listed, in their place, as its submenu says it: runs nothing.
    sitesFailure,
};

} // namespace plimsy
