/*
 * Keeps the account list as a JSON array under one settings key, together with the helpers that
 * tie accounts to their API keys. readAccounts separates three cases: settings that were not read
 * whole, a list that is absent, and a list that cannot be parsed. saveAccounts refuses to write
 * while the stored list is unreadable. When saving fails, addAccount parks the account in a
 * keyring item tagged with this profile's settings path, and restoreUnsavedAccounts later puts
 * back this profile's entries whose key still exists. Separate helpers track key uuids that have
 * no account and carry the old single key into a "Main" account.
 */
#include "core/AccountManager.h"

#include "core/APIKeyManager.h"
#include "core/KeychainProtocol.h"
#include "core/Logger.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <atomic>

namespace plimsy {

namespace {

using Kind = KeychainProtocol::Kind;
using Status = KeychainProtocol::Status;

// Category passed to the logger for every message from this file.
const QString LogCategory = QStringLiteral("AccountManager");
// Accounts are added on the GUI thread and on workers alike.
std::atomic<bool> s_keptUnsavedAccount = false;

// Skips elements that are not objects without any notice, so [{…}, 5, {…}] yields two accounts.
QList<Account> accountsIn(const QJsonArray &array)
{
    QList<Account> accounts;
    for (const QJsonValue &element : array) {
        if (element.isObject()) {
            accounts.append(Account::fromJson(element.toObject()));
        }
    }
    return accounts;
}

// None unless the text is a JSON array; text that is no JSON at all is logged.
std::optional<QList<Account>> parsedAccounts(const QByteArray &stored)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stored, &error);
    if (error.error != QJsonParseError::NoError) {
        Logger::shared().log(QStringLiteral("Failed to unarchive accounts: ") + error.errorString(), LogCategory);
        return std::nullopt;
    }
    if (!document.isArray()) {
        Logger::shared().log(QStringLiteral("Failed to unarchive accounts: the stored value is not a list"),
                             LogCategory);
        return std::nullopt;
    }
    return accountsIn(document.array());
}

} // namespace

// Turns both unreadable settings and a corrupt list into an empty list. updateAccount and
// moveAccount still cannot overwrite such a list, because saveAccounts checks readAccounts again
// before it writes.
QList<Account> AccountManager::loadAccounts(UserDefaults &defaults)
{
    return readAccounts(defaults).value_or(QList<Account>());
}

// Same parsing as readAccounts, applied to raw bytes rather than to the settings.
QList<Account> AccountManager::decodeAccounts(const QByteArray &stored)
{
    return parsedAccounts(stored).value_or(QList<Account>());
}

// None when the settings were not read whole. An empty list when the key is absent. Otherwise the
// parse result, which is none for text that is not a JSON array.
std::optional<QList<Account>> AccountManager::readAccounts(UserDefaults &defaults)
{
    if (!defaults.wasReadWhole()) {
        return std::nullopt;
    }
    const QVariant stored = defaults.object(QLatin1String(AccountsKey));
    if (!stored.isValid()) {
        return QList<Account>();
    }
    return parsedAccounts(stored.toString().toUtf8());
}

bool AccountManager::saveAccounts(const QList<Account> &accounts, UserDefaults &defaults)
{
    // What is stored and cannot be read holds accounts too: it is kept until it can be read.
    if (!readAccounts(defaults)) {
        Logger::shared().log(QStringLiteral("Not saving accounts: the stored list cannot be read and is kept"),
                             LogCategory);
        return false;
    }
    QJsonArray array;
    for (const Account &account : accounts) {
        array.append(account.toJson());
    }
    return defaults.setJson(QLatin1String(AccountsKey), array);
}

// Account uuids are optional, so an account without one never equals the uuid asked for.
std::optional<Account> AccountManager::findAccount(const QString &uuid, UserDefaults &defaults)
{
    const QList<Account> accounts = loadAccounts(defaults);
    const auto found = std::find_if(
        accounts.cbegin(), accounts.cend(), [&uuid](const Account &account) { return account.uuid == uuid; });
    return found == accounts.cend() ? std::nullopt : std::optional<Account>(*found);
}

