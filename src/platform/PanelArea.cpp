#include "platform/PanelArea.h"

#include "platform/X11Selection.h"

#include <QGuiApplication>
#include <QList>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace plimsy {

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T *answer)
{
    return Reply<T>(answer, &std::free);
}

struct Atoms
{
    xcb_atom_t type;
    xcb_atom_t dock;
    xcb_atom_t strutPartial;
    xcb_atom_t strut;
};

QList<uint32_t> cardinals(xcb_connection_t *x, xcb_window_t window, xcb_atom_t property, uint32_t count)
{
    const auto answer = reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, property, XCB_ATOM_CARDINAL, 0, count), nullptr));
    if (!answer || answer->format != 32 || answer->value_len != count) {
        return {};
    }
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(answer.get()));
    return QList<uint32_t>(values, values + count);
}

bool isDock(xcb_connection_t *x, xcb_get_property_cookie_t type, xcb_atom_t dock)
{
    const auto answer = reply(xcb_get_property_reply(x, type, nullptr));
    if (!answer || answer->format != 32) {
        return false;
    }
    const auto *types = static_cast<const xcb_atom_t *>(xcb_get_property_value(answer.get()));
    return std::find(types, types + answer->value_len, dock) != types + answer->value_len;
}

// The bands a dock reserves, in X screen pixels: its partial strut, else its strut across the whole root,
// else the window of its frame (`frame`), which a dock that reserves nothing still covers.
QList<QRect> dockBands(xcb_connection_t *x, xcb_window_t dock, const QRect &frame, QSize root, const Atoms &atoms)
{
    QList<uint32_t> strut = cardinals(x, dock, atoms.strutPartial, 12);
    if (strut.isEmpty()) {
        strut = cardinals(x, dock, atoms.strut, 4);
        if (strut.isEmpty()) {
            return {frame};
        }
        const int w = root.width() - 1;
        const int h = root.height() - 1;
        strut << 0 << h << 0 << h << 0 << w << 0 << w;
    }
    QList<QRect> bands;
    const auto add = [&bands](QRect band) {
        if (band.isValid()) {
            bands << band;
        }
    };
    const auto at = [&strut](int index) { return int(strut.at(index)); };
    add(QRect(QPoint(0, at(4)), QPoint(at(0) - 1, at(5))));
    add(QRect(QPoint(root.width() - at(1), at(6)), QPoint(root.width() - 1, at(7))));
    add(QRect(QPoint(at(8), 0), QPoint(at(9), at(2) - 1)));
    add(QRect(QPoint(at(10), root.height() - at(3)), QPoint(at(11), root.height() - 1)));
    return bands;
}

