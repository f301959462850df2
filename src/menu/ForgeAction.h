#pragma once

#include "core/Account.h"
#include "forge/ForgeAPIController.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace plimsy {

class StatusMenuController;

// One write to Forge started from a menu action: what to send, and what the user sees afterwards.
struct ForgeAction
{
    // Sends the request through the controller made for the action's account.
    std::function<QCoro::Task<>(ForgeAPIController &forge)> send;
    QString failureTitle;
    // What it acted on ("Server: web-1"), a line under whatever it tells afterwards: most titles name only the
    // kind of thing.
    QString subject;
    // When the request went out and its answer was lost: Forge may have carried it out. The detail says what
    // Plimsy did ("Plimsy sent it"), then what became of the answer, then where to look.
    QString lostAnswerTitle;
    QString lostAnswerSent;
    QString lostAnswerWhereToLook;
    // Shown as an informational alert when set; most actions stay quiet on success.
    std::optional<QString> successTitle;
    std::optional<QString> successDetail;
};

// Sends the action for the account and shows its failure (with the error's own text), that it may have
// been carried out, or its success in the controller's alert. Quiet once the controller is gone. Hand it to
// runDetached.
QCoro::Task<> runForgeAction(QPointer<StatusMenuController> controller, Account account, ForgeAction action);

} // namespace plimsy