// Matches on isSameAccount rather than on uuid. With no match nothing is written.
void AccountManager::updateAccount(const Account &account, UserDefaults &defaults)
{
    QList<Account> accounts = loadAccounts(defaults);
    const auto found = std::find_if(
        accounts.begin(), accounts.end(), [&account](const Account &stored) { return stored.isSameAccount(account); });
    if (found == accounts.end()) {
        return;
    }
    *found = account;
    saveAccounts(accounts, defaults);
}

// Both indices must lie inside the list. For example, with [a, b, c], moveAccount(0, 2) stores [b,
// c, a].
void AccountManager::moveAccount(qsizetype from, qsizetype to, UserDefaults &defaults)
{
    QList<Account> accounts = loadAccounts(defaults);
    const qsizetype count = accounts.size();
    if (from == to || from < 0 || to < 0 || from >= count || to >= count) {
        return;
    }
    accounts.move(from, to);
    saveAccounts(accounts, defaults);
}

// Returns the old single key while the migrated flag is unset, and the caller is expected to pass
// it on to migrateLegacyAPIKey. The flag is set here only when neither store holds the item. An
// unavailable store returns none and leaves the flag unset, so the check runs again later.
std::optional<QString> AccountManager::migrateToMultiAccountIfNeeded(KeychainProtocol &keychain, UserDefaults &defaults)
{
    if (defaults.boolValue(QLatin1String(MigratedKey))) {
        return std::nullopt;
    }
    const QString item = QLatin1String(LegacyKeyAccount);
    const SecretStore::Lookup current = keychain.lookup(item, Kind::Default);
    if (current.status == Status::Ok) {
        return current.value;
    }
    // When the default store is unavailable, its failed lookup is reused, so the legacy store is
    // not queried.
    const SecretStore::Lookup legacy =
        current.status == Status::NotFound ? keychain.lookup(item, Kind::Legacy) : current;
    if (legacy.status == Status::Unavailable) {
        return std::nullopt;
    }
    if (legacy.status == Status::NotFound) {
        defaults.setValue(QLatin1String(MigratedKey), true);
        return std::nullopt;
    }
    // The legacy copy is removed only after the default store accepted it. The value is returned
    // even when that store fails.
    if (keychain.store(legacy.value, item) == Status::Ok) {
        keychain.remove(item, Kind::Legacy);
    }
    return legacy.value;
}

// The absolute path of the settings file identifies the profile in the shared unsaved-accounts
// item.
QString AccountManager::profileIdentity(const UserDefaults &defaults)
{
    return QFileInfo(defaults.filePath()).absoluteFilePath();
}

QStringList AccountManager::keysWithoutAccount(UserDefaults &defaults)
{
    QStringList uuids;
    // Elements that are not strings are ignored.
    for (const QJsonValue &uuid : defaults.json(QLatin1String(KeysWithoutAccountKey)).toArray()) {
        if (uuid.isString()) {
            uuids.append(uuid.toString());
        }
    }
    return uuids;
}

void AccountManager::noteKeyWithoutAccount(const QString &uuid, UserDefaults &defaults)
{
    QStringList uuids = keysWithoutAccount(defaults);
    // A uuid that is already noted causes no write.
    if (!uuids.contains(uuid)) {
        uuids.append(uuid);
        defaults.setJson(QLatin1String(KeysWithoutAccountKey), QJsonArray::fromStringList(uuids));
    }
}

