/*
 * Runs the action bar: it builds the panel on first use, fills the list model from fuzzy searches
 * over every command item, keeps the selection on runnable rows, and hands the chosen command to
 * the status-menu controller. Each user edit restarts a single-shot timer, and only its timeout
 * runs the search. Tab completion stores a Completion that scopes later searches to one server or
 * site for as long as the field begins with its name. Notifications about loaded sites or shown
 * checks reread the items while the bar is open. Running a command records it as recent, closes
 * the panel, and then dispatches it by type.
 */
#include "actionbar/ActionBarWindowController.h"

#include "actionbar/ActionBarListModel.h"
#include "actionbar/ActionBarPanel.h"
#include "actionbar/ActionBarSearchField.h"
#include "actionbar/RecentCommandsManager.h"
#include "core/NotificationNames.h"
#include "menu/LoadedEntries.h"
#include "menu/MenuRepresenter.h"
#include "menu/StatusMenuController.h"
#include "platform/AlertPresenter.h"
#include "platform/ApplicationActivation.h"
#include "platform/FollowPalette.h"
#include "platform/MenuItems.h"
#include "platform/NotificationCenter.h"

#include <QAction>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

namespace plimsy {

namespace {

using Type = ActionBarCommandType;
using Action = void (StatusMenuController::*)(QAction *);

// The status-menu action of each server and site command.
Action statusMenuAction(Type type)
{
    using C = StatusMenuController;
    // refresh, openPreferences and sitesFailure have no entry here; executeItem handles or rejects
    // those before it reaches the dispatch through this table.
    switch (type) {
    case Type::deploySite:
        return &C::deploySite;
    case Type::editEnv:
        return &C::editEnv;
    case Type::editNginx:
        return &C::editNginx;
    case Type::editDeploymentScript:
        return &C::editDeploymentScript;
    case Type::viewDeploymentLog:
        return &C::showDeploymentLog;
    case Type::viewSiteLog:
        return &C::showSiteLog;
    case Type::visitSite:
        return &C::visitSite;
    case Type::openForge:
        return &C::openForge;
    case Type::openTerminalForSite:
        return &C::openTerminalForSite;
    case Type::rebootPhpForSite:
        return &C::rebootPhpForSite;
    case Type::toggleSiteNotifications:
        return &C::toggleSiteNotifications;
    case Type::toggleFavoriteSite:
        return &C::toggleFavoriteSite;
    case Type::rebootServer:
        return &C::rebootServer;
    case Type::rebootPHP:
        return &C::rebootPhp;
    case Type::rebootMySQL:
        return &C::rebootMySQLServer;
    case Type::rebootNginx:
        return &C::rebootNginx;
    case Type::rebootPostgres:
        return &C::rebootPostgres;
    case Type::openTerminal:
        return &C::openTerminal;
    case Type::copyIPAddress:
        return &C::copyIPAddress;
    case Type::uploadSSHKey:
        return &C::createSSHKey;
    case Type::viewNginxAccessLogs:
        return &C::nginxAccessLogs;
    case Type::viewNginxErrorLogs:
        return &C::nginxErrorLogs;
    case Type::openForgeServer:
        return &C::openForgeServer;
    case Type::about:
        return &C::aboutClicked;
    case Type::quit:
        return &C::quit;
    case Type::refresh:
    case Type::openPreferences:
    case Type::sitesFailure:
        break;
    }
    return nullptr;
}

// A command on its target under its account: the ids hold the server or site.
QString commandOf(const ActionBarItem &item)
{
    // Gives "id/uuid", or "id/" when there is no account or uuid. It lets one command be found
    // again after the matches are rebuilt.
    return item.id + u'/' + (item.account ? item.account->uuid.value_or(QString()) : QString());
}

bool belongsTo(const ActionBarItem &item, qint64 serverId, std::optional<qint64> siteId)
{
    // With a site, only that site's items count. Without one, only the server's own items count
    // and its sites' items are excluded: serverId 3 with no site keeps just server 3's commands.
    if (siteId) {
        return item.siteId == siteId;
    }
    return item.serverId == serverId && !item.siteId;
}

} // namespace

// Alerts and recent commands come from the services when given, else from the shared defaults. The
// fuzzy search is handed that same recent-commands store.
ActionBarWindowController::ActionBarWindowController(ActionBarServices services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_alerts(services.alerts ? *services.alerts : AlertPresenter::system())
    , m_recentCommands(services.recentCommands ? *services.recentCommands : RecentCommandsManager::shared())
    , m_fuzzySearch(m_recentCommands)
    , m_model(new ActionBarListModel(this))
{
    // Single-shot, so a burst of keystrokes leads to one search, SearchDelay after the last of
    // them.
    m_searchDebouncer.setSingleShot(true);
    m_searchDebouncer.setInterval(SearchDelay);
    connect(&m_searchDebouncer, &QTimer::timeout, this, &ActionBarWindowController::runPendingSearch);

    // readRecordsAgain returns at once while the bar is hidden, so these notifications cost
    // nothing then.
    NotificationCenter::defaultCenter().addObserver(
        NotificationNames::allSitesLoaded, this, [this](const Notification &) { readRecordsAgain(); });
    // The sites load before their checks answer: their states are read again then, as the menu's are.
    NotificationCenter::defaultCenter().addObserver(
        NotificationNames::siteChecksShown, this, [this](const Notification &) { readRecordsAgain(); });
}

ActionBarPanel &ActionBarWindowController::panel()
{
    if (m_panel) {
        return *m_panel;
    }
    // Built when first wanted: its text field loads the fonts, which a tray left idle never needs.
    m_panel = std::make_unique<ActionBarPanel>();
    // Every later panel() call returns early, so this wiring is done exactly once.
    m_panel->tableView()->setModel(m_model);
    ActionBarSearchField *field = m_panel->searchField();
    // textEdited fires for typing only, not for setText, so the text that completion writes never
    // schedules a search; complete and followCompletion handle that text themselves.
    connect(field, &QLineEdit::textEdited, this, &ActionBarWindowController::scheduleSearch);
    connect(field, &ActionBarSearchField::executeRequested, this, &ActionBarWindowController::executeSelected);
    connect(field, &ActionBarSearchField::completionRequested, this, &ActionBarWindowController::completeEntity);
    connect(field, &ActionBarSearchField::closeRequested, this, &ActionBarWindowController::close);
    connect(field, &ActionBarSearchField::nextRequested, this, &ActionBarWindowController::selectNext);
    connect(field, &ActionBarSearchField::previousRequested, this, &ActionBarWindowController::selectPrevious);
    connect(m_panel->tableView(), &QListView::doubleClicked, this, &ActionBarWindowController::executeSelected);
    connect(m_panel.get(), &ActionBarPanel::deactivated, this, &ActionBarWindowController::close);
    // However the panel went away, it no longer counts as an open window.
    connect(m_panel.get(), &ActionBarPanel::hidden, this, [this] { m_visibility.windowClosed(); });
    // m_panel is already set at this point, so the panel() calls inside resizeWindow and
    // visibleRows return this panel and do not build another.
    resizeWindow();
    // A font the desktop chooses while it is open: rows, field and hints take their new heights, and the panel
    // the place a fresh one would have.
    refitAfterFontChange(m_panel.get(), [this] {
        resizeWindow();
        if (m_panel->isVisible()) {
            place();
        }
    });
    return *m_panel;
}

ActionBarWindowController::~ActionBarWindowController()
{
    // The visibility tracker must not go on counting a window that no longer exists.
    m_visibility.windowClosed();
}

bool ActionBarWindowController::isVisible() const
{
    return m_panel && m_panel->isVisible();
}

void ActionBarWindowController::show()
{
    // Items are read afresh at each opening, and any completion from before is dropped.
    m_allItems = ActionBarDataSource::allItems(m_services.sources);
    m_completion.reset();
    // Filtered before place(), so the panel already has the size it will be placed with.
    filterItems(panel().searchField()->text());
    m_visibility.windowShown();

    // place() runs before show(), so the panel appears directly at its spot.
    place();
    ActionBarPanel &shown = panel();
    shown.show();
    shown.raise();
    // Summoned from another application, the panel itself takes the keyboard focus.
    shown.activateWindow();

    shown.searchField()->clear();
    shown.searchField()->setFocus(Qt::ActiveWindowFocusReason);
    // The field has just been cleared, so the full unscoped list is shown.
    filterItems(QString());
}

void ActionBarWindowController::close()
{
    // A pending search would otherwise run after closing and refill the list with the old text.
    m_searchDebouncer.stop();
    if (m_panel) {
        m_panel->hide();
        m_panel->searchField()->clear();
    }
    m_completion.reset();
    m_visibility.windowClosed();
}

void ActionBarWindowController::toggle()
{
    if (isVisible()) {
        close();
    } else {
        show();
    }
}

const QList<FuzzyMatch> &ActionBarWindowController::filteredItems() const
{
    return m_model->matches();
}

// Does nothing while hidden: show() reads the items anew anyway.
void ActionBarWindowController::readRecordsAgain()
{
    if (!isVisible()) {
        return;
    }
    // What the user has selected stays selected, and in its place on screen, while the list is read again.
    const std::optional<QString> selected = selectedCommand();
    QScrollBar *scroll = panel().tableView()->verticalScrollBar();
    const int scrolled = scroll->value();
    m_allItems = ActionBarDataSource::allItems(m_services.sources);
    followCompletion();
    refilter(panel().searchField()->text(), selected);
    // Scroll and selection are restored only if the same command is still the selected one after
    // refiltering.
    if (selected && selectedCommand() == selected) {
        scroll->setValue(scrolled);
        panel().tableView()->scrollTo(m_model->index(selectedRow()));
    }
}

// Keeps a completed name in the field after a refresh renames its entity. For example, "web-1 reb"
// with the cursor at 9 becomes "web-10 reb" with the cursor at 10.
void ActionBarWindowController::followCompletion()
{
    ActionBarSearchField *field = panel().searchField();
    const QString before = m_completion ? m_completion->name + QLatin1Char(' ') : QString();
    if (!m_completion || !field->text().startsWith(before)) {
        return;
    }
    const QList<ActionBarItem> *items = &m_allItems;
    // Items given by showServer are fetched again for that server, and the rename is looked for
    // among them; otherwise it is looked for among all items.
    if (m_completion->items) {
        m_completion->items =
            ActionBarDataSource::serverMenuItems(m_completion->serverId, m_completion->account, m_services.sources);
        items = &*m_completion->items;
    }
    const auto entity = std::find_if(items->cbegin(), items->cend(), [this](const ActionBarItem &item) {
        return belongsTo(item, m_completion->serverId, m_completion->siteId);
    });
    // A vanished entity or an unchanged name leaves the field as it is.
    if (entity == items->cend() || entity->entityName == m_completion->name) {
        return;
    }
    // Renamed by the refresh: the new name in place of the old, what was typed after it kept.
    m_completion->name = entity->entityName;
    const QString after = m_completion->name + QLatin1Char(' ');
    const int cursor = field->cursorPosition();
    field->setText(after + field->text().mid(before.size()));
    // Moved by the change in name length, and never below 0.
    field->setCursorPosition(std::max(0, cursor + int(after.size() - before.size())));
}

void ActionBarWindowController::scheduleSearch()
{
    m_searchDebouncer.start();
}

void ActionBarWindowController::runPendingSearch()
{
    m_searchDebouncer.stop();
    filterItems(panel().searchField()->text());
}

// Example: with completion "example.com (web-1)" and query "example.com (web-1) dep", the result
// is that site's items and the remaining query "dep". Any query not starting with the name plus a
// space gives nullopt.
std::optional<std::pair<QList<ActionBarItem>, QString>>
ActionBarWindowController::completedScope(const QString &query) const
{
    if (!m_completion || !query.startsWith(m_completion->name + QLatin1Char(' '))) {
        return std::nullopt;
    }
    QList<ActionBarItem> scoped;
    if (m_completion->items) {
        scoped = *m_completion->items;
    } else {
        std::copy_if(
            m_allItems.cbegin(), m_allItems.cend(), std::back_inserter(scoped), [this](const ActionBarItem &item) {
                return belongsTo(item, m_completion->serverId, m_completion->siteId);
            });
    }
    return std::make_pair(scoped, query.mid(m_completion->name.size() + 1));
}

void ActionBarWindowController::filterItems(const QString &query)
{
    refilter(query, std::nullopt);
}

std::optional<QString> ActionBarWindowController::selectedCommand() const
{
    const int row = selectedRow();
    if (row < 0 || row >= filteredItems().size()) {
        return std::nullopt;
    }
    return commandOf(filteredItems().at(row).item());
}

// keep names a command (as commandOf gives it) to select again if it is still among the matches
// and runnable.
void ActionBarWindowController::refilter(const QString &query, const std::optional<QString> &keep)
{
    QList<FuzzyMatch> matches;
    // A name completed by Tab may hold spaces ("example.com (web-1)"): it scopes while the field begins with it.
    if (const auto completed = completedScope(query)) {
        matches = m_fuzzySearch.search(completed->second, completed->first);
    } else {
        // The field no longer begins with the completed name, so the completion ends.
        m_completion.reset();
        // Without a completion, the first word is tried as an entity name. "web-1 reboot" searches
        // "reboot" among the items of every entity matching "web-1". When nothing matches, the
        // whole query is searched over all items.
        const qsizetype space = query.indexOf(QLatin1Char(' '));
        QList<MatchedEntity> entities;
        if (space >= 0) {
            entities = ActionBarDataSource::matchingEntities(query.left(space), m_services.sources);
        }
        if (!entities.isEmpty()) {
            QList<ActionBarItem> scoped;
            std::copy_if(m_allItems.cbegin(),
                         m_allItems.cend(),
                         std::back_inserter(scoped),
                         [&entities](const ActionBarItem &item) {
                             return std::any_of(entities.cbegin(), entities.cend(), [&item](const MatchedEntity &e) {
                                 return belongsTo(item, e.serverId, e.siteId);
                             });
                         });
            matches = m_fuzzySearch.search(query.mid(space + 1), scoped);
        } else {
            matches = m_fuzzySearch.search(query, m_allItems);
        }
    }
    m_model->setMatches(std::move(matches));
    // The window height follows the new match count, between one row and visibleRows().
    resizeWindow();
    if (keep) {
        const auto kept = std::find_if(filteredItems().cbegin(), filteredItems().cend(), [&](const FuzzyMatch &match) {
            return commandOf(match.item()) == *keep;
        });
        // When the command is missing, kept points to the end and row equals the match count;
        // runnableRow then returns -1, which differs from row, so the first runnable row is chosen
        // instead.
        if (const int row = int(kept - filteredItems().cbegin()); runnableRow(row, 1) == row) {
            selectRow(row);
            return;
        }
    }
    // An empty result, or one with only greyed rows, leaves nothing selected.
    if (const int first = runnableRow(0, 1); first >= 0) {
        selectRow(first);
    }
}

void ActionBarWindowController::completeEntity()
{
    // Tab needs a top row that names an entity; global rows have an empty name.
    if (filteredItems().isEmpty() || filteredItems().first().item().entityName.isEmpty()) {
        return;
    }
    const ActionBarItem &first = filteredItems().first().item();
    // No item list is given, so this completion scopes over m_allItems.
    complete({first.entityName, first.serverId.value_or(0), first.siteId, std::nullopt, nullptr});
}

// show() comes first, so the panel exists and the field is cleared before the completion writes
// into it.
void ActionBarWindowController::showServer(qint64 serverId, std::shared_ptr<const Account> account)
{
    show();
    QList<ActionBarItem> items = ActionBarDataSource::serverMenuItems(serverId, account, m_services.sources);
    // A server with no items opens the bar unscoped.
    if (!items.isEmpty()) {
        const QString name = items.constFirst().entityName;
        complete({name, serverId, std::nullopt, std::move(items), std::move(account)});
    }
}

// The timer is stopped so a search pending for earlier typing cannot overwrite this result.
void ActionBarWindowController::complete(Completion completion)
{
    const QString text = completion.name + QLatin1Char(' ');
    m_completion = std::move(completion);
    m_searchDebouncer.stop();
    ActionBarSearchField *field = panel().searchField();
    field->setText(text);
    field->setCursorPosition(int(text.size()));
    field->deselect();
    // Called directly, because setText does not emit textEdited.
    filterItems(text);
}

// Without a primary screen, the panel keeps its current position.
void ActionBarWindowController::place()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // Resizing keeps the top edge, so the panel must have room below for its longest list.
        ActionBarPanel &placed = panel();
        placed.move(ActionBarPanel::placement(
            screen->availableGeometry(), placed.size(), visibleRows() * placed.rowHeight() + placed.chromeHeight()));
    }
}

