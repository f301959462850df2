#pragma once

#include <QBoxLayout>
#include <QCheckBox>
#include <QList>
#include <QString>
#include <QWidget>
#include <Qt>

class QLabel;
class QProgressBar;
class QScrollArea;

namespace plimsy {

// A labelled settings row: the label right-aligned in a column 170 px wide (wider when its text needs it), then the
// content, so the controls of every row of a tab start at the same place. The content takes the rest of the row (room
// for wrapped text); a horizontal alignment in `alignment` keeps it at its natural width instead.
QWidget *makePreferenceRow(const QString &label, QWidget *content, Qt::Alignment alignment = Qt::AlignVCenter);

// A label and its control side by side, or, where the window is too narrow for both (a large font on a small
// screen), the label wrapped above the control.
class LabelledRow final : public QWidget
{
    Q_OBJECT

public:
    // A label of `designWidth` or more: more for a larger font or a longer label.
    LabelledRow(QLabel *title, QWidget *content, Qt::Alignment alignment, int designWidth);

    // The layouts around a row that changed measure it afresh.
    void setStacked(bool stacked);
    // The least width of its label beside the control; rows of one column share the widest.
    int titleWidth() const { return m_titleWidth; }
    void setTitleWidth(int width);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QBoxLayout *m_layout;
    QLabel *m_title;
    int m_designWidth;
    int m_titleWidth;
    Qt::Alignment m_titleAlignment;
    Qt::Alignment m_rowAlignment;
    bool m_stacked = false;
};

// A check box whose text wraps where its row is narrower than the text, rather than being cut.
class WrappingCheckBox final : public QCheckBox
{
    Q_OBJECT

public:
    explicit WrappingCheckBox(const QString &text, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent *event) override;

private:
    int indicatorWidth() const;
};

// Stacks or unstacks every labelled row inside `holder`.
void stackLabelledRows(QWidget *holder, bool stacked);

// The width of a one-line label laid out `designWidth` wide: more at a larger font, and at least its text's.
int fittingWidth(const QLabel *label, int designWidth);

// Makes `label` the control's label for assistive technologies: its buddy, and its accessible name
// unless it has one (a button's own text follows the label's). Controls that take no focus are left alone.
void nameAfterLabel(QLabel *label, QWidget *control);

// A one-line value (a name, an address) that ends in "…" where its room ends, the whole of it in its tool
// tip then; it never holds its row wider than that room.
QLabel *makeElidedLabel(QWidget *parent = nullptr);

// Small secondary text, as hints under settings use.
QLabel *makeCaptionLabel(const QString &text, QWidget *parent = nullptr);

// A layout of `holder` without margins: the tabs nest these inside the window's padding.
QBoxLayout *makeBareLayout(QBoxLayout::Direction direction, QWidget *holder, int spacing = -1);

// A holder of `parts`, one after the other without margins. In a row they keep their natural widths on
// the leading side; `alignment` places each part in its cell.
QWidget *
makeStack(QBoxLayout::Direction direction, const QList<QWidget *> &parts, int spacing, Qt::Alignment alignment = {});

// A frameless area in which `content` scrolls up and down when the window is smaller than it (a large
// scale, a small screen); Tab scrolls to each control.
QScrollArea *makeScrollArea(QWidget *content, QWidget *parent);

// A small indicator of work under way, without a measure of progress; `name` says what the work is, for
// screen readers.
QProgressBar *makeBusyIndicator(const QString &objectName, const QString &name, QWidget *parent = nullptr);

} // namespace plimsy
