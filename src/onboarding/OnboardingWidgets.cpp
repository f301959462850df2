#include "onboarding/OnboardingWidgets.h"

#include "platform/FollowPalette.h"
#include "platform/ScreenRoom.h"
#include "preferences/FlatButton.h"
#include "preferences/PrimaryButton.h"
#include "preferences/ReturnKey.h"
#include "preferences/ThemeIcon.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initOnboardingResources()
{
    Q_INIT_RESOURCE(onboarding);
}

namespace plimsy {

namespace {

constexpr int SymbolRowFrame = 20;
constexpr int SymbolRowSpacing = 12;

void ensureResources()
{
    static const bool s_done = (initOnboardingResources(), true);
    Q_UNUSED(s_done)
}

qreal scale(TextStyle style)
{
    switch (style) {
    case TextStyle::Title:
        return 1.7;
    case TextStyle::Title2:
        return 1.35;
    case TextStyle::Body:
        return 1.0;
    case TextStyle::Callout:
        return 0.95;
    case TextStyle::Subheadline:
        return 0.92;
    case TextStyle::Caption:
        return 0.82;
    }
    return 1.0;
}

QIcon symbolIcon(const Symbol &symbol)
{
    ensureResources();
    const QString name = QString::fromLatin1(symbol.themeName);
    if (!name.isEmpty()) {
        const QIcon themed = themeIcon({name});
        if (!themed.isNull()) {
            return themed;
        }
    }
    return QIcon(QStringLiteral(":/onboarding/symbols/") + QLatin1String(symbol.fallback) + QStringLiteral(".svg"));
}

// A wrapped label that asks for its text on one line where there is room: QLabel asks for a quarter of that
// width and wraps a short line that would fit.
class OneLineFirstLabel final : public QLabel
{
public:
    using QLabel::QLabel;

    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin() + 1;
        return {width, heightForWidth(width)};
    }
};

class StackingRow final : public QWidget
{
public:
    StackingRow(QWidget *first, QWidget *last, QWidget *parent, Qt::Alignment lastAlignment)
        : QWidget(parent)
        , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
        , m_first(first)
        , m_last(last)
    {
        m_layout->setContentsMargins(0, 0, 0, 0);
        first->setParent(this);
        last->setParent(this);
        m_layout->addWidget(first, 0, Qt::AlignLeft);
        m_layout->addStretch(1);
        m_layout->addWidget(last, 0, lastAlignment);
    }

    // As narrow as the wider of the two, so that the row stacks rather than widen the window.
    QSize minimumSizeHint() const override
    {
        return {std::max(m_first->minimumSizeHint().width(), m_last->minimumSizeHint().width()),
                m_layout->minimumSize().height()};
    }

    // One row, whichever way it stands now.
    QSize sizeHint() const override
    {
        return {sideBySide(), std::max(m_first->sizeHint().height(), m_last->sizeHint().height())};
    }

    // Its height at `width`, for a window that sizes itself to its content. Not offered to layouts: they keep
    // the row's least height of the moment, which follows its direction.
    int heightForWidth(int width) const override
    {
        return width < sideBySide() ? m_first->sizeHint().height() + m_layout->spacing() + m_last->sizeHint().height()
                                    : sizeHint().height();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const QBoxLayout::Direction direction =
            width() < sideBySide() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (direction != m_layout->direction()) {
            m_layout->setDirection(direction);
            updateGeometry();
        }
    }

private:
    int sideBySide() const { return m_first->sizeHint().width() + m_layout->spacing() + m_last->sizeHint().width(); }

    QBoxLayout *m_layout;
    QWidget *m_first;
    QWidget *m_last;
};

} // namespace

QLabel *makeTextLabel(const QString &text, TextStyle style, QWidget *parent, QFont::Weight weight, bool isSecondary)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont traits;
    traits.setWeight(weight);
    scaleFont(label, scale(style), traits);
    if (isSecondary) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

Ink::Ink(QColor colour)
    : of([colour](const QPalette &) { return colour; })
{
}

Ink::Ink(Qt::GlobalColor colour)
    : Ink(QColor(colour))
{
}

Ink::Ink(QPalette::ColorRole role)
    : of([role](const QPalette &palette) { return palette.color(role); })
{
}

Ink Ink::accent()
{
    Ink ink;
    ink.of = [](const QPalette &palette) { return accentColour(palette); };
    return ink;
}

namespace {

// Draws `icon` on `label`, as tall as the label, in `colour` of its palette.
void drawSymbol(QLabel *label, const QIcon &icon, const std::function<QColor(const QPalette &)> &colour)
{
    const qreal ratio = label->devicePixelRatioF();
    // A pixmap holds one colour, for the active window and the inactive one alike.
    QPalette palette = label->palette();
    palette.setCurrentColorGroup(QPalette::Active);
    QPixmap pixmap =
        tintedPixmap(icon, qRound(label->height() * ratio), legibleInEitherState(colour(palette), palette));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
}

} // namespace

QLabel *makeSymbolLabel(const Symbol &symbol, int side, const Ink &ink, QWidget *parent, int frameWidth)
{
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(frameWidth > 0 ? frameWidth : side, side);
    followPalette(label, [label, icon = symbolIcon(symbol), colour = ink.of] { drawSymbol(label, icon, colour); });
    return label;
}

