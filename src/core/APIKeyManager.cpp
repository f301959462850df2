#include "core/APIKeyManager.h"

#include "core/AccountManager.h"
#include "core/Logger.h"
#include "core/SimpleKeychain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>

namespace plimsy {

namespace {

using Kind = KeychainProtocol::Kind;
using Status = KeychainProtocol::Status;

// One lock for every manager of the process: two of them over one item must not interleave a read and a
// write.
QMutex &keysMutex()
{
    static QMutex s_mutex;
    return s_mutex;
}

std::optional<QMap<QString, QString>> decodeKeys(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    QMap<QString, QString> keys;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            return std::nullopt;
        }
        keys.insert(it.key(), it.value().toString());
    }
    return keys;
}

QString encodeKeys(const QMap<QString, QString> &keys)
{
    QJsonObject object;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Reads an item from the default store, else from the legacy one, moving a legacy value over. The
// legacy copy is removed only once the default store holds it.
SecretStore::Lookup readMovingLegacy(KeychainProtocol &keychain, const QString &account)
{
    const SecretStore::Lookup current = keychain.lookup(account, Kind::Default);
    if (current.status != Status::NotFound) {
        return current;
    }
    const SecretStore::Lookup legacy = keychain.lookup(account, Kind::Legacy);
    if (legacy.status == Status::Ok && keychain.store(legacy.value, account) == Status::Ok) {
        keychain.remove(account, Kind::Legacy);
    }
    return legacy;
}

} // namespace

void APIKeyManager::readAhead()
{
    SecretStore::readAhead(QString::fromLatin1(Service), QString::fromLatin1(ItemAccount));
}

APIKeyManager &APIKeyManager::shared()
{
    static APIKeyManager *s_shared = new APIKeyManager(std::make_unique<SimpleKeychain>(QString::fromLatin1(Service)));
    return *s_shared;
}

APIKeyManager::APIKeyManager(std::unique_ptr<KeychainProtocol> keychain)
    : m_keychain(std::move(keychain))
{
}

APIKeyManager::~APIKeyManager() = default;

bool APIKeyManager::loadKeysIfNeeded()
{
    QMutexLocker lock(&keysMutex());
    return loadLocked();
}

APIKeyManager::Lookup APIKeyManager::lookup(const QString &uuid)
{
    QMutexLocker lock(&keysMutex());
    if (!loadLocked()) {
        return {KeyStatus::StoreUnavailable, {}};
    }
    if (!m_apiKeys.contains(uuid)) {
        // The item may hold it by now: stored by another profile, or back in a keyring that lacked it.
        m_hasLoadedFromKeychain = false;
        const bool isRead = loadLocked();
        m_hasLoadedFromKeychain = true;
        if (!isRead) {
            return {KeyStatus::StoreUnavailable, {}};
        }
    }
    const auto found = m_apiKeys.constFind(uuid);
    return found == m_apiKeys.constEnd() ? Lookup{KeyStatus::NoKey, {}} : Lookup{KeyStatus::Found, *found};
}

std::optional<QString> APIKeyManager::apiKey(const QString &uuid)
{
    const Lookup found = lookup(uuid);
    return found.status == KeyStatus::Found ? std::optional<QString>(found.key) : std::nullopt;
}

bool APIKeyManager::setAPIKey(const QString &uuid, const QString &key)
{
    QMutexLocker lock(&keysMutex());
    return changeLocked(uuid, key);
}

bool APIKeyManager::removeAPIKey(const QString &uuid)
{
    QMutexLocker lock(&keysMutex());
    return changeLocked(uuid, std::nullopt);
}

QMap<QString, QString> APIKeyManager::apiKeys()
{
    QMutexLocker lock(&keysMutex());
    return m_apiKeys;
}

bool APIKeyManager::hasLoadedFromKeychain()
{
    QMutexLocker lock(&keysMutex());
    return m_hasLoadedFromKeychain;
}

