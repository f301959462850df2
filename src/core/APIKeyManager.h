#pragma once

#include "core/KeychainProtocol.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace plimsy {

// The Forge API keys of all accounts, account uuid -> key, kept in one secret item ("all_api_keys" of
// service "com.tindrel.plimsy.apikey") as a JSON object. Loaded once and then served from memory. Other
// profiles and processes share the item: every change reads it again and adds or removes its one key in
// what it holds now, never writing back an older map. Every operation of every manager in the process
// takes the same lock, so tasks on any thread may use it.
//
// A read that fails because the store is unavailable or locked leaves the manager unloaded, and a change
// whose read fails writes nothing, so stored keys are never overwritten with a partial map. The manager
// follows the item as it is now: a key it does not know is looked for again, and a change after the item was
// removed starts from no keys.
class APIKeyManager
{
public:
    static constexpr const char *Service = "com.tindrel.plimsy.apikey";
    static constexpr const char *ItemAccount = "all_api_keys";

    static APIKeyManager &shared();

    // Starts reading the stored keys on a worker thread; the first load then finds them read.
    static void readAhead();

    explicit APIKeyManager(std::unique_ptr<KeychainProtocol> keychain);
    ~APIKeyManager();

    // Fills the map from the store on the first successful call (merging older per-account and legacy
    // items into "all_api_keys"). False while the store cannot be read.
    bool loadKeysIfNeeded();

    // What a look-up found. A store that cannot be read (locked, or no Secret Service) is not "no key":
    // the user has to unlock it, not enter the key again.
    enum class KeyStatus
    {
        Found,
        NoKey,
        StoreUnavailable,
    };
    struct Lookup
    {
        KeyStatus status = KeyStatus::NoKey;
        QString key;
    };
    Lookup lookup(const QString &uuid);

    // The account's key, or none (also while the store cannot be read).
    std::optional<QString> apiKey(const QString &uuid);

    // Load, read the item again, change one entry of what it holds, save, under one lock. On failure the
    // map and the store keep their old contents and the call returns false.
    bool setAPIKey(const QString &uuid, const QString &key);
    bool removeAPIKey(const QString &uuid);

    // A copy of the loaded map (empty while unloaded).
    QMap<QString, QString> apiKeys();
    bool hasLoadedFromKeychain();

    // The items of the key store's service, where older versions also kept the single key.
    KeychainProtocol &keychain() { return *m_keychain; }

private:
    bool loadLocked();
    bool saveLocked(const QMap<QString, QString> &keys);
    bool changeLocked(const QString &uuid, const std::optional<QString> &key);

    QMap<QString, QString> m_apiKeys;
    std::unique_ptr<KeychainProtocol> m_keychain;
    bool m_hasLoadedFromKeychain = false;
    // Whether the item was there when last read or written.
    bool m_holdsItem = false;

    APIKeyManager(const APIKeyManager &) = delete;
    APIKeyManager &operator=(const APIKeyManager &) = delete;
};

} // namespace plimsy
