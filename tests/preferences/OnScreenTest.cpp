#include "PreferencesFixture.h"
#include "WindowManager.h"
#include "app/AboutWindow.h"
#include "platform/SystemAlertPresenter.h"
#include "preferences/ForgeTab.h"
#include "preferences/PreferencesNativeTable.h"

#include <QAbstractItemView>
#include <QMessageBox>
#include <QScreen>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// Preferences open under a window manager, with the desktop's own alerts.
class OnScreenTest : public PreferencesFixture
{
protected:
    // The share of the window's pixels that the screen shows as the window drew them. Read from the screen
    // itself (the root window with everything on it), not from the window, whose own image can be whole
    // while something else covers it.
    static double shownShare(QWidget *shown)
    {
        const QImage own = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = shown->mapToGlobal(QPoint(0, 0));
        const QImage screen = shown->screen()
                                  ->grabWindow(0, at.x(), at.y(), shown->width(), shown->height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        if (own.isNull() || screen.size() != own.size()) {
            return 0;
        }
        qsizetype same = 0;
        for (int y = 0; y < own.height(); ++y) {
            for (int x = 0; x < own.width(); ++x) {
                same += screen.pixel(x, y) == own.pixel(x, y);
            }
        }
        return double(same) / double(own.width() * own.height());
    }

    static QMessageBox *shownBox(const QString &text)
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->isVisible() && box->text() == text) {
                return box;
            }
        }
        return nullptr;
    }

    WindowManager windowManager;
    SystemAlertPresenter systemAlerts;
};

} // namespace

TEST_F(OnScreenTest, WindowsAndPopupsOverPreferencesReachTheScreenAsDrawn)
{
    ASSERT_TRUE(windowManager.start()) << "openbox did not start";
    const Account account = addAccount("Work");
    PreferencesServices services = preferencesServices();
    services.alerts = &systemAlerts;
    window = std::make_unique<PreferencesWindowController>(services);
    window->selectTab("Forge Accounts");
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 20'000));
    auto *tab = find<ForgeTab>("forgeAccountsTab");
    find<PreferencesNativeTable>("accountsTable", tab)->selectId(*account.uuid);

    AboutWindow about;
    struct Case
    {
        const char *name;
        std::function<QWidget *()> open;
        std::function<void(QWidget *)> close;
    };
    const Case cases[] = {
        {"the Delete Account? alert",
         [&]() -> QWidget * {
             click(tab, "removeButton");
             QMessageBox *box = nullptr;
             return QTest::qWaitFor([&] { return (box = shownBox("Delete Account?")) != nullptr; }, 20'000) ? box
                                                                                                            : nullptr;
         },
         [](QWidget *box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"the About window",
         [&] {
             about.showWindow();
             return about.window();
         },
         [&](QWidget *) { about.close(); }},
        {"the terminal picker's list",
         [&] {
             window->selectTab("General");
             auto *picker = find<QComboBox>("terminalPicker");
             picker->showPopup();
             return picker->view()->window();
         },
         [&](QWidget *) { find<QComboBox>("terminalPicker")->hidePopup(); }},
    };
    for (const Case &c : cases) {
        QWidget *shown = c.open();
        ASSERT_NE(shown, nullptr) << c.name;
        double share = 0;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (share = shownShare(shown)) > 0.98; }, 20'000))
            << c.name << ": " << share << " of its pixels on screen";
        c.close(shown);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(AccountManager::loadAccounts(defaults).size(), 1);
}
