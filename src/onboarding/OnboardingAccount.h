#pragma once

#include "core/Account.h"
#include "core/ForgeAccountStore.h"
#include "platform/CancellationToken.h"
#include "preferences/PreferencesServices.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace plimsy {

// The Forge account the onboarding added, shared by every API-key screen it builds: going back shows
// it again, going on with the same name and key adds nothing, and a changed name or key updates that
// one account, so no walk adds two. It also tells a new screen that a check is still under way.
class OnboardingAccount : public QObject
{
    Q_OBJECT

public:
    explicit OnboardingAccount(PreferencesServices services);

    // The account added, unless none was or the user removed it since.
    std::optional<Account> added() const;
    // The key it was kept with, for the screen's (masked) key field.
    QString key() const { return m_key; }

    // Whether going on with this name and key needs a key check: none was added yet, or the key differs.
    bool needsCheck(const QString &key) const;

    // Keeps `checked`, a new account whose key is stored under its own uuid: the first is appended; later
    // ones give their name and key to the account added and their own key is removed. False when the
    // key store refused the key, which then leaves the added account as it was.
    bool keep(const Account &checked, const QString &key);
    // Gives the added account this name.
    void rename(const QString &name);
    // Where the screens store the keys they check.
    ForgeAccountStore &store();

    bool isChecking() const { return m_isChecking; }
    // A check starts with a token of its own, which abandonCheck() cancels.
    QPointer<CancellationToken> startCheck();
    void setChecking(bool checking);
    // The walk was left (its window closed, Plimsy quits): the check under way stops and keeps nothing.
    void abandonCheck();

Q_SIGNALS:
    void checkingChanged();

private:
    PreferencesServices m_services;
    ForgeAccountStore m_store;
    std::optional<QString> m_uuid;
    QString m_key;
    bool m_isChecking = false;
    QPointer<CancellationToken> m_check;

    Q_DISABLE_COPY_MOVE(OnboardingAccount)
};

} // namespace plimsy