void AccountManager::forgetKeyWithoutAccount(const QString &uuid, UserDefaults &defaults)
{
    QStringList uuids = keysWithoutAccount(defaults);
    // removeAll drops every copy of the uuid. A uuid that was not noted leaves the settings
    // untouched.
    if (uuids.removeAll(uuid) == 0) {
        return;
    }
    const QString key = QLatin1String(KeysWithoutAccountKey);
    // An emptied list removes the key rather than storing an empty array.
    if (uuids.isEmpty()) {
        defaults.remove(key);
    } else {
        defaults.setJson(key, QJsonArray::fromStringList(uuids));
    }
}

void AccountManager::addAccount(const Account &account, APIKeyManager &keys, UserDefaults &defaults)
{
    // The account is appended to the stored list as it is. If that save fails, the account goes
    // into the shared keyring item instead, tagged with this profile's path.
    std::optional<QList<Account>> accounts = readAccounts(defaults);
    if (!accounts) {
        // The stored list stays as it is; the account's key waits, noted, for the start that can read it.
        Logger::shared().log(QStringLiteral("An account was not added: the stored list cannot be read"), LogCategory);
        return;
    }
    accounts->append(account);
    if (!saveAccounts(*accounts, defaults)) {
        const QString item = QLatin1String(UnsavedAccountsItem);
        const SecretStore::Lookup kept = keys.keychain().lookup(item, Kind::Default);
        QJsonArray unsaved =
            kept.status == Status::Ok ? QJsonDocument::fromJson(kept.value.toUtf8()).array() : QJsonArray();
        QJsonObject entry = account.toJson();
        entry.insert(QLatin1String(ProfileMember), profileIdentity(defaults));
        unsaved.append(entry);
        // An item that could not be read holds other profiles' entries too: it is not written over.
        if (kept.status == Status::Unavailable
            || keys.keychain().store(QString::fromUtf8(QJsonDocument(unsaved).toJson(QJsonDocument::Compact)), item)
                   != Status::Ok) {
            Logger::shared().log(QStringLiteral("Could not keep an unsaved account in the keyring: ")
                                     + SecretStore::describe(SecretStore::lastFailure()),
                                 LogCategory);
        } else {
            // Read by hasKeptUnsavedAccount.
            s_keptUnsavedAccount = true;
        }
    }
    // Kept either way, or lost with the list: the note goes with the list.
    forgetKeyWithoutAccount(account.uuid.value_or(QString()), defaults);
}

bool AccountManager::hasKeptUnsavedAccount()
{
    return s_keptUnsavedAccount;
}

QList<Account> AccountManager::restoreUnsavedAccounts(APIKeyManager &keys, UserDefaults &defaults)
{
    // Restores only when both the kept item and this profile's list can be read.
    const QString item = QLatin1String(UnsavedAccountsItem);
    const SecretStore::Lookup kept = keys.keychain().lookup(item, Kind::Default);
    std::optional<QList<Account>> accounts = readAccounts(defaults);
    if (kept.status != Status::Ok || !accounts) {
        return {};
    }
    // Only what this profile kept: an entry of another's, or one nobody marked, is not this list's.
    const QJsonValue profile(profileIdentity(defaults));
    QJsonArray others;
    QList<Account> ours;
    for (const QJsonValue &entry : QJsonDocument::fromJson(kept.value.toUtf8()).array()) {
        // Entries whose profile member differs from this settings path, or is missing, are
        // collected unchanged so they can be written back.
        if (entry.isObject() && entry.toObject().value(QLatin1String(ProfileMember)) == profile) {
            ours.append(Account::fromJson(entry.toObject()));
        } else {
            others.append(entry);
        }
    }
    // With no entries for this profile, or keys that cannot be loaded, the item is left exactly as
    // it was.
    if (ours.isEmpty() || !keys.loadKeysIfNeeded()) {
        return {};
    }
    const QMap<QString, QString> stored = keys.apiKeys();
    QList<Account> restored;
    for (const Account &account : std::as_const(ours)) {
        const bool listed = std::any_of(accounts->cbegin(), accounts->cend(), [&account](const Account &other) {
            return other.isSameAccount(account);
        });
        // An account is restored only if it is not already listed and its key is still stored. Any
        // other entry of this profile is dropped when the item is rewritten below.
        if (!listed && account.uuid && stored.contains(*account.uuid)) {
            restored.append(account);
        }
    }
    accounts->append(restored);
    // When the enlarged list cannot be saved, the item keeps every entry, so a later call can try
    // again.
    if (!restored.isEmpty() && !saveAccounts(*accounts, defaults)) {
        return restored;
    }
    // Keeps only the other profiles' entries, removing the item once none are left.
    const Status forgotten =
        others.isEmpty()
            ? keys.keychain().remove(item, Kind::Default)
            : keys.keychain().store(QString::fromUtf8(QJsonDocument(others).toJson(QJsonDocument::Compact)), item);
    if (forgotten != Status::Ok) {
        Logger::shared().log(QStringLiteral("Could not forget the restored accounts in the keyring"), LogCategory);
    }
    return restored;
}

