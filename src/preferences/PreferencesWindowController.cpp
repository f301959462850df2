#include "preferences/PreferencesWindowController.h"

#include "platform/FollowPalette.h"
#include "platform/ScreenRoom.h"
#include "preferences/PreferencesTabs.h"
#include "preferences/PreferencesWidgets.h"
#include "preferences/ReturnKey.h"
#include "preferences/ThemeIcon.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QIcon>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace plimsy {

namespace {

constexpr int PagePadding = 24;
constexpr int PageExtraBottomPadding = 12;

QIcon tabIcon(const PreferencesTab &tab, const QWidget *paletteOf)
{
    QStringList names;
    for (const char *name : tab.iconNames) {
        names.append(QString::fromLatin1(name));
    }
    // The theme draws its symbolic icons in one fixed dark colour: in a dark palette they would vanish.
    return tintedIcon(themeIcon(names), paletteOf, QPalette::ButtonText);
}

constexpr const char *PageTabProperty = "plimsyPageTab";

// A tab button as assistive technologies should see it: a page tab, selected while its page shows,
// rather than the check box a checkable tool button passes for.
class PageTabAccessible final : public QAccessibleWidget
{
public:
    explicit PageTabAccessible(QToolButton *button)
        : QAccessibleWidget(button, QAccessible::PageTab)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        const QString text = QAccessibleWidget::text(kind);
        return kind == QAccessible::Name && text.isEmpty() ? button()->text() : text;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &name) override
    {
        if (name == pressAction()) {
            button()->click();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    QToolButton *button() const { return static_cast<QToolButton *>(widget()); }
};

QAccessibleInterface *pageTabFactory(const QString &, QObject *object)
{
    auto *button = qobject_cast<QToolButton *>(object);
    return button && button->property(PageTabProperty).toBool() ? new PageTabAccessible(button) : nullptr;
}

void markAsPageTab(QWidget *button, const QString &label)
{
    static const bool s_installed = (QAccessible::installFactory(pageTabFactory), true);
    Q_UNUSED(s_installed)
    button->setProperty(PageTabProperty, true);
    // Events of the button's set-up may have made (and cached) the plain tool button's interface already.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(button);
        made && made->role() != QAccessible::PageTab) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    button->setAccessibleName(label);
    // A toolbar keeps its buttons out of the Tab chain; these are the only way to the pages.
    button->setFocusPolicy(Qt::TabFocus);
}

} // namespace

PreferencesWindowController::PreferencesWindowController(PreferencesServices services, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::WindowMinimizeButtonHint)
    , m_toolBar(new QToolBar(this))
    , m_tabs(new QActionGroup(this))
    , m_pages(new QStackedWidget)
    , m_scroll(makeScrollArea(m_pages, this))
{
    setObjectName(QStringLiteral("preferencesWindow"));
    pressButtonsOnReturn(this);
    QBoxLayout *layout = makeBareLayout(QBoxLayout::TopToBottom, this, 0);
    // The window takes the size of the selected tab and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_toolBar->setObjectName(QStringLiteral("preferencesToolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(24, 24));
    layout->addWidget(m_toolBar);
    m_pages->setObjectName(QStringLiteral("preferencesPages"));
    layout->addWidget(m_scroll);

    m_tabs->setExclusive(true);
    // Every tab is built now, so each keeps its state however often the window is shown.
    for (const PreferencesTab &tab : PreferencesTabTable) {
        const QString label = QString::fromLatin1(tab.label);
        QAction *action = m_toolBar->addAction(tabIcon(tab, m_toolBar), label);
        action->setObjectName(QString::fromLatin1(tab.objectName));
        action->setCheckable(true);
        action->setData(label);
        m_tabs->addAction(action);
        m_pages->addWidget(makePage(preferencesTabView(label, services)));
        connect(action, &QAction::triggered, this, [this, label] { selectTab(label); });
        markAsPageTab(m_toolBar->widgetForAction(action), label);
    }
    // As in tabbed dialogs; window-wide, so a focused combo box or table does not take the keys first.
    for (const auto &[keys, step] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                     std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
                                     std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
                                     std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}}) {
        connect(
            new QShortcut(keys, this), &QShortcut::activated, this, [this, step = step] { selectAdjacentTab(step); });
    }
    fitPageWidths();
    selectTab(QString::fromLatin1(PreferencesTabTable.front().label));
    // A font chosen while it is open: the widths, the height and the place again.
    refitAfterFontChange(this, [this] {
        fitPageWidths();
        fitToSelectedTab();
    });
}

