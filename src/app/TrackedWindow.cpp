/*
 * Builds a subclass's window on its first show, keeps it across closes, and reports shows and
 * closes to the visibility tracker. Closes are seen through an event filter on the window, and the
 * destructor reports one more close when the tracker still counts the window as open.
 */
#include "app/TrackedWindow.h"

#include "core/Logger.h"
#include "platform/ScreenRoom.h"
#include "preferences/ReturnKey.h"

#include <QEvent>

namespace plimsy {

TrackedWindow::TrackedWindow(QString name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
{
}

TrackedWindow::~TrackedWindow()
{
    // The filter is removed because the window is destroyed after this body, with the members, and
    // must not call back into this object then.
    if (m_window) {
        m_window->removeEventFilter(this);
    }
    if (m_tracker.isTrackedAsOpen()) {
        m_tracker.windowClosed();
    }
    printLine(QStringLiteral("Deinit of ") + m_name);
}

void TrackedWindow::showWindow()
{
    // Fitting and centring happen only when the window is made, so a window shown again keeps the
    // position it had when it was closed.
    if (!m_window) {
        m_window = makeWindow();
        m_window->installEventFilter(this);
        fitIntoScreen(m_window.get());
        centreOnScreen(m_window.get());
    }
    m_tracker.windowShown();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TrackedWindow::close()
{
    if (m_window) {
        m_window->close();
    }
}

std::unique_ptr<QWidget> TrackedWindow::makeFrame(const QString &objectName, const QString &title)
{
    auto window = std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    window->setObjectName(objectName);
    window->setWindowTitle(title);
    pressButtonsOnReturn(window.get());
    return window;
}

bool TrackedWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only Close events of its own window are counted; every event is passed on, never consumed.
    if (watched == m_window.get() && event->type() == QEvent::Close) {
        m_tracker.windowClosed();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace plimsy
