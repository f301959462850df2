#include "actionbar/ActionBarCellView.h"

#include "actionbar/ActionBarListModel.h"
#include "platform/Contrast.h"
#include "platform/LegibleIcon.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

#include <algorithm>

namespace plimsy {

namespace {

constexpr int DesignRowHeight = 36;
constexpr int IconSide = 20;
constexpr int StateSide = 16;
// Above and below the label's line.
constexpr int LabelPadding = 9;

// The height of the label's line: the design's 18 pixels, or what the font needs.
int labelHeight(const QFontMetrics &metrics)
{
    return std::max(18, metrics.height());
}

} // namespace

int ActionBarCellView::rowHeight(const QFont &font)
{
    return std::max(DesignRowHeight, labelHeight(QFontMetrics(font)) + 2 * LabelPadding);
}

void ActionBarCellView::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);

    const QRect row = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    // The row's own colours, as the style drew it: the selection's, or the panel's window behind the list.
    const QPalette &colours = background.palette;
    const QColor behind = colours.color(selected ? QPalette::Highlight : QPalette::Window);
    const QColor ink = readableTextOn(colours.color(selected ? QPalette::HighlightedText : QPalette::Text), behind);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap symbol =
        legibleIconPixmap(index.data(Qt::DecorationRole).value<QIcon>(), IconSide, ratio, behind);
    const QRect place(row.left() + 12, row.top() + (row.height() - IconSide) / 2, IconSide, IconSide);
    painter->drawPixmap(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, symbol.deviceIndependentSize().toSize(), place), symbol);

    // A site's state at the row's end, where its menu entry shows it beside the name.
    const QIcon state = index.data(ActionBarListModel::StateImageRole).value<QIcon>();
    const int stateWidth = state.isNull() ? 0 : 24;
    state.paint(painter, QRect(row.right() - 28, row.top() + (row.height() - StateSide) / 2, StateSide, StateSide));

    const QFontMetrics metrics(option.font);
    painter->save();
    painter->setFont(option.font);
    painter->setPen(ink);
    const int height = labelHeight(metrics);
    const QRect title(row.left() + 40, row.top() + (row.height() - height) / 2, row.width() - 52 - stateWidth, height);
    const QString text = shownLabel(index.data(ActionBarListModel::EntityRole).toString(),
                                    index.data(ActionBarListModel::CommandRole).toString(),
                                    metrics,
                                    title.width());
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

QString
ActionBarCellView::shownLabel(const QString &entity, const QString &command, const QFontMetrics &metrics, int width)
{
    const int room = width - metrics.horizontalAdvance(QStringLiteral(" → ") + command);
    // A global command, or one too long for the row beside any name, is cut at its end.
    if (entity.isEmpty() || room < metrics.horizontalAdvance(QStringLiteral("ab…yz"))) {
        return metrics.elidedText(ActionBarListModel::label(entity, command), Qt::ElideRight, width);
    }
    // Cut in the middle, a name keeps its end: the domain a long host name belongs to.
    return ActionBarListModel::label(metrics.elidedText(entity, Qt::ElideMiddle, room), command);
}

QSize ActionBarCellView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), rowHeight(option.font)};
}

} // namespace plimsy
