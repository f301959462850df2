#pragma once

#include "core/Account.h"
#include "forge/ForgeAPIController.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace plimsy {

class AlertPresenter;

// What the add sheet and the onboarding share around ForgeAccountStore's two steps of adding an account.

// Lists the account's servers with its stored key; throws what the Forge client throws, "cancelled" once
// `cancel` fires (the request is aborted).
QCoro::Task<> verifyAccountKey(Account account, ForgeAPIController::Services forge, QPointer<CancellationToken> cancel);

// Says that the key store refused the key, window-modal over `window`.
void showKeyNotStored(AlertPresenter &alerts, QWidget *window);

} // namespace plimsy
