#include "actionbar/ActionBarCellView.h"

#include "actionbar/ActionBarListModel.h"
#include "platform/Contrast.h"
#include "platform/LegibleIcon.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

namespace plimsy {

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
    const QPixmap symbol = legibleIconPixmap(index.data(Qt::DecorationRole).value<QIcon>(), 20, ratio, behind);
    const QRect place(row.left() + 12, row.top() + 8, 20, 20);
    painter->drawPixmap(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, symbol.deviceIndependentSize().toSize(), place), symbol);

    // A site's state at the row's end, where its menu entry shows it beside the name.
    const QIcon state = index.data(ActionBarListModel::StateImageRole).value<QIcon>();
    const int stateWidth = state.isNull() ? 0 : 24;
    state.paint(painter, QRect(row.right() - 28, row.top() + 10, 16, 16));

    QFont font = option.font;
    font.setPixelSize(13);
    painter->save();
    painter->setFont(font);
    painter->setPen(ink);
    const QRect title(row.left() + 40, row.top() + 9, row.width() - 52 - stateWidth, 18);
    const QString text = shownLabel(index.data(ActionBarListModel::EntityRole).toString(),
                                    index.data(ActionBarListModel::CommandRole).toString(),
                                    QFontMetrics(font),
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
    return {option.rect.width(), RowHeight};
}

} // namespace plimsy
