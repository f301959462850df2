/*
 * Runs the preferences tab that lists custom servers and opens the Forge server settings sheet.
 * The tab keeps m_servers as the last load from m_store and m_selectedServerID from the table;
 * updateViews rebuilds the table rows and the remove and edit buttons from both. Each change (add,
 * edit, reorder, delete) writes the store first and then reloads, so the table shows what is
 * stored. A new sheet opens only while the one in m_sheet is not showing. Deletion waits on an
 * asynchronous confirmation, and m_isConfirmingDelete keeps that question from being asked twice.
 */
#include "preferences/CustomServersTab.h"

#include "core/RunDetached.h"
#include "platform/AlertPresenter.h"
#include "platform/DisplayName.h"
#include "preferences/CustomServerFormView.h"
#include "preferences/PreferencesAddRemoveGadget.h"
#include "preferences/PreferencesNativeTable.h"
#include "preferences/PreferencesWidgets.h"
#include "preferences/ServerSettingsSheetView.h"
#include "preferences/ServerSettingsViewModel.h"
#include "preferences/SheetLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace plimsy {

namespace {

constexpr int TableMinimumHeight = 160;

} // namespace

CustomServersTab::CustomServersTab(PreferencesServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_store(m_services.userDefaults())
    , m_table(new PreferencesNativeTable(
          {{QStringLiteral("Name"), 130, 60}, {QStringLiteral("Connection"), std::nullopt, 120}},
          QStringLiteral("CustomServersTable"),
          m_services.userDefaults(),
          [this](int from, int to) { moveServer(from, to); }))
    , m_gadget(new PreferencesAddRemoveGadget(true))
{
    setObjectName(QStringLiteral("serversTab"));
    auto *configure = new QPushButton(QStringLiteral("Configure…"));
    configure->setObjectName(QStringLiteral("configureServersButton"));
    auto *forgeColumn = makeStack(
        QBoxLayout::TopToBottom,
        QList<QWidget *>{configure,
                         makeCaptionLabel(QStringLiteral("Hide servers from the menu or connect via internal IP."))},
        8);
    forgeColumn->layout()->setAlignment(configure, Qt::AlignLeft);

    m_table->setObjectName(QStringLiteral("customServersTable"));
    // Named for the list, as its row's label reads, not after its first column.
    m_table->setAccessibleName(QStringLiteral("Custom servers"));
    m_table->setMinimumHeight(TableMinimumHeight);
    auto *controls = new QWidget;
    QBoxLayout *controlsLayout = makeBareLayout(QBoxLayout::LeftToRight, controls);
    controlsLayout->addWidget(m_gadget);
    controlsLayout->addStretch(1);
    auto *customColumn =
        makeStack(QBoxLayout::TopToBottom,
                  QList<QWidget *>{m_table,
                                   controls,
                                   makeCaptionLabel(QStringLiteral("Your own servers, outside Forge. They appear in "
                                                                   "the Plimsy menu and open in your terminal with "
                                                                   "ssh."))},
                  12);

    QBoxLayout *layout = makeBareLayout(QBoxLayout::TopToBottom, this, 32);
    layout->addWidget(makePreferenceRow(QStringLiteral("Forge servers:"), forgeColumn, Qt::AlignTop));
    layout->addWidget(makePreferenceRow(QStringLiteral("Custom servers:"), customColumn, Qt::AlignTop));

    connect(configure, &QPushButton::clicked, this, &CustomServersTab::showServerSettings);
    // An invalid QVariant from the table means nothing is selected, which becomes no id.
    connect(m_table, &PreferencesNativeTable::selectedIdChanged, this, [this](const QVariant &id) {
        setSelectedServerID(id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt);
    });
    connect(m_table, &PreferencesNativeTable::rowDoubleClicked, this, [this](const QVariant &id) {
        showEditForm(id.toUuid());
    });
    connect(m_gadget, &PreferencesAddRemoveGadget::addClicked, this, &CustomServersTab::showAddForm);
    connect(m_gadget, &PreferencesAddRemoveGadget::removeClicked, this, &CustomServersTab::showDeleteAlert);
    connect(m_gadget, &PreferencesAddRemoveGadget::editClicked, this, [this] {
        if (m_selectedServerID) {
            showEditForm(*m_selectedServerID);
        }
    });
    // The rows stay empty until the first show loads the store.
    updateViews();
}

void CustomServersTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Reloads on every show, so the table reflects the store each time the tab appears.
    reloadServers();
}

void CustomServersTab::setSelectedServerID(std::optional<QUuid> id)
{
    // Only a real change of selection rebuilds the views.
    if (id != m_selectedServerID) {
        m_selectedServerID = id;
        updateViews();
    }
}

void CustomServersTab::reloadServers()
{
    m_servers = m_store.load();
    updateViews();
}