std::optional<qsizetype>
AccountManager::removeKeysLeftBehind(const QStringList &noted, APIKeyManager &keys, UserDefaults &defaults)
{
    // For each noted uuid with no listed account, deletes its key and counts the deletions. Notes
    // are forgotten for listed uuids too. For example, with notes [a, b], where a is listed and b
    // has a key, b's key is removed, both notes are cleared, and the result is 1.
    const std::optional<QList<Account>> accounts = readAccounts(defaults);
    if (!accounts) {
        return std::nullopt;
    }
    qsizetype removed = 0;
    for (const QString &uuid : noted) {
        const bool listed = std::any_of(
            accounts->cbegin(), accounts->cend(), [&uuid](const Account &account) { return account.uuid == uuid; });
        if (!listed) {
            const APIKeyManager::KeyStatus status = keys.lookup(uuid).status;
            // A store that cannot be read, or a removal that fails, stops the loop with none. The
            // notes not yet reached stay in place.
            if (status == APIKeyManager::KeyStatus::StoreUnavailable
                || (status == APIKeyManager::KeyStatus::Found && !keys.removeAPIKey(uuid))) {
                return std::nullopt;
            }
            removed += status == APIKeyManager::KeyStatus::Found ? 1 : 0;
        }
        forgetKeyWithoutAccount(uuid, defaults);
    }
    return removed;
}

bool AccountManager::migrateLegacyAPIKey(const QString &key,
                                         KeychainProtocol &keychain,
                                         APIKeyManager &keys,
                                         UserDefaults &defaults)
{
    // Keys must be loaded so the check below sees the stored map and setAPIKey can change it.
    if (!keys.loadKeysIfNeeded()) {
        return false;
    }
    QList<Account> accounts = loadAccounts(defaults);
    const QMap<QString, QString> stored = keys.apiKeys();
    // A run interrupted after saving the account must not add a second "Main" when it runs again.
    const bool alreadyMigrated = std::any_of(accounts.cbegin(), accounts.cend(), [&](const Account &account) {
        return account.uuid && stored.contains(*account.uuid) && stored.value(*account.uuid) == key;
    });
    if (!alreadyMigrated) {
        Account account;
        account.name = QStringLiteral("Main");
        // A fresh uuid in upper case without braces.
        account.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // The key is stored before the account is saved. If the key cannot be stored, nothing else
        // changes and the call returns false.
        if (!keys.setAPIKey(*account.uuid, key)) {
            return false;
        }
        accounts.append(account);
        // The old item stays, and the migration runs again, until the new account is on disk.
        if (!saveAccounts(accounts, defaults)) {
            return false;
        }
    }
    const QString item = QLatin1String(LegacyKeyAccount);
    // The statuses of these removals are not checked, and the migrated flag is set regardless.
    keychain.remove(item, Kind::Default);
    keychain.remove(item, Kind::Legacy);
    defaults.setValue(QLatin1String(MigratedKey), true);
    return true;
}

} // namespace plimsy
