/*
 * Keeps the account list in the settings and the API keys in the key store changing together.
 * Adding takes two calls: storeNewKey checks that the list reads, notes a fresh uuid and stores
 * its key, then the caller calls keep or drop. remove saves the list without the account before it
 * removes the key, and puts the list back when the key store refuses. Refusals from storeNewKey
 * and replaceKey are left in a thread-local string for lastRefusal, and each change that lands
 * posts accountsChanged.
 */
#include "core/ForgeAccountStore.h"

#include "core/APIKeyManager.h"
#include "core/AccountManager.h"
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include <QUuid>

#include <algorithm>

namespace plimsy {

namespace {

// Called only after a change has landed, so listeners never reload for a refused one.
void announce()
{
    NotificationCenter::defaultCenter().post(NotificationNames::accountsChanged);
}

// Why this thread's last new or replaced key was refused.
thread_local QString t_lastRefusal;

// The wording both of remove's settings refusals share; `problem` is the defaults' lastProblem
// text at the moment of failure.
QString settingsRefusal(const QString &problem)
{
    return QStringLiteral("Plimsy could not save your Forge accounts without it, so the account and its API key "
                          "were kept: %1. Try again once the settings can be saved.")
        .arg(problem);
}

} // namespace

ForgeAccountStore::ForgeAccountStore(APIKeyManager &keys, UserDefaults &defaults)
    : m_keys(&keys)
    , m_defaults(&defaults)
{
}

std::optional<Account> ForgeAccountStore::storeNewKey(const QString &name, const QString &key)
{
    // Checked before anything is stored, so a refusal here leaves neither a key nor a note behind.
    if (!AccountManager::readAccounts(*m_defaults)) {
        // A list written now would replace the one stored, with the accounts it holds.
        t_lastRefusal = QStringLiteral("Plimsy cannot read the Forge accounts in its settings (%1), so it added no "
                                       "account and kept them as they are. Correct what does not read "
                                       "there, then restart Plimsy.")
                            .arg(m_defaults->filePath());
        log(QStringLiteral("[ForgeAccounts] No account was added: the stored accounts cannot be read"));
        return std::nullopt;
    }
    Account account;
    account.name = name;
    account.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The note goes in before the key: a run that ends between setAPIKey and keep leaves a note
    // that names the key, and the next start can remove that key.
    AccountManager::noteKeyWithoutAccount(*account.uuid, *m_defaults);
    if (!m_keys->setAPIKey(*account.uuid, key)) {
        t_lastRefusal =
            keyringRefusal(QStringLiteral("The keyring did not accept the key, so the account was not added"));
        log(QStringLiteral("[ForgeAccounts] The keyring did not store the key of a new account: ")
            + SecretStore::describe(SecretStore::lastFailure()));
        // No key was stored, so there is nothing for the next start to remove.
        AccountManager::forgetKeyWithoutAccount(*account.uuid, *m_defaults);
        return std::nullopt;
    }
    return account;
}

void ForgeAccountStore::keep(const Account &account)
{
    // Announced whatever addAccount managed, including the case where it added nothing because the
    // list could not be read.
    AccountManager::addAccount(account, *m_keys, *m_defaults);
    announce();
}

void ForgeAccountStore::drop(const Account &account)
{
    const QString uuid = account.uuid.value_or(QString());
    // On failure the note stays, which is how the next start finds the key; the note is forgotten
    // only once the key is gone.
    if (!m_keys->removeAPIKey(uuid)) {
        log(QStringLiteral("[ForgeAccounts] The key of an account that was not added could not be removed (")
            + SecretStore::describe(SecretStore::lastFailure()) + QStringLiteral("); the next start removes it"));
        return;
    }
    AccountManager::forgetKeyWithoutAccount(uuid, *m_defaults);
}

bool ForgeAccountStore::rename(const QString &uuid, const QString &name)
{
    // The stored copy: settings written since the caller read the list stay.
    std::optional<Account> stored = AccountManager::findAccount(uuid, *m_defaults);
    // An unchanged name writes nothing and announces nothing.
    if (!stored || stored->name == name) {
        return false;
    }
    stored->name = name;
    AccountManager::updateAccount(*stored, *m_defaults);
    announce();
    return true;
}

bool ForgeAccountStore::replaceKey(const QString &uuid, const QString &key, const QString &name)
{
    if (!m_keys->setAPIKey(uuid, key)) {
        t_lastRefusal =
            keyringRefusal(QStringLiteral("The keyring did not accept the key, so the account was not added"));
        return false;
    }
    // Its key changed even when its name did not: whatever shows it loads again.
    if (!rename(uuid, name)) {
        announce();
    }
    return true;
}

std::optional<QString> ForgeAccountStore::remove(const QString &uuid)
{
    // What the disk refused before goes first: an account leaves only with a list that reaches the disk.
    if (!m_defaults->saveUnsaved()) {
        return settingsRefusal(m_defaults->lastProblem());
    }
    const std::optional<QList<Account>> stored = AccountManager::readAccounts(*m_defaults);
    if (!stored) {
        return QStringLiteral("Plimsy could not read all of your Forge accounts from its settings, so the account "
                              "and its API key were kept.");
    }
    // A copy, so `*stored` stays the list to put back.
    QList<Account> without = *stored;
    const auto found =
        std::find_if(without.begin(), without.end(), [&uuid](const Account &account) { return account.uuid == uuid; });
    // A uuid missing from the list gives none, with the key store untouched and nothing announced.
    if (found == without.end()) {
        return std::nullopt;
    }
    without.erase(found);
    if (!AccountManager::saveAccounts(without, *m_defaults)) {
        const QString problem = m_defaults->lastProblem();
        // Back as it was: "Quit Anyway" must not find a list without the account.
        AccountManager::saveAccounts(*stored, *m_defaults);
        return settingsRefusal(problem);
    }
    if (!m_keys->removeAPIKey(uuid)) {
        const QString refusal =
            keyringRefusal(QStringLiteral("The keyring did not remove the account's API key, so the account was kept"));
        // If this save fails too, the refusal is still returned and the failure is only logged.
        if (!AccountManager::saveAccounts(*stored, *m_defaults)) {
            log(QStringLiteral("[ForgeAccounts] An account whose key could not be removed could not be put back: ")
                + m_defaults->lastProblem());
        }
        return refusal;
    }
    announce();
    return std::nullopt;
}

// Never cleared on success, so it is meaningful only right after a false or none from this thread.
QString ForgeAccountStore::lastRefusal()
{
    return t_lastRefusal;
}

// It reads lastFailure, so it must run on the failing call's thread before another key store call.
// With an empty cause, "X" gives "X. " followed by the advice; with the cause "the keyring is
// locked" it gives "X: the keyring is locked. " followed by the advice.
QString keyringRefusal(const QString &outcome)
{
    const SecretStore::Failure failure = SecretStore::lastFailure();
    const QString cause = SecretStore::describe(failure);
    return (cause.isEmpty() ? outcome : outcome + QStringLiteral(": ") + cause) + QStringLiteral(". ")
           + SecretStore::advice(failure);
}

} // namespace plimsy
