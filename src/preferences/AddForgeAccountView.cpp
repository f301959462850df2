/*
 * Builds the Add Forge Account dialog and wires it to a view model whose dependencies share one
 * PendingAccountBox. Storing a key puts the new account in the box, the check verifies that same
 * account, and persist or discard empties the box by keeping or dropping it. The dialog only
 * forwards user actions (Add, reject, the alert's answers) to the view model and reacts to its
 * signals. isSaving drives the busy indicator and the Add button, needsConfirmation starts the
 * unverified-key alert, and isFinished accepts the dialog. The box and the store are captured by
 * shared pointer in each lambda, so they live as long as any of them.
 */
#include "preferences/AddForgeAccountView.h"

#include "core/ForgeAccountStore.h"
#include "core/RunDetached.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/FollowPalette.h"
#include "preferences/APIKeyHelp.h"
#include "preferences/AddForgeAccountViewModel.h"
#include "preferences/NewForgeAccount.h"
#include "preferences/PreferencesWidgets.h"
#include "preferences/SheetLayout.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <memory>
#include <utility>

namespace plimsy {

namespace {

constexpr int MinimumWidth = 360;
constexpr int KeyFieldMinimumHeight = 100;

// The account made when its key is stored: the same one is checked and then kept.
struct PendingAccountBox
{
    // Empty when nothing is pending: before the first store, and after keep or drop has taken the
    // account out.
    std::optional<Account> account;
};

// Drops a pending account that was never kept, with its key.
void discardPending(PendingAccountBox &box, ForgeAccountStore &store)
{
    // exchange empties the box before dropping, so a second discard finds nothing and drops
    // nothing twice.
    if (const std::optional<Account> account = std::exchange(box.account, std::nullopt)) {
        store.drop(*account);
    }
}

// The box is held by shared_ptr so the coroutine frame keeps it across the await; with no pending
// account this finishes at once without throwing, which the view model's check counts as verified.
QCoro::Task<> verifyPending(std::shared_ptr<PendingAccountBox> box,
                            ForgeAPIController::Services forge,
                            QPointer<CancellationToken> cancel)
{
    if (box->account) {
        co_await verifyAccountKey(*box->account, forge, cancel);
    }
}

AddForgeAccountViewModel *makeAddForgeAccountViewModel(std::shared_ptr<PendingAccountBox> box,
                                                       const PreferencesServices &services)
{
    auto store = std::make_shared<ForgeAccountStore>(services.apiKeys(), services.userDefaults());
    AddForgeAccountViewModel::Dependencies dependencies;
    // A second Add replaces the pending account: the earlier one and its key are dropped before
    // the new key is stored, so a box holds at most one. Returns false when the store gave back no
    // account.
    dependencies.storeKey = [box, store](const QString &name, const QString &key) {
        discardPending(*box, *store);
        box->account = store->storeNewKey(name, key);
        return box->account.has_value();
    };
    // cancel is the view model's token for this one check, passed through to the verification.
    dependencies.verify = [box, forge = services.forge](QPointer<CancellationToken> cancel) {
        return verifyPending(box, forge, std::move(cancel));
    };
    dependencies.persist = [box, store] {
        // Out of the box before "accountsChanged" is posted: nothing answering it can discard its key.
        if (const std::optional<Account> account = std::exchange(box->account, std::nullopt)) {
            store->keep(*account);
        }
    };
    dependencies.discard = [box, store] { discardPending(*box, *store); };
    return new AddForgeAccountViewModel(std::move(dependencies));
}

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    QLabel *label = makeCaptionLabel(text, parent);
    label->setWordWrap(false);
    return label;
}

} // namespace

