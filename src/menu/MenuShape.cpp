#include "menu/MenuShape.h"

#include <QMenu>
#include <QSet>

#include <algorithm>

namespace plimsy {

MenuShape::MenuShape(IsShown isShown, QObject *parent)
    : QObject(parent)
    , m_isShown(std::move(isShown))
{
}

bool MenuShape::isHeld(const QMenu *menu) const
{
    return menu && m_isShown && m_isShown(menu);
}

void MenuShape::change(QMenu *menu, std::function<void()> change)
{
    if (!menu) {
        return;
    }
    const bool isQueued = std::any_of(
        m_waiting.cbegin(), m_waiting.cend(), [menu](const Waiting &waiting) { return waiting.menu == menu; });
    if (isQueued || isHeld(menu)) {
        m_waiting.append({menu, std::move(change)});
        return;
    }
    change();
}

void MenuShape::released()
{
    // A change may ask for more, or release again: those join the queue and run in this same pass.
    if (std::exchange(m_isRunning, true)) {
        return;
    }
    QSet<const QMenu *> stillHeld;
    for (qsizetype i = 0; i < m_waiting.size();) {
        QMenu *menu = m_waiting.at(i).menu;
        if (!menu) {
            m_waiting.removeAt(i);
            continue;
        }
        if (stillHeld.contains(menu) || isHeld(menu)) {
            // Later changes to it keep their turn behind this one.
            stillHeld.insert(menu);
            ++i;
            continue;
        }
        const std::function<void()> change = m_waiting.takeAt(i).change;
        change();
    }
    m_isRunning = false;
}

} // namespace plimsy
