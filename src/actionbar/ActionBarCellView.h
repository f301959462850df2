#pragma once

#include <QStyledItemDelegate>

namespace plimsy {

// Draws one row, 36 pixels tall at the desktop's usual font and taller at a larger one: the command's icon at 12
// (20 × 20), its label from 40 in the list's font, and a site's state image at the row's end, all centred down.
class ActionBarCellView : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The height of a row whose label is drawn in `font`.
    static int rowHeight(const QFont &font);

    using QStyledItemDelegate::QStyledItemDelegate;

    // The label as the row shows it in `width` pixels: the command whole, after the name shortened in its middle.
    static QString shownLabel(const QString &entity, const QString &command, const QFontMetrics &metrics, int width);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    Q_DISABLE_COPY_MOVE(ActionBarCellView)
};

} // namespace plimsy
