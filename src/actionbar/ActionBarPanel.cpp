#include "actionbar/ActionBarPanel.h"

#include "actionbar/ActionBarCellView.h"
#include "actionbar/ActionBarSearchField.h"
#include "platform/FollowPalette.h"
#include "platform/ScreenCompositing.h"
#include "platform/StandAloneWindow.h"

#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace plimsy {

namespace {

// The field's and the hints' fonts against the rows', which are the desktop's own: 18 and 11 pixels beside 13.
constexpr qreal SearchFontScale = 18.0 / 13.0;
constexpr qreal HintFontScale = 11.0 / 13.0;
constexpr int Margin = 12;

} // namespace

ActionBarPanel::ActionBarPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_searchField(new ActionBarSearchField(this))
    , m_tableView(new QListView(this))
    , m_hintLabel(new QLabel(QStringLiteral("↑↓ navigate  ↵ execute  esc close"), this))
{
    setObjectName(QStringLiteral("actionBarPanel"));
    setWindowTitle(QStringLiteral("Action Bar"));
    setAttribute(Qt::WA_TranslucentBackground);
    makeStandAlone(this);

    m_searchField->setPlaceholderText(QStringLiteral("Search Forge commands..."));
    // The placeholder is only its description for screen readers, and it goes once text is typed.
    m_searchField->setAccessibleName(QStringLiteral("Search Forge commands"));
    scaleFont(m_searchField, SearchFontScale);
    m_searchField->setFrame(false);

    m_tableView->setObjectName(QStringLiteral("actionBarTableView"));
    m_tableView->setItemDelegate(new ActionBarCellView(m_tableView));
    m_tableView->setUniformItemSizes(true);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->viewport()->setAutoFillBackground(false);
    // Through the palette, not a style sheet: a style sheet's palette stays the one of the day it was polished
    // in, and the rows are drawn with it.
    deriveColour(m_tableView, QPalette::Base, [](const QPalette &) { return QColor(Qt::transparent); });

    m_hintLabel->setObjectName(QStringLiteral("actionBarHintLabel"));
    scaleFont(m_hintLabel, HintFontScale);
    m_hintLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_hintLabel->setForegroundRole(QPalette::PlaceholderText);

    layoutForListHeight(rowHeight());
}

QPoint ActionBarPanel::placement(const QRect &available, QSize size, int tallest)
{
    const int x = available.x() + (available.width() - size.width()) / 2;
    const int bottom = available.y() + available.height() / 2 - 100;
    // The top edge wins over the lower one: a panel taller than the area keeps its search field on screen.
    const int top = std::max(available.y(), std::min(bottom - size.height(), available.bottom() + 1 - tallest));
    return {std::max(available.x(), x), top};
}

void ActionBarPanel::layoutForListHeight(int listHeight)
{
    const int height = listHeight + chromeHeight();
    const int hintLine = hintLabelHeight();
    resize(WindowWidth, height);
    // Top to bottom: a 12-pixel margin, the field, 12 more, the list, the hint line with 4 pixels above and below.
    m_searchField->setGeometry(Margin, Margin, WindowWidth - 2 * Margin, searchFieldHeight());
    m_tableView->setGeometry(0, height - hintLine - 8 - listHeight, WindowWidth, listHeight);
    m_hintLabel->setGeometry(Margin, height - hintLine - 4, WindowWidth - 2 * Margin, hintLine);
}

int ActionBarPanel::rowHeight() const
{
    return ActionBarCellView::rowHeight(m_tableView->font());
}

int ActionBarPanel::chromeHeight() const
{
    return 2 * Margin + searchFieldHeight() + hintLabelHeight() + 8;
}

int ActionBarPanel::searchFieldHeight() const
{
    return std::max(44, m_searchField->fontMetrics().height() + 20);
}

int ActionBarPanel::hintLabelHeight() const
{
    return std::max(16, m_hintLabel->fontMetrics().height());
}

void ActionBarPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) {
        return;
    }
    // Clicking elsewhere or switching applications dismisses the bar; it must have been active first.
    if (isActiveWindow()) {
        m_wasActive = true;
    } else if (m_wasActive) {
        m_wasActive = false;
        if (isVisible()) {
            Q_EMIT deactivated();
        }
    }
}

void ActionBarPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    Q_EMIT hidden();
}

void ActionBarPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Decided on every showing: a compositor may have started or stopped since the last one.
    m_opaque = !isScreenComposited();
    clipCorners();
}

void ActionBarPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    clipCorners();
}

void ActionBarPanel::clipCorners()
{
    // The X server shows the transparent corners of an uncomposited window as black; a shape cuts them off.
    if (m_opaque) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), CornerRadius, CornerRadius);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    } else {
        clearMask();
    }
}

void ActionBarPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Uncomposited, the shape's edge would show half-transparent pixels darkened: none may be left.
    if (m_opaque) {
        painter.fillRect(rect(), palette().window());
    }
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CornerRadius, CornerRadius);
    painter.fillPath(outline, palette().window());
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawPath(outline);
}

} // namespace plimsy
