#pragma once

#include "X11Client.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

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

    // Starts it and waits until it owns the screen's window-manager selection. The one of an earlier test
    // has ended, but the server may not have seen its connection close yet: its selection goes first.
    bool start()
    {
        xcb_connection_t *x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_atom_t selection = internAtom(x, "WM_S0");
        const auto owned = [x, selection] {
            xcb_get_selection_owner_reply_t *owner =
                xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr);
            const bool found = owner && owner->owner != XCB_NONE;
            std::free(owner);
            return found;
        };
        if (!QTest::qWaitFor([&] { return !owned(); }, 20'000)) {
            return false;
        }
        m_process.setProgram(QStringLiteral("openbox"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        return m_process.waitForStarted(20'000)
               && QTest::qWaitFor([&] { return owned() || m_process.state() != QProcess::Running; }, 20'000)
               && m_process.state() == QProcess::Running;
    }

private:
    QProcess m_process;
};

} // namespace plimsy::test
