#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

#include <qcorotask.h>

class QMenu;

namespace plimsy {

class Sleeper;

// Empties the site submenus of menus no reader shows. A host says a menu closed before it says what was
// clicked in it: they stay until the only reader opens another menu (its calls come in order, so its click
// has come), or `Kept` after the release. An item a click is on its way to (carried out later, in queued
// steps) outlives them by `Kept`. Each opening of their menu fills them again before a host reaches them.
// GUI thread.
class ReleasedSubmenus : public QObject
{
public:
    static constexpr std::chrono::seconds Kept{2};

    ReleasedSubmenus(std::function<bool(const QMenu *)> isShown, Sleeper &sleeper, QObject *parent);

    void released(QMenu *menu);
    void readerMovedOn();

private:
    struct Waiting
    {
        QPointer<QMenu> menu;
        quint64 release = 0;
    };

    QCoro::Task<> emptyWhenKept(QPointer<QMenu> menu, quint64 release);
    void empty(const QList<Waiting> &menus);
    QCoro::Task<> deleteWhenKept(QList<QPointer<QObject>> taken);

    std::function<bool(const QMenu *)> m_isShown;
    Sleeper &m_sleeper;
    QList<Waiting> m_waiting;
    quint64 m_releases = 0;
};

} // namespace plimsy
