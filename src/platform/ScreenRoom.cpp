#include "platform/ScreenRoom.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace plimsy {

namespace {

const QScreen *screenOf(const QWidget *window)
{
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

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

void centreOnScreen(QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect framed(QPoint(), window->size().grownBy(windowFrame(window)));
    framed.moveCenter(area.center());
    // A top-level window's position is its frame's.
    window->move(std::max(framed.left(), area.left()), std::max(framed.top(), area.top()));
}

} // namespace plimsy