bool APIKeyManager::loadLocked()
{
    if (m_hasLoadedFromKeychain) {
        return true;
    }
    const QString item = QString::fromLatin1(ItemAccount);
    const SecretStore::Lookup stored = readMovingLegacy(*m_keychain, item);
    if (stored.status == Status::Unavailable) {
        return false;
    }
    if (stored.status == Status::Ok) {
        m_holdsItem = true;
        if (const auto keys = decodeKeys(stored.value)) {
            m_apiKeys = *keys;
            m_hasLoadedFromKeychain = true;
            return true;
        }
        // An unreadable item falls through to the per-account merge, which may replace it.
    }

    // Older versions kept one item per account uuid, in either store.
    const SecretStore::Listing current = m_keychain->listAccounts(Kind::Default);
    const SecretStore::Listing legacy = m_keychain->listAccounts(Kind::Legacy);
    if (current.status != Status::Ok || legacy.status != Status::Ok) {
        return false;
    }
    QSet<QString> names(current.accounts.begin(), current.accounts.end());
    names.unite(QSet<QString>(legacy.accounts.begin(), legacy.accounts.end()));
    names.remove(item);
    // The single key of the oldest versions: the account migration owns it, so the merge leaves it alone.
    names.remove(QLatin1String(AccountManager::LegacyKeyAccount));
    // The accounts kept while the settings could not be written: no key either.
    names.remove(QLatin1String(AccountManager::UnsavedAccountsItem));
    if (names.isEmpty()) {
        m_hasLoadedFromKeychain = true;
        return true;
    }

    QMap<QString, QString> merged = m_apiKeys;
    for (const QString &name : std::as_const(names)) {
        const SecretStore::Lookup found = readMovingLegacy(*m_keychain, name);
        if (found.status == Status::Unavailable) {
            return false;
        }
        if (found.status == Status::Ok) {
            merged.insert(name, found.value);
        }
    }
    if (!saveLocked(merged)) {
        // The per-account items stay until the merged map is stored; try again on the next load.
        return false;
    }
    m_apiKeys = merged;
    m_hasLoadedFromKeychain = true;
    for (const QString &name : std::as_const(names)) {
        m_keychain->remove(name, Kind::Default);
        m_keychain->remove(name, Kind::Legacy);
    }
    return true;
}

bool APIKeyManager::saveLocked(const QMap<QString, QString> &keys)
{
    const QString item = QString::fromLatin1(ItemAccount);
    if (keys.isEmpty()) {
        const Status current = m_keychain->remove(item, Kind::Default);
        const Status legacy = m_keychain->remove(item, Kind::Legacy);
        const bool removed = current == Status::Ok && legacy == Status::Ok;
        m_holdsItem = m_holdsItem && !removed;
        return removed;
    }
    const bool stored = m_keychain->store(encodeKeys(keys), item) == Status::Ok;
    m_holdsItem = m_holdsItem || stored;
    return stored;
}

bool APIKeyManager::changeLocked(const QString &uuid, const std::optional<QString> &key)
{
    if (!loadLocked()) {
        return false;
    }
    // What another profile or process stored since this one loaded stays, and what it removed stays
    // removed.
    const SecretStore::Lookup stored = readMovingLegacy(*m_keychain, QString::fromLatin1(ItemAccount));
    if (stored.status == Status::Unavailable) {
        return false;
    }
    if (stored.status == Status::NotFound && m_holdsItem) {
        // Removed from the keyring (a locked one still lists its items): the keys it held are gone, and the
        // change starts from none rather than bring back what was removed.
        log(QStringLiteral("[APIKeys] The keyring no longer holds the item of the API keys; it starts anew"));
    }
    m_holdsItem = stored.status == Status::Ok;
    std::optional<QMap<QString, QString>> keys =
        stored.status == Status::Ok ? decodeKeys(stored.value) : QMap<QString, QString>();
    if (!keys) {
        // An item nobody can read is replaced, as the first load does: by what this process knows.
        keys = m_apiKeys;
    }
    if (key) {
        keys->insert(uuid, *key);
    } else {
        keys->remove(uuid);
    }
    if (!saveLocked(*keys)) {
        return false;
    }
    m_apiKeys = std::move(*keys);
    return true;
}

} // namespace plimsy
