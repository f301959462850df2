/*
 * Builds the onboarding screen that takes a Forge account name and API token, and runs the key
 * check behind its Continue button. Continue does one of two things. When the key is unchanged, it
 * renames the account already kept. Otherwise it stores the key under a new account, starts a
 * check on the shared OnboardingAccount and runs checkKey detached. checkKey keeps or drops that
 * account, and on failure confirmUnverifiedKey asks whether to save it anyway. The checking flag
 * and the cancellation token live on the shared account, so a screen rebuilt mid-check shows the
 * busy state through checkingChanged and updateControls.
 */
#include "onboarding/OnboardingAPIKeyView.h"

#include "core/RunDetached.h"
#include "core/URLConstants.h"
#include "onboarding/OnboardingScreenFrame.h"
#include "onboarding/OnboardingWidgets.h"
#include "platform/AlertPresenter.h"
#include "platform/Contrast.h"
#include "platform/FollowPalette.h"
#include "platform/UrlOpener.h"
#include "preferences/APIKeyHelp.h"
#include "preferences/AddForgeAccountViewModel.h"
#include "preferences/NewForgeAccount.h"
#include "preferences/PreferencesWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace plimsy {

namespace {

constexpr int ContentSpacing = 20;

// A titled field with a hint under it.
QWidget *makeFieldGroup(const QString &title, QLineEdit *field, const QString &hint, QWidget *parent)
{
    auto *group = new QWidget(parent);
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *titleLabel = makeTextLabel(title, TextStyle::Subheadline, group, QFont::Medium);
    layout->addWidget(titleLabel);
    field->setParent(group);
    nameAfterLabel(titleLabel, field);
    layout->addWidget(field);
    QLabel *hintLabel = makeTextLabel(hint, TextStyle::Caption, group, QFont::Normal, true);
    hintLabel->setWordWrap(true);
    layout->addWidget(hintLabel);
    return group;
}

} // namespace

