/*
 * Runs the preferences tab that lists Forge accounts and lets the user add, rename, reorder and
 * delete them. m_accounts is reloaded through AccountManager on each show and on every
 * accountsChanged notification. updateViews turns m_accounts and m_selectedAccountUUID into table
 * rows, each with the key icon. The add and rename sheets are tracked in m_sheet, and a new one
 * opens only while that one is not showing. Renaming and deleting run as detached coroutines that
 * check, through a QPointer, that the tab still exists after their await. Deleting and renaming go
 * through a ForgeAccountStore built on each use from the services' API keys and user defaults.
 */
#include "preferences/ForgeTab.h"

#include "core/AccountManager.h"
#include "core/ForgeAccountStore.h"
#include "core/NotificationNames.h"
#include "core/RunDetached.h"
#include "platform/AlertPresenter.h"
#include "platform/DisplayName.h"
#include "platform/FollowPalette.h"
#include "platform/NotificationCenter.h"
#include "preferences/APIKeyHelp.h"
#include "preferences/AddForgeAccountView.h"
#include "preferences/FlatButton.h"
#include "preferences/PreferencesAddRemoveGadget.h"
#include "preferences/PreferencesNativeTable.h"
#include "preferences/PreferencesWidgets.h"
#include "preferences/RenameForgeAccountView.h"
#include "preferences/SheetLayout.h"
#include "preferences/ThemeIcon.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace plimsy {

namespace {

constexpr int TableMinimumHeight = 180;

QPushButton *makeLinkButton(const QString &text, QWidget *parent)
{
    auto *button = new FlatButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    QFont underlined;
    underlined.setUnderline(true);
    // Scaled to 0.85 of the font size and underlined, so it reads as a link.
    scaleFont(button, 0.85, underlined);
    // Coloured through the palette, not a style sheet, so the style still draws the focus frame.
    deriveColour(button, QPalette::ButtonText, [](const QPalette &palette) { return palette.color(QPalette::Link); });
    return button;
}

} // namespace

