// The Preferences window by keyboard alone and as assistive technologies read it, on the offscreen platform.
#include "PreferencesFixture.h"
#include "onboarding/OnboardingAPIKeyView.h"
#include "platform/WindowAccessibility.h"
#include "preferences/AddForgeAccountView.h"
#include "preferences/AddForgeAccountViewModel.h"
#include "preferences/PreferencesNativeTable.h"
#include "preferences/PreferencesTabs.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QHelpEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolTip>

using namespace plimsy;
using namespace plimsy::test;

namespace {

class PreferencesAccessTest : public PreferencesFixture
{
protected:
    // One account with a server and two sites, loaded by the real menu; monitoring on.
    void loadSites()
    {
        addAccount("Main");
        const qint64 server = forge.addServer(forge.addOrganization("Acme").slug, "web-1").id;
        forge.addSite(server, "shop.example");
        forge.addSite(server, "blog.example");
        defaults.setValue("monitorSites", true);
        start();
        networkUp();
        waitUntilIdle();
    }

    static QWidget *focused() { return QApplication::focusWidget(); }

    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_NE(focused(), nullptr);
        QTest::keyClick(focused(), Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    }

    // Presses Tab until `reached` holds for the focused widget; false after a whole lap without it.
    static bool tabUntil(const std::function<bool(QWidget *)> &reached)
    {
        for (int step = 0; step < 40; ++step) {
            QTest::keyClick(focused(), Qt::Key_Tab);
            QCoreApplication::processEvents();
            if (focused() && reached(focused())) {
                return true;
            }
        }
        return false;
    }

    static bool tabTo(const QString &objectName)
    {
        return tabUntil([&objectName](QWidget *widget) { return widget->objectName() == objectName; });
    }

    // Calls `visit` on `root`'s accessible node and every node under it.
    static void walk(QWidget *root, const std::function<void(QAccessibleInterface *)> &visit)
    {
        std::function<void(QAccessibleInterface *)> down = [&](QAccessibleInterface *node) {
            visit(node);
            for (int i = 0; i < node->childCount(); ++i) {
                if (QAccessibleInterface *child = node->child(i)) {
                    down(child);
                }
            }
        };
        down(QAccessible::queryAccessibleInterface(root));
    }

    // The nodes under `root` that report the focus, by role and name.
    static QStringList focusedNodes(QWidget *root)
    {
        QStringList found;
        walk(root, [&found](QAccessibleInterface *node) {
            if (node->state().focused) {
                found << QStringLiteral("%1 %2").arg(node->role()).arg(node->text(QAccessible::Name));
            }
        });
        return found;
    }

    // Every focusable, shown control under `root` that the accessibility tree gives no name (or a combo
    // box no label), and every busy indicator without a name, by class and object name.
    static QStringList unnamed(QWidget *root)
    {
        QStringList found;
        walk(root, [&found](QAccessibleInterface *node) {
            const QAccessible::State state = node->state();
            // Combo boxes give their value as their name here: screen readers take their label's relation.
            const bool labelled =
                node->role() != QAccessible::ComboBox || !node->relations(QAccessible::Label).isEmpty();
            const bool named = !node->text(QAccessible::Name).trimmed().isEmpty();
            const bool busy = node->role() == QAccessible::ProgressBar;
            if ((state.focusable && !state.invisible && (!named || !labelled)) || (busy && !named)) {
                QObject *object = node->object();
                found << QStringLiteral("%1 %2").arg(
                    QString::fromLatin1(object ? object->metaObject()->className() : "?"),
                    object ? object->objectName() : QString());
            }
        });
        return found;
    }
};

} // namespace