OnboardingAPIKeyView::OnboardingAPIKeyView(Actions actions,
                                           PreferencesServices services,
                                           std::shared_ptr<OnboardingAccount> account,
                                           QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_services(std::move(services))
    , m_account(std::move(account))
    , m_accountName(new QLineEdit(this))
    , m_apiKey(new QLineEdit(this))
    , m_keyProblem(new QLabel(this))
{
    setObjectName(QStringLiteral("onboardingAPIKeyView"));
    // The names give the secondary button its title and give the primary button and busy indicator
    // the object names and accessible title used on this screen.
    const OnboardingScreenFrame frame(this,
                                      ContentSpacing,
                                      {QStringLiteral("Skip for Now"),
                                       QStringLiteral("skipButton"),
                                       QStringLiteral("continueButton"),
                                       QStringLiteral("validatingIndicator"),
                                       QStringLiteral("Checking the API key")});
    QWidget *content = frame.content;
    QVBoxLayout *contentLayout = frame.contentLayout;
    // Kept because updateControls swaps the Continue label for the busy indicator inside this
    // button while a check runs.
    m_continue = frame.primary;
    m_progress = frame.busy;

    auto *heading = new QVBoxLayout;
    heading->setSpacing(8);
    auto *titleRow = new QHBoxLayout;
    QLabel *title =
        makeTextLabel(QStringLiteral("Connect to Laravel Forge"), TextStyle::Title2, content, QFont::DemiBold);
    QLabel *symbol = makeLineSymbolLabel(Symbols::Key, title, Ink::accent(), content);
    symbol->setObjectName(QStringLiteral("connectSymbol"));
    titleRow->addWidget(symbol);
    // Wrapped rather than cut where a large font meets a small screen.
    title->setWordWrap(true);
    titleRow->addWidget(title, 1);
    heading->addLayout(titleRow);
    QLabel *intro = makeTextLabel(QStringLiteral("Add your Forge API key to start monitoring your servers and sites."),
                                  TextStyle::Body,
                                  content,
                                  QFont::Normal,
                                  true);
    intro->setWordWrap(true);
    heading->addWidget(intro);
    contentLayout->addLayout(heading);
    contentLayout->addWidget(makeDivider(content));

    QPushButton *tokenPage = makeLinkButton(Symbols::ExternalLink,
                                            QStringLiteral("Get your API token from Forge"),
                                            QStringLiteral("forgeTokenLink"),
                                            content);
    connect(tokenPage, &QPushButton::clicked, this, &OnboardingAPIKeyView::openForgeTokenPage);
    QPushButton *help =
        makeLinkButton(Symbols::Help, QStringLiteral("Need help?"), QStringLiteral("apiKeyHelpLink"), content);
    connect(help, &QPushButton::clicked, this, [this] { openAPIKeyHelp(m_services.opener()); });
    contentLayout->addWidget(makeStackingRow(tokenPage, help, content));
    contentLayout->addWidget(makeDivider(content));

    m_accountName->setObjectName(QStringLiteral("accountNameField"));
    m_accountName->setPlaceholderText(QStringLiteral("e.g., Production, Personal, Work"));
    m_apiKey->setObjectName(QStringLiteral("apiKeyField"));
    m_apiKey->setPlaceholderText(QStringLiteral("Paste your Forge API token"));
    // Password echo keeps the token masked, also when it is filled back in from the kept account
    // below.
    m_apiKey->setEchoMode(QLineEdit::Password);
    followFixedFont(m_apiKey);
    auto *form = new QVBoxLayout;
    form->setSpacing(16);
    form->addWidget(makeFieldGroup(QStringLiteral("Account Name"),
                                   m_accountName,
                                   QStringLiteral("A friendly name to identify this account"),
                                   content));
    form->addWidget(makeFieldGroup(
        QStringLiteral("API Token"), m_apiKey, QStringLiteral("Your key is stored securely in the keyring"), content));
    contentLayout->addLayout(form);
    m_keyProblem->setObjectName(QStringLiteral("apiKeyProblemLabel"));
    // Problems quote Forge's answers.
    m_keyProblem->setTextFormat(Qt::PlainText);
    m_keyProblem->setWordWrap(true);
    // The problem text is a fixed red passed through readableTextOn against the palette's window
    // colour.
    deriveColour(m_keyProblem, QPalette::WindowText, [](const QPalette &palette) {
        return readableTextOn(QColor(0xD0, 0x30, 0x30), palette.color(QPalette::Window));
    });
    // Hidden until showKeyProblem runs after a "Try Again" answer.
    m_keyProblem->hide();
    contentLayout->addWidget(m_keyProblem);
    contentLayout->addStretch(1);
    connect(frame.back, &QPushButton::clicked, this, [this] { m_actions.onBack(); });
    connect(frame.secondary, &QPushButton::clicked, this, [this] { m_actions.onSkip(); });
    connect(m_continue, &QPushButton::clicked, this, &OnboardingAPIKeyView::validateAndContinue);
    // Tab follows the screen from top to bottom.
    const QList<QWidget *> tabOrder{tokenPage, help, m_accountName, m_apiKey, frame.back, frame.secondary, m_continue};
    // Chains each widget to the next: seven widgets give six setTabOrder calls, from the token
    // link down to Continue.
    for (qsizetype i = 1; i < tabOrder.size(); ++i) {
        setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));
    }

    // A screen built again after Back finds the account this walk already kept and shows its name
    // and key, so going on unchanged adds nothing.
    if (const std::optional<Account> added = m_account->added()) {
        m_accountName->setText(added->name.value_or(QString()));
        m_apiKey->setText(m_account->key());
    }
    // The checking flag lives on the shared account, so a check started from an earlier screen
    // still shows as busy here.
    connect(m_account.get(), &OnboardingAccount::checkingChanged, this, &OnboardingAPIKeyView::updateControls);
    connect(m_accountName, &QLineEdit::textChanged, this, &OnboardingAPIKeyView::updateControls);
    connect(m_apiKey, &QLineEdit::textChanged, this, &OnboardingAPIKeyView::updateControls);
    // textEdited fires only for user edits, not for the setText calls above, so a filled-in key
    // clears nothing; textChanged covers both for the button state.
    connect(m_apiKey, &QLineEdit::textEdited, this, &OnboardingAPIKeyView::clearKeyProblem);
    updateControls();
}

void OnboardingAPIKeyView::validateAndContinue()
{
    // Ignores a click during a check and a form that canSave rejects; the text is trimmed only
    // after this test.
    if (isValidating() || !AddForgeAccountViewModel::canSave(m_accountName->text(), m_apiKey->text())) {
        return;
    }
    const QString name = m_accountName->text().trimmed();
    const QString key = m_apiKey->text().trimmed();
    // Back and on again: the account added stays the only one.
    if (!m_account->needsCheck(key)) {
        // Example: after Back with the same token and the name changed to "Work", needsCheck is
        // false, so the kept account is renamed and the walk goes on with no new key stored and no
        // check.
        m_account->rename(name);
        m_actions.onContinue();
        return;
    }
    // The Forge client reads the key from the key store, so it is stored before the check.
    const std::optional<Account> account = m_account->store().storeNewKey(name, key);
    if (!account) {
        showKeyNotStored(m_services.alertPresenter(), window());
        return;
    }
    clearKeyProblem();
    // The new account holds its own stored key until checkKey keeps it, folds it into the kept
    // account or drops it. startCheck sets the checking flag, whose checkingChanged makes
    // updateControls show the busy indicator and disable Continue.
    runDetached(checkKey(*account, key, m_account->startCheck()));
}

