#include "platform/LegibleFrameStyle.h"

#include "platform/Contrast.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include <functional>

namespace plimsy {

namespace {

bool showsFocus(const QStyleOption *option)
{
    return option->state.testFlag(QStyle::State_HasFocus) && option->state.testFlag(QStyle::State_KeyboardFocusChange);
}

QColor around(const QStyleOption *option)
{
    return option->palette.color(QPalette::Window);
}

// The style's own grey outline, as little darker (or lighter on a dark window) as it takes to be made out.
QColor outline(const QStyleOption *option)
{
    const QColor window = around(option);
    return legibleOn(window.lightness() < 128 ? window.lighter(160) : window.darker(140), window, DrawnSymbolContrast);
}

QColor ring(const QStyleOption *option, const QColor &behind)
{
    return legibleOn(option->palette.color(QPalette::Highlight), behind, DrawnSymbolContrast);
}

// A 1-pixel line on the edge the style drew its own on.
void drawEdge(QPainter *painter, const QColor &colour, const std::function<void(QPainter *)> &shape)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->translate(0.5, 0.5);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(colour, 1));
    shape(painter);
    painter->restore();
}

// The colour a disabled button's text needs to be made out on the face the style draws for it: styles draw the
// face lighter or darker than the scheme's button colour, which is all the palette knows.
QColor disabledTextOnFace(const QStyle *style, const QStyleOptionButton *button, const QWidget *widget)
{
    QImage face(button->rect.size(), QImage::Format_RGB32);
    face.fill(button->palette.color(QPalette::Button));
    QStyleOptionButton bevel = *button;
    bevel.rect = face.rect();
    {
        QPainter painter(&face);
        style->drawControl(QStyle::CE_PushButtonBevel, &bevel, &painter, widget);
    }
    // Down the middle, where the text goes.
    QColor ink = button->palette.color(QPalette::Disabled, QPalette::ButtonText);
    for (int y = face.height() / 4; y < face.height() * 3 / 4; ++y) {
        ink = legibleOn(ink, face.pixelColor(face.width() / 2, y), DrawnSymbolContrast);
    }
    return ink;
}

} // namespace

LegibleFrameStyle::LegibleFrameStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

void LegibleFrameStyle::drawPrimitive(PrimitiveElement element,
                                      const QStyleOption *option,
                                      QPainter *painter,
                                      const QWidget *widget) const
{
    const QRect edge = option->rect.adjusted(0, 0, -1, -1);
    switch (element) {
    case PE_FrameFocusRect: {
        if (!option->state.testFlag(State_KeyboardFocusChange)) {
            return;
        }
        // An item's ring is drawn on the item: the selection's colour when selected.
        const auto *focus = qstyleoption_cast<const QStyleOptionFocusRect *>(option);
        const QColor behind =
            focus && focus->backgroundColor.isValid() ? focus->backgroundColor.toRgb() : around(option);
        const QColor ink = option->state.testFlag(State_Selected) ? option->palette.color(QPalette::HighlightedText)
                                                                  : option->palette.color(QPalette::Highlight);
        drawEdge(painter, legibleOn(ink, behind, DrawnSymbolContrast), [edge](QPainter *p) {
            p->drawRoundedRect(edge, 1, 1);
        });
        return;
    }
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        drawEdge(
            painter, showsFocus(option) ? ring(option, around(option)) : outline(option), [edge, element](QPainter *p) {
                if (element == PE_IndicatorCheckBox) {
                    p->drawRect(edge);
                } else {
                    p->drawEllipse(QRectF(edge).adjusted(0.5, 0.5, -0.5, -0.5));
                }
            });
        return;
    case PE_FrameLineEdit: {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // With the focus, two pixels wide: over the style's faint inner line too.
        const bool hasFocus = option->state.testFlag(State_HasFocus);
        drawEdge(painter, hasFocus ? ring(option, around(option)) : outline(option), [edge, hasFocus](QPainter *p) {
            p->drawRoundedRect(edge, 2, 2);
            if (hasFocus) {
                p->drawRoundedRect(edge.adjusted(1, 1, -1, -1), 1.7, 1.7);
            }
        });
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
}

void LegibleFrameStyle::drawControl(ControlElement element,
                                    const QStyleOption *option,
                                    QPainter *painter,
                                    const QWidget *widget) const
{
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (element == CE_PushButtonLabel && button && !option->state.testFlag(State_Enabled)) {
        QStyleOptionButton legible = *button;
        legible.palette.setColor(
            QPalette::Disabled, QPalette::ButtonText, disabledTextOnFace(baseStyle(), button, widget));
        QProxyStyle::drawControl(element, &legible, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    // A button with the keyboard's focus: a ring just inside its edge.
    if (element == CE_PushButtonBevel && showsFocus(option)) {
        const QRect edge = option->rect.adjusted(1, 2, -2, -1);
        drawEdge(painter, ring(option, option->palette.color(QPalette::Button)), [edge](QPainter *p) {
            p->drawRoundedRect(edge, 2, 2);
        });
    }
}

} // namespace plimsy
