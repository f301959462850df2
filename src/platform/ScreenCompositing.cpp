#include "platform/ScreenCompositing.h"

#include "platform/GlobalShortcut.h"
#include "platform/X11Selection.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QProcessEnvironment>

#include <xcb/xcb.h>

#include <cstdlib>

namespace plimsy {

namespace {

// Interned once: an atom lasts as long as the server, and the application keeps one connection to it.
xcb_atom_t compositorSelection(xcb_connection_t *connection)
{
    static const xcb_atom_t atom = [connection] {
        // The screen Qt connected to: DISPLAY's ":0.<n>", the first one when it names none.
        char *host = nullptr;
        int display = 0;
        int screen = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen) != 0) {
            std::free(host);
        }
        return internAtom(connection, ("_NET_WM_CM_S" + QByteArray::number(screen)).constData());
    }();
    return atom;
}

} // namespace

bool isScreenComposited()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // Under Wayland our X11 windows go through XWayland, and the Wayland compositor blends them.
    if (!connection || GlobalShortcut::isWaylandSession(QProcessEnvironment::systemEnvironment())) {
        return true;
    }
    const xcb_atom_t selection = compositorSelection(connection);
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    return selectionOwner(connection, selection) != XCB_WINDOW_NONE;
}

} // namespace plimsy