TEST_F(PreferencesAccessTest, TheKeyboardReachesEveryTabLeavesEachTableAndFinishesASheet)
{
    loadSites();
    addAccount("Second");
    PreferencesWindowController &shown = openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    const auto tabButton = [](QWidget *widget) {
        return QAccessible::queryAccessibleInterface(widget)->role() == QAccessible::PageTab;
    };

    // Every tab's button takes the focus from Tab, and exposes a selected page tab.
    QSet<QString> reached;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(tabUntil([&](QWidget *w) { return tabButton(w) && !reached.contains(w->accessibleName()); }));
        reached << focused()->accessibleName();
        QAccessibleInterface *tab = QAccessible::queryAccessibleInterface(focused());
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->state().selected, focused()->accessibleName() == shown.selectedTab());
    }
    // Space on a tab's button shows it.
    press(Qt::Key_Space);
    EXPECT_EQ(shown.selectedTab(), focused()->accessibleName());

    // Ctrl+PgDn on a focused combo box switches the tab and leaves the combo as it was.
    shown.selectTab("General");
    auto *terminal = find<QComboBox>("terminalPicker");
    terminal->setFocus();
    const int terminalIndex = terminal->currentIndex();
    press(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(shown.selectedTab(), "Forge Accounts");
    EXPECT_EQ(terminal->currentIndex(), terminalIndex);
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(shown.selectedTab(), "Servers");
    press(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(shown.selectedTab(), "Forge Accounts");
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shown.selectedTab(), "General");
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shown.selectedTab(), "Account");

    // Alt+Down and Alt+Up move the selected account and store the order, as a drag does.
    shown.selectTab("Forge Accounts");
    auto *accounts = find<PreferencesNativeTable>("accountsTable");
    accounts->setFocus();
    accounts->selectId(accounts->tableModel().rows().first().id);
    const QVariant selected = accounts->selectedId();
    const auto storedNames = [this] {
        QStringList names;
        for (const Account &account : AccountManager::loadAccounts(defaults)) {
            names << account.name.value_or(QString());
        }
        return names;
    };
    const struct
    {
        Qt::Key key;
        QStringList order;
    } moves[] = {
        {Qt::Key_Down, {"Second", "Main"}}, {Qt::Key_Down, {"Second", "Main"}}, {Qt::Key_Up, {"Main", "Second"}}};
    for (const auto &move : moves) {
        press(move.key, Qt::AltModifier);
        EXPECT_EQ(storedNames(), move.order);
        EXPECT_EQ(accounts->selectedId(), selected);
        EXPECT_EQ(focused(), accounts);
    }

    // Tab leaves a table at once, whatever row is selected, and leaves the selection alone; then only
    // the new holder of the focus reports it.
    press(Qt::Key_Tab);
    EXPECT_NE(focused(), accounts);
    EXPECT_EQ(accounts->selectedId(), selected);
    EXPECT_EQ(focusedNodes(&shown).size(), 1) << focusedNodes(&shown).join(", ").toStdString();

    // The site sheet, opened, filled in and finished by keyboard; its list is left by Tab too.
    shown.selectTab("Monitoring");
    ASSERT_TRUE(tabTo("siteSettingsButton"));
    press(Qt::Key_Space);
    QPointer<QDialog> settings = sheet("siteMonitorSettingsSheet");
    ASSERT_TRUE(isOpen(settings));
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    auto *sites = find<PreferencesNativeTable>("sitesTable", settings);
    sites->setFocus();
    const QVariant site = sites->selectedId();
    ASSERT_TRUE(tabTo("disableMonitoringCheckBox"));
    EXPECT_EQ(sites->selectedId(), site);
    ASSERT_TRUE(tabTo("urlAliasField"));
    QTest::keyClicks(focused(), "www.example.org");
    ASSERT_TRUE(tabTo("doneButton"));
    press(Qt::Key_Space);
    EXPECT_FALSE(isOpen(settings));
    const std::optional<Account> main = AccountManager::loadAccounts(defaults).value(0);
    ASSERT_TRUE(main && main->aliasSiteToURL);
    EXPECT_EQ(main->aliasSiteToURL->value(site.toLongLong()), "www.example.org");
}

