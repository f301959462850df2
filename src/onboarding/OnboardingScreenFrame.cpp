/*
 * Lays out the shared frame of the API-key and notifications screens in the screen widget it is
 * given, and hands back the pieces each screen fills and wires. The content widget goes into a
 * scroll area above a divider. A button row below holds "Back", a stretch, the secondary button
 * and the default primary button. The primary button starts with no text, and its busy indicator
 * sits centred inside it through a layout on the button, so a screen shows one or the other by
 * emptying the label.
 */
#include "onboarding/OnboardingScreenFrame.h"

#include "onboarding/OnboardingWidgets.h"
#include "preferences/PreferencesWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace plimsy {

namespace {

constexpr int ContentPadding = 24;
constexpr int PrimaryWidth = 90;
constexpr int ButtonGap = 8;

} // namespace

OnboardingScreenFrame::OnboardingScreenFrame(QWidget *screen, int spacing, const Names &names)
{
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content = new QWidget;
    contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(ContentPadding, ContentPadding, ContentPadding, ContentPadding);
    contentLayout->setSpacing(spacing);
    QScrollArea *scroll = makeScrollArea(content, screen);
    scroll->setObjectName(QStringLiteral("contentScrollArea"));
    layout->addWidget(scroll, 1);
    layout->addWidget(makeDivider(screen));

    auto *buttons = new QHBoxLayout;
    // The button row's margins follow the style's layout margin, unlike the content column's fixed
    // padding.
    const int margin = screen->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    buttons->setContentsMargins(margin, margin, margin, margin);
    back = makeButton(QStringLiteral("Back"), QStringLiteral("backButton"), screen);
    buttons->addWidget(back);
    buttons->addStretch(1);
    secondary = makeButton(names.secondaryTitle, names.secondaryName, screen);
    secondary->setForegroundRole(QPalette::PlaceholderText);
    buttons->addWidget(secondary);
    buttons->addSpacing(ButtonGap);
    primary = makeButton(QString(), names.primaryName, screen);
    primary->setDefault(true);
    primary->setMinimumWidth(PrimaryWidth);
    busy = makeBusyIndicator(names.busyName, names.busyTitle, primary);
    auto *inside = new QHBoxLayout(primary);
    inside->addWidget(busy, 0, Qt::AlignCenter);
    buttons->addWidget(primary);
    layout->addLayout(buttons);
}

} // namespace plimsy
