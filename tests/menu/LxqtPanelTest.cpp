#include "EmptySessionBus.h"
#include "RecordingProcessStarter.h"
#include "StatusMenuFixture.h"
#include "menu/MenuTags.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// Set in the copy of this test that runs on the panel's own screen and bus.
constexpr auto InsideVariable = "PLIMSY_LXQT_PANEL_INSIDE";

const QByteArray PanelSettings = R"(panels=panel1

[panel1]
plugins=spacer,statusnotifier
position=Bottom
panelSize=32
iconSize=22

[spacer]
type=spacer
expandable=true

[statusnotifier]
type=statusnotifier
)";

// The X screen as the test sees it: the root's size and the windows shown on it.
class Screen
{
public:
    Screen()
        : m_x(xcb_connect(nullptr, nullptr))
    {
    }
    ~Screen() { xcb_disconnect(m_x); }

    QRect root() const
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data;
        return {0, 0, screen->width_in_pixels, screen->height_in_pixels};
    }

    // The shown top-level windows, the override-redirect ones (menus) or the others.
    QList<QRect> shown(bool menus) const
    {
        QList<QRect> found;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_x, xcb_query_tree(m_x, rootWindow()), nullptr);
        if (!tree) {
            return found;
        }
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t *attributes =
                xcb_get_window_attributes_reply(m_x, xcb_get_window_attributes(m_x, children[i]), nullptr);
            xcb_get_geometry_reply_t *geometry =
                xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, children[i]), nullptr);
            if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE
                && bool(attributes->override_redirect) == menus && geometry->width > 1 && geometry->height > 1) {
                found << QRect(geometry->x, geometry->y, geometry->width, geometry->height);
            }
            std::free(attributes);
            std::free(geometry);
        }
        std::free(tree);
        return found;
    }

private:
    xcb_window_t rootWindow() const { return xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root; }

    xcb_connection_t *m_x;
};

bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10'000) && process.exitCode() == 0;
}

class LxqtPanelTest : public StatusMenuFixture
{
protected:
    // Runs this test again on a screen and a session bus of its own, where lxqt-panel is the tray host:
    // the panel takes the bus's StatusNotifier watcher and the screen's bottom edge, which no other test
    // may find there.
    void runOnThePanelsScreen()
    {
        QProcess xvfb;
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"),
                    QStringLiteral("1"),
                    QStringLiteral("-screen"),
                    QStringLiteral("0"),
                    QStringLiteral("1280x800x24"),
                    QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
        const auto endXvfb = qScopeGuard([&] {
            xvfb.kill();
            xvfb.waitForFinished(5'000);
        });
        ASSERT_TRUE(xvfb.waitForStarted(10'000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, 20'000));
        const QString display = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine().trimmed());
        EmptySessionBus bus;
        const QString address = bus.start();
        ASSERT_FALSE(address.isEmpty());

        QTemporaryDir config;
        ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("lxqt")));
        QFile settings(config.filePath(QStringLiteral("lxqt/panel.conf")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly) && settings.write(PanelSettings) == PanelSettings.size());
        settings.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcessEnvironment panelEnvironment = environment;
        panelEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        QProcess panel;
        panel.setProcessEnvironment(panelEnvironment);
        panel.setStandardOutputFile(QProcess::nullDevice());
        panel.setStandardErrorFile(config.filePath(QStringLiteral("panel.log")));
        panel.start(QStringLiteral("lxqt-panel"));
        const auto endPanel = qScopeGuard([&] {
            panel.terminate();
            if (!panel.waitForFinished(5'000)) {
                panel.kill();
                panel.waitForFinished(5'000);
            }
        });
        ASSERT_TRUE(panel.waitForStarted(10'000));

        environment.insert(QStringLiteral("PLIMSY_TEST_BUS"), address);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QString::fromLatin1(InsideVariable), QStringLiteral("1"));
        QProcess inside;
        inside.setProcessEnvironment(environment);
        inside.setProcessChannelMode(QProcess::MergedChannels);
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        inside.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
        ASSERT_TRUE(inside.waitForStarted(10'000));
        const bool ended = inside.waitForFinished(100'000);
        if (!ended) {
            inside.kill();
            inside.waitForFinished(5'000);
        }
        const QByteArray output = inside.readAll();
        EXPECT_TRUE(ended && inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0)
            << "ended " << ended << ", status " << inside.exitStatus() << ", code " << inside.exitCode() << '\n'
            << output.toStdString();
    }

    // The menu lxqt-panel makes of ours, opened from the icon at the panel's right end.
    void openTheTrayMenu()
    {
        QRect panel;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const QRect &window : screen.shown(false)) {
                    if (window.bottom() == screen.root().bottom() && window.width() == screen.root().width()) {
                        panel = window;
                    }
                }
                return panel.isValid();
            },
            20'000));
        const QPoint icon(panel.right() - 15, panel.center().y());
        // lxqt-panel closes the first menu it shows right after the icon appears: a menu is opened again
        // until one stays.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(xdotool({QStringLiteral("mousemove"),
                                 QString::number(icon.x()),
                                 QString::number(icon.y()),
                                 QStringLiteral("click"),
                                 QStringLiteral("3")}));
            if (QTest::qWaitFor([&] { return screen.shown(true).size() == 1; }, 5'000)) {
                QTest::qWait(1'000);
                if (screen.shown(true).size() == 1) {
                    return;
                }
            }
        }
        FAIL() << "no tray menu stayed open";
    }

    Screen screen;
    RecordingProcessStarter programs;
};

} // namespace

