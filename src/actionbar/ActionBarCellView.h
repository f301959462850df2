#pragma once

#include <QStyledItemDelegate>

namespace plimsy {

// Draws one 36-pixel row: the command's icon at 12, 8 (20 × 20), its label from 40, and a site's state image
// at the row's end.
class ActionBarCellView : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 36;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The label as the row shows it in `width` pixels: the command whole, after the name shortened in its middle.
    static QString shownLabel(const QString &entity, const QString &command, const QFontMetrics &metrics, int width);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    Q_DISABLE_COPY_MOVE(ActionBarCellView)
};

} // namespace plimsy
