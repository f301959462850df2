#include "FakeStatusNotifierWatcher.h"
#include "X11Client.h"
#include "platform/StatusItem.h"
#include "platform/StatusNotifierIcon.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace plimsy;
using namespace plimsy::test;

namespace {

constexpr int Limit = 20'000;

// A host's click on the item, at `point` in X screen pixels ((0, 0) where it gives none).
void activate(const FakeStatusNotifierWatcher &watcher, QPoint point)
{
    QDBusMessage activate = QDBusMessage::createMethodCall(watcher.registeredItems().constFirst(),
                                                           QString::fromLatin1(StatusNotifierIcon::ItemPath),
                                                           QStringLiteral("org.kde.StatusNotifierItem"),
                                                           QStringLiteral("Activate"));
    activate << point.x() << point.y();
    QDBusConnection::sessionBus().asyncCall(activate);
}

// A panel along one edge of the screen, and where the host says the click on our icon was.
struct PlacementRow
{
    const char *name;
    int topPanel;
    int bottomPanel;
    // Relative to the screen's right and bottom edges where negative; (0, 0) is no point at all.
    QPoint click;
    // Device pixels a device-independent one takes; its rows run in a process of that scale.
    int ratio = 1;
};

void PrintTo(const PlacementRow &row, std::ostream *out)
{
    *out << row.name;
}

const PlacementRow PlacementRows[] = {
    {"TopPanelRightEnd", 30, 0, {-40, 12}},
    {"BottomPanelLeftEnd", 0, 30, {40, -12}},
    {"NoPointOpensAtTheCursor", 0, 0, {0, 0}},
    {"TopPanelMiddleAtTwiceTheDensity", 30, 0, {200, 12}, 2},
};

class StatusItemMenuPlacementTest : public ::testing::TestWithParam<PlacementRow>
{
protected:
    void TearDown() override { setWorkArea({}); }

    // The work area a window manager announces for its panels, with the hint that it does; none when the
    // rectangle is empty.
    static void setWorkArea(const QRect &area, int ratio = 1)
    {
        const uint32_t values[] = {uint32_t(area.x() * ratio),
                                   uint32_t(area.y() * ratio),
                                   uint32_t(area.width() * ratio),
                                   uint32_t(area.height() * ratio)};
        announceWorkArea(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection(),
                         area.isEmpty() ? nullptr : values);
    }
};

// The menu opens where the host says the icon was clicked (the cursor is stale under XWayland), beside the
// panel rather than over it and the icon.
TEST_P(StatusItemMenuPlacementTest, TheMenuOpensAtTheHostsPointOffThePanel)
{
    ASSERT_NE(qGuiApp->nativeInterface<QNativeInterface::QX11Application>(), nullptr) << "runs on xcb";
    const PlacementRow &row = GetParam();
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->devicePixelRatio(), qreal(row.ratio)) << "the row's scale is its process's QT_SCALE_FACTOR";
    const QRect whole = screen->geometry();
    const QRect area = whole.adjusted(0, row.topPanel, 0, -row.bottomPanel);
    if (area != whole) {
        setWorkArea(area, row.ratio);
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->availableGeometry() == area; }, Limit))
            << "available: " << screen->availableGeometry().height();
    }
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.isRunning());
    QMenu menu;
    for (const char *title : {"Refresh", "Preferences…", "Quit"}) {
        menu.addAction(QString::fromUtf8(title));
    }
    StatusItem item;
    item.setMenu(&menu);
    item.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.registeredItems().isEmpty(); }, Limit));
    const QPoint cursor = whole.center();
    QCursor::setPos(cursor);
    const QPoint click(row.click.x() < 0 ? whole.right() + 1 + row.click.x() : row.click.x(),
                       row.click.y() < 0 ? whole.bottom() + 1 + row.click.y() : row.click.y());

    // The host's point is in X screen pixels.
    activate(watcher, row.click.isNull() ? QPoint() : click * row.ratio);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, Limit));
    // Under load the server's answer to the window's first, default-sized configuration can arrive after
    // the menu is shown; the placement is judged once the geometry has settled.
    (void)QTest::qWaitFor([&] { return area.contains(menu.geometry()); }, 5'000);

    const QRect opened = menu.geometry();
    EXPECT_TRUE(area.contains(opened)) << opened.x() << ',' << opened.y() << ' ' << opened.width() << 'x'
                                       << opened.height();
    if (row.click.isNull()) {
        EXPECT_EQ(opened.topLeft(), cursor);
        return;
    }
    // At the click's side of the screen, against the panel's edge.
    EXPECT_TRUE(opened.left() <= click.x() && click.x() <= opened.right() + 1) << opened.left();
    if (row.topPanel > 0) {
        EXPECT_EQ(opened.top(), area.top());
    }
    if (row.bottomPanel > 0) {
        EXPECT_EQ(opened.bottom(), area.bottom());
    }
}

INSTANTIATE_TEST_SUITE_P(Panels, StatusItemMenuPlacementTest, ::testing::ValuesIn(PlacementRows), [](const auto &info) {
    return std::string(info.param.name);
});

