#include "app/EarlierRunKeys.h"

#include "core/AccountManager.h"
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "platform/NotificationCenter.h"

#include <QTimer>

#include <utility>

namespace plimsy {

EarlierRunKeys::EarlierRunKeys(UserDefaults &defaults, APIKeyManager &keys, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_keys(keys)
    , m_notedKeys(AccountManager::keysWithoutAccount(defaults))
    // This start's own migration may mark it done in a file that lost its contents.
    , m_wasMigrated(defaults.boolValue(QLatin1String(AccountManager::MigratedKey)))
{
}

void EarlierRunKeys::settle(std::function<bool()> isLoading)
{
    if (!AccountManager::restoreUnsavedAccounts(m_keys, m_defaults).isEmpty()) {
        log(QStringLiteral("[StatusMenu] Restored the Forge accounts that could not be saved before"));
        refreshAfterLoading(isLoading);
    }
    if (!m_wasMigrated || m_notedKeys.isEmpty()) {
        return;
    }
    const std::optional<qsizetype> removed =
        AccountManager::removeKeysLeftBehind(std::exchange(m_notedKeys, {}), m_keys, m_defaults);
    if (removed && *removed > 0) {
        log(QStringLiteral("[StatusMenu] Removed %1 Forge API key(s) that an unfinished add left behind")
                .arg(*removed));
    }
}

void EarlierRunKeys::refreshAfterLoading(const std::function<bool()> &isLoading)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    if (!isLoading()) {
        center.post(NotificationNames::accountsChanged);
        return;
    }
    // The load under way started before the accounts were back: the refresh after it lists them.
    // An account that fails fast says so before the others have loaded: wait for the end of them all.
    center.addObserver(NotificationNames::allSitesLoaded, this, [this, isLoading](const Notification &) {
        QTimer::singleShot(0, this, [this, isLoading] {
            if (isLoading()) {
                return;
            }
            NotificationCenter &center = NotificationCenter::defaultCenter();
            center.removeObserver(this, NotificationNames::allSitesLoaded);
            center.post(NotificationNames::accountsChanged);
        });
    });
}

} // namespace plimsy
