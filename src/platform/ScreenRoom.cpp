#include "platform/ScreenRoom.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace plimsy {

namespace {

const QScreen *screenOf(const QWidget *window)
{
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

// Puts the frame's top-left corner at `corner`. Until the window manager has framed the window, Qt takes a position
// given for the frame as the client area's at the next resize, and the title bar then lies above the screen: the
// client area is placed below and beside the expected frame instead.
void moveFrameTo(QWidget *window, QPoint corner)
{
    if (window->windowHandle() && !window->windowHandle()->frameMargins().isNull()) {
        if (corner != window->pos()) {
            window->move(corner);
        }
        return;
    }
    const QMargins frame = windowFrame(window);
    const QRect client(corner + QPoint(frame.left(), frame.top()), window->size());
    if (client != window->geometry()) {
        window->setGeometry(client);
    }
}

// After each placement, moves its window back inside the screen's available area where the window manager's real
// frame, known only once it has answered, reaches past an edge: it may be larger than the estimate placed. A window
// larger than the area keeps its top-left corner on screen. Later moves are the user's: only the title bar is kept
// on screen then, as it is how a window is dragged, and where it says that it is edited.
class FrameKeeper final : public QObject
{
public:
    // The window's keeper, made once; each new placement gives it its tries again.
    static void keep(QWidget *window)
    {
        auto *keeper = static_cast<FrameKeeper *>(
            window->findChild<QObject *>(QStringLiteral("frameKeeper"), Qt::FindDirectChildrenOnly));
        if (!keeper) {
            keeper = new FrameKeeper(window);
        }
        keeper->m_corrections = 0;
        keeper->m_isPlacing = true;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool placed = watched == m_window
                            && (event->type() == QEvent::Show || event->type() == QEvent::Move
                                || event->type() == QEvent::Resize);
        // A frame put around the window where it was asked to be moves nothing: it is known once the window
        // manager shows the window.
        const bool exposed = watched == m_window->windowHandle() && event->type() == QEvent::Expose;
        if (placed || exposed) {
            QTimer::singleShot(0, this, [this] { keepFrameOnScreen(); });
        }
        if (watched == m_window && event->type() == QEvent::Show && m_window->windowHandle()) {
            m_window->windowHandle()->installEventFilter(this);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit FrameKeeper(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        setObjectName(QStringLiteral("frameKeeper"));
        window->installEventFilter(this);
    }

    void keepFrameOnScreen()
    {
        const QScreen *screen = screenOf(m_window);
        if (!screen || !m_window->isVisible()) {
            return;
        }
        const QRect area = screen->availableGeometry();
        const QRect frame = m_window->frameGeometry();
        // Once placed whole, the user may drag the window partly off the screen: only its title bar is kept.
        QPoint corner(frame.left(), std::max(frame.top(), area.top()));
        if (m_isPlacing) {
            corner = QPoint(std::max(std::min(frame.left(), area.right() - frame.width() + 1), area.left()),
                            std::max(std::min(frame.top(), area.bottom() - frame.height() + 1), area.top()));
        }
        const bool isFramed = m_window->windowHandle() && !m_window->windowHandle()->frameMargins().isNull();
        if (corner == frame.topLeft()) {
            m_isPlacing = m_isPlacing && !isFramed;
            return;
        }
        // A few tries: a window manager that insists is not fought for ever.
        if (m_corrections < 3) {
            ++m_corrections;
            moveFrameTo(m_window, corner);
        } else {
            m_isPlacing = false;
        }
    }

    QWidget *m_window;
    int m_corrections = 0;
    bool m_isPlacing = true;
};

} // namespace

QMargins windowFrame(const QWidget *window)
{
    QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        const int border = window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        frame = QMargins(border, window->style()->pixelMetric(QStyle::PM_TitleBarHeight), border, border);
    }
    return frame;
}

QSize roomOnScreen(const QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!screen) {
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    return screen->availableGeometry().size().shrunkBy(windowFrame(window)).expandedTo(QSize(1, 1));
}

void fitIntoScreen(QWidget *window)
{
    const QSize room = roomOnScreen(window);
    window->setMinimumSize(window->minimumSize().boundedTo(room));
    // As showing would size it: a window that chose its own size keeps it.
    if (!window->testAttribute(Qt::WA_Resized)) {
        window->adjustSize();
    }
    window->resize(window->size().boundedTo(room));
}

void keepOnScreen(QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect framed = window->geometry().marginsAdded(windowFrame(window));
    framed.moveRight(std::min(framed.right(), area.right()));
    framed.moveBottom(std::min(framed.bottom(), area.bottom()));
    moveFrameTo(window, QPoint(std::max(framed.left(), area.left()), std::max(framed.top(), area.top())));
    FrameKeeper::keep(window);
}

void centreOnScreen(QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect framed(QPoint(), window->size().grownBy(windowFrame(window)));
    framed.moveCenter(area.center());
    moveFrameTo(window, QPoint(std::max(framed.left(), area.left()), std::max(framed.top(), area.top())));
    FrameKeeper::keep(window);
}

} // namespace plimsy
