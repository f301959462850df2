#pragma once

#include "platform/DisplayName.h"
#include "preferences/PreferencesTableModel.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <optional>
#include <utility>

class QBoxLayout;
class QLabel;
class QPushButton;

class QScrollArea;

namespace plimsy {

class AlertPresenter;
class PreferencesNativeTable;
class UserDefaults;

// The frame the server and site settings sheets share: a one-column table of the records on the left,
// the selected record's details on the right, and "Done" (the default button) at the bottom right.
// Subclasses fill the details column top to bottom. GUI thread.
class SettingsSheet : public QDialog
{
    Q_OBJECT

public:
    struct Frame
    {
        QString title;
        QSize size;
        QString columnTitle;
        int tableWidth = 0;
        QString autosaveName;
    };

    SettingsSheet(const Frame &frame, UserDefaults &defaults, QWidget *parent = nullptr);

    PreferencesNativeTable *table() const { return m_table; }
    QPushButton *doneButton() const { return m_done; }

    // Whether the sheet wrote into an account.
    virtual bool didChangeSettings() const = 0;
    // Opens the sheet over the tab's window. However it ends ("Done", Escape, the window closing), it
    // posts "accountsChanged" when it wrote something, then deletes itself.
    void present(const QWidget *tab, AlertPresenter &alerts);

Q_SIGNALS:
    // The user selected another record, or none.
    void recordSelected(std::optional<qint64> id);

protected:
    void keyPressEvent(QKeyEvent *event) override;

    // Lists the records by id under their names as `shownName` gives them (as stored when none), "Unnamed"
    // for one without a name.
    template <typename Record>
    void showRecords(const QList<Record> &records, const std::function<QString(const QString &)> &shownName = {})
    {
        QList<PreferencesTableRow> rows;
        for (const Record &record : records) {
            QString name = record.name.value_or(QStringLiteral("Unnamed"));
            if (record.name && shownName) {
                name = shownName(name);
            }
            rows.append({record.id, {DisplayName::visible(name)}, {}});
        }
        setRows(std::move(rows));
    }
    // Selects the record's row unless it is selected already.
    void showSelection(std::optional<qint64> id);
    // A label in the 80 px column and its value; returns the value's label.
    QLabel *addInfoRow(const QString &label, const QString &objectName);
    // A label in the 80 px column before `control`, `spaceAbove` below the part before it.
    void addOptionRow(const QString &label, QWidget *control, int spaceAbove);
    // Where a row below an option starts: under the labels' controls, or under the text of a check box there.
    enum class Indent
    {
        Control,
        CheckBoxText,
    };
    // `widget` under the column of the labels' controls.
    void addIndented(QWidget *widget, Indent indent, int spaceAbove = 0);
    // Small secondary text under an option.
    void addCaption(const QString &text, Indent indent);
    // Ends the details column: the rest of the height.
    void finishDetails();
    // The details never narrower than their least width, which the scroll area would cut: the table gives up
    // room for them on a narrow screen, down to a least width of its own; then the labels stand above their
    // values; past that they scroll across.
    void shareWidth();

private:
    void stackDetails(bool stacked);
    void setRows(QList<PreferencesTableRow> rows);

    PreferencesNativeTable *m_table;
    QBoxLayout *m_details;
    QPushButton *m_done;
    QScrollArea *m_detailsScroll = nullptr;
    int m_tableWidth = 0;
    // The rows that start under a label's control, and where.
    QList<std::pair<QBoxLayout *, Indent>> m_indents;

    Q_DISABLE_COPY_MOVE(SettingsSheet)
};

} // namespace plimsy
