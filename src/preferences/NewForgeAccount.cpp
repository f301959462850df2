#include "preferences/NewForgeAccount.h"

#include "core/APIKeyManager.h"
#include "core/AccountManager.h"
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "platform/AlertPresenter.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"

#include <QUuid>

namespace plimsy {

std::optional<Account>
storeNewAccountKey(APIKeyManager &keys, UserDefaults &defaults, const QString &name, const QString &key)
{
    Account account;
    account.name = name;
    account.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    AccountManager::noteKeyWithoutAccount(*account.uuid, defaults);
    if (!keys.setAPIKey(*account.uuid, key)) {
        log(QStringLiteral("[ForgeAccounts] The keyring did not store the key of a new account: ")
            + SecretStore::describe(SecretStore::lastFailure()));
        AccountManager::forgetKeyWithoutAccount(*account.uuid, defaults);
        return std::nullopt;
    }
    return account;
}

QCoro::Task<> verifyAccountKey(Account account, ForgeAPIController::Services forge)
{
    ForgeAPIController controller(account, forge);
    co_await controller.fetchAllServers();
}

void appendAccount(const Account &account, APIKeyManager &keys, UserDefaults &defaults)
{
    AccountManager::addAccount(account, keys, defaults);
    NotificationCenter::defaultCenter().post(NotificationNames::accountsChanged);
}

void removeAccountKey(APIKeyManager &keys, UserDefaults &defaults, const Account &account)
{
    const QString uuid = account.uuid.value_or(QString());
    if (!keys.removeAPIKey(uuid)) {
        log(QStringLiteral("[ForgeAccounts] The key of an account that was not added could not be removed (%1); "
                           "the next start removes it")
                .arg(SecretStore::describe(SecretStore::lastFailure())));
        return;
    }
    AccountManager::forgetKeyWithoutAccount(uuid, defaults);
}

QString keyringRefusal(const QString &outcome)
{
    const SecretStore::Failure failure = SecretStore::lastFailure();
    const QString cause = SecretStore::describe(failure);
    return (cause.isEmpty() ? outcome : outcome + QStringLiteral(": ") + cause) + QStringLiteral(". ")
           + SecretStore::advice(failure);
}

void showKeyNotStored(AlertPresenter &alerts, QWidget *window)
{
    alerts.show({QStringLiteral("Could Not Save the API Key"),
                 keyringRefusal(QStringLiteral("The keyring did not accept the key, so the account was not added")),
                 Alert::Style::Warning,
                 {},
                 window});
}

} // namespace plimsy
