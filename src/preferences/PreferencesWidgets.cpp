/*
 * Builds the pieces that the Preferences tabs are laid out from. These are labelled rows whose
 * label column scales with the font and can move above its control, check boxes and labels that
 * wrap or elide instead of widening the window, and bare layouts, stacks, scroll areas, captions
 * and busy indicators. A LabelledRow sizes its label with fittingWidth, watches that label for
 * font changes, and names its control after it through nameAfterLabel. stackLabelledRows switches
 * every row under a widget between side by side and stacked. All widths are pixels measured with
 * the widgets' own font metrics.
 */
#include "preferences/PreferencesWidgets.h"

#include "platform/DisplayName.h"
#include "platform/FollowPalette.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace plimsy {

namespace {

// The label column's width at the design font; fittingWidth scales it with the label's actual
// font.
constexpr int LabelColumnWidth = 170;
// The font size the widths were laid out for: 9 points at 96 dpi.
constexpr int DesignFontPixels = 12;
constexpr QSize BusyIndicatorSize{48, 10};

class ElidedLabel final : public QLabel
{
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override
    {
        QSize least = QLabel::minimumSizeHint();
        // At most the width of two characters and an ellipsis, so the layout may squeeze the label
        // that far and let paintEvent elide the rest.
        least.setWidth(std::min(least.width(), fontMetrics().horizontalAdvance(QStringLiteral("xx…"))));
        return least;
    }

protected:
    bool event(QEvent *event) override
    {
        // A tool tip set explicitly on the label is left to QLabel. Otherwise the full text
        // appears only while it is cut, and the event is consumed either way.
        if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
            if (isElided()) {
                QToolTip::showText(
                    static_cast<QHelpEvent *>(event)->globalPos(), DisplayName::plainToolTip(text()), this);
            } else {
                QToolTip::hideText();
            }
            return true;
        }
        return QLabel::event(event);
    }

    void paintEvent(QPaintEvent *event) override
    {
        // Text that fits is painted by QLabel itself, with its usual handling.
        if (!isElided()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QRect area = contentsRect();
        // Draws the text cut at the right edge of the contents rectangle with an ellipsis, and
        // mirrors the alignment for right-to-left layouts.
        style()->drawItemText(&painter,
                              area,
                              int(QStyle::visualAlignment(layoutDirection(), alignment())),
                              palette(),
                              isEnabled(),
                              fontMetrics().elidedText(text(), Qt::ElideRight, area.width()),
                              foregroundRole());
    }

private:
    // Measured as one line against the contents width; makeElidedLabel sets plain text, so the raw
    // text's advance is what would be drawn.
    bool isElided() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }
};

} // namespace

