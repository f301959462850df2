#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QMenu;

namespace plimsy {

// The one keeper of the menus' rows: a change that adds, removes or moves rows of a menu some reader
// shows (our own popup, or a tray host over D-Bus) waits until no reader shows that menu any more, so
// nothing moves under a pointer whatever a refresh or another reader does. Changes to one menu run in
// the order asked. Words and enabled states are no change of shape: they may change at once.
class MenuShape : public QObject
{
    Q_OBJECT

public:
    using IsShown = std::function<bool(const QMenu *)>;

    explicit MenuShape(IsShown isShown, QObject *parent = nullptr);

    // Whether a reader may be showing the menu, or a submenu of it.
    bool isHeld(const QMenu *menu) const;
    // Runs `change` now, or, while `menu` is held or earlier changes to it wait, once it is released.
    // A change whose menu is gone by then is dropped.
    void change(QMenu *menu, std::function<void()> change);
    bool hasWaiting() const { return !m_waiting.isEmpty(); }

    // No reader shows `menu` any more: what waits for menus no longer held runs.
    void released();

private:
    struct Waiting
    {
        QPointer<QMenu> menu;
        std::function<void()> change;
    };

    IsShown m_isShown;
    QList<Waiting> m_waiting;
    bool m_isRunning = false;
};

} // namespace plimsy