ForgeTab::ForgeTab(PreferencesServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_table(new PreferencesNativeTable(
          {{QStringLiteral("Forge API Keys"), std::nullopt, 60}},
          QStringLiteral("ForgeAccountsTable"),
          m_services.userDefaults(),
          [this](int from, int to) { reorderAccounts(from, to); },
          this))
    , m_gadget(new PreferencesAddRemoveGadget(true, this))
    , m_keyIcon(
          tintedIcon(themeIcon({QStringLiteral("dialog-password-symbolic"), QStringLiteral("dialog-password")}), this))
{
    setObjectName(QStringLiteral("forgeAccountsTab"));
    QBoxLayout *layout = makeBareLayout(QBoxLayout::TopToBottom, this, 12);

    m_table->setObjectName(QStringLiteral("accountsTable"));
    // The same hint goes on the table, on its viewport where the pointer rests over rows, and into
    // the accessible description.
    const QString reorder = QStringLiteral(
        "Drag an account, or press Alt+Up or Alt+Down, to change the order of the accounts in the menu.");
    m_table->setToolTip(reorder);
    m_table->viewport()->setToolTip(reorder);
    m_table->setAccessibleDescription(reorder);
    m_table->setMinimumHeight(TableMinimumHeight);
    layout->addWidget(m_table);

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_gadget);
    controls->addStretch(1);
    QPushButton *help = makeLinkButton(QStringLiteral("Where is my API Key?"), this);
    help->setObjectName(QStringLiteral("apiKeyHelpButton"));
    controls->addWidget(help);
    layout->addLayout(controls);

    auto *note = new QLabel(QStringLiteral("Plimsy loads servers and sites from every Forge account listed here. "
                                           "Removing an account also removes its API key from the keyring."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    connect(m_table, &PreferencesNativeTable::selectedIdChanged, this, [this](const QVariant &id) {
        // Account ids are strings here, unlike the QUuid ids of the custom servers tab.
        setSelectedAccountUUID(id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt);
    });
    connect(m_table, &PreferencesNativeTable::rowDoubleClicked, this, [this](const QVariant &id) {
        // Selected first, so showRename works on the double-clicked row.
        setSelectedAccountUUID(id.toString());
        showRename();
    });
    connect(m_gadget, &PreferencesAddRemoveGadget::addClicked, this, &ForgeTab::showAddAccount);
    connect(m_gadget, &PreferencesAddRemoveGadget::removeClicked, this, &ForgeTab::showDeleteAlert);
    connect(m_gadget, &PreferencesAddRemoveGadget::editClicked, this, &ForgeTab::showRename);
    connect(help, &QPushButton::clicked, this, [this] { openAPIKeyHelp(m_services.opener()); });
    // Any posting of accountsChanged reloads the list, even while the tab is hidden.
    NotificationCenter::defaultCenter().addObserver(
        NotificationNames::accountsChanged, this, [this](const Notification &) { reloadAccounts(); });
    updateViews();
}

void ForgeTab::setSelectedAccountUUID(std::optional<QString> uuid)
{
    if (uuid == m_selectedAccountUUID) {
        return;
    }
    m_selectedAccountUUID = std::move(uuid);
    updateViews();
}

void ForgeTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reloadAccounts();
}

void ForgeTab::reloadAccounts()
{
    m_accounts = AccountManager::loadAccounts(m_services.userDefaults());
    updateViews();
}

void ForgeTab::updateViews()
{
    QList<PreferencesTableRow> rows;
    for (const Account &account : std::as_const(m_accounts)) {
        // An account without a uuid gets an empty id, and one without a name shows "Unnamed".
        rows.append({account.uuid.value_or(QString()),
                     {DisplayName::visible(account.name.value_or(QStringLiteral("Unnamed")))},
                     m_keyIcon});
    }
    m_table->setRows(std::move(rows), m_selectedAccountUUID ? QVariant(*m_selectedAccountUUID) : QVariant());
    // The buttons follow the selection alone; selectedAccount checks later whether that account is
    // still listed.
    m_gadget->setRemoveEnabled(m_selectedAccountUUID.has_value());
    m_gadget->setEditEnabled(m_selectedAccountUUID.has_value());
}

std::optional<Account> ForgeTab::selectedAccount() const
{
    if (!m_selectedAccountUUID) {
        return std::nullopt;
    }
    const auto found = std::find_if(m_accounts.cbegin(), m_accounts.cend(), [this](const Account &account) {
        // Compares optionals, so an account without a uuid never matches a set selection.
        return account.uuid == m_selectedAccountUUID;
    });
    return found == m_accounts.cend() ? std::nullopt : std::optional<Account>(*found);
}

void ForgeTab::reorderAccounts(int from, int to)
{
    AccountManager::moveAccount(from, to, m_services.userDefaults());
    reloadAccounts();
    // Written and reloaded first, then accountsReordered is posted so listeners read the new
    // order.
    NotificationCenter::defaultCenter().post(NotificationNames::accountsReordered);
}

void ForgeTab::deleteAccount(const Account &account)
{
    // remove returns a refusal message when it failed; nothing is reloaded then and the selection
    // stays.
    if (const std::optional<QString> refusal = accountStore().remove(account.uuid.value_or(QString()))) {
        showError(QStringLiteral("Could Not Delete Account"), *refusal);
        return;
    }
    // The selection is cleared only if it is the deleted account, since it may have moved while
    // the alert was open.
    if (m_selectedAccountUUID == account.uuid) {
        setSelectedAccountUUID(std::nullopt);
    }
    reloadAccounts();
}

void ForgeTab::renameSelectedAccount(const std::optional<QString> &name)
{
    // A cancelled sheet gives no name and a blank name is ignored; the selected account must still
    // be listed.
    if (!name || name->trimmed().isEmpty() || !selectedAccount()) {
        return;
    }
    // The name is stored trimmed: "  Work " becomes "Work".
    accountStore().rename(*m_selectedAccountUUID, name->trimmed());
    reloadAccounts();
}

ForgeAccountStore ForgeTab::accountStore() const
{
    // A new store on each call, built from the services' API keys and user defaults.
    return ForgeAccountStore(m_services.apiKeys(), m_services.userDefaults());
}

void ForgeTab::showAddAccount()
{
    if (isShowing(m_sheet)) {
        return;
    }
    AddForgeAccountView *sheet = makeAddForgeAccountView(m_services, window());
    m_sheet = sheet;
    // The sheet deletes itself once finished; nothing is read back from it here.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    placeSheet(sheet, this);
    m_services.alertPresenter().openSheet(sheet, window());
}

void ForgeTab::showDeleteAlert()
{
    if (m_selectedAccountUUID && !m_isConfirmingDelete) {
        runDetached(confirmDelete());
    }
}

QCoro::Task<> ForgeTab::confirmDelete()
{
    // The account is captured before the await, so the deletion acts on this one.
    const std::optional<Account> account = selectedAccount();
    if (!account) {
        co_return;
    }
    QPointer self(this);
    m_isConfirmingDelete = true;
    // An unnamed account is named as such rather than with empty quotes.
    const QString named = account->name ? QStringLiteral("the account “%1”").arg(DisplayName::isolated(*account->name))
                                        : QStringLiteral("this unnamed account");
    // Return keeps the account: deleting it takes its key out of the keyring.
    const Alert question{
        QStringLiteral("Delete Account?"),
        QStringLiteral("Are you sure you want to delete %1? Its API key is removed from the keyring.").arg(named),
        Alert::Style::Warning,
        {QStringLiteral("Delete"), QStringLiteral("Cancel")},
        window(),
        {},
        1};
    const int answer = co_await m_services.alertPresenter().ask(question);
    if (!self) {
        co_return;
    }
    m_isConfirmingDelete = false;
    // The account asked about, whatever is selected by now.
    if (answer == 0) {
        deleteAccount(*account);
    }
}

void ForgeTab::showRename()
{
    if (isShowing(m_sheet) || !m_selectedAccountUUID) {
        return;
    }
    const std::optional<Account> account = selectedAccount();
    // The sheet starts from the current name, or empty text when the account has none.
    runDetached(runRename(account ? account->name.value_or(QString()) : QString()));
}

QCoro::Task<> ForgeTab::runRename(QString name)
{
    QPointer self(this);
    // Held by a QPointer because the sheet deletes itself on finished and may be gone when the
    // coroutine resumes.
    QPointer sheet(new RenameForgeAccountView(name, window()));
    m_sheet = sheet.data();
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    placeSheet(sheet, this);
    const int result = co_await m_services.alertPresenter().runSheet(sheet, window());
    if (!self) {
        co_return;
    }
    // When the sheet is already destroyed, no name can be read, so nothing is renamed even if it
    // was accepted.
    renameSelectedAccount(result == QDialog::Accepted && sheet ? std::optional<QString>(sheet->name()) : std::nullopt);
}

void ForgeTab::showError(const QString &title, const QString &detail)
{
    m_services.alertPresenter().show({title, detail, Alert::Style::Warning, {}, window()});
}

} // namespace plimsy
