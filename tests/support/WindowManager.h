#pragma once

#include "X11Client.h"
#include "platform/X11Selection.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>

namespace plimsy::test {

// Openbox on the test's X display from start() until the object ends: windows get frames, placement and
// stacking from a real window manager, as on a desktop. Tests using it run in the X11 slice, alone on the
// display.
class WindowManager
{
public:
    ~WindowManager()
    {
        m_process.terminate();
        m_process.waitForFinished(20'000);
    }

    // Starts it and waits until it answers from its event loop. Owning the screen's window-manager
    // selection is not enough: openbox takes it early in its start, and a window mapped before its event
    // loop runs may never be managed. The one of an earlier test has ended, but the server may not have seen
    // its connection close yet: its selection goes first.
    bool start()
    {
        xcb_connection_t *x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_atom_t selection = internAtom(x, "WM_S0");
        if (!QTest::qWaitFor([&] { return selectionOwner(x, selection) == XCB_WINDOW_NONE; }, 20'000)) {
            return false;
        }
        m_process.setProgram(QStringLiteral("openbox"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(20'000)) {
            return false;
        }
        // Asks, until it answers, for the frame a window of ours would get. A request made while it was
        // still starting may be lost, so each wait asks again.
        QWindow probe;
        probe.create();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = probe.winId();
        request.type = internAtom(x, "_NET_REQUEST_FRAME_EXTENTS");
        const xcb_atom_t extents = internAtom(x, "_NET_FRAME_EXTENTS");
        const auto answered = [&] {
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                x, xcb_get_property(x, 0, probe.winId(), extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
            const bool found = reply && xcb_get_property_value_length(reply) > 0;
            std::free(reply);
            xcb_send_event(x,
                           0,
                           root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char *>(&request));
            xcb_flush(x);
            return found;
        };
        return QTest::qWaitFor([&] { return answered() || m_process.state() != QProcess::Running; }, 20'000)
               && m_process.state() == QProcess::Running;
    }

private:
    QProcess m_process;
};

} // namespace plimsy::test
