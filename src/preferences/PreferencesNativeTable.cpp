/*
 * Wraps a QTableView around a PreferencesTableModel with single whole-row selection, addressed by
 * each row's id. The header layout is saved to user defaults under the autosave name as base64 and
 * restored on construction. When the model can move rows, rows reorder by internal drag or by
 * Alt+Up/Down through the model's move handler. Selection changes and double-clicks are reported
 * as ids. Tool tips appear only for cut-off text, and a current index is kept only while the table
 * has focus.
 */
#include "preferences/PreferencesNativeTable.h"

#include "platform/Contrast.h"
#include "platform/FollowPalette.h"
#include "platform/UserDefaults.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolTip>

namespace plimsy {

PreferencesNativeTable::PreferencesNativeTable(QList<PreferencesTableColumn> columns,
                                               QString autosaveName,
                                               UserDefaults &defaults,
                                               PreferencesTableModel::MoveHandler onMove,
                                               QWidget *parent)
    : QTableView(parent)
    , m_model(new PreferencesTableModel(std::move(columns), std::move(onMove), this))
    , m_autosaveName(std::move(autosaveName))
    , m_defaults(defaults)
{
    setModel(m_model);
    // Only where the desktop's scheme keeps its text readable on the alternate rows: some draw them darker
    // than their text allows.
    followPalette(this, [this] {
        const QPalette &colours = palette();
        setAlternatingRowColors(contrastRatio(colours.color(QPalette::Text), colours.color(QPalette::AlternateBase))
                                >= TextContrast);
    });
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->hide();
    // Tab leaves the table, as in every other control; the arrow keys move between rows.
    setTabKeyNavigation(false);
    // The first column's title becomes the table's accessible name.
    if (!m_model->columns().isEmpty()) {
        setAccessibleName(m_model->columns().first().title);
    }

    QHeaderView *header = horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    const QList<PreferencesTableColumn> &shown = m_model->columns();
    // The smallest minWidth of all columns; for minimum widths 120 and 60 the header's minimum
    // section size is 60.
    int minimum = shown.isEmpty() ? 0 : shown.first().minWidth;
    for (int i = 0; i < shown.size(); ++i) {
        header->setSectionResizeMode(i, QHeaderView::Interactive);
        if (shown.at(i).width) {
            header->resizeSection(i, *shown.at(i).width);
        }
        minimum = std::min(minimum, shown.at(i).minWidth);
    }
    header->setMinimumSectionSize(minimum);
    // Room for every column at its least, so that a narrow window stacks its rows rather than scroll across.
    int least = frameWidth() * 2 + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    for (const PreferencesTableColumn &column : shown) {
        least += column.width ? *column.width : column.minWidth;
    }
    setMinimumWidth(least);
    // Runs after the default sizes are set, so stored sizes override them.
    restoreHeader();

    // Coalesced, as a window layout resizes the stretching column more than once in a turn.
    m_headerSave.setSingleShot(true);
    m_headerSave.setInterval(0);
    connect(&m_headerSave, &QTimer::timeout, this, &PreferencesNativeTable::saveHeader);
    // Each resize or move restarts the zero-interval timer, so a burst of changes in one turn
    // gives a single save.
    connect(header, &QHeaderView::sectionResized, &m_headerSave, qOverload<>(&QTimer::start));
    connect(header, &QHeaderView::sectionMoved, &m_headerSave, qOverload<>(&QTimer::start));

    // Drag and drop are turned on only for a model that can move rows.
    if (m_model->canMove()) {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::InternalMove);
        setDragDropOverwriteMode(false);
        setDefaultDropAction(Qt::MoveAction);
        setDropIndicatorShown(true);
    }

    connect(selectionModel(),
            &QItemSelectionModel::selectionChanged,
            this,
            &PreferencesNativeTable::handleSelectionChanged);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // An invalid index would mean no row was double-clicked.
        if (index.isValid()) {
            Q_EMIT rowDoubleClicked(m_model->rows().at(index.row()).id);
        }
    });
}

void PreferencesNativeTable::setRows(QList<PreferencesTableRow> rows, const QVariant &selectedId)
{
    // After the rows are replaced, the given id is selected again, or the selection is cleared
    // when the id is absent.
    m_model->setRows(std::move(rows));
    selectId(selectedId);
}

