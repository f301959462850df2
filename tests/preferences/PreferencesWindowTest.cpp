#include "ApplicationFont.h"
#include "PreferencesFixture.h"
#include "preferences/PreferencesTabs.h"
#include "preferences/PreferencesWidgets.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QStyleOptionButton>
#include <QToolBar>

#include <set>

using namespace plimsy;
using namespace plimsy::test;

namespace {

class PreferencesWindowTest : public PreferencesFixture
{
protected:
    void SetUp() override
    {
        PreferencesFixture::SetUp();
        DockVisibilityManager::setApplyState([this](ApplicationTransformState state) { applied << state; });
    }

    void TearDown() override
    {
        other.close();
        DockVisibilityManager::setApplyState({});
        PreferencesFixture::TearDown();
    }

    void activate(QWidget &widget)
    {
        widget.show();
        widget.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&widget, 20'000));
    }

    QList<ApplicationTransformState> applied;
    QWidget other;
};

} // namespace

TEST_F(PreferencesWindowTest, TheTitleFollowsTheSelectedTabAndTheWindowFitsEachTab)
{
    PreferencesWindowController &shown = openWindow();
    EXPECT_EQ(shown.windowTitle(), "General");
    EXPECT_EQ(shown.selectedTab(), "General");
    const QList<QAction *> tabs = find<QToolBar>("preferencesToolBar")->actions();
    ASSERT_EQ(tabs.size(), 5);
    for (int i = 0; i < tabs.size(); ++i) {
        tabs.at(i)->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(shown.windowTitle(), QString::fromLatin1(PreferencesTabTable.at(i).label));
        EXPECT_TRUE(tabs.at(i)->isChecked());
        EXPECT_GE(shown.width(), 600);
        EXPECT_EQ(shown.minimumSize(), shown.maximumSize()) << "resizable on " << PreferencesTabTable.at(i).label;
    }
    // Each tab gets its own height, not the tallest one's.
    shown.selectTab("Forge Accounts");
    const int accounts = shown.height();
    shown.selectTab("Monitoring");
    EXPECT_LT(shown.height(), accounts);

    // Closing hides; the same window, on the same tab, comes back.
    shown.close();
    EXPECT_FALSE(shown.isVisible());
    shown.showWindow();
    EXPECT_EQ(shown.windowTitle(), "Monitoring");
    // Brought up for the API-key set-up, it opens where keys are added.
    shown.showForAPIKeySetup();
    EXPECT_EQ(shown.windowTitle(), "Forge Accounts");

    std::unique_ptr<QWidget> unknown(preferencesTabView("Shortcuts", preferencesServices()));
    EXPECT_TRUE(unknown->children().isEmpty());
}

using PreferencesFontTest = WithEachDesktopFont<PreferencesWindowTest>;

// The desktop's font changes from 9 to 14 points while the window is open: its captions keep their share of the
// font, its controls one column, and the window is as wide as a fresh one; and back to 9 from a fresh 14.
TEST_P(PreferencesFontTest, AFontChosenWhileOpenIsFollowed)
{
    const auto captionAndWidth = [&](int points) {
        font.choose(points);
        const auto *caption = find<QLabel>("hotkeyStatusLabel");
        return std::pair{caption ? caption->font().pointSizeF() : 0.0, window->width()};
    };
    // Where each labelled control of the tab starts.
    const auto columns = [&] {
        std::set<int> lefts;
        for (const LabelledRow *row : window->findChildren<LabelledRow *>()) {
            if (row->isVisible()) {
                lefts.insert(row->layout()->itemAt(1)->widget()->mapTo(window.get(), QPoint(0, 0)).x());
            }
        }
        return lefts;
    };
    font.choose(9);
    openWindow("General");
    const auto [smallCaption, smallWidth] = captionAndWidth(9);
    const std::set<int> smallColumns = columns();
    EXPECT_EQ(smallColumns.size(), 1) << "fresh at 9 points";
    const auto [largeCaption, largeWidth] = captionAndWidth(14);
    EXPECT_NEAR(smallCaption, 9 * 0.85, 0.01);
    EXPECT_NEAR(largeCaption, 14 * 0.85, 0.01);
    EXPECT_EQ(columns().size(), 1) << "at 14 points after 9";
    openWindow("General");
    EXPECT_EQ(largeWidth, window->width()) << "a fresh window at 14 points";
    EXPECT_EQ(captionAndWidth(9).second, smallWidth) << "back at 9 points";
    // The hot-key caption too (a row without a label): where a fresh window at 9 points has it.
    ASSERT_TRUE(find<QLabel>("hotkeyStatusLabel")->isVisible());
    EXPECT_EQ(columns(), smallColumns) << "back at 9 points";
}

// At a large font the server sheet's second option and the captions keep the column of the first option: the
// check boxes one under the other, each caption under its check box's text.
TEST_P(PreferencesFontTest, TheServerSheetKeepsItsColumnAtALargeFont)
{
    font.choose(14);
    addAccount("Main");
    forge.addServer(forge.addOrganization("Acme").slug, "web-1");
    start();
    networkUp();
    waitUntilIdle();
    openWindow("Servers");
    find<QAbstractButton>("configureServersButton")->click();
    QCoreApplication::processEvents();
    QDialog *settings = sheet("serverSettingsSheet");
    ASSERT_NE(settings, nullptr);
    const auto *hide = find<QCheckBox>("hideInMenuCheckBox", settings);
    const auto *internal = find<QCheckBox>("useInternalIpCheckBox", settings);
    ASSERT_TRUE(hide && internal);
    const auto left = [settings](const QWidget *widget) { return widget->mapTo(settings, QPoint(0, 0)).x(); };
    EXPECT_EQ(left(internal), left(hide));
    QStyleOptionButton option;
    option.initFrom(hide);
    option.text = hide->text();
    const int text = left(hide) + hide->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, hide).x();
    for (const QLabel *label : settings->findChildren<QLabel *>()) {
        if (label->text().endsWith(u'.')) {
            EXPECT_EQ(left(label), text) << label->text().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopFonts, PreferencesFontTest, ::testing::ValuesIn(DesktopFontFamilies), familyName);

TEST_F(PreferencesWindowTest, ItCountsOnceFromItsFirstActivationUntilItCloses)
{
    window = std::make_unique<PreferencesWindowController>(preferencesServices());
    activate(other);
    // Shown behind the active window: not counted yet.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isActiveWindow());
    EXPECT_EQ(DockVisibilityManager::windowCount(), 0);

    for (int round = 0; round < 3; ++round) {
        activate(*window);
        activate(other);
    }
    EXPECT_TRUE(window->isTrackedAsOpen());
    EXPECT_EQ(DockVisibilityManager::windowCount(), 1);
    EXPECT_EQ(applied, QList{ApplicationTransformState::Foreground});

    // Another window left the count unbalanced: closing keeps it at 0 and still goes back to the tray.
    DockVisibilityManager::countWindowClosed();
    applied.clear();
    window->close();
    EXPECT_FALSE(window->isTrackedAsOpen());
    EXPECT_EQ(DockVisibilityManager::windowCount(), 0);
    EXPECT_EQ(applied, QList{ApplicationTransformState::UIElement});
    window->close();
    EXPECT_EQ(applied.size(), 1);
}
