/*
 * Keeps the rows and columns of one Preferences table for a Qt view, and turns drag-and-drop and
 * keyed moves into calls of the owner's move handler. A drag stores the first dragged row's index
 * as text under the private MIME type. A drop between rows reads that index back, converts the gap
 * into the row's index after the move, and passes both to moveRow, which calls the handler. The
 * model never reorders m_rows itself: the shown order changes only when setRows gets a list that
 * differs.
 */
#include "preferences/PreferencesTableModel.h"

#include <QMimeData>

namespace plimsy {

PreferencesTableModel::PreferencesTableModel(QList<PreferencesTableColumn> columns, MoveHandler onMove, QObject *parent)
    : QAbstractTableModel(parent)
    , m_columns(std::move(columns))
    , m_onMove(std::move(onMove))
{
}

bool PreferencesTableModel::setRows(QList<PreferencesTableRow> rows)
{
    // Equality compares ids and cells only, so a list that differs in icons alone keeps the old
    // rows, old icons included, and skips the reset.
    if (rows == m_rows) {
        return false;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    return true;
}

int PreferencesTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PreferencesTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant PreferencesTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const PreferencesTableRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // A row with fewer cells than there are columns shows empty text in the remaining columns.
        return index.column() < row.cells.size() ? row.cells.at(index.column()) : QString();
    case Qt::DecorationRole:
        return index.column() == 0 && !row.icon.isNull() ? QVariant(row.icon) : QVariant();
    default:
        return {};
    }
}

QVariant PreferencesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_columns.size()) {
        return {};
    }
    return m_columns.at(section).title;
}

Qt::ItemFlags PreferencesTableModel::flags(const QModelIndex &index) const
{
    // The list itself takes drops, in the gaps between rows; rows are never drop targets themselves.
    if (!index.isValid()) {
        // The invalid index stands for the list itself; without a move handler the list takes no
        // drops at all.
        return canMove() ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (canMove()) {
        flags |= Qt::ItemIsDragEnabled;
    }
    return flags;
}

Qt::DropActions PreferencesTableModel::supportedDragActions() const
{
    return canMove() ? Qt::MoveAction : Qt::IgnoreAction;
}

Qt::DropActions PreferencesTableModel::supportedDropActions() const
{
    return canMove() ? Qt::MoveAction : Qt::IgnoreAction;
}

QStringList PreferencesTableModel::mimeTypes() const
{
    return {QString::fromLatin1(PreferencesTableRowMimeType)};
}

QMimeData *PreferencesTableModel::mimeData(const QModelIndexList &indexes) const
{
    if (!canMove() || indexes.isEmpty() || !indexes.first().isValid()) {
        return nullptr;
    }
    auto *data = new QMimeData;
    // Only the first index counts: one row is selectable at a time, and each of its cells arrives
    // as a separate index with the same row.
    data->setData(QString::fromLatin1(PreferencesTableRowMimeType), QByteArray::number(indexes.first().row()));
    return data;
}

bool PreferencesTableModel::canDropMimeData(
    const QMimeData *data, Qt::DropAction action, int, int, const QModelIndex &parent) const
{
    return canMove() && action == Qt::MoveAction && !parent.isValid() && draggedRow(data).has_value();
}

bool PreferencesTableModel::dropMimeData(
    const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent)) {
        return false;
    }
    const int source = *draggedRow(data);
    // A row of -1 means a drop below the last row. With four rows, dragging row 1 into gap 3
    // (between rows 2 and 3) moves it to 2, and dragging row 3 into gap 0 moves it to 0. Dropping
    // row 3 below the last row gives gap 4 and index 3, which moveRow refuses because nothing
    // moves.
    const int gap = row < 0 ? rowCount() : row;
    // The index the row has once it is out of its old place.
    return moveRow(source, source < gap ? gap - 1 : gap);
}

bool PreferencesTableModel::moveRow(int from, int to)
{
    // Both indices must name existing rows, and the same index for both returns false without
    // calling the handler.
    if (!canMove() || from == to || from < 0 || to < 0 || from >= rowCount() || to >= rowCount()) {
        return false;
    }
    // m_rows is left as it is: the handler's owner reorders its own data, and new rows arrive
    // through setRows.
    m_onMove(from, to);
    return true;
}

std::optional<int> PreferencesTableModel::draggedRow(const QMimeData *data) const
{
    if (!data) {
        return std::nullopt;
    }
    bool ok = false;
    // Data without this type, or with text that is not an integer, gives nullopt, so
    // canDropMimeData refuses drops from other sources.
    const int row = QString::fromLatin1(data->data(QString::fromLatin1(PreferencesTableRowMimeType))).toInt(&ok);
    return ok ? std::optional<int>(row) : std::nullopt;
}

} // namespace plimsy