// The server sheet's controls take the focus as they read, from the list down to "Done"; a name its list cuts
// shows whole in a tool tip.
TEST_F(PreferencesAccessTest, ASheetIsWalkedInReadingOrderAndItsCutNamesShowWhole)
{
    addAccount("Main");
    const QString longName = QStringLiteral("production-web-server-for-the-customer-portal-").repeated(3);
    const QString organization = forge.addOrganization("Acme").slug;
    for (const QString &name : {longName, QStringLiteral("web-1")}) {
        forge.addSite(forge.addServer(organization, name).id, name + QStringLiteral(".example"));
    }
    start();
    networkUp();
    waitUntilIdle();
    PreferencesWindowController &shown = openWindow("Servers");
    find<QAbstractButton>("configureServersButton", &shown)->click();
    QCoreApplication::processEvents();
    QPointer<QDialog> settings = sheet("serverSettingsSheet");
    ASSERT_TRUE(isOpen(settings));
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    auto *servers = find<PreferencesNativeTable>("serversTable", settings);
    servers->setFocus();
    QStringList order;
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_Tab);
        order << focused()->objectName();
    }
    EXPECT_EQ(order, (QStringList{"hideInMenuCheckBox", "useInternalIpCheckBox", "doneButton"}));

    const auto tipAt = [servers](int row) {
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 20'000));
        const QRect cell = servers->visualRect(servers->model()->index(row, 0));
        QHelpEvent help(QEvent::ToolTip, cell.center(), servers->viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(servers->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QMap<QString, QString> tips;
    for (int row = 0; row < servers->model()->rowCount(); ++row) {
        tips.insert(servers->model()->index(row, 0).data().toString(), tipAt(row));
    }
    EXPECT_EQ(tips, (QMap<QString, QString>{{longName, longName}, {"web-1", QString()}}));
}

TEST_F(PreferencesAccessTest, EveryFocusableControlOfTheWindowsAndSheetsHasAName)
{
    installWindowAccessibility();
    loadSites();
    PreferencesWindowController &shown = openWindow();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&shown)->role(), QAccessible::Window);
    for (const PreferencesTab &tab : PreferencesTabTable) {
        shown.selectTab(QString::fromLatin1(tab.label));
        QCoreApplication::processEvents();
        EXPECT_EQ(unnamed(&shown), QStringList()) << tab.label;
    }

    const std::vector<std::pair<QString, QString>> sheets{
        {"Forge Accounts", "addForgeAccountSheet"},
        {"Servers", "serverSettingsSheet"},
        {"Servers", "customServerSheet"},
        {"Monitoring", "siteMonitorSettingsSheet"},
    };
    const std::map<QString, QString> openers{{"addForgeAccountSheet", "addButton"},
                                             {"serverSettingsSheet", "configureServersButton"},
                                             {"customServerSheet", "addButton"},
                                             {"siteMonitorSettingsSheet", "siteSettingsButton"}};
    for (const auto &[tab, name] : sheets) {
        shown.selectTab(tab);
        QCoreApplication::processEvents();
        QWidget *page = shown.findChild<QStackedWidget *>("preferencesPages")->currentWidget();
        QList<QAbstractButton *> buttons = page->findChildren<QAbstractButton *>(openers.at(name));
        ASSERT_FALSE(buttons.isEmpty()) << name.toStdString();
        buttons.first()->click();
        QCoreApplication::processEvents();
        QPointer<QDialog> opened = sheet(name);
        ASSERT_TRUE(isOpen(opened)) << name.toStdString();
        EXPECT_EQ(unnamed(opened), QStringList()) << name.toStdString();
        EXPECT_EQ(QAccessible::queryAccessibleInterface(opened)->role(), QAccessible::Dialog) << name.toStdString();
        if (QWidget *done = opened->findChild<QWidget *>("doneButton")) {
            // Tab reads the sheet in order: the list, the selected row's settings, then "Done".
            QStringList order;
            for (QWidget *next = opened->nextInFocusChain(); next != opened; next = next->nextInFocusChain()) {
                if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(opened)) {
                    order << next->objectName();
                }
            }
            EXPECT_GT(order.size(), 2) << name.toStdString();
            EXPECT_EQ(order.last(), done->objectName()) << order.join(u' ').toStdString();
        }
        opened->reject();
        QCoreApplication::processEvents();
    }

    OnboardingAPIKeyView onboarding(
        {}, preferencesServices(), std::make_shared<OnboardingAccount>(preferencesServices()));
    onboarding.show();
    EXPECT_EQ(unnamed(&onboarding), QStringList());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&onboarding)->role(), QAccessible::Window);
}

// Link-like flat buttons draw a focus frame when they hold the keyboard, as every other control does.
TEST_F(PreferencesAccessTest, FlatButtonsShowTheKeyboardFocus)
{
    addAccount("Main");
    PreferencesWindowController &shown = openWindow();
    shown.selectTab("Forge Accounts");
    OnboardingAPIKeyView onboarding(
        {}, preferencesServices(), std::make_shared<OnboardingAccount>(preferencesServices()));
    onboarding.show();
    const std::pair<QWidget *, QString> buttons[] = {
        {&shown, "apiKeyHelpButton"}, {&onboarding, "forgeTokenLink"}, {&onboarding, "apiKeyHelpLink"}};
    for (const auto &[window, name] : buttons) {
        auto *button = window->findChild<QAbstractButton *>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        button->clearFocus();
        const QImage plain = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus()) << name.toStdString();
        EXPECT_NE(button->grab().toImage(), plain) << name.toStdString();
    }
}
