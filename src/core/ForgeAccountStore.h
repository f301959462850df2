#pragma once

#include "core/Account.h"

#include <QString>

#include <optional>

namespace plimsy {

class APIKeyManager;
class UserDefaults;

// A Forge account and its API key, changed together: adding, renaming and removing an account go through
// here, from Preferences and the onboarding alike, so that the stored list never names an account whose key
// is gone, whatever the disk, the keyring or the answer at quit. Every change that lands is announced with
// "accountsChanged". GUI thread.
class ForgeAccountStore
{
public:
    ForgeAccountStore(APIKeyManager &keys, UserDefaults &defaults);

    // Adding takes two steps, for the key is checked against Forge in between (the Forge client reads it
    // from the key store). First a new account named `name` under a fresh uuid, its key stored and noted in
    // the settings, so that a run that ends before the second step leaves the key to the next start to
    // remove. None, with nothing stored, when the stored account list cannot be read or the key store refused
    // the key (lastRefusal says why).
    std::optional<Account> storeNewKey(const QString &name, const QString &key);
    // Then the account is kept: appended to the list, or, while the disk refuses the list, kept beside its
    // key until the next start puts it back.
    void keep(const Account &account);
    // Or it is dropped, and its key with it (left to the next start when the key store refuses).
    void drop(const Account &account);

    // Gives the stored account this name; false when no stored account has that uuid or it has that name.
    bool rename(const QString &uuid, const QString &name);
    // Gives a kept account a new key and name; false, with both unchanged, when the key store refused the key.
    bool replaceKey(const QString &uuid, const QString &key, const QString &name);
    // Why this thread's last storeNewKey or replaceKey refused, in words for the user.
    static QString lastRefusal();

    // Removes the account and its key, or neither: the key goes only once the list without the account is on
    // disk, and the account is put back when the key store refuses. None when both went, else why neither
    // did, in words for the user.
    std::optional<QString> remove(const QString &uuid);

private:
    APIKeyManager *m_keys;
    UserDefaults *m_defaults;
};

// What the keyring refused and, as it told this thread's last call, why and what to do: "<outcome>: the
// keyring is locked. Unlock the keyring, then try again."
QString keyringRefusal(const QString &outcome);

} // namespace plimsy