// lxqt-panel places and selects a submenu by what it read of it when it shows it: the first open of a
// server's submenu is placed whole on the screen above a bottom panel, and Right selects its first entry,
// which Return then runs.
TEST_F(LxqtPanelTest, TheFirstOpenOfAServersSubmenuIsWholeOnScreenAndRightSelectsItsFirstEntry)
{
    if (!qEnvironmentVariableIsSet(InsideVariable)) {
        runOnThePanelsScreen();
        return;
    }
    addAccount(QStringLiteral("Main"));
    forge.addOrganization(QStringLiteral("Acme"), QStringLiteral("acme"));
    const qint64 server = forge.addServer(QStringLiteral("acme"), QStringLiteral("web-1")).id;
    for (const char *site : {"example.com", "shop.test", "blog.test", "docs.test", "api.test", "status.test"}) {
        forge.addSite(server, QString::fromLatin1(site));
    }
    StatusMenuServices with = services();
    with.processStarter = &programs;
    start(with);
    networkUp();
    waitUntilIdle();
    QAction *serverItem = MenuItems::findItem(menu(), MenuTag::server(server));
    ASSERT_TRUE(serverItem && serverItem->menu());
    // Down selects the first entry that can be chosen, and each Down the next one.
    QStringList keys{QStringLiteral("key"), QStringLiteral("Down")};
    for (const QAction *item : menu()->actions()) {
        if (item == serverItem) {
            break;
        }
        if (item->isVisible() && item->isEnabled() && !item->isSeparator()) {
            keys << QStringLiteral("Down");
        }
    }
    keys << QStringLiteral("Right");

    ASSERT_NO_FATAL_FAILURE(openTheTrayMenu());
    const QRect root = screen.root();
    ASSERT_TRUE(xdotool(keys));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.shown(true).size() == 2; }, 10'000));
    QTest::qWait(1'000); // a submenu placed by a smaller size grows over the edge once filled
    const QList<QRect> menus = screen.shown(true);
    ASSERT_EQ(menus.size(), 2);
    for (const QRect &shown : menus) {
        EXPECT_TRUE(root.contains(shown))
            << shown.x() << ',' << shown.y() << ' ' << shown.width() << 'x' << shown.height();
    }

    QAction *first = serverItem->menu()->actions().value(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("Open Terminal"));
    bool ran = false;
    QObject::connect(first, &QAction::triggered, first, [&] { ran = true; });
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 10'000));
}
