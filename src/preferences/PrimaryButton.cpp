#include "preferences/PrimaryButton.h"

#include "platform/Contrast.h"
#include "preferences/ThemeIcon.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace plimsy {

namespace {

constexpr qreal CornerRadius = 4;
// Where the focus ring runs inside the fill.
constexpr qreal FocusInset = 3;

// The palette's selection colours, the fill darkened or lightened until the text reads on it.
QColor fillColour(const QPalette &palette)
{
    return readableTextOn(palette.color(QPalette::Highlight), palette.color(QPalette::HighlightedText));
}

} // namespace

PrimaryButton::PrimaryButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
}

QSize PrimaryButton::sizeHint() const
{
    // Room for the focus ring between the fill's edge and the label, whether or not it is the default now.
    constexpr int RingRoom = 2 * int(FocusInset + 1);
    return QPushButton::sizeHint() + QSize(RingRoom, 0);
}

void PrimaryButton::paintEvent(QPaintEvent *event)
{
    if (!isDefault() || !isEnabled() || isFlat()) {
        QPushButton::paintEvent(event);
        if (hasFocus() && !isFlat()) {
            // Styles draw the focus as a faint tint of the border, in dark palettes hard to find.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QColor ring = legibleOn(palette().color(QPalette::Highlight), palette().color(QPalette::Window));
            painter.setPen(QPen(ring, 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), CornerRadius, CornerRadius);
        }
        return;
    }
    const QColor text = palette().color(QPalette::HighlightedText);
    QColor fill = fillColour(palette());
    if (isDown()) {
        fill = fill.darker(115);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(fill.darker(130), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, CornerRadius, CornerRadius);
    if (hasFocus()) {
        painter.setPen(QPen(text, 1));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = frame.adjusted(FocusInset, FocusInset, -FocusInset, -FocusInset);
        painter.drawRoundedRect(ring, CornerRadius - 1, CornerRadius - 1);
    }
    painter.end();

    QStyleOptionButton option;
    initStyleOption(&option);
    option.palette.setColor(QPalette::ButtonText, text);
    if (!option.icon.isNull()) {
        // A symbol drawn for the plain button would vanish on the fill.
        const qreal ratio = devicePixelRatioF();
        QPixmap symbol = tintedPixmap(option.icon, qRound(option.iconSize.height() * ratio), text);
        symbol.setDevicePixelRatio(ratio);
        option.icon = QIcon(symbol);
    }
    option.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    QStylePainter label(this);
    label.drawControl(QStyle::CE_PushButtonLabel, option);
}

} // namespace plimsy
