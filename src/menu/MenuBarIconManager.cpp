/*
 * Keeps the tray item's icon, tooltip and screen-reader description in step with whether an error
 * stands. Callers set `hasError` and `errorTitle`, then pass `currentState()` to `apply`, which
 * posts all three updates as one queued call on the item's thread.
 */
#include "menu/MenuBarIconManager.h"

#include "menu/MenuResources.h"
#include "platform/StatusItem.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace plimsy {

MenuBarIconManager::MenuBarIconManager(StatusItem *statusItem)
    : m_statusItem(statusItem)
{
    ensureMenuResources();
}

MenuBarIconState MenuBarIconManager::currentState() const
{
    // Only `hasError` decides the state; an `errorTitle` left over while `hasError` is false
    // changes nothing.
    return hasError ? MenuBarIconState::Error : MenuBarIconState::Normal;
}

void MenuBarIconManager::apply(MenuBarIconState state)
{
    // The item carries the queued change, so a change for an item that is gone simply never runs.
    if (!m_statusItem) {
        return;
    }
    const QPointer<StatusItem> item = m_statusItem;
    QMetaObject::invokeMethod(
        m_statusItem.data(),
        [item, state, tip = toolTip(state)] {
            if (item) {
                item->setToolTip(tip);
                item->setAccessibleDescription(description(state));
                item->setImage(imageName(state));
            }
        },
        Qt::QueuedConnection);
}

QString MenuBarIconManager::imageName(MenuBarIconState state)
{
    return state == MenuBarIconState::Error ? QStringLiteral("menubar_error") : QStringLiteral("terminal_outlined");
}

QString MenuBarIconManager::description(MenuBarIconState state)
{
    return state == MenuBarIconState::Error ? QStringLiteral("Plimsy: servers could not be loaded")
                                            : QStringLiteral("Plimsy");
}

QString MenuBarIconManager::toolTip(MenuBarIconState state) const
{
    // An error with an empty title falls back to the fixed description, the same as the Normal
    // state's text.
    return state == MenuBarIconState::Error && !errorTitle.isEmpty() ? errorTitle : description(state);
}

} // namespace plimsy
