#include "platform/StandAloneWindow.h"

#include <QWidget>

namespace plimsy {

void makeStandAlone(QWidget *window)
{
    if (window->parentWidget()) {
        return;
    }
    Qt::WidgetAttribute kind = Qt::WA_X11NetWmWindowTypeDialog;
    switch (window->windowType()) {
    case Qt::Dialog:
    case Qt::Sheet:
        break;
    case Qt::Tool:
        kind = Qt::WA_X11NetWmWindowTypeUtility;
        break;
    default:
        return;
    }
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
    // Qt gives the X11 window the type only when the attribute is set on a window that exists.
    window->winId();
    window->setAttribute(kind);
}

} // namespace plimsy