QLabel *makeLineSymbolLabel(const Symbol &symbol, QLabel *line, const Ink &ink, QWidget *parent)
{
    QLabel *label = makeSymbolLabel(symbol, line->fontMetrics().height(), ink, parent);
    // A font the desktop chooses while it shows: the symbol is drawn again at the new line's height.
    refitAfterFontChange(line, [label, line, icon = symbolIcon(symbol), colour = ink.of] {
        const int side = line->fontMetrics().height();
        label->setFixedSize(side, side);
        drawSymbol(label, icon, colour);
    });
    return label;
}

QIcon makeSymbolIcon(const Symbol &symbol, const QWidget *paletteOf, QPalette::ColorRole role)
{
    return tintedIcon(symbolIcon(symbol), paletteOf, role);
}

QLabel *makeAppIconLabel(int side, QWidget *parent, int cornerRadius)
{
    ensureResources();
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("appIconLabel"));
    const qreal ratio = label->devicePixelRatioF();
    const int pixels = qRound(side * ratio);
    const QPixmap icon = QIcon(QStringLiteral(":/onboarding/AppIcon.svg")).pixmap(pixels, pixels);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (cornerRadius > 0) {
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(0, 0, pixels, pixels), cornerRadius * ratio, cornerRadius * ratio);
        painter.setClipPath(rounded);
    }
    painter.drawPixmap(0, 0, icon);
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    label->setFixedSize(side, side);
    return label;
}

QFrame *makeDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget *makeSymbolRow(const Symbol &symbol, const Ink &ink, const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SymbolRowSpacing);
    const int side = row->fontMetrics().height();
    layout->addWidget(makeSymbolLabel(symbol, side, ink, row, SymbolRowFrame), 0, Qt::AlignVCenter);
    auto *label = new OneLineFirstLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    // Wrapped between words where the window is narrower than the line, never cut at its edge. Without an
    // alignment of its own, so that the row is given the height its lines need.
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

QPushButton *makeButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new PrimaryButton(text, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    return button;
}

QPushButton *makeFlatButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new FlatButton(text, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    return button;
}

QPushButton *makeLinkButton(const Symbol &symbol, const QString &text, const QString &objectName, QWidget *parent)
{
    QPushButton *button = makeFlatButton(text, objectName, parent);
    button->setCursor(Qt::PointingHandCursor);
    deriveColour(button, QPalette::ButtonText, [](const QPalette &palette) { return palette.color(QPalette::Link); });
    button->setIcon(makeSymbolIcon(symbol, button, QPalette::ButtonText));
    return button;
}

QWidget *makeStackingRow(QWidget *first, QWidget *last, QWidget *parent, Qt::Alignment lastAlignment)
{
    return new StackingRow(first, last, parent, lastAlignment);
}

void focusFirstField(QWidget *area)
{
    QWidget *first = nullptr;
    // The chain runs through the whole window and back.
    for (QWidget *widget = area->nextInFocusChain(); widget && widget != area; widget = widget->nextInFocusChain()) {
        if (qobject_cast<QLineEdit *>(widget) && area->isAncestorOf(widget) && widget->isVisibleTo(area)
            && widget->isEnabled()) {
            first = widget;
            break;
        }
    }
    if (!first) {
        first = shownDefaultButton(area);
    }
    if (first) {
        first->setFocus(Qt::OtherFocusReason);
    }
}

QColor accentColour(const QPalette &palette)
{
    // The accent is a selection's background: in many dark palettes too close to the window to read.
    return legibleOn(palette.color(QPalette::Highlight), palette.color(QPalette::Window));
}

void startSignIn(AuthManager &manager, QObject *context, std::function<void(const AuthManager::Result &)> handle)
{
    manager.startLogin(context, [context, handle = std::move(handle)](const AuthManager::Result &result) {
        QTimer::singleShot(0, context, [handle, result] { handle(result); });
    });
}

std::unique_ptr<QWidget> makeFixedWindow(const QString &objectName, const QString &title, QSize size)
{
    auto window = std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setObjectName(objectName);
    window->setWindowTitle(title);
    window->setFixedSize(size.boundedTo(roomOnScreen(window.get())));
    centreOnScreen(window.get());
    pressButtonsOnReturn(window.get());
    return window;
}

void fitHeightToScreen(QWidget *window, QWidget *screen, QSize designSize)
{
    QSize size = designSize;
    auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("contentScrollArea"));
    if (scroll && scroll->widget()) {
        window->setFixedSize(designSize);
        // Laid out now, from the window down to the area, shown or not: a window not yet shown lays its
        // screen out only when it shows.
        QList<QLayout *> layouts;
        for (QWidget *holder = scroll->parentWidget(); holder; holder = holder->parentWidget()) {
            if (holder->layout()) {
                layouts.prepend(holder->layout());
            }
            if (holder == window) {
                break;
            }
        }
        for (QLayout *layout : layouts) {
            layout->activate();
        }
        const QSize viewport = scroll->maximumViewportSize();
        const QWidget *content = scroll->widget();
        // Measured at the width left beside a scroll bar too: Qt keeps a bar it showed at the design's size
        // while the content, narrowed by it, needs more than the area, and a font that wraps one line more
        // there would scroll.
        const int beside = viewport.width() - scroll->verticalScrollBar()->sizeHint().width();
        const int needed = content->hasHeightForWidth()
                               ? std::max(content->heightForWidth(viewport.width()), content->heightForWidth(beside))
                               : content->sizeHint().height();
        size.setHeight(std::max(designSize.height(), designSize.height() - viewport.height() + needed));
    }
    // Never past the screen, however small it is: the content scrolls instead, its buttons stay in view.
    size = size.boundedTo(roomOnScreen(window));
    if (size != window->size()) {
        window->setFixedSize(size);
        centreOnScreen(window);
    }
}

} // namespace plimsy
