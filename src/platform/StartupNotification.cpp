#include "platform/StartupNotification.h"

#include "platform/X11Selection.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace plimsy {

namespace {

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The root window of the screen DISPLAY names, where start-up messages go.
xcb_window_t rootWindow(xcb_connection_t *connection)
{
    char *host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) != 0) {
        std::free(host);
    }
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int at = 0; at < screen && roots.rem > 1; ++at) {
        xcb_screen_next(&roots);
    }
    return roots.data ? roots.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// A value of a start-up message: a space, quote or backslash in it is escaped.
QByteArray escaped(const QByteArray &value)
{
    QByteArray text;
    for (const char c : value) {
        if (c == ' ' || c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    return text;
}

// A start-up message as the desktop reads it: its bytes and the closing NUL, twenty to a client message on
// the root window.
void broadcast(xcb_connection_t *connection, const QByteArray &message)
{
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    const QByteArray bytes = message + '\0';
    for (qsizetype sent = 0; sent < bytes.size(); sent += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = root;
        event.type = sent == 0 ? begin : more;
        std::memcpy(event.data.data8, bytes.constData() + sent, std::min<qsizetype>(20, bytes.size() - sent));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char *>(&event));
    }
}

} // namespace

StartupNotification::StartupNotification(QObject *parent)
    : QObject(parent)
{
    m_patience.setSingleShot(true);
    m_patience.setInterval(WindowPatience);
    connect(&m_patience, &QTimer::timeout, this, [this] { end(XCB_WINDOW_NONE); });
}

StartupNotification::~StartupNotification()
{
    if (!m_id.isEmpty()) {
        end(XCB_WINDOW_NONE);
    }
}

bool StartupNotification::adopt(const QByteArray &id)
{
    if (!x11Connection() || id.isEmpty()) {
        return false;
    }
    // A sequence a click began and no window ended is over once the next click begins its own.
    if (!m_id.isEmpty()) {
        end(XCB_WINDOW_NONE);
    }
    m_id = id;
    qApp->installEventFilter(this);
    m_patience.start();
    return true;
}

bool StartupNotification::eventFilter(QObject *watched, QEvent *event)
{
    // Qt sends a window its show event before it maps it: the id is there when the desktop looks.
    if (event->type() == QEvent::Show && watched->isWindowType()) {
        const auto *window = static_cast<QWindow *>(watched);
        if (window->isTopLevel() && window->type() != Qt::ToolTip) {
            end(quint32(window->winId()));
        }
    }
    return QObject::eventFilter(watched, event);
}

void StartupNotification::end(quint32 window)
{
    if (QCoreApplication *application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
    m_patience.stop();
    const QByteArray id = std::exchange(m_id, {});
    xcb_connection_t *connection = x11Connection();
    if (!connection) {
        return;
    }
    if (window != XCB_WINDOW_NONE) {
        xcb_change_property(connection,
                            XCB_PROP_MODE_REPLACE,
                            window,
                            internAtom(connection, "_NET_STARTUP_ID"),
                            internAtom(connection, "UTF8_STRING"),
                            8,
                            uint32_t(id.size()),
                            id.constData());
    }
    broadcast(connection, "remove: ID=" + escaped(id));
    xcb_flush(connection);
}

} // namespace plimsy
