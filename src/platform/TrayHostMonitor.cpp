/*
 * Tracks whether any tray host is present, from two sources. One is the StatusNotifier watcher on
 * the session bus: its IsStatusNotifierHostRegistered property is asked again whenever the
 * watcher's name changes owner or the watcher announces a host registering or leaving. The other,
 * only on X11 with an xcb connection, is the owner of the XEmbed tray selection, followed by a
 * native event filter. Both sources feed setStatusNotifierHost and setXEmbedTray, which emit
 * hostChanged when hasHost() changes. The first watcher answer always emits, and only from then on
 * do XEmbed changes emit too.
 */
#include "platform/TrayHostMonitor.h"

#include "platform/X11Selection.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

namespace plimsy {

namespace {

// Interface of the watcher's host signals and of the property that askWatcher reads.
constexpr char WatcherInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char PropertiesInterface[] = "org.freedesktop.DBus.Properties";

} // namespace

// The XEmbed tray of the first X11 screen: the owner of the "_NET_SYSTEM_TRAY_S0" selection. A tray that
// starts says so with a MANAGER message to the root window; one that ends destroys its window.
class TrayHostMonitor::XEmbedTray final : public QAbstractNativeEventFilter
{
public:
    // The root window is taken from the first screen in the connection setup. The event mask is
    // widened before findOwner runs, so a tray that starts just after the lookup still sends its
    // MANAGER message to this client. The filter is installed last, once m_owner holds a first
    // answer.
    XEmbedTray(xcb_connection_t *connection, std::function<void(bool)> changed)
        : m_connection(connection)
        , m_changed(std::move(changed))
        , m_root(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root)
        , m_selection(internAtom(connection, "_NET_SYSTEM_TRAY_S0"))
        , m_manager(internAtom(connection, "MANAGER"))
    {
        // The MANAGER message is sent with StructureNotify: add it to what Qt selected on the root window.
        xcb_get_window_attributes_reply_t *root =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, m_root), nullptr);
        // A failed attribute query leaves only StructureNotify in the mask, replacing what the
        // root window had selected for this client.
        const uint32_t mask = (root ? root->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // xcb returns replies in malloc'd memory, which the caller frees; freeing a null reply
        // does nothing.
        std::free(root);
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        findOwner();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~XEmbedTray() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool isPresent() const { return m_owner != XCB_WINDOW_NONE; }

    // Always returns false, so Qt still handles every event this filter sees.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // Clearing the top bit matches events another client sent with SendEvent, which is how
        // MANAGER messages arrive.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto *client = reinterpret_cast<const xcb_client_message_event_t *>(event);
            // The second 32-bit field names the selection, so MANAGER messages for other
            // selections, such as other screens' trays, are ignored.
            if (client->type == m_manager && client->data.data32[1] == m_selection) {
                findOwner();
                // Called even when presence did not change; setXEmbedTray only emits when
                // hasHost() changes.
                m_changed(isPresent());
            }
        } else if (type == XCB_DESTROY_NOTIFY && isPresent()) {
            // Destroy notices are checked only while an owner is known, and only the owner's
            // window counts.
            if (reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window == m_owner) {
                findOwner();
                m_changed(isPresent());
            }
        }
        return false;
    }

private:
    void findOwner()
    {
        m_owner = selectionOwner(m_connection, m_selection);
        if (m_owner != XCB_WINDOW_NONE) {
            // Its DestroyNotify tells when the tray ends; the window may already be gone, which is no error here.
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            // The checked request returns any error here instead of through Qt's event handling.
            // It waits for the server's answer, and the error is freed unread.
            std::free(xcb_request_check(
                m_connection, xcb_change_window_attributes_checked(m_connection, m_owner, XCB_CW_EVENT_MASK, &mask)));
        }
    }

    xcb_connection_t *m_connection;
    std::function<void(bool)> m_changed;
    xcb_window_t m_root;
    xcb_atom_t m_selection;
    xcb_atom_t m_manager;
    xcb_window_t m_owner = XCB_WINDOW_NONE;
};

// Both bus hookups go through askWatcher, which always sends a fresh Get instead of reading the
// signal arguments. The XEmbed flag is set directly at first, without a signal, and the askWatcher
// at the end gives the first answer, which emits hostChanged.
TrayHostMonitor::TrayHostMonitor(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QLatin1String(WatcherService);
    auto *watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayHostMonitor::askWatcher);
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
        bus.connect(service,
                    QLatin1String(WatcherPath),
                    QLatin1String(WatcherInterface),
                    QLatin1String(signal),
                    this,
                    SLOT(handleWatcherSignal()));
    }
    // The offscreen platform answers for X11 too, without an xcb connection.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t *connection = x11 ? x11->connection() : nullptr) {
        // The lambda captures this; the filter lives in m_xembed and is removed with it when the
        // monitor is destroyed.
        m_xembed = std::make_unique<XEmbedTray>(connection, [this](bool present) { setXEmbedTray(present); });
        m_hasXEmbedTray = m_xembed->isPresent();
    }
    askWatcher();
}

TrayHostMonitor::~TrayHostMonitor() = default;

void TrayHostMonitor::handleWatcherSignal()
{
    askWatcher();
}

void TrayHostMonitor::askWatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Without a session bus the answer comes at once, so the state still becomes known and
        // hostChanged is emitted.
        setStatusNotifierHost(false);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(WatcherService),
                                                      QLatin1String(WatcherPath),
                                                      QLatin1String(PropertiesInterface),
                                                      QStringLiteral("Get"));
    get << QLatin1String(WatcherInterface) << QStringLiteral("IsStatusNotifierHostRegistered");
    // No watcher running is an answer too; starting one would not bring a host.
    get.setAutoStartService(false);
    // Only the newest question counts: answers may overtake each other while the watcher comes and goes.
    const quint64 question = ++m_question;
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, question](QDBusPendingCallWatcher *answer) {
        // deleteLater runs before the staleness check, so an answer that is dropped is still
        // freed.
        answer->deleteLater();
        if (question != m_question) {
            return;
        }
        const QDBusPendingReply<QDBusVariant> reply = *answer;
        // An error reply, such as no watcher on the bus, reads as no host.
        setStatusNotifierHost(!reply.isError() && reply.value().variant().toBool());
    });
}

// The first call always emits, even with false: for example, a first answer of false with no
// XEmbed tray emits hostChanged(false) once. Later answers emit only when hasHost() flips.
void TrayHostMonitor::setStatusNotifierHost(bool registered)
{
    const bool wasHost = hasHost();
    const bool wasKnown = m_isKnown;
    m_hasStatusNotifierHost = registered;
    m_isKnown = true;
    if (!wasKnown || wasHost != hasHost()) {
        Q_EMIT hostChanged(hasHost());
    }
}

void TrayHostMonitor::setXEmbedTray(bool present)
{
    const bool wasHost = hasHost();
    m_hasXEmbedTray = present;
    // Before the first watcher answer, only the flag changes; that answer then reports both
    // sources together.
    if (m_isKnown && wasHost != hasHost()) {
        Q_EMIT hostChanged(hasHost());
    }
}

} // namespace plimsy