QWidget *PreferencesWindowController::makePage(QWidget *content)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    // A page hidden behind another must not hold the window at its own least size.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(PagePadding, PagePadding, PagePadding, PagePadding + PageExtraBottomPadding);
    layout->addWidget(content);
    layout->addStretch(1);
    page->installEventFilter(this);
    return page;
}

void PreferencesWindowController::fitPageWidths()
{
    // No wider than the screen where the content can be narrower: wrapped texts then wrap within the window
    // instead of running past its edge.
    const int room = roomOnScreen(this).width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
    for (int i = 0; i < m_pages->count(); ++i) {
        QWidget *page = m_pages->widget(i);
        // Labels go above their controls only where the screen has no room for both side by side.
        stackLabelledRows(page, false);
        if (page->minimumSizeHint().width() > room) {
            stackLabelledRows(page, true);
        }
        // The design's width, or what a larger font needs.
        page->setFixedWidth(std::max(std::min(ContentWidth, room), page->minimumSizeHint().width()));
    }
}

void PreferencesWindowController::showWindow()
{
    if (!m_hasBeenPlaced) {
        m_hasBeenPlaced = true;
        adjustSize();
        centreOnScreen(this);
    }
    show();
    raise();
    activateWindow();
}

void PreferencesWindowController::showForAPIKeySetup()
{
    selectTab(QStringLiteral("Forge Accounts"));
    showWindow();
}

void PreferencesWindowController::selectTab(const QString &label)
{
    for (int i = 0; i < int(PreferencesTabTable.size()); ++i) {
        if (QString::fromLatin1(PreferencesTabTable.at(i).label) != label) {
            continue;
        }
        m_tabs->actions().at(i)->setChecked(true);
        m_pages->setCurrentIndex(i);
        setWindowTitle(label);
        fitToSelectedTab();
        return;
    }
}

void PreferencesWindowController::selectAdjacentTab(int step)
{
    const int count = int(PreferencesTabTable.size());
    const int next = (m_pages->currentIndex() + step + count) % count;
    selectTab(QString::fromLatin1(PreferencesTabTable.at(next).label));
    // The focus would otherwise fall on whatever follows the hidden page.
    m_toolBar->widgetForAction(m_tabs->actions().at(next))->setFocus(Qt::TabFocusReason);
}

QString PreferencesWindowController::selectedTab() const
{
    const QAction *checked = m_tabs->checkedAction();
    return checked ? checked->data().toString() : QString();
}

void PreferencesWindowController::fitToSelectedTab()
{
    // The window fits the selected tab, not the largest one: as tall as the tab's wrapped texts need
    // at the fixed width.
    QWidget *selected = m_pages->currentWidget();
    const QLayout *page = selected->layout();
    const int height = std::max(MinimumContentHeight,
                                page->hasHeightForWidth() ? page->totalHeightForWidth(selected->minimumWidth())
                                                          : page->totalSizeHint().height());
    selected->setFixedHeight(height);
    m_pages->setFixedHeight(height);
    // On a screen too small for the tab (a large scale) the tab scrolls under the toolbar, down and across.
    const QSize room = roomOnScreen(this);
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
    const int roomHeight = room.height() - m_toolBar->sizeHint().height();
    int shown = std::clamp(roomHeight, MinimumContentHeight, height);
    // Each tab has its own width; a wider one hidden behind it does not hold the window wide.
    m_pages->setFixedWidth(selected->minimumWidth());
    int width = selected->minimumWidth() + (shown < height ? bar : 0);
    const bool across = width > room.width();
    if (across) {
        width = room.width();
        shown = std::clamp(roomHeight - bar, MinimumContentHeight, height);
    }
    m_scroll->setHorizontalScrollBarPolicy(across ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_scroll->setFixedSize(width, shown + (across ? bar : 0));
    m_toolBar->setMaximumWidth(room.width());
    layout()->activate();
    // Grown downwards or sideways, it would otherwise reach past the screen's edge.
    if (isVisible()) {
        keepOnScreen(this);
    }
}

bool PreferencesWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // A tab that shows or hides rows (signing in, say) asks for a new layout: the window follows it.
    if (event->type() == QEvent::LayoutRequest && watched == m_pages->currentWidget()) {
        fitToSelectedTab();
    }
    return QWidget::eventFilter(watched, event);
}

void PreferencesWindowController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        m_tracker.windowShown();
    }
}

void PreferencesWindowController::closeEvent(QCloseEvent *event)
{
    m_tracker.windowClosed();
    event->accept();
}

} // namespace plimsy