void CustomServersTab::updateViews()
{
    QList<PreferencesTableRow> rows;
    for (const CustomServer &server : std::as_const(m_servers)) {
        rows.append({server.id, {server.name, server.sshCommand()}, {}});
    }
    // The current selection is passed back so the rebuilt table keeps it.
    m_table->setRows(std::move(rows), m_selectedServerID ? QVariant(*m_selectedServerID) : QVariant());
    // Remove and edit need the id to be in the loaded list, not only selected: an id left over
    // from a server that is gone disables both.
    const bool isListed = listedServer(m_selectedServerID).has_value();
    m_gadget->setRemoveEnabled(isListed);
    m_gadget->setEditEnabled(isListed);
}

std::optional<CustomServer> CustomServersTab::listedServer(const std::optional<QUuid> &id) const
{
    if (!id) {
        return std::nullopt;
    }
    const auto found = std::find_if(
        m_servers.cbegin(), m_servers.cend(), [&id](const CustomServer &server) { return server.id == *id; });
    // Returns a copy, so the result stays valid after m_servers is reloaded.
    return found == m_servers.cend() ? std::nullopt : std::optional<CustomServer>(*found);
}

void CustomServersTab::showServerSettings()
{
    // While the sheet in m_sheet is showing, nothing new opens.
    if (isShowing(m_sheet)) {
        return;
    }
    UserDefaults &defaults = m_services.userDefaults();
    auto *model = new ServerSettingsViewModel(
        m_services.loadedServers(), storedAccountLookup(defaults), storedAccountUpdate(defaults));
    auto *sheet = new ServerSettingsSheetView(model, defaults, window());
    m_sheet = sheet;
    sheet->present(this, m_services.alertPresenter());
}

void CustomServersTab::showAddForm()
{
    openForm(std::nullopt);
}

void CustomServersTab::showEditForm(const QUuid &id)
{
    // An id that is no longer listed opens nothing.
    if (const std::optional<CustomServer> server = listedServer(id)) {
        openForm(server);
    }
}

void CustomServersTab::openForm(std::optional<CustomServer> editing)
{
    if (isShowing(m_sheet)) {
        return;
    }
    auto *form = new CustomServerFormView(editing, window());
    m_sheet = form;
    // isEdit is captured now because the form's result alone cannot tell an edit from an add; the
    // result is read before deleteLater schedules the form's removal.
    const bool isEdit = editing.has_value();
    connect(form, &QDialog::finished, this, [this, form, isEdit](int result) {
        completeForm(result == QDialog::Accepted ? std::optional<CustomServer>(form->server()) : std::nullopt, isEdit);
        form->deleteLater();
    });
    placeSheet(form, this);
    m_services.alertPresenter().openSheet(form, window());
}

void CustomServersTab::completeForm(const std::optional<CustomServer> &result, bool isEdit)
{
    // A cancelled form writes nothing.
    if (!result) {
        return;
    }
    if (isEdit) {
        m_store.update(*result);
    } else {
        // An add reads the stored list afresh rather than using m_servers, so it appends to what
        // is stored now.
        QList<CustomServer> stored = m_store.load();
        stored.append(*result);
        m_store.save(stored);
    }
    reloadServers();
}

void CustomServersTab::moveServer(int from, int to)
{
    // from and to are table rows; the reload afterwards redraws the rows in the stored order.
    m_store.move(from, to);
    reloadServers();
}

void CustomServersTab::showDeleteAlert()
{
    const std::optional<CustomServer> server = listedServer(m_selectedServerID);
    // m_isConfirmingDelete blocks a second alert while the first is still waiting for an answer.
    if (server && !m_isConfirmingDelete) {
        runDetached(confirmDelete(*server));
    }
}

QCoro::Task<> CustomServersTab::confirmDelete(CustomServer server)
{
    // The QPointer notices if the tab is destroyed while the alert is open; the coroutine then
    // returns without touching members.
    QPointer self(this);
    m_isConfirmingDelete = true;
    const Alert question{
        QStringLiteral("Delete Server?"),
        QStringLiteral("Are you sure you want to delete “%1”?").arg(DisplayName::isolated(server.name)),
        Alert::Style::Warning,
        {QStringLiteral("Delete"), QStringLiteral("Cancel")},
        window()};
    const int answer = co_await m_services.alertPresenter().ask(question);
    if (!self) {
        co_return;
    }
    // Cleared after any answer, Cancel included, so the next remove can ask again.
    m_isConfirmingDelete = false;
    // Answer 0 is the first button, Delete.
    if (answer == 0) {
        // The server captured when the question was asked is deleted, even if the selection moved
        // meanwhile.
        deleteServer(server.id);
    }
}

void CustomServersTab::deleteServer(const QUuid &id)
{
    QList<CustomServer> stored = m_store.load();
    // Removed by id from a fresh load, so a server that is already gone leaves the list unchanged.
    stored.removeIf([&id](const CustomServer &server) { return server.id == id; });
    m_store.save(stored);
    // The deleted row no longer exists, so the selection is cleared before the reload.
    m_selectedServerID.reset();
    reloadServers();
}

} // namespace plimsy
