/*
 * Supplies the palette list's rows from a list of fuzzy matches, which setMatches replaces as a
 * whole inside a model reset. data turns each match's item into the label, the icon, a tool tip,
 * the state image and the label's two parts. flags withholds ItemIsEnabled from the sites-failure
 * row, and the controller's row walk reads that flag to pass the row over. Icons come from the
 * desktop theme by a name chosen per command type, with a style pixmap used where the theme has
 * none.
 */
#include "actionbar/ActionBarListModel.h"

#include "menu/MenuResources.h"
#include "platform/DisplayName.h"
#include "platform/TemplateImage.h"

#include <QApplication>
#include <QStyle>

namespace plimsy {

namespace {

// A theme icon name, paired with the style's pixmap for when the theme lacks that name.
struct Symbol
{
    const char *themeName;
    QStyle::StandardPixmap fallback;
};

// Icons of the desktop's theme by their freedesktop names, else the style's own.
Symbol symbolOf(ActionBarCommandType type)
{
    using Type = ActionBarCommandType;
    // Several command types share one symbol, for example every reboot type and refresh show the
    // same reload icon.
    switch (type) {
    case Type::deploySite:
        return {"go-up", QStyle::SP_ArrowUp};
    case Type::editEnv:
    case Type::editNginx:
    case Type::editDeploymentScript:
        return {"document-edit", QStyle::SP_FileDialogDetailedView};
    case Type::viewDeploymentLog:
    case Type::viewSiteLog:
    case Type::viewNginxAccessLogs:
    case Type::viewNginxErrorLogs:
        return {"text-x-generic", QStyle::SP_FileIcon};
    case Type::visitSite:
        return {"applications-internet", QStyle::SP_DriveNetIcon};
    case Type::openForge:
    case Type::openForgeServer:
        return {"emblem-symbolic-link", QStyle::SP_FileLinkIcon};
    case Type::openTerminalForSite:
    case Type::openTerminal:
        return {"utilities-terminal", QStyle::SP_ComputerIcon};
    case Type::rebootPhpForSite:
    case Type::rebootServer:
    case Type::rebootPHP:
    case Type::rebootMySQL:
    case Type::rebootNginx:
    case Type::rebootPostgres:
    case Type::refresh:
        return {"view-refresh", QStyle::SP_BrowserReload};
    case Type::toggleSiteNotifications:
        return {"preferences-desktop-notification", QStyle::SP_MessageBoxInformation};
    case Type::toggleFavoriteSite:
        return {"starred", QStyle::SP_DialogYesButton};
    case Type::copyIPAddress:
        return {"edit-copy", QStyle::SP_DialogSaveButton};
    case Type::uploadSSHKey:
        return {"dialog-password", QStyle::SP_DialogApplyButton};
    case Type::openPreferences:
        return {"preferences-system", QStyle::SP_FileDialogListView};
    case Type::about:
        return {"help-about", QStyle::SP_MessageBoxInformation};
    case Type::quit:
        return {"application-exit", QStyle::SP_DialogCloseButton};
    case Type::sitesFailure:
        return {"dialog-warning", QStyle::SP_MessageBoxWarning};
    }
    // Reached only for a value outside the listed enumerators: the fallback is a plain file icon.
    return {"", QStyle::SP_FileIcon};
}

} // namespace

void ActionBarListModel::setMatches(QList<FuzzyMatch> matches)
{
    // A reset drops the view's selection along with the rows, so callers must select a row again
    // afterwards.
    beginResetModel();
    m_matches = std::move(matches);
    endResetModel();
}

Qt::ItemFlags ActionBarListModel::flags(const QModelIndex &index) const
{
    // Shown greyed, as the menu's disabled entry for the same failure.
    if (index.isValid() && index.row() < m_matches.size()
        && m_matches.at(index.row()).item().type == ActionBarCommandType::sitesFailure) {
        // Selectable but not enabled: runnableRow tests ItemIsEnabled, so arrow keys and the first
        // selection skip this row.
        return Qt::ItemIsSelectable;
    }
    return QAbstractListModel::flags(index);
}

int ActionBarListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_matches.size());
}

QVariant ActionBarListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_matches.size()) {
        return {};
    }
    const ActionBarItem &item = m_matches.at(index.row()).item();
    switch (role) {
    case Qt::DisplayRole:
        return label(item);
    case Qt::DecorationRole:
        // An item's own icon wins; a null one falls back to the symbol of its command type.
        return item.icon.isNull() ? symbol(item.type) : item.icon;
    case Qt::ToolTipRole: {
        // The whole row, which a long name may have cut, and what the subtitle adds to it.
        const QString row = label(item);
        // A subtitle equal to the entity name would only repeat it. For example, entity "web-1"
        // with subtitle "web-1" gives just "web-1 → Reboot Server", while any other subtitle is
        // added on a second line.
        return DisplayName::shownAsToolTip(
            item.subtitle == item.entityName ? row : row + u'\n' + DisplayName::visible(item.subtitle));
    }
    case StateImageRole:
        return stateImage(item.siteState);
    case EntityRole:
        return item.entityName;
    case CommandRole:
        return item.title;
    default:
        return {};
    }
}

QString ActionBarListModel::label(const ActionBarItem &item)
{
    return label(item.entityName, item.title);
}

// For example, ("web-1", "Reboot Server") gives "web-1 → Reboot Server", and an empty entity gives
// the command alone.
QString ActionBarListModel::label(const QString &entity, const QString &command)
{
    // Isolated, the name cannot pull the arrow or the command into its own direction.
    return entity.isEmpty() ? command : DisplayName::isolated(entity) + QStringLiteral(" → ") + command;
}

QIcon ActionBarListModel::stateImage(MonitoringStatus::Kind state)
{
    if (state == MonitoringStatus::Kind::Unchecked) {
        return {};
    }
    ensureMenuResources();
    // Every checked state other than Up, failures included, gets the OffState image.
    return TemplateImage::named(state == MonitoringStatus::Kind::Up ? QStringLiteral("OnState")
                                                                    : QStringLiteral("OffState"));
}

QIcon ActionBarListModel::symbol(ActionBarCommandType type)
{
    const Symbol symbol = symbolOf(type);
    // The theme's icon when the theme has that name, else the current style's standard pixmap.
    return QIcon::fromTheme(QString::fromLatin1(symbol.themeName),
                            QApplication::style()->standardIcon(symbol.fallback));
}

} // namespace plimsy
