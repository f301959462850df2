#pragma once

#include <QProxyStyle>

namespace plimsy {

// The desktop's style, with the outlines of check boxes, radio buttons and fields and every focus ring drawn
// again to stand at 3:1 on what is around them: styles draw them a little darker or lighter than the window
// (Fusion's outline stands at 2:1, its focus ring under 2:1), which is fine on one palette and lost on another.
class LegibleFrameStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Over a new style of the application's kind (the application deletes its own when given another).
    LegibleFrameStyle();

    void drawPrimitive(PrimitiveElement element,
                       const QStyleOption *option,
                       QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element,
                     const QStyleOption *option,
                     QPainter *painter,
                     const QWidget *widget = nullptr) const override;

private:
    Q_DISABLE_COPY_MOVE(LegibleFrameStyle)
};

} // namespace plimsy
