#include "ApplicationFont.h"
#include "PreferencesFixture.h"
#include "WindowManager.h"
#include "app/AboutWindow.h"
#include "app/TrayNoticeWindow.h"
#include "platform/StatusItem.h"
#include "platform/SystemAlertPresenter.h"
#include "preferences/ForgeTab.h"
#include "preferences/PreferencesNativeTable.h"
#include "preferences/PreferencesTabs.h"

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

namespace {

// The X screen's own pixels, whatever Qt's scale.
xcb_connection_t *xConnection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_window_t rootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(xConnection())).data->root;
}

QList<uint32_t> cardinals(xcb_window_t window, const char *property)
{
    xcb_connection_t *x = xConnection();
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, test::internAtom(x, property), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    QList<uint32_t> values;
    if (reply) {
        const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
        values = QList<uint32_t>(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// The frame's extents the window manager has set on a window; none until it has framed it.
QMargins windowFrameExtents(const QWidget *window)
{
    const QList<uint32_t> extents = cardinals(window->winId(), "_NET_FRAME_EXTENTS");
    return extents.size() == 4 ? QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]))
                               : QMargins();
}

// Where the window manager has put a window with its frame: the client's place on the root window and its frame's
// extents. Empty until it has framed it.
QRect screenFrame(const QWidget *window)
{
    xcb_connection_t *x = xConnection();
    const QMargins extents = windowFrameExtents(window);
    xcb_translate_coordinates_reply_t *at =
        xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, window->winId(), rootWindow(), 0, 0), nullptr);
    xcb_get_geometry_reply_t *size = xcb_get_geometry_reply(x, xcb_get_geometry(x, window->winId()), nullptr);
    QRect frame;
    if (!extents.isNull() && at && size) {
        frame = QRect(at->dst_x, at->dst_y, size->width, size->height).marginsAdded(extents);
    }
    std::free(at);
    std::free(size);
    return frame;
}

QRect screenWorkArea()
{
    const QList<uint32_t> area = cardinals(rootWindow(), "_NET_WORKAREA");
    return area.size() == 4 ? QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3])) : QRect();
}

std::string text(const QRect &rect)
{
    return QStringLiteral("%1x%2%3%4%5%6")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.x() < 0 ? "" : "+")
        .arg(rect.x())
        .arg(rect.y() < 0 ? "" : "+")
        .arg(rect.y())
        .toStdString();
}