QLabel *makeElidedLabel(QWidget *parent)
{
    auto *label = new ElidedLabel(parent);
    label->setTextFormat(Qt::PlainText);
    // An ignored horizontal policy lets the layout give the label any width, whatever its text
    // would prefer.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QWidget *makePreferenceRow(const QString &label, QWidget *content, Qt::Alignment alignment)
{
    auto *title = new QLabel(label);
    title->setTextFormat(Qt::PlainText);
    return new LabelledRow(title, content, alignment, LabelColumnWidth);
}

// Only the vertical part of `alignment` is kept for the title's cell; any horizontal flag applies
// to the content alone.
LabelledRow::LabelledRow(QLabel *title, QWidget *content, Qt::Alignment alignment, int designWidth)
    : m_layout(makeBareLayout(QBoxLayout::LeftToRight, this))
    , m_title(title)
    , m_designWidth(designWidth)
    , m_titleWidth(fittingWidth(title, designWidth))
    , m_titleAlignment(alignment & Qt::AlignVertical_Mask)
{
    title->setFixedWidth(m_titleWidth);
    title->setParent(this);
    // The row watches its own label, so a font change recomputes the column width in eventFilter.
    title->installEventFilter(this);
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    nameAfterLabel(title, content);
    m_layout->addWidget(title, 0, m_titleAlignment);
    m_layout->addWidget(content, 1, alignment);
}

bool LabelledRow::eventFilter(QObject *watched, QEvent *event)
{
    // A font chosen while the window is open: the column grows or shrinks with the label's font, as in a
    // fresh window.
    if (watched == m_title && event->type() == QEvent::FontChange) {
        // Goes through setTitleWidth, so a stacked row only stores the new width until it is
        // unstacked.
        setTitleWidth(fittingWidth(m_title, m_designWidth));
    }
    return QWidget::eventFilter(watched, event);
}

void LabelledRow::setTitleWidth(int width)
{
    m_titleWidth = width;
    // Fixed, not only least: a label keeps the size hint it had at its old least width, and would hold the column
    // there.
    if (!m_stacked) {
        // While stacked, the label has no fixed width; the stored width is applied by setStacked
        // when the row goes side by side again.
        m_title->setFixedWidth(width);
    }
}

void LabelledRow::setStacked(bool stacked)
{
    // Asking for the current state returns at once; stacking twice would otherwise overwrite the
    // saved row alignment with the stacked one.
    if (std::exchange(m_stacked, stacked) == stacked) {
        return;
    }
    m_layout->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // Stacked, the label may take any width and wraps; side by side it returns to the stored
    // column width.
    m_title->setMinimumWidth(stacked ? 0 : m_titleWidth);
    m_title->setMaximumWidth(stacked ? QWIDGETSIZE_MAX : m_titleWidth);
    m_title->setWordWrap(stacked);
    m_title->setAlignment((stacked ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    // Across the whole width when stacked, so that a long label wraps rather than holding the row wide.
    m_layout->setAlignment(m_title, stacked ? Qt::Alignment{} : m_titleAlignment);
    // The whole width of the column it stands in, so that wrapped texts get the height their lines need there.
    if (QBoxLayout *outer = parentWidget() ? qobject_cast<QBoxLayout *>(parentWidget()->layout()) : nullptr) {
        if (const int at = outer->indexOf(this); at >= 0) {
            if (stacked) {
                // The row's alignment in the outer layout is saved on stacking and put back on
                // unstacking.
                m_rowAlignment = outer->itemAt(at)->alignment();
            }
            outer->setAlignment(this, stacked ? Qt::Alignment{} : m_rowAlignment);
        }
    }
    // A row without a label (a note under the row above) has no empty line above its text.
    m_title->setVisible(!stacked || !m_title->text().isEmpty());
    // The caches of the layouts around the row still hold its old shape.
    for (QWidget *widget = this; widget; widget = widget->parentWidget()) {
        if (widget->layout()) {
            widget->layout()->invalidate();
        }
        // Each ancestor up to and including the window is invalidated, and the walk stops there,
        // so widgets outside the window are untouched.
        widget->updateGeometry();
        if (widget->isWindow()) {
            break;
        }
    }
}

WrappingCheckBox::WrappingCheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
{
    // Height-for-width lets layouts give the box more height as it narrows and its text wraps.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::indicatorWidth() const
{
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this)
           + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
}

int WrappingCheckBox::heightForWidth(int width) const
{
    // Wraps the text in the room to the right of the indicator, at least 1 pixel wide so that a
    // tiny width still gives a measurable box.
    const int lines =
        fontMetrics()
            .boundingRect(QRect(0, 0, std::max(1, width - indicatorWidth()), QWIDGETSIZE_MAX), Qt::TextWordWrap, text())
            .height();
    const QSize line = QCheckBox::sizeHint();
    // Adds the extra lines to the one-line height. With a 20-pixel one-line hint, a 16-pixel line
    // and wrapped text 48 pixels tall, the result is 20 - 16 + 48 = 52. A single line keeps the
    // hint's height.
    return std::max(line.height(), line.height() - fontMetrics().height() + lines);
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    // The longest word on a line of its own.
    int word = 0;
    // Words are split at spaces, and the widest one sets the least width.
    for (const QString &part : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        word = std::max(word, fontMetrics().horizontalAdvance(part));
    }
    // The widest word plus the indicator and 4 pixels of slack, but never wider than the one-line
    // hint, so a short text keeps its single line.
    const int width = std::min(QCheckBox::sizeHint().width(), indicatorWidth() + word + 4);
    return {width, heightForWidth(width)};
}

void WrappingCheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString shown = option.text;
    // The style draws the box and indicator with no text, so that the text can be drawn wrapped
    // beside them afterwards.
    option.text.clear();
    style()->drawControl(QStyle::CE_CheckBox, &option, &painter, this);
    QRect area = rect();
    // The text starts after the indicator and its spacing; visualRect mirrors this rectangle for
    // right-to-left layouts.
    area.setLeft(indicatorWidth());
    style()->drawItemText(&painter,
                          QStyle::visualRect(layoutDirection(), rect(), area),
                          int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap),
                          palette(),
                          isEnabled(),
                          shown,
                          QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame follows the wrapped text's own bounding box, widened by a pixel on each
        // side, rather than the whole widget.
        focus.rect = QStyle::visualRect(
            layoutDirection(), rect(), fontMetrics().boundingRect(area, Qt::TextWordWrap, shown).adjusted(-1, 0, 1, 0));
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void stackLabelledRows(QWidget *holder, bool stacked)
{
    // findChildren searches recursively, so rows nested inside inner widgets are switched too.
    for (LabelledRow *row : holder->findChildren<LabelledRow *>()) {
        row->setStacked(stacked);
    }
}

int fittingWidth(const QLabel *label, int designWidth)
{
    // Grown with the font, so that the rows of a tab stay aligned; and never narrower than its own text.
    const int scaled = designWidth * QFontInfo(label->font()).pixelSize() / DesignFontPixels;
    // Example: a design width of 170 at a 15-pixel font gives 170 * 15 / 12 = 212 by integer
    // division. A label whose text measures 230 pixels gets 232 instead.
    return std::max({designWidth, scaled, label->fontMetrics().horizontalAdvance(label->text()) + 2});
}

void nameAfterLabel(QLabel *label, QWidget *control)
{
    // Controls outside the focus chain and empty labels get neither a buddy nor a name.
    if (control->focusPolicy() == Qt::NoFocus || label->text().isEmpty()) {
        return;
    }
    label->setBuddy(control);
    // An accessible name set elsewhere is kept; the buddy is set anyway.
    if (!control->accessibleName().isEmpty()) {
        return;
    }
    QString name = label->text().trimmed();
    if (name.endsWith(QLatin1Char(':'))) {
        name.chop(1);
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(control); button && !button->text().isEmpty()) {
        // Example: a label "Sync:" beside a check box reading "Enabled" gives the name "Sync:
        // Enabled".
        name += QStringLiteral(": ") + button->text();
    }
    control->setAccessibleName(name);
}

QLabel *makeCaptionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    scaleFont(label, 0.85);
    // The placeholder-text role gives the caption a muted colour taken from the palette.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QBoxLayout *makeBareLayout(QBoxLayout::Direction direction, QWidget *holder, int spacing)
{
    auto *layout = new QBoxLayout(direction, holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // A negative spacing keeps the style's default spacing.
    if (spacing >= 0) {
        layout->setSpacing(spacing);
    }
    return layout;
}

QWidget *makeStack(QBoxLayout::Direction direction, const QList<QWidget *> &parts, int spacing, Qt::Alignment alignment)
{
    auto *stack = new QWidget;
    QBoxLayout *layout = makeBareLayout(direction, stack, spacing);
    for (QWidget *part : parts) {
        layout->addWidget(part, 0, alignment);
    }
    if (direction == QBoxLayout::LeftToRight) {
        // The trailing stretch keeps horizontal parts packed at the leading side; vertical stacks
        // get no stretch.
        layout->addStretch(1);
    }
    return stack;
}

QScrollArea *makeScrollArea(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Content never scrolls sideways, and widgetResizable makes it take the area's width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control; the area scrolls to each one by itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    return scroll;
}

QProgressBar *makeBusyIndicator(const QString &objectName, const QString &name, QWidget *parent)
{
    auto *indicator = new QProgressBar(parent);
    indicator->setObjectName(objectName);
    indicator->setAccessibleName(name);
    // A range of 0 to 0 makes QProgressBar show an indeterminate busy animation instead of a
    // percentage.
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedSize(BusyIndicatorSize);
    return indicator;
}

} // namespace plimsy
