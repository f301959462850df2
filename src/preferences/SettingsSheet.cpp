#include "preferences/SettingsSheet.h"

#include "core/NotificationNames.h"
#include "platform/AlertPresenter.h"
#include "platform/NotificationCenter.h"
#include "platform/ScreenRoom.h"
#include "preferences/PreferencesNativeTable.h"
#include "preferences/PreferencesWidgets.h"
#include "preferences/PrimaryButton.h"
#include "preferences/SheetLayout.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace plimsy {

namespace {

constexpr int LabelWidth = 80;

// The controls of `layout` that Tab stops at, in the order they read: top to bottom, and along each row.
void collectTabStops(const QLayout *layout, QList<QWidget *> &stops)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget()) {
            if (widget->focusPolicy() & Qt::TabFocus) {
                stops.append(widget);
            } else if (widget->layout()) {
                collectTabStops(widget->layout(), stops);
            }
        } else if (const QLayout *inner = item->layout()) {
            collectTabStops(inner, stops);
        }
    }
}
constexpr int Spacing = 20;
constexpr int MinimumTableWidth = 120;

QLabel *makeRowLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

SettingsSheet::SettingsSheet(const Frame &frame, UserDefaults &defaults, QWidget *parent)
    : QDialog(parent)
    , m_table(
          new PreferencesNativeTable({{frame.columnTitle, std::nullopt, 60}}, frame.autosaveName, defaults, {}, this))
    , m_details(new QVBoxLayout)
    , m_done(new PrimaryButton(QStringLiteral("Done"), this))
{
    setWindowTitle(frame.title);
    // The design's size, or more where a larger font needs it; less on a screen without room for it, where
    // the details scroll and "Done" stays in view.
    setMinimumSize(frame.size.boundedTo(roomOnScreen(this)));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(Spacing, Spacing, Spacing, Spacing);
    layout->setSpacing(Spacing);
    m_tableWidth = frame.tableWidth;
    m_table->setFixedWidth(frame.tableWidth);
    layout->addWidget(m_table);
    auto *details = new QWidget;
    details->setLayout(m_details);
    m_details->setContentsMargins(0, 0, 0, 0);
    m_details->setSpacing(8);
    auto *column = new QVBoxLayout;
    m_detailsScroll = makeScrollArea(details, this);
    column->addWidget(m_detailsScroll, 1);
    m_done->setObjectName(QStringLiteral("doneButton"));
    m_done->setDefault(true);
    column->addWidget(m_done, 0, Qt::AlignRight);
    layout->addLayout(column, 1);
    connect(m_table, &PreferencesNativeTable::selectedIdChanged, this, [this](const QVariant &id) {
        Q_EMIT recordSelected(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt);
    });
}

void SettingsSheet::keyPressEvent(QKeyEvent *event)
{
    // Return in a field does the field's work (it stores what was typed) and leaves the sheet open; elsewhere
    // it presses "Done".
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && event->modifiers() == Qt::NoModifier && qobject_cast<QLineEdit *>(focusWidget())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsSheet::present(const QWidget *tab, AlertPresenter &alerts)
{
    connect(this, &QDialog::finished, this, [this] {
        if (didChangeSettings()) {
            NotificationCenter::defaultCenter().post(NotificationNames::accountsChanged);
        }
        deleteLater();
    });
    placeSheet(this, tab);
    alerts.openSheet(this, tab->window());
}

void SettingsSheet::setRows(QList<PreferencesTableRow> rows)
{
    m_table->setRows(std::move(rows), {});
}

void SettingsSheet::showSelection(std::optional<qint64> id)
{
    const QVariant wanted = id ? QVariant(*id) : QVariant();
    if (m_table->selectedId() != wanted) {
        m_table->selectId(wanted);
    }
}

QLabel *SettingsSheet::addInfoRow(const QString &label, const QString &objectName)
{
    // A long name ends in "…" within the sheet, not past its edge.
    QLabel *value = makeElidedLabel(this);
    value->setObjectName(objectName);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_details->addWidget(new LabelledRow(makeRowLabel(label), value, Qt::AlignVCenter, LabelWidth));
    return value;
}

void SettingsSheet::addOptionRow(const QString &label, QWidget *control, int spaceAbove)
{
    m_details->addSpacing(spaceAbove);
    m_details->addWidget(new LabelledRow(makeRowLabel(label), control, Qt::AlignVCenter, LabelWidth));
}

void SettingsSheet::addIndented(QWidget *widget, Indent indent, int spaceAbove)
{
    m_details->addSpacing(spaceAbove);
    auto *row = new QHBoxLayout;
    row->addSpacing(0);
    m_indents.append({row, indent});
    row->addWidget(widget, 1);
    m_details->addLayout(row);
}

void SettingsSheet::addCaption(const QString &text, Indent indent)
{
    addIndented(makeCaptionLabel(text, this), indent);
}

void SettingsSheet::finishDetails()
{
    m_details->addStretch(1);
    // Tab goes from the list through the details as they read, then to "Done": the order the controls were
    // made in is not theirs.
    QList<QWidget *> stops{m_table};
    collectTabStops(m_details, stops);
    stops.append(m_done);
    for (qsizetype i = 1; i < stops.size(); ++i) {
        setTabOrder(stops.at(i - 1), stops.at(i));
    }
    shareWidth();
}

void SettingsSheet::stackDetails(bool stacked)
{
    stackLabelledRows(m_detailsScroll->widget(), stacked);
    // Under the labels' controls when side by side, from the edge when the labels stand above; measured from
    // the labels as the font makes them, so the rows keep their column at any size.
    const QList<LabelledRow *> labelled = m_detailsScroll->widget()->findChildren<LabelledRow *>();
    int column = 0;
    for (const LabelledRow *row : labelled) {
        column = std::max(column, row->titleWidth());
    }
    for (LabelledRow *row : labelled) {
        row->setTitleWidth(column);
    }
    const int controls = stacked || labelled.isEmpty() ? 0 : column + labelled.first()->layout()->spacing();
    // Where the style draws a check box's text, past its indicator.
    QStyleOptionButton box;
    box.rect = QRect(0, 0, 100, 20);
    const int checkBoxText = style()->subElementRect(QStyle::SE_CheckBoxContents, &box).x();
    for (const auto &[row, indent] : std::as_const(m_indents)) {
        static_cast<QSpacerItem *>(row->itemAt(0))
            ->changeSize(controls + (indent == Indent::CheckBoxText ? checkBoxText : 0), 0);
        row->invalidate();
    }
    m_detailsScroll->widget()->updateGeometry();
}

void SettingsSheet::shareWidth()
{
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_detailsScroll);
    const int room = roomOnScreen(this).width() - 3 * Spacing;
    const int leastTable = std::min(MinimumTableWidth, m_tableWidth);
    // Labels go above their values where even the least table leaves too little room for the values on one
    // line beside them; squeezed there, the options would wrap word by word.
    stackDetails(false);
    if (leastTable + m_detailsScroll->widget()->sizeHint().width() + bar > room) {
        stackDetails(true);
    }
    // The table gives the details the room they would like, down to its own least width.
    const int wanted = m_detailsScroll->widget()->sizeHint().width() + bar;
    const int details = m_detailsScroll->widget()->minimumSizeHint().width() + bar;
    const int table = std::clamp(room - std::max(wanted, details), leastTable, m_tableWidth);
    m_table->setFixedWidth(table);
    // Where even that is too wide, the details scroll across rather than being cut.
    const bool fits = table + details <= room;
    m_detailsScroll->setHorizontalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    m_detailsScroll->setMinimumWidth(fits ? details : 0);
}

} // namespace plimsy
