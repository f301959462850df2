#pragma once

#include "core/Account.h"
#include "platform/UserDefaults.h"

#include <QList>
#include <QString>

#include <optional>

namespace plimsy {

class APIKeyManager;
class KeychainProtocol;

// The ordered account list, stored as a JSON array under the user default "plimsyAccounts".
class AccountManager
{
public:
    static constexpr const char *AccountsKey = "plimsyAccounts";
    static constexpr const char *MigratedKey = "migratedKeysToMultiAccount";
    static constexpr const char *LegacyKeyAccount = "apikey";
    // Beside the keys: accounts whose record the disk refused, each with the identity of its profile in the
    // member ProfileMember.
    static constexpr const char *UnsavedAccountsItem = "unsaved_accounts";
    static constexpr const char *ProfileMember = "profile";
    // The uuids of keys stored before their accounts were kept.
    static constexpr const char *KeysWithoutAccountKey = "apiKeysWithoutAccount";

    // The stored accounts in display order; empty when nothing (readable) is stored. Unreadable data is
    // logged and left in place.
    static QList<Account> loadAccounts(UserDefaults &defaults = UserDefaults::standard());
    // The same, but none when something is stored that cannot be read, or the settings could not be read
    // whole: an unreadable list is not "no accounts" to what removes what belongs to no account.
    static std::optional<QList<Account>> readAccounts(UserDefaults &defaults);
    // The stored list's JSON text as accounts; unparsable text is logged and reads as none.
    static QList<Account> decodeAccounts(const QByteArray &stored);
    // False while the list is not on disk (the defaults keep it and write it when they can), and when what is
    // stored cannot be read: that is never written over.
    static bool saveAccounts(const QList<Account> &accounts, UserDefaults &defaults = UserDefaults::standard());

    // The first stored account with this uuid, read afresh, so a caller changes the latest copy.
    static std::optional<Account> findAccount(const QString &uuid, UserDefaults &defaults = UserDefaults::standard());
    // Puts the account in the place of the stored one with the same uuid and saves the list; stores
    // nothing when no stored account has that uuid.
    static void updateAccount(const Account &account, UserDefaults &defaults = UserDefaults::standard());

    // Moves one account when both indices are valid and differ; otherwise changes and saves nothing.
    static void moveAccount(qsizetype from, qsizetype to, UserDefaults &defaults = UserDefaults::standard());

    // The single API key of the oldest versions, when it still has to become an account; none when the
    // migration is done or there is nothing to migrate. A store that cannot be read answers none without
    // marking the migration done, so the next start tries again.
    static std::optional<QString> migrateToMultiAccountIfNeeded(KeychainProtocol &keychain,
                                                                UserDefaults &defaults = UserDefaults::standard());

    // Turns the key into an account "Main" (or finds the account an interrupted earlier run made), then
    // removes the old item and marks the migration done. False, with the old item kept, when the key
    // could not be stored or the account list not saved.
    static bool migrateLegacyAPIKey(const QString &key,
                                    KeychainProtocol &keychain,
                                    APIKeyManager &keys,
                                    UserDefaults &defaults = UserDefaults::standard());

    // What tells this profile's entries in a keyring that other profiles may share from theirs: the path of
    // its settings file, which needs no disk space to be known at the next start.
    static QString profileIdentity(const UserDefaults &defaults);

    // A key is noted before it is stored for an account not kept yet, and forgotten once the account is
    // kept or the key removed: a note an earlier run left names a key that run left behind.
    static QStringList keysWithoutAccount(UserDefaults &defaults);
    static void noteKeyWithoutAccount(const QString &uuid, UserDefaults &defaults);
    static void forgetKeyWithoutAccount(const QString &uuid, UserDefaults &defaults);

    // Appends the account to the stored list and forgets the note of its key; adds nothing, and keeps the
    // note, while the stored list cannot be read. While the disk refuses the
    // list, the account is also kept in the key store's item UnsavedAccountsItem under this profile's
    // identity, so that this profile's next start puts it back.
    static void addAccount(const Account &account, APIKeyManager &keys, UserDefaults &defaults);
    // Whether this process kept an added account in that item, for the next start to put back.
    static bool hasKeptUnsavedAccount();
    // Puts the accounts this profile kept that the stored list lacks and whose key still exists back at its
    // end, and forgets them once the list is on disk. Other profiles' entries stay. The accounts put back.
    static QList<Account> restoreUnsavedAccounts(APIKeyManager &keys, UserDefaults &defaults);
    // Removes the keys of `noted` (noted by an earlier run) whose accounts the stored list lacks, and
    // forgets the notes. None when the list could not be read whole or the key store could not be read;
    // otherwise the number of keys removed.
    static std::optional<qsizetype>
    removeKeysLeftBehind(const QStringList &noted, APIKeyManager &keys, UserDefaults &defaults);

    AccountManager() = delete;
};

} // namespace plimsy