void ActionBarWindowController::resizeWindow()
{
    // At least one row high even with no matches, and at most as many rows as fit on the screen.
    const int rows = std::clamp(int(filteredItems().size()), 1, visibleRows());
    ActionBarPanel &resized = panel();
    resized.layoutForListHeight(rows * resized.rowHeight());
}

int ActionBarWindowController::visibleRows()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return MaxVisibleRows;
    }
    const ActionBarPanel &measured = panel();
    // For example, an available height of 1000, chrome of 100 and rows of 30 give 30 rows, which
    // are then capped at MaxVisibleRows.
    const int room = (screen->availableGeometry().height() - measured.chromeHeight()) / measured.rowHeight();
    return std::clamp(room, 1, MaxVisibleRows);
}

// -1 before the panel exists or when no row is selected.
int ActionBarWindowController::selectedRow() const
{
    if (!m_panel) {
        return -1;
    }
    const QModelIndexList selected = m_panel->tableView()->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

// Selected, never current: the keyboard stays in the search field, and a current row would report itself
// focused to screen readers beside it.
void ActionBarWindowController::selectRow(int row)
{
    // Selecting without setting a current index keeps the keyboard in the search field.
    const QModelIndex index = m_model->index(row);
    QListView *list = panel().tableView();
    list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    list->scrollTo(index);
}

// Walks from `from` in steps of `step` (1 or -1) to the first enabled row, or gives -1 when it
// runs off either end.
int ActionBarWindowController::runnableRow(int from, int step) const
{
    // A row that runs nothing (a failure shown where sites would be) is shown greyed and passed over.
    for (int row = from; row >= 0 && row < filteredItems().size(); row += step) {
        if (m_model->flags(m_model->index(row)).testFlag(Qt::ItemIsEnabled)) {
            return row;
        }
    }
    return -1;
}

void ActionBarWindowController::selectNext()
{
    // With nothing selected, selectedRow() is -1, so the walk starts at row 0.
    if (const int next = runnableRow(selectedRow() + 1, 1); next >= 0) {
        selectRow(next);
    }
}

void ActionBarWindowController::selectPrevious()
{
    // At row 0, or with nothing selected, the walk starts at -1 and finds nothing, so the
    // selection stays.
    if (const int previous = runnableRow(selectedRow() - 1, -1); previous >= 0) {
        selectRow(previous);
    }
}

void ActionBarWindowController::executeSelected()
{
    // Return inside the search pause must run what the field now says, not the previous query's row.
    if (m_searchDebouncer.isActive()) {
        // Runs the pending search now, so the selected row belongs to the current text.
        runPendingSearch();
    }
    const int row = selectedRow();
    if (row >= 0 && row < filteredItems().size()) {
        // A copy is passed, so the item does not depend on the model's matches while the command
        // runs.
        executeItem(ActionBarItem(filteredItems().at(row).item()));
    }
}

void ActionBarWindowController::executeItem(const ActionBarItem &item)
{
    // The failure row runs nothing, and it is not recorded or closed on.
    if (item.type == Type::sitesFailure) {
        return;
    }
    // Recorded before any check below can fail.
    m_recentCommands.recordCommand(item.id);
    m_recentCommands.recordEntity(item.entityName);
    // The panel closes before dispatch, also when the command then fails.
    close();

    StatusMenuController *controller = StatusMenuControllerHolder::shared().controller;
    if (!controller) {
        showError(QStringLiteral("Could not execute action"),
                  QStringLiteral("The menu controller is not available. Please try restarting Plimsy."));
        return;
    }
    // Kept as a member, so the action outlives this call; each command replaces the action of the
    // one before.
    m_commandItem = std::make_unique<QAction>();
    if (item.account && item.serverId) {
        MenuItems::setRepresentedObject(
            m_commandItem.get(), QVariant::fromValue(MenuRepresenter{*item.serverId, item.siteId, item.account}));
    }
    // Refresh and preferences are dispatched without the server checks below.
    if (item.type == Type::refresh) {
        controller->updateServers();
        return;
    }
    if (item.type == Type::openPreferences) {
        controller->preferences(m_commandItem.get());
        ApplicationActivation::activate();
        return;
    }
    // About and quit run without a server or account; every other command needs both.
    const bool isGlobal = item.type == Type::about || item.type == Type::quit;
    if (!isGlobal && (!item.account || !item.serverId)) {
        showError(QStringLiteral("Could not execute action"),
                  QStringLiteral("Missing server or account data. Please refresh your servers and try again."));
        return;
    }
    // A refresh has taken its server or site away for the while: said, as the menu says it of its entries.
    if (!isGlobal && controller->isRefreshUnderWay()
        && !LoadedEntries::isLoaded(MenuRepresenter{*item.serverId, item.siteId, item.account},
                                    controller->appState())) {
        // The command is declined while its server or site is absent during a refresh.
        controller->reportNotRunDuringRefresh();
        return;
    }
    (controller->*statusMenuAction(item.type))(m_commandItem.get());
}

// Shown from a zero-delay timer, so the alert comes after the failed step has returned; the
// application is activated first.
void ActionBarWindowController::showError(const QString &title, const QString &message)
{
    // After the execution step that failed has returned, as a queued alert.
    QTimer::singleShot(0, this, [this, title, message] {
        ApplicationActivation::activate();
        m_alerts.show(Alert{title, message, Alert::Style::Warning, {QStringLiteral("OK")}});
    });
}

} // namespace plimsy