// The bands of every dock shown on the display, in X screen pixels. A reparenting window manager puts a
// dock's window inside a frame of its own: the root's children and theirs are looked at. The requests of
// each step go out together: a few round trips to the server however many windows there are.
QList<QRect> panelBands(xcb_connection_t *x)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const Atoms atoms{internAtom(x, "_NET_WM_WINDOW_TYPE"),
                      internAtom(x, "_NET_WM_WINDOW_TYPE_DOCK"),
                      internAtom(x, "_NET_WM_STRUT_PARTIAL"),
                      internAtom(x, "_NET_WM_STRUT")};
    const QSize root(screen->width_in_pixels, screen->height_in_pixels);
    const auto tree = reply(xcb_query_tree_reply(x, xcb_query_tree(x, screen->root), nullptr));
    if (!tree) {
        return {};
    }
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const QList<xcb_window_t> tops(children, children + xcb_query_tree_children_length(tree.get()));
    QList<xcb_get_window_attributes_cookie_t> shown;
    QList<xcb_get_geometry_cookie_t> places;
    for (const xcb_window_t top : tops) {
        shown << xcb_get_window_attributes(x, top);
        places << xcb_get_geometry(x, top);
    }
    // Each shown top-level's frame, and the windows that may be the dock there: itself and its children.
    QList<QRect> frames;
    QList<xcb_window_t> framed;
    QList<xcb_query_tree_cookie_t> inners;
    for (qsizetype i = 0; i < tops.size(); ++i) {
        const auto attributes = reply(xcb_get_window_attributes_reply(x, shown.at(i), nullptr));
        const auto place = reply(xcb_get_geometry_reply(x, places.at(i), nullptr));
        // Not only managed windows: i3's frames are override-redirect.
        if (attributes && place && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            const int border = place->border_width;
            frames << QRect(place->x, place->y, place->width + 2 * border, place->height + 2 * border);
            framed << tops.at(i);
            inners << xcb_query_tree(x, tops.at(i));
        }
    }
    QList<xcb_window_t> windows;
    QList<qsizetype> frameOf;
    for (qsizetype i = 0; i < inners.size(); ++i) {
        windows << framed.at(i);
        frameOf << i;
        if (const auto inner = reply(xcb_query_tree_reply(x, inners.at(i), nullptr))) {
            const xcb_window_t *innerChildren = xcb_query_tree_children(inner.get());
            for (int j = 0; j < xcb_query_tree_children_length(inner.get()); ++j) {
                windows << innerChildren[j];
                frameOf << i;
            }
        }
    }
    QList<xcb_get_property_cookie_t> types;
    for (const xcb_window_t window : std::as_const(windows)) {
        types << xcb_get_property(x, 0, window, atoms.type, XCB_ATOM_ATOM, 0, 16);
    }
    QList<QRect> bands;
    QList<bool> counted(frames.size(), false);
    for (qsizetype i = 0; i < windows.size(); ++i) {
        if (isDock(x, types.at(i), atoms.dock) && !counted.at(frameOf.at(i))) {
            counted[frameOf.at(i)] = true;
            bands << dockBands(x, windows.at(i), frames.at(frameOf.at(i)), root, atoms);
        }
    }
    return bands;
}

// `band` in X screen pixels as Qt places windows: device-independent pixels, from the top-left corner of
// the screen, which Qt keeps in screen pixels.
QRect fromScreenPixels(const QRect &band, const QScreen *screen)
{
    const QPoint origin = screen->geometry().topLeft();
    const qreal ratio = screen->devicePixelRatio();
    const auto scaled = [&](QPoint point) { return origin + (QPointF(point - origin) / ratio).toPoint(); };
    return QRect(scaled(band.topLeft()), scaled(band.bottomRight() + QPoint(1, 1)) - QPoint(1, 1));
}

} // namespace

QRect withoutBand(QRect area, const QRect &whole, const QRect &panel)
{
    const int toTop = panel.top() - whole.top();
    const int toBottom = whole.bottom() - panel.bottom();
    const int toLeft = panel.left() - whole.left();
    const int toRight = whole.right() - panel.right();
    const int nearest = std::min({toTop, toBottom, toLeft, toRight});
    if (nearest == toTop && panel.bottom() < whole.center().y()) {
        area.setTop(std::max(area.top(), panel.bottom() + 1));
    } else if (nearest == toBottom && panel.top() > whole.center().y()) {
        area.setBottom(std::min(area.bottom(), panel.top() - 1));
    } else if (nearest == toLeft && panel.right() < whole.center().x()) {
        area.setLeft(std::max(area.left(), panel.right() + 1));
    } else if (nearest == toRight && panel.left() > whole.center().x()) {
        area.setRight(std::min(area.right(), panel.left() - 1));
    }
    return area;
}

QRect panelFreeArea(const QScreen *screen)
{
    QRect area = screen->availableGeometry();
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        return area;
    }
    const QRect whole = screen->geometry();
    for (const QRect &band : panelBands(x11->connection())) {
        const QRect local = fromScreenPixels(band, screen);
        if (local.intersects(whole)) {
            area = withoutBand(area, whole, local.intersected(whole));
        }
    }
    return area;
}

} // namespace plimsy
