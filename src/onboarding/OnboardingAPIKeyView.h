#pragma once

#include "core/Account.h"
#include "onboarding/OnboardingAccount.h"
#include "preferences/PreferencesServices.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QLabel;
class QProgressBar;
class QPushButton;

namespace plimsy {

// The onboarding's second screen: the first Forge account, a name and an API key. "Continue" stores
// the key, checks it against Forge and keeps the account; a failed check removes the key and asks
// whether to keep the account anyway. A check outlives its screen ("Back", "Skip for Now") and still
// keeps a working account and moves on; closing the walk's window abandons it. The account kept is
// `account`'s, which the screens share: one built after going back shows it and changes it rather than
// adding another.
class OnboardingAPIKeyView : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> onContinue;
        std::function<void()> onSkip;
        std::function<void()> onBack;
    };

    OnboardingAPIKeyView(Actions actions,
                         PreferencesServices services,
                         std::shared_ptr<OnboardingAccount> account,
                         QWidget *parent = nullptr);

    bool isValidating() const { return m_account->isChecking(); }

    void validateAndContinue();
    void openForgeTokenPage();

private:
    QCoro::Task<> checkKey(Account account, QString key, QPointer<CancellationToken> cancel);
    QCoro::Task<> confirmUnverifiedKey();
    // "Save Anyway": the key unchecked, kept as a check would keep it; false when the key store refused it.
    bool saveAnyway();
    // After "Try Again": the reason stays under the token field, tied to it for screen readers, and the
    // keyboard goes there; editing the token clears it.
    void showKeyProblem(const QString &problem);
    void clearKeyProblem();
    void updateControls();

    Actions m_actions;
    PreferencesServices m_services;
    std::shared_ptr<OnboardingAccount> m_account;
    QLineEdit *m_accountName;
    QLineEdit *m_apiKey;
    QLabel *m_keyProblem;
    QPushButton *m_continue = nullptr;
    QProgressBar *m_progress = nullptr;

    Q_DISABLE_COPY_MOVE(OnboardingAPIKeyView)
};

} // namespace plimsy
