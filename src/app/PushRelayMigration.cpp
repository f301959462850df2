/*
 * Decides whether to offer leaving the legacy push relay, and carries out the move. offerIfNeeded
 * reads the relay key on a worker thread through relayKey, which also copies a key found only in
 * the legacy store into the current one. It then records in the defaults that the offer was made
 * and, for a signed-in user, calls offer. offer asks through the alert presenter and, on the first
 * button, starts migrate detached. migrate enables built-in push and, only on success, deletes the
 * key from both stores and the stored device id.
 */
#include "app/PushRelayMigration.h"

#include "account/AuthService.h"
#include "core/ErrorDescription.h"
#include "core/KeychainProtocol.h"
#include "core/OnWorkerThread.h"
#include "core/RunDetached.h"
#include "notifications/PushNotificationManager.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"

#include <QCoro/QCoroFuture>

namespace plimsy {

namespace {

using Kind = KeychainProtocol::Kind;
using Status = KeychainProtocol::Status;

} // namespace

PushRelayMigration::PushRelayMigration(Services services)
    : m_services(services)
{
}

std::optional<QString> PushRelayMigration::relayKey(KeychainProtocol &keychain)
{
    const QString account = QLatin1String(KeyAccount);
    const SecretStore::Lookup current = keychain.lookup(account, Kind::Default);
    if (current.status == Status::Ok) {
        return current.value;
    }
    // Any other status, such as a read error, gives none without trying the legacy store, so an
    // unreadable store never leads to a copy.
    if (current.status != Status::NotFound) {
        return std::nullopt;
    }
    const SecretStore::Lookup legacy = keychain.lookup(account, Kind::Legacy);
    if (legacy.status != Status::Ok) {
        return std::nullopt;
    }
    // If storing or the read-back fails, or the values differ, the legacy item stays, but its key
    // is still returned so the caller sees that a relay key exists.
    if (keychain.store(legacy.value, account) == Status::Ok) {
        const SecretStore::Lookup copy = keychain.lookup(account, Kind::Default);
        if (copy.status == Status::Ok && copy.value == legacy.value) {
            keychain.remove(account, Kind::Legacy);
        }
    }
    return legacy.value;
}

QCoro::Task<> PushRelayMigration::offerIfNeeded()
{
    // The store answers over the bus and may move the key: the GUI thread goes on meanwhile.
    KeychainProtocol *keychain = m_services.keychain;
    QFuture<std::optional<QString>> read = onWorkerThread([keychain] { return relayKey(*keychain); });
    // Without a key the prompted flag is left unset, so a later start still checks and can offer
    // once a key is present.
    if (!co_await read) {
        co_return;
    }
    UserDefaults &defaults = *m_services.defaults;
    if (defaults.boolValue(QLatin1String(PromptedKey))) {
        co_return;
    }
    // Set before asking, so the offer is considered once per installation whatever the answer.
    defaults.setValue(QLatin1String(PromptedKey), true);
    if (m_services.authService->isAuthenticated()) {
        co_await offer();
    }
}

QCoro::Task<> PushRelayMigration::offer()
{
    const Alert question{QStringLiteral("Migrate Push Notifications"),
                         QStringLiteral("Plimsy now has built-in push notifications. Would you like to migrate "
                                        "from the old Tollix system?\n\nYour notification settings will be "
                                        "preserved."),
                         Alert::Style::Informational,
                         {QStringLiteral("Migrate Now"), QStringLiteral("Later")}};
    // migrate takes its own copy of the services, so the detached task does not read this object's
    // members while it runs.
    const Services services = m_services;
    const int answer = co_await services.alerts->ask(question);
    // Index 0 is the first button, "Migrate Now"; "Later" or any other index does nothing, and
    // since the flag is already set the offer is not shown again.
    if (answer == 0) {
        runDetached(migrate(services));
    }
}

QCoro::Task<> PushRelayMigration::migrate(Services services)
{
    std::optional<QString> failure;
    try {
        co_await services.push->enableNotifications();
    } catch (const std::exception &error) {
        failure = errorDescription(error);
    }
    if (failure) {
        // The relay key stays, so the relay keeps working.
        services.alerts->show({QStringLiteral("Migration Failed"), *failure, Alert::Style::Warning, {}});
        co_return;
    }
    const QString account = QLatin1String(KeyAccount);
    // With both items and the device id gone, relayKey finds nothing on later starts and
    // offerIfNeeded ends before the prompt check.
    services.keychain->remove(account, Kind::Default);
    services.keychain->remove(account, Kind::Legacy);
    services.defaults->remove(QLatin1String(DeviceIdKey));
    services.alerts->show({QStringLiteral("Migration Complete"),
                           QStringLiteral("Push notifications are now enabled."),
                           Alert::Style::Informational,
                           {}});
}

} // namespace plimsy