QCoro::Task<> OnboardingAPIKeyView::checkKey(Account account, QString key, QPointer<CancellationToken> cancel)
{
    // Tells, after each co_await, whether this screen still exists before anything touches its
    // widgets or window().
    QPointer self(this);
    // Held by the frame: the screen may be replaced while Forge answers.
    const PreferencesServices services = m_services;
    const std::function<void()> onContinue = m_actions.onContinue;
    // This copy keeps the shared account alive, so the flag can be cleared and the account kept or
    // dropped after the screen is gone.
    const std::shared_ptr<OnboardingAccount> kept = m_account;
    bool verified = true;
    try {
        co_await verifyAccountKey(account, services.forge, cancel);
    } catch (const std::exception &) {
        // Whatever went wrong, the user decides in the same alert.
        verified = false;
    }
    // Cleared first, whatever the outcome, so any screen built on this account leaves the busy
    // state.
    kept->setChecking(false);
    // A null token means it was deleted, as startCheck does with the previous one. Both a null and
    // a cancelled token drop the new account and its key.
    if (!cancel || cancel->isCancelled()) {
        // Abandoned: nothing is kept and nothing asked.
        kept->store().drop(account);
        co_return;
    }
    if (verified) {
        // With no screen left, onContinue still runs through its copy; the alert needs the
        // screen's window, so it waits on self.
        if (kept->keep(account, key)) {
            onContinue();
        } else if (self) {
            showKeyNotStored(services.alertPresenter(), window());
        }
        co_return;
    }
    // A failed check leaves no stored key behind; saveAnyway stores it again if the user chooses
    // to.
    kept->store().drop(account);
    if (!self) {
        co_return;
    }
    // Only a screen that still exists asks.
    co_await confirmUnverifiedKey();
}

QCoro::Task<> OnboardingAPIKeyView::confirmUnverifiedKey()
{
    QPointer self(this);
    // The same text goes into the alert and, after "Try Again", under the token field.
    const QString problem = QStringLiteral(
        "Could not connect to Forge. The API key may be invalid or Forge may be temporarily unavailable.");
    const Alert alert{QStringLiteral("Validation Error"),
                      problem,
                      Alert::Style::Warning,
                      {QStringLiteral("Save Anyway"), QStringLiteral("Try Again")},
                      window()};
    // The index follows the button list above: 0 is "Save Anyway", and any other answer is handled
    // as "Try Again".
    const int answer = co_await m_services.alertPresenter().ask(alert);
    // The alert can outlive the screen; nothing below runs once it is gone.
    if (!self) {
        co_return;
    }
    if (answer == 0) {
        if (saveAnyway()) {
            m_actions.onContinue();
        }
        co_return;
    }
    showKeyProblem(problem);
}

void OnboardingAPIKeyView::showKeyProblem(const QString &problem)
{
    m_keyProblem->setText(problem);
    m_keyProblem->show();
    m_apiKey->setAccessibleDescription(problem);
    // Focus plus a full selection let the user paste a new token straight over the old one.
    m_apiKey->setFocus(Qt::OtherFocusReason);
    m_apiKey->selectAll();
}

void OnboardingAPIKeyView::clearKeyProblem()
{
    m_keyProblem->hide();
    // Cleared as well as hidden, with the accessible description emptied, so screen readers no
    // longer read the old problem.
    m_keyProblem->clear();
    m_apiKey->setAccessibleDescription(QString());
}

bool OnboardingAPIKeyView::saveAnyway()
{
    // Reads the fields again, because checkKey's account was dropped; the new account is then kept
    // as a checked one would be.
    const QString key = m_apiKey->text().trimmed();
    const std::optional<Account> account = m_account->store().storeNewKey(m_accountName->text().trimmed(), key);
    // A refusal from either the key store or keep shows the same alert and leaves the walk on this
    // screen.
    if (!account || !m_account->keep(*account, key)) {
        showKeyNotStored(m_services.alertPresenter(), window());
        return false;
    }
    return true;
}

void OnboardingAPIKeyView::openForgeTokenPage()
{
    // Strict parsing plus the scheme test means only a well-formed URL with a scheme reaches the
    // opener; otherwise the click does nothing.
    const QUrl url(forgeAPITokenURL(), QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) {
        m_services.opener().openUrl(url);
    }
}

void OnboardingAPIKeyView::updateControls()
{
    const bool validating = isValidating();
    // Emptied while checking so the busy indicator inside the button shows alone.
    m_continue->setText(validating ? QString() : QStringLiteral("Continue"));
    m_progress->setVisible(validating);
    // Enabled only when idle and when canSave accepts the untrimmed fields, the same test
    // validateAndContinue starts with.
    m_continue->setEnabled(!validating && AddForgeAccountViewModel::canSave(m_accountName->text(), m_apiKey->text()));
}

} // namespace plimsy
