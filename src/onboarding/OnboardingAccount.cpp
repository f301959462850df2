#include "onboarding/OnboardingAccount.h"

#include "core/APIKeyManager.h"
#include "core/AccountManager.h"
#include "core/NotificationNames.h"
#include "platform/NotificationCenter.h"
#include "preferences/NewForgeAccount.h"

namespace plimsy {

OnboardingAccount::OnboardingAccount(PreferencesServices services)
    : m_services(std::move(services))
{
}

std::optional<Account> OnboardingAccount::added() const
{
    return m_uuid ? AccountManager::findAccount(*m_uuid, m_services.userDefaults()) : std::nullopt;
}

bool OnboardingAccount::needsCheck(const QString &key) const
{
    return !added() || key != m_key;
}

bool OnboardingAccount::keep(const Account &checked, const QString &key)
{
    APIKeyManager &keys = m_services.apiKeys();
    UserDefaults &defaults = m_services.userDefaults();
    const std::optional<Account> account = added();
    if (!account) {
        appendAccount(checked, keys, defaults);
        m_uuid = checked.uuid;
        m_key = key;
        return true;
    }
    const bool stored = keys.setAPIKey(*account->uuid, key);
    removeAccountKey(keys, defaults, checked);
    if (!stored) {
        return false;
    }
    m_key = key;
    storeName(checked.name.value_or(QString()));
    // Its key changed even when its name did not: whatever shows it loads again.
    NotificationCenter::defaultCenter().post(NotificationNames::accountsChanged);
    return true;
}

void OnboardingAccount::rename(const QString &name)
{
    if (storeName(name)) {
        NotificationCenter::defaultCenter().post(NotificationNames::accountsChanged);
    }
}

bool OnboardingAccount::storeName(const QString &name)
{
    std::optional<Account> account = added();
    if (!account || account->name == name) {
        return false;
    }
    account->name = name;
    AccountManager::updateAccount(*account, m_services.userDefaults());
    return true;
}

void OnboardingAccount::setChecking(bool checking)
{
    if (std::exchange(m_isChecking, checking) != checking) {
        Q_EMIT checkingChanged();
    }
}

} // namespace plimsy
