/*
 * Holds the two helpers shared by the add sheet and onboarding: a key check that succeeds only if
 * listing the account's servers succeeds, and the warning for a refused key.
 */
#include "preferences/NewForgeAccount.h"

#include "core/ForgeAccountStore.h"
#include "platform/AlertPresenter.h"

namespace plimsy {

QCoro::Task<> verifyAccountKey(Account account, ForgeAPIController::Services forge, QPointer<CancellationToken> cancel)
{
    ForgeAPIController controller(account, forge);
    co_await controller.fetchAllServers(cancel);
}

void showKeyNotStored(AlertPresenter &alerts, QWidget *window)
{
    // The detail is the key store's last refusal text.
    alerts.show({QStringLiteral("Could Not Save the API Key"),
                 ForgeAccountStore::lastRefusal(),
                 Alert::Style::Warning,
                 {},
                 window});
}

} // namespace plimsy