// A desktop's panel along the bottom of the screen, whose strip the window manager keeps from other windows:
// 256 of the test display's 1024 rows leave a laptop's 768.
class BottomPanel
{
public:
    explicit BottomPanel(int height)
    {
        xcb_connection_t *x = xConnection();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        m_window = xcb_generate_id(x);
        xcb_create_window(x,
                          XCB_COPY_FROM_PARENT,
                          m_window,
                          screen->root,
                          0,
                          int16_t(screen->height_in_pixels - height),
                          screen->width_in_pixels,
                          uint16_t(height),
                          0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT,
                          0,
                          nullptr);
        const xcb_atom_t dock = test::internAtom(x, "_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(x,
                            XCB_PROP_MODE_REPLACE,
                            m_window,
                            test::internAtom(x, "_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM,
                            32,
                            1,
                            &dock);
        const uint32_t strut[12] = {0, 0, 0, uint32_t(height), 0, 0, 0, 0, 0, 0, 0, screen->width_in_pixels - 1u};
        xcb_change_property(x,
                            XCB_PROP_MODE_REPLACE,
                            m_window,
                            test::internAtom(x, "_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL,
                            32,
                            12,
                            strut);
        xcb_map_window(x, m_window);
        xcb_flush(x);
    }

    ~BottomPanel()
    {
        xcb_destroy_window(xConnection(), m_window);
        xcb_flush(xConnection());
    }

private:
    xcb_window_t m_window;

    Q_DISABLE_COPY_MOVE(BottomPanel)
};

// Preferences under a window manager on a laptop's 768 rows, at the scale of the process's QT_SCALE_FACTOR.
class FramedPreferencesTest : public PreferencesFixture, public ::testing::WithParamInterface<qreal>
{
protected:
    WindowManager windowManager;
    ApplicationFont font;
};

} // namespace

// At the largest font a desktop offers, a window opened on any tab, and the tabs chosen in it after, have their
// frame, title bar and all, inside the area the window manager gives windows.
TEST_P(FramedPreferencesTest, EveryTabsFrameIsOnTheScreen)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), GetParam()) << "the process's QT_SCALE_FACTOR";
    ASSERT_TRUE(windowManager.start()) << "openbox did not start";
    const BottomPanel panel(256);
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenWorkArea().height() == 768; }, 20'000)) << "no work area";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return screen->availableGeometry().height() == qRound(768 / GetParam()); }, 20'000))
        << screen->availableGeometry().height();
    font.choose("Noto Sans");
    font.choose(14);
    const QRect area = screenWorkArea();
    // Once the window manager has framed it at its new size and any correction of the place has been made.
    const auto expectFramedOnScreen = [&](const QString &how) {
        QSize size;
        QRect frame;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                size = window->size() * GetParam();
                frame = screenFrame(window.get());
                const QSize client = frame.size().shrunkBy(windowFrameExtents(window.get()));
                return std::abs(client.width() - size.width()) <= 1 && std::abs(client.height() - size.height()) <= 1
                       && area.contains(frame);
            },
            5'000))
            << how.toStdString() << ": the frame " << text(frame) << " on " << text(area) << " for a client of "
            << size.width() << 'x' << size.height() << " (Qt's frame: " << text(window->frameGeometry()) << ")";
    };
    const auto labelOf = [](const PreferencesTab &tab) { return QString::fromLatin1(tab.label); };
    // Each tab chosen after each other: once the window is on the screen, as a user goes through them, and at
    // once, before the window manager has framed it, as a tab that lays itself out again as it loads.
    for (const bool framed : {true, false}) {
        for (const PreferencesTab &from : PreferencesTabTable) {
            for (const PreferencesTab &to : PreferencesTabTable) {
                openWindow(labelOf(from));
                if (framed) {
                    expectFramedOnScreen(labelOf(from) + QStringLiteral(" opened"));
                }
                window->selectTab(labelOf(to));
                expectFramedOnScreen(labelOf(from) + (framed ? QStringLiteral(" then ") : QStringLiteral(" at once "))
                                     + labelOf(to));
            }
        }
    }
}

// On a laptop's 720 rows at a usual font, the tray notice's real frame, taller than the one it was placed by,
// is moved inside the area the window manager gives windows.
TEST_P(FramedPreferencesTest, TheTrayNoticesFrameIsOnTheScreen)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), GetParam()) << "the process's QT_SCALE_FACTOR";
    ASSERT_TRUE(windowManager.start()) << "openbox did not start";
    const BottomPanel panel(304);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenWorkArea().height() == 720; }, 20'000)) << "no work area";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QGuiApplication::primaryScreen()->availableGeometry().height() == qRound(720 / GetParam()); },
        20'000));
    font.choose(12);
    StatusItem item;
    TrayNoticeWindow notice(
        item,
        TrayNoticeWindow::Services{&defaults, nullptr, [] {}, [] { return QStringLiteral("Super+Shift+K"); }, true, {}});
    // A tray host another test brings up on the shared bus must not close it meanwhile.
    QObject::disconnect(&item, nullptr, &notice, nullptr);
    notice.showWindow();
    QWidget *shown = notice.window();
    const QRect area = screenWorkArea();
    QRect frame;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            frame = screenFrame(shown);
            return !windowFrameExtents(shown).isNull() && area.contains(frame);
        },
        5'000))
        << "the frame " << text(frame) << " on " << text(area) << " (Qt's frame: " << text(shown->frameGeometry())
        << ")";
}

INSTANTIATE_TEST_SUITE_P(OneScale, FramedPreferencesTest, ::testing::Values(1.0));
INSTANTIATE_TEST_SUITE_P(HalfAgainScale, FramedPreferencesTest, ::testing::Values(1.5));
INSTANTIATE_TEST_SUITE_P(TwiceScale, FramedPreferencesTest, ::testing::Values(2.0));