AddForgeAccountView::AddForgeAccountView(AddForgeAccountViewModel *viewModel,
                                         PreferencesServices services,
                                         QWidget *parent)
    : QDialog(parent)
    , m_viewModel(viewModel)
    , m_services(std::move(services))
    , m_accountName(new QLineEdit(this))
    , m_apiKey(new QPlainTextEdit(this))
    , m_progress(makeBusyIndicator(QStringLiteral("savingIndicator"), QStringLiteral("Checking the API key"), this))
{
    setObjectName(QStringLiteral("addForgeAccountSheet"));
    // Parented to the dialog so it is destroyed with it; its destructor then discards an account
    // that was never kept.
    m_viewModel->setParent(this);
    QBoxLayout *layout = makeSheetLayout(this, QStringLiteral("Add Forge Account"), MinimumWidth);

    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(4);
    QLabel *nameLabel = fieldLabel(QStringLiteral("Account Name"), this);
    nameAfterLabel(nameLabel, m_accountName);
    nameBlock->addWidget(nameLabel);
    m_accountName->setObjectName(QStringLiteral("accountNameField"));
    m_accountName->setPlaceholderText(QStringLiteral("robin@example.com"));
    nameBlock->addWidget(m_accountName);
    layout->addLayout(nameBlock);

    auto *keyBlock = new QVBoxLayout;
    keyBlock->setSpacing(4);
    QLabel *keyLabel = fieldLabel(QStringLiteral("Laravel Forge API Key"), this);
    nameAfterLabel(keyLabel, m_apiKey);
    keyBlock->addWidget(keyLabel);
    m_apiKey->setObjectName(QStringLiteral("apiKeyField"));
    followFixedFont(m_apiKey);
    m_apiKey->setMinimumHeight(KeyFieldMinimumHeight);
    // Tab moves focus instead of inserting a tab character into the key.
    m_apiKey->setTabChangesFocus(true);
    // A key is one line: Return adds, as in the name field.
    m_apiKey->installEventFilter(this);
    keyBlock->addWidget(m_apiKey);
    layout->addLayout(keyBlock);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_progress);
    QPushButton *cancel = addSheetButton(buttons, QStringLiteral("Cancel"), QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &AddForgeAccountView::reject);
    m_add = addSheetButton(buttons, QStringLiteral("Add"), QStringLiteral("addButton"));
    m_add->setDefault(true);
    connect(m_add, &QPushButton::clicked, this, &AddForgeAccountView::saveAccount);
    layout->addLayout(buttons);
    // Tab from the key reaches Add before Cancel, whose Return would drop what was typed.
    setTabOrder(m_apiKey, m_add);
    setTabOrder(m_add, cancel);

    connect(m_accountName, &QLineEdit::textChanged, this, &AddForgeAccountView::updateControls);
    connect(m_apiKey, &QPlainTextEdit::textChanged, this, &AddForgeAccountView::updateControls);
    connect(m_viewModel, &AddForgeAccountViewModel::isSavingChanged, this, &AddForgeAccountView::updateControls);
    // Detached so the signal handler returns at once; the alert's answer reaches the view model
    // later.
    connect(m_viewModel, &AddForgeAccountViewModel::needsConfirmationChanged, this, [this](bool needed) {
        if (needed) {
            runDetached(confirmUnverifiedKey());
        }
    });
    connect(m_viewModel, &AddForgeAccountViewModel::isFinishedChanged, this, [this](bool finished) {
        if (finished) {
            accept();
        }
    });
    connect(m_viewModel, &AddForgeAccountViewModel::keyNotStored, this, &AddForgeAccountView::showKeyNotStored);
    // Sets the starting state: Add is disabled while both fields are empty.
    updateControls();
    // The key field starts at its least height; the sheet can still be made taller for a long key.
    resize(MinimumWidth, minimumSizeHint().height());
}

void AddForgeAccountView::saveAccount()
{
    // The view model trims both fields and ignores the call while saving or after finishing.
    m_viewModel->save(m_accountName->text(), m_apiKey->toPlainText());
}

void AddForgeAccountView::reject()
{
    // Also during the check: a quit, Escape or Cancel does not wait on Forge.
    m_viewModel->abandon();
    QDialog::reject();
}

bool AddForgeAccountView::eventFilter(QObject *watched, QEvent *event)
{
    // Only Return and Enter in the key field are taken; modifiers are not checked, so Shift+Return
    // adds as well.
    if (watched == m_apiKey && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_add->click(); // nothing while Add is disabled
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void AddForgeAccountView::updateControls()
{
    const bool saving = m_viewModel->isSaving();
    m_progress->setVisible(saving);
    // Add is enabled only when not saving and both the trimmed name and the key, with its line
    // breaks removed, are non-empty.
    m_add->setEnabled(!saving && AddForgeAccountViewModel::canSave(m_accountName->text(), m_apiKey->toPlainText()));
}

QCoro::Task<> AddForgeAccountView::confirmUnverifiedKey()
{
    // The dialog can be closed while the alert is up or during the pause; self turns null then,
    // and the loop stops without touching members.
    QPointer self(this);
    // Copied into the frame so the services stay usable even if the dialog is gone after an await.
    const PreferencesServices services = m_services;
    const Alert alert{QStringLiteral("Error while trying to communicate with Forge API"),
                      QStringLiteral("This could be:\n• An invalid API key\n• Missing permissions (Organizations, "
                                     "Servers, and Sites are required)\n• A temporary error\n\nDo you still want to "
                                     "save this key?"),
                      Alert::Style::Warning,
                      {QStringLiteral("Save Anyway"), QStringLiteral("Cancel"), QStringLiteral("Help")},
                      this};
    // Indexes of the alert's buttons; index 1 (Cancel) and any other answer count as cancel.
    enum Answer
    {
        SaveAnyway = 0,
        Help = 2,
    };
    while (true) {
        const int answer = co_await services.alertPresenter().ask(alert);
        if (!self) {
            co_return;
        }
        if (answer == SaveAnyway) {
            m_viewModel->confirmSave();
            co_return;
        }
        if (answer != Help) {
            m_viewModel->cancelConfirmation();
            co_return;
        }
        // Help opens the page, waits HelpAlertDelay and asks again; the pending account stays
        // stored meanwhile, since neither confirm nor cancel has been called.
        openAPIKeyHelp(services.opener());
        co_await services.pauses().sleep(HelpAlertDelay);
        if (!self) {
            co_return;
        }
    }
}

void AddForgeAccountView::showKeyNotStored()
{
    // Qualified so it reaches the free function of the same name instead of calling this member
    // again.
    plimsy::showKeyNotStored(m_services.alertPresenter(), this);
}

AddForgeAccountView *makeAddForgeAccountView(const PreferencesServices &services, QWidget *parent)
{
    // Each sheet gets a fresh box, so two sheets never share a pending account.
    return new AddForgeAccountView(
        makeAddForgeAccountViewModel(std::make_shared<PendingAccountBox>(), services), services, parent);
}

} // namespace plimsy