// An invalid or unknown id gives -1 and clears the selection. When the target row is already
// selected it returns early, so selectedIdChanged is not emitted again for the same id.
void PreferencesNativeTable::selectId(const QVariant &id)
{
    const QList<PreferencesTableRow> &rows = m_model->rows();
    int target = -1;
    if (id.isValid()) {
        const auto found =
            std::find_if(rows.cbegin(), rows.cend(), [&id](const PreferencesTableRow &row) { return row.id == id; });
        target = found == rows.cend() ? -1 : int(found - rows.cbegin());
    }
    const QModelIndexList selected = selectionModel()->selectedRows();
    const int current = selected.isEmpty() ? -1 : selected.first().row();
    if (target == current) {
        return;
    }
    if (target < 0) {
        clearSelection();
    } else {
        selectionModel()->select(m_model->index(target, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // A current index is set only while focused, matching focusInEvent and focusOutEvent.
        if (hasFocus()) {
            selectionModel()->setCurrentIndex(m_model->index(target, 0), QItemSelectionModel::NoUpdate);
        }
    }
}

int PreferencesNativeTable::selectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QVariant PreferencesNativeTable::selectedId() const
{
    const int row = selectedRow();
    return row < 0 ? QVariant() : m_model->rows().at(row).id;
}

void PreferencesNativeTable::keyPressEvent(QKeyEvent *event)
{
    const bool up = event->key() == Qt::Key_Up;
    // Alt+Up or Alt+Down is accepted even when no move happens, so it never reaches the base
    // class's arrow handling.
    if ((up || event->key() == Qt::Key_Down) && event->modifiers() == Qt::AltModifier && m_model->canMove()) {
        const int row = selectedRow();
        const QVariant moved = selectedId();
        // The owner stores the order and shows the rows again; the moved row stays selected.
        if (row >= 0 && m_model->moveRow(row, up ? row - 1 : row + 1)) {
            selectId(moved);
            scrollTo(selectionModel()->currentIndex());
        }
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

bool PreferencesNativeTable::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip) {
        return QTableView::viewportEvent(event);
    }
    // A name cut with "…" shows whole in a tool tip; one shown whole needs none.
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.data(Qt::DisplayRole).toString();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.text = text;
    option.features |= QStyleOptionViewItem::HasDisplay;
    const QRect room = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    // One margin on each side, each one focus-frame margin plus one pixel; text wider than the
    // text room minus both margins counts as cut.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, this) + 1;
    if (index.isValid() && option.fontMetrics.horizontalAdvance(text) > room.width() - 2 * margin) {
        QToolTip::showText(help->globalPos(), text, viewport(), option.rect);
    } else {
        QToolTip::hideText();
    }
    // Returns true in both cases, so the base class never shows a tool tip of its own.
    return true;
}

void PreferencesNativeTable::focusInEvent(QFocusEvent *event)
{
    if (const int row = selectedRow(); row >= 0) {
        selectionModel()->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    QTableView::focusInEvent(event);
}

void PreferencesNativeTable::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    // A current cell reports itself focused: without the focus, the table keeps none.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void PreferencesNativeTable::showEvent(QShowEvent *event)
{
    QTableView::showEvent(event);
    // Deferred one turn so the window has settled its focus first; the table takes focus only when
    // no widget, or just the window itself, holds it.
    QTimer::singleShot(0, this, [this] {
        QWidget *holder = window()->focusWidget();
        if (isVisible() && (!holder || holder == window())) {
            setFocus(Qt::OtherFocusReason);
        }
    });
}

void PreferencesNativeTable::handleSelectionChanged()
{
    Q_EMIT selectedIdChanged(selectedId());
}

void PreferencesNativeTable::restoreHeader()
{
    // An absent or empty stored value restores nothing and keeps the default sizes.
    const QByteArray state = QByteArray::fromBase64(m_defaults.string(m_autosaveName).toLatin1());
    if (!state.isEmpty()) {
        horizontalHeader()->restoreState(state);
    }
}

void PreferencesNativeTable::saveHeader()
{
    const QString state = QString::fromLatin1(horizontalHeader()->saveState().toBase64());
    // Writes only when the state differs from the stored one.
    if (state != m_defaults.string(m_autosaveName)) {
        m_defaults.setLayoutValue(m_autosaveName, state);
    }
}

} // namespace plimsy
