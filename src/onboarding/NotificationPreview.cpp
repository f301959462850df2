/*
 * Shows a static mock of a desktop notification card. It has the app icon beside a text column
 * made of a name-and-time row and two wrapping lines, all with fixed sample text. paintEvent draws
 * the rounded card background and border; the layout's child labels paint on top, with a drop
 * shadow around the whole widget.
 */
#include "onboarding/NotificationPreview.h"

#include "onboarding/OnboardingWidgets.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace plimsy {

namespace {

constexpr int Padding = 12;
constexpr int IconSide = 36;
constexpr int IconRadius = 8;
constexpr qreal CardRadius = 12;

// Builds a Body-style label and then overrides its point size, so the preview's sizes do not
// follow TextStyle::Body.
QLabel *sizedLabel(const QString &text, qreal points, QFont::Weight weight, bool isSecondary, QWidget *parent)
{
    QLabel *label = makeTextLabel(text, TextStyle::Body, parent, weight, isSecondary);
    QFont font = label->font();
    font.setPointSizeF(points);
    label->setFont(font);
    return label;
}

} // namespace

NotificationPreview::NotificationPreview(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("notificationPreview"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(Padding, Padding, Padding, Padding);
    layout->setSpacing(12);
    layout->addWidget(makeAppIconLabel(IconSide, this, IconRadius), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->addWidget(sizedLabel(QStringLiteral("Plimsy"), 9, QFont::DemiBold, false, this));
    top->addStretch(1);
    top->addWidget(sizedLabel(QStringLiteral("now"), 8, QFont::Normal, true, this));
    texts->addLayout(top);
    // The notice's lines wrap where the card is narrower than them.
    for (QLabel *line :
         {sizedLabel(QStringLiteral("Deployment Successful"), 10, QFont::Medium, false, this),
          sizedLabel(QStringLiteral("shop.example.com deployed to production"), 9, QFont::Normal, true, this)}) {
        line->setWordWrap(true);
        texts->addWidget(line);
    }
    // A stretch of 1 gives the text column all the spare width while the icon keeps its fixed
    // side.
    layout->addLayout(texts, 1);

    // The shadow is black at alpha 38 of 255, about 15 percent.
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 38));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
}

void NotificationPreview::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset keeps the 0.5-wide stroke, which is centred on the path, inside the
    // widget rectangle.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CardRadius, CardRadius);
    // Filling with the palette's Base colour lets the card follow the current theme.
    painter.fillPath(card, palette().color(QPalette::Base));
    painter.setPen(QPen(QColor(128, 128, 128, 51), 0.5));
    painter.drawPath(card);
}

} // namespace plimsy
