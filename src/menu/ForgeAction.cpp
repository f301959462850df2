/*
 * Runs one Forge action for an account and reports its outcome as an alert through the status-menu
 * controller. The controller is checked before and after the send is awaited, since it can be
 * destroyed meanwhile. A failure whose answer may have arrived uses the action's lost-answer
 * wording when the action has one. Other failures and successes use their own titles, each
 * followed by the action's subject on a new line.
 */
#include "menu/ForgeAction.h"

#include "core/ErrorDescription.h"
#include "menu/StatusMenuController.h"
#include "platform/NetworkError.h"

#include <exception>

namespace plimsy {

namespace {

std::optional<QString> withSubject(const std::optional<QString> &detail, const QString &subject)
{
    // An empty subject leaves the detail unchanged, even when there is none.
    if (subject.isEmpty()) {
        return detail;
    }
    return detail ? *detail + u'\n' + subject : subject;
}

} // namespace

QCoro::Task<> runForgeAction(QPointer<StatusMenuController> controller, Account account, ForgeAction action)
{
    if (!controller) {
        co_return;
    }
    ForgeAPIController forge(account, controller->forgeServices());
    std::optional<QString> failure;
    bool isAnswerLost = false;
    QString answerFate = QStringLiteral("Forge's answer was lost on the way.");
    try {
        co_await action.send(forge);
    } catch (const std::exception &error) {
        failure = errorDescription(error);
        isAnswerLost = answerMayHaveArrived(error);
        // An answer that came back too large is described by the failure text instead of as lost.
        if (answerPassedBound(error)) {
            // Not lost: it came, and was more than Plimsy takes.
            answerFate = *failure;
        }
    }
    if (!controller) {
        co_return;
    }
    if (isAnswerLost && !action.lostAnswerTitle.isEmpty()) {
        // Called a failure, it would invite a second deploy or reboot.
        const QString detail =
            action.lostAnswerSent + QStringLiteral(", but ") + answerFate + u' ' + action.lostAnswerWhereToLook;
        controller->showErrorAlert(account, action.lostAnswerTitle, withSubject(detail, action.subject));
    } else if (failure) {
        controller->showErrorAlert(account, action.failureTitle, withSubject(failure, action.subject));
    } else if (action.successTitle) {
        controller->showInformationalAlert(
            account, *action.successTitle, withSubject(action.successDetail, action.subject));
    }
}

} // namespace plimsy
