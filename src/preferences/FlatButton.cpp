#include "preferences/FlatButton.h"

#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace plimsy {

FlatButton::FlatButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setFlat(true);
}

void FlatButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    QStylePainter painter(this);
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.backgroundColor = palette().color(QPalette::Window);
    // Drawn too where the window put the focus, not only where Tab moved it.
    frame.state |= QStyle::State_KeyboardFocusChange;
    frame.rect = rect().adjusted(1, 1, -1, -1);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
}

} // namespace plimsy