// A bar along the top or bottom edge, as i3bar: a dock window of another client that reserves its band with
// a strut, inside the override-redirect frame i3 gives it, under a window manager that publishes no work area.
// Or, as trayer, one that reserves nothing.
class Bar
{
public:
    Bar(const QRect &band, bool reserves)
        : m_x(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data;
        const xcb_window_t frame = xcb_generate_id(m_x);
        const uint32_t overrideRedirect = 1;
        xcb_create_window(m_x,
                          XCB_COPY_FROM_PARENT,
                          frame,
                          screen->root,
                          int16_t(band.x()),
                          int16_t(band.y()),
                          uint16_t(band.width()),
                          uint16_t(band.height()),
                          0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT,
                          &overrideRedirect);
        const xcb_window_t dock = xcb_generate_id(m_x);
        xcb_create_window(m_x,
                          XCB_COPY_FROM_PARENT,
                          dock,
                          frame,
                          0,
                          0,
                          uint16_t(band.width()),
                          uint16_t(band.height()),
                          0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual,
                          0,
                          nullptr);
        const xcb_atom_t type = internAtom(m_x, "_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(
            m_x, XCB_PROP_MODE_REPLACE, dock, internAtom(m_x, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
        const uint32_t thickness = uint32_t(band.height());
        const bool atTop = band.top() == 0;
        const uint32_t strut[12] = {0,
                                    0,
                                    atTop ? thickness : 0,
                                    atTop ? 0 : thickness,
                                    0,
                                    0,
                                    0,
                                    0,
                                    uint32_t(band.left()),
                                    uint32_t(band.right()),
                                    uint32_t(band.left()),
                                    uint32_t(band.right())};
        if (reserves) {
            xcb_change_property(m_x,
                                XCB_PROP_MODE_REPLACE,
                                dock,
                                internAtom(m_x, "_NET_WM_STRUT_PARTIAL"),
                                XCB_ATOM_CARDINAL,
                                32,
                                12,
                                strut);
        }
        xcb_map_window(m_x, dock);
        xcb_map_window(m_x, frame);
        // Mapped once the server has answered a later request.
        std::free(xcb_get_input_focus_reply(m_x, xcb_get_input_focus(m_x), nullptr));
    }
    ~Bar() { xcb_disconnect(m_x); }

private:
    xcb_connection_t *m_x;

    Q_DISABLE_COPY_MOVE(Bar)
};

struct BarRow
{
    const char *name;
    bool atTop;
    // A strut over the whole edge, else a window only as wide as the icon.
    bool reserves;
};

void PrintTo(const BarRow &row, std::ostream *out)
{
    *out << row.name;
}

class StatusItemMenuPlacementBesideABarTest : public ::testing::TestWithParam<BarRow>
{
};

// The menu opened from the bar's icon, and a submenu opened in it, lie wholly on screen and off the bar.
TEST_P(StatusItemMenuPlacementBesideABarTest, TheMenuAndItsSubmenusKeepOffTheBar)
{
    ASSERT_NE(qGuiApp->nativeInterface<QNativeInterface::QX11Application>(), nullptr) << "runs on xcb";
    const BarRow &row = GetParam();
    const QRect whole = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), whole) << "no work area";
    constexpr int Thickness = 24;
    const int clickX = row.atTop ? whole.right() - 40 : 40;
    const QRect band(row.reserves ? 0 : clickX - Thickness / 2,
                     row.atTop ? 0 : whole.height() - Thickness,
                     row.reserves ? whole.width() : Thickness,
                     Thickness);
    const Bar bar(band, row.reserves);
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.isRunning());
    QMenu menu;
    QAction *refresh = menu.addAction(QStringLiteral("Refresh"));
    menu.addAction(QStringLiteral("Quit"));
    // Beside the row nearest the bar, where Qt would have a long submenu run into a bottom bar.
    QMenu servers(QStringLiteral("Bulk"));
    for (int i = 0; i < 20; ++i) {
        servers.addAction(QStringLiteral("bulk-%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    QAction *bulk = row.atTop ? menu.insertMenu(refresh, &servers) : menu.addMenu(&servers);
    StatusItem item;
    item.setMenu(&menu);
    item.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.registeredItems().isEmpty(); }, Limit));

    activate(watcher, QPoint(clickX, band.center().y()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, Limit));
    menu.setActiveAction(bulk);
    ASSERT_TRUE(QTest::qWaitFor([&] { return servers.isVisible(); }, Limit));
    const QRect area = row.atTop ? whole.adjusted(0, Thickness, 0, 0) : whole.adjusted(0, 0, 0, -Thickness);
    // The server's answer to a popup's first configuration may come after it shows.
    (void)QTest::qWaitFor([&] { return area.contains(menu.geometry()) && area.contains(servers.geometry()); }, 5'000);
    for (const QMenu *shown : {&menu, &servers}) {
        const QRect placed = shown->geometry();
        EXPECT_TRUE(area.contains(placed)) << shown->title().toStdString() << ' ' << placed.x() << ',' << placed.y()
                                           << ' ' << placed.width() << 'x' << placed.height();
    }
    menu.hide();
}

INSTANTIATE_TEST_SUITE_P(Bars,
                         StatusItemMenuPlacementBesideABarTest,
                         ::testing::Values(BarRow{"AtTheBottom", false, true},
                                           BarRow{"AtTheTop", true, true},
                                           BarRow{"ReservingNothingAtTheTop", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
