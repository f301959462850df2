// The shell's windows on the offscreen platform: About, the announcement and the main menu's Edit items.
#include "FakeHttpServer.h"
#include "RecordingUrlOpener.h"
#include "app/AboutWindow.h"
#include "app/AnnouncementWindow.h"
#include "app/ApplicationMenu.h"
#include "platform/DockVisibilityManager.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// Shared fixture: it records each state the dock visibility manager applies, and holds an opener
// whose `opened` list the tests read.
class ShellWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hook captures `this`, so TearDown must clear it before the fixture is destroyed.
        DockVisibilityManager::setApplyState([this](ApplicationTransformState state) { applied << state; });
    }
    void TearDown() override { DockVisibilityManager::setApplyState({}); }

    template <typename T> static T *child(const TrackedWindow &window, const char *name)
    {
        // Gives null when no child has that type and object name, and the tests use the result
        // directly.
        return window.window()->findChild<T *>(QString::fromLatin1(name));
    }

    QList<ApplicationTransformState> applied;
    RecordingUrlOpener opener;
};

TEST_F(ShellWindowsTest, AboutShowsTheVersionAndItsLinks)
{
    int logFilesShown = 0;
    // Version "2.1", build "57" and year 2026; the second brace gives the opener and the callback
    // behind the log-files button.
    AboutWindow about({QStringLiteral("2.1"), QStringLiteral("57"), 2026},
                      {&opener, [&logFilesShown] { ++logFilesShown; }});
    about.showWindow();

    EXPECT_EQ(about.window()->windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(child<QLabel>(about, "versionLabel")->text(), QStringLiteral("2.1 (57)"));
    EXPECT_TRUE(child<QLabel>(about, "noticeLabel")->text().contains(QStringLiteral("2026")));
    // The log-files button only calls the callback; support and privacy go through the opener, so
    // it holds exactly two URLs in click order.
    child<QPushButton>(about, "logFilesButton")->click();
    child<QPushButton>(about, "supportButton")->click();
    child<QPushButton>(about, "privacyPolicyButton")->click();
    EXPECT_EQ(logFilesShown, 1);
    ASSERT_EQ(opener.opened.size(), 2);
    EXPECT_EQ(opener.opened.at(0).scheme(), QStringLiteral("mailto"));
    // The support link is a mailto whose decoded subject carries the version and the build.
    EXPECT_EQ(QUrlQuery(opener.opened.at(0)).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Plimsy Support (v2.1 build 57)"));
    EXPECT_EQ(opener.opened.at(1).path(), QStringLiteral("/privacy"));

    // The development web base under "-useDevBackend".
    qputenv("PLIMSY_DEV_WEB_BASE", "http://plimsy.test");
    // privacyURL reads the argument list: with "-useDevBackend" among the arguments the base comes
    // from PLIMSY_DEV_WEB_BASE, and the query tags source and medium.
    EXPECT_EQ(AboutWindowViewModel::privacyURL({QStringLiteral("plimsy"), QStringLiteral("-useDevBackend")}),
              QUrl(QStringLiteral("http://plimsy.test/privacy?utm_source=plimsy&utm_medium=about")));
    // Unset so that no later test sees the development base.
    qunsetenv("PLIMSY_DEV_WEB_BASE");
}

TEST_F(ShellWindowsTest, AboutOpensWithoutAFocusedLinkAndClosesFromTheKeyboard)
{
    AboutWindow about({QStringLiteral("2.1"), QStringLiteral("57"), 2026}, {&opener, [] {}});
    // Opened twice: the second time the focus is where the first left it.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // Escape on the first pass, Ctrl+W on the second.
        about.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(about.window()));
        auto *link = child<QPushButton>(about, "privacyPolicyButton");
        if (keys == QKeySequence(Qt::Key_Escape)) {
            QWidget *focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            // The first focus must not be a button, so keys pressed at once activate nothing; the
            // object name is printed on failure.
            EXPECT_EQ(qobject_cast<QAbstractButton *>(focused), nullptr) << focused->objectName().toStdString();
            // Space and Return right after opening visit nothing.
            QTest::keyClick(focused, Qt::Key_Space);
            QTest::keyClick(focused, Qt::Key_Return);
            EXPECT_TRUE(opener.opened.isEmpty());
            // Tab reaches the link, drawn without a style sheet that would hide its focus frame; Return visits it.
            QTest::keyClick(focused, Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), link);
            EXPECT_TRUE(link->styleSheet().isEmpty());
            QTest::keyClick(link, Qt::Key_Return);
            EXPECT_EQ(opener.opened.size(), 1);
        }
        // Sent to whatever holds the focus, which on the second pass is where the first pass left
        // it.
        QTest::keySequence(QApplication::focusWidget(), keys);
        // A window that is gone or hidden both count as closed.
        EXPECT_TRUE(QTest::qWaitFor([&about] { return !about.window() || !about.window()->isVisible(); }, 5'000))
            << keys.toString().toStdString();
    }
}

TEST_F(ShellWindowsTest, AReplacedAboutWindowLeavesTheOpenWindowCount)
{
    // Counts are compared with the starting value rather than with zero.
    const qint64 before = DockVisibilityManager::windowCount();
    auto about = std::make_unique<AboutWindow>();
    about->showWindow();
    // Showing a window that is already open adds nothing: the count rises by one only.
    about->showWindow();
    EXPECT_EQ(DockVisibilityManager::windowCount(), before + 1);
    about->close();
    EXPECT_EQ(DockVisibilityManager::windowCount(), before);

    about->showWindow();
    // The status menu's About item replaces the kept window while it is still open.
    about = std::make_unique<AboutWindow>();
    EXPECT_EQ(DockVisibilityManager::windowCount(), before);
    about->showWindow();
    EXPECT_EQ(DockVisibilityManager::windowCount(), before + 1);
    about.reset();
    EXPECT_EQ(DockVisibilityManager::windowCount(), before);
    // Opened three times (first show, show after close, new window) and closed three times (close,
    // replacement, reset), each applying one state.
    EXPECT_EQ(applied.count(ApplicationTransformState::Foreground), 3);
    EXPECT_EQ(applied.count(ApplicationTransformState::UIElement), 3);
}

// The page stays on its own origin: where its script sends the window opens in the browser instead.
TEST_F(ShellWindowsTest, TheAnnouncementShowsItsPageUntilDontShowAgain)
{
    // The server the page's script points to; it must get no request.
    FakeHttpServer elsewhere;
    const QUrl lure = elsewhere.url(QStringLiteral("/re-enter-your-key"));
    FakeHttpServer server;
    // The script sets location.href to the lure as soon as the page runs.
    server.route(
        "GET",
        QStringLiteral("/news"),
        FakeResponse::html("<h1>Plimsy 1.1</h1><script>location.href = '" + lure.toEncoded() + "';</script>", 200));
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("Plimsy.conf")));
    // Leading spaces and a trailing newline: the request reaching the server shows the stored URL
    // is trimmed before loading.
    defaults.setValue(QLatin1String(AnnouncementWindow::URLKey),
                      QStringLiteral("  ") + server.url(QStringLiteral("/news")).toString() + QStringLiteral("\n"));

    AnnouncementWindow announcement(&defaults, &opener);
    announcement.showWindow();
    EXPECT_EQ(announcement.window()->windowTitle(), QStringLiteral("New Version"));
    EXPECT_TRUE(announcement.isTrackedAsOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("GET", QStringLiteral("/news")) == 1; }, 60'000));
    // The navigation away is handed to the opener with the lure URL, and the other server's count
    // of zero shows the window did not follow it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener.opened.contains(lure); }, 60'000));
    EXPECT_EQ(elsewhere.requestCount("GET", lure.path()), 0);

    // One click sets the flag, hides the window and stops its tracking.
    child<QPushButton>(announcement, "dontShowAgainButton")->click();
    EXPECT_TRUE(defaults.boolValue(QLatin1String(AnnouncementWindow::DontShowKey)));
    EXPECT_FALSE(announcement.window()->isVisible());
    EXPECT_FALSE(announcement.isTrackedAsOpen());
}

TEST_F(ShellWindowsTest, EditItemsActOnTheFocusedField)
{
    const auto menu = ApplicationMenu::buildMainMenu();
    QMenu *edit = menu->findChild<QMenu *>(QStringLiteral("editMenu"));
    ASSERT_NE(edit, nullptr);
    QStringList titles;
    for (const QAction *item : edit->actions()) {
        // Separators become "-" so that order and separator are checked in one comparison.
        titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
    }
    EXPECT_EQ(titles, (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
    EXPECT_EQ(edit->actions().at(1)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Z")));

    QLineEdit field(QStringLiteral("server-42.example.com"));
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    field.setFocus();
    // The Edit items act on the application's focus widget, so the test waits until the field
    // holds it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &field; }, 20'000));
    // Cleared so the text read later can only come from Copy.
    QApplication::clipboard()->clear();
    // By the titles above, index 6 is Select All and 4 is Copy: the whole field is selected, then
    // copied.
    edit->actions().at(6)->trigger();
    edit->actions().at(4)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("server-42.example.com"));
}

} // namespace
