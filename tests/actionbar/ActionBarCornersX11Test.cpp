#include "X11Client.h"
#include "actionbar/ActionBarPanel.h"
#include "platform/ScreenCompositing.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

using namespace plimsy;

namespace {

const QColor Behind(0xe8, 0xd8, 0x60);

// Another client that holds the compositor's selection on the first screen, as a compositing manager does.
class CompositorSelection
{
public:
    CompositorSelection()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        claim(xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root);
    }
    ~CompositorSelection()
    {
        claim(XCB_WINDOW_NONE);
        xcb_disconnect(m_connection);
    }
    Q_DISABLE_COPY_MOVE(CompositorSelection)

private:
    // The round trip after it makes the change seen by every client from here on.
    void claim(xcb_window_t owner)
    {
        xcb_set_selection_owner(m_connection, owner, test::internAtom(m_connection, "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection;
};

QImage screenArea(const QRect &area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// The darkest pixel in each 12-pixel corner box of the image.
int darkestCorner(const QImage &image)
{
    int darkest = 255;
    for (const QPoint origin : {QPoint(0, 0),
                                QPoint(image.width() - 12, 0),
                                QPoint(0, image.height() - 12),
                                QPoint(image.width() - 12, image.height() - 12)}) {
        for (int y = origin.y(); y < origin.y() + 12; ++y) {
            for (int x = origin.x(); x < origin.x() + 12; ++x) {
                darkest = std::min(darkest, image.pixelColor(x, y).lightness());
            }
        }
    }
    return darkest;
}

} // namespace

// With no compositor on the screen the panel's corners show what lies behind it, never black.
TEST(ActionBarCornersX11, UncompositedCornersShowWhatLiesBehind)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_FALSE(isScreenComposited());
    QWidget backdrop(nullptr, Qt::Window | Qt::FramelessWindowHint);
    QPalette behind = backdrop.palette();
    behind.setColor(QPalette::Window, Behind);
    backdrop.setPalette(behind);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(100, 100, 700, 500);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop, 20'000));

    ActionBarPanel panel;
    panel.move(200, 200);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 20'000));
    const QRect area(panel.pos(), panel.size());
    QImage shown;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            shown = screenArea(area);
            return shown.pixelColor(0, 0) == Behind
                   && shown.pixelColor(shown.width() - 1, shown.height() - 1) == Behind;
        },
        20'000))
        << "corner shows " << shown.pixelColor(0, 0).name().toStdString();
    // Nor darkened edge pixels: the panel, its border and the backdrop are all far lighter than this.
    EXPECT_GT(darkestCorner(shown), 100);
}

// A compositor started or stopped while we run counts from the next showing on.
TEST(ActionBarCornersX11, EachShowingAsksForTheCompositorAnew)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ActionBarPanel panel;
    panel.show();
    EXPECT_FALSE(panel.mask().isEmpty());
    panel.hide();
    {
        CompositorSelection compositor;
        ASSERT_TRUE(isScreenComposited());
        panel.show();
        EXPECT_TRUE(panel.mask().isEmpty());
        panel.hide();
    }
    panel.show();
    EXPECT_FALSE(panel.mask().isEmpty());
    // A panel that grows keeps its shape.
    panel.layoutForListHeight(300);
    EXPECT_EQ(panel.mask().boundingRect(), panel.rect());
}
