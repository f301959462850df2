/*
 * Keeps the one Forge account the onboarding walk adds, by uuid and key, along with the key-check
 * state the screens share. Screens store a new key through store(). keep() then either adopts that
 * account as the walk's account or moves its name and key onto the account already kept.
 * startCheck, setChecking and abandonCheck carry the check's token and flag.
 */
#include "onboarding/OnboardingAccount.h"

#include "core/AccountManager.h"

namespace plimsy {

OnboardingAccount::OnboardingAccount(PreferencesServices services)
    : m_services(std::move(services))
    , m_store(m_services.apiKeys(), m_services.userDefaults())
{
}

std::optional<Account> OnboardingAccount::added() const
{
    // Looked up again on each call, so an account since removed from the user defaults reads as
    // none.
    return m_uuid ? AccountManager::findAccount(*m_uuid, m_services.userDefaults()) : std::nullopt;
}

bool OnboardingAccount::needsCheck(const QString &key) const
{
    return !added() || key != m_key;
}

bool OnboardingAccount::keep(const Account &checked, const QString &key)
{
    const std::optional<Account> account = added();
    if (!account) {
        m_store.keep(checked);
        m_uuid = checked.uuid;
        m_key = key;
        return true;
    }
    const bool stored = m_store.replaceKey(*account->uuid, key, checked.name.value_or(QString()));
    m_store.drop(checked);
    if (stored) {
        m_key = key;
    }
    return stored;
}

void OnboardingAccount::rename(const QString &name)
{
    if (m_uuid) {
        m_store.rename(*m_uuid, name);
    }
}

ForgeAccountStore &OnboardingAccount::store()
{
    return m_store;
}

QPointer<CancellationToken> OnboardingAccount::startCheck()
{
    // Deleting the old token nulls every QPointer to it, which a check still running reads as
    // abandoned.
    delete m_check.data();
    m_check = new CancellationToken(this);
    setChecking(true);
    return m_check;
}

void OnboardingAccount::abandonCheck()
{
    if (m_check) {
        m_check->cancel();
    }
}

void OnboardingAccount::setChecking(bool checking)
{
    if (std::exchange(m_isChecking, checking) != checking) {
        Q_EMIT checkingChanged();
    }
}

} // namespace plimsy
