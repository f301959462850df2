#include "menu/ReleasedSubmenus.h"

#include "core/RunDetached.h"
#include "platform/Clock.h"
#include "platform/FreedMemory.h"
#include "platform/MenuItems.h"

#include <QAction>
#include <QMenu>

namespace plimsy {

ReleasedSubmenus::ReleasedSubmenus(std::function<bool(const QMenu *)> isShown, Sleeper &sleeper, QObject *parent)
    : QObject(parent)
    , m_isShown(std::move(isShown))
    , m_sleeper(sleeper)
{
}

void ReleasedSubmenus::released(QMenu *menu)
{
    // Released again: its time runs from now.
    m_waiting.removeIf([menu](const Waiting &waiting) { return waiting.menu == menu; });
    m_waiting.append({menu, ++m_releases});
    runDetached(emptyWhenKept(menu, m_releases));
}

void ReleasedSubmenus::readerMovedOn()
{
    empty(std::exchange(m_waiting, {}));
}

QCoro::Task<> ReleasedSubmenus::emptyWhenKept(QPointer<QMenu> menu, quint64 release)
{
    QPointer self(this);
    co_await m_sleeper.sleep(Kept);
    if (!self || !menu) {
        co_return;
    }
    const auto isThisRelease = [release](const Waiting &waiting) { return waiting.release == release; };
    if (m_waiting.removeIf(isThisRelease) > 0) {
        empty({{menu, release}});
    }
}

void ReleasedSubmenus::empty(const QList<Waiting> &menus)
{
    QList<QObject *> taken;
    for (const Waiting &waiting : menus) {
        if (waiting.menu) {
            MenuItems::unbuildSubmenus(waiting.menu, m_isShown, taken);
        }
    }
    // In the order taken, each object before the one holding it. What a click is on its way to stays, held
    // here, until that click has surely been carried out.
    QList<QPointer<QObject>> clicked;
    for (QObject *object : std::as_const(taken)) {
        auto *item = qobject_cast<QAction *>(object);
        if (item && MenuItems::isClickOnItsWay(item)) {
            item->setParent(this);
            clicked.append(item);
        } else {
            delete object;
        }
    }
    if (!taken.isEmpty()) {
        giveBackFreedMemory();
    }
    if (!clicked.isEmpty()) {
        runDetached(deleteWhenKept(std::move(clicked)));
    }
}

QCoro::Task<> ReleasedSubmenus::deleteWhenKept(QList<QPointer<QObject>> taken)
{
    co_await m_sleeper.sleep(Kept);
    // Gone already when this object went first: they were its children.
    for (const QPointer<QObject> &object : std::as_const(taken)) {
        delete object.data();
    }
}

} // namespace plimsy
