#pragma once

#include <QObject>

#include <vector>

namespace kestrix {

// Told of the passes of the GUI thread's event loop, on the GUI thread.
class KXPassListener
{
public:
    virtual void passBegan() = 0;
    virtual void passEnded() = 0;

protected:
    ~KXPassListener() = default;
};

// Follows the passes of the GUI thread's event loop from its dispatcher's own signals: a pass begins
// with the first event delivered after the dispatcher woke or was about to wait, and ends at the next
// of those signals. Events sent from inside a handler belong to the pass that sends them. An idle loop
// runs nothing here, and nothing here wakes another thread.
class KXPassClock : public QObject
{
public:
    // GUI thread. Counts the caller's own pass as begun (it is running inside one) and tells the
    // listener so at once. False without an application or its dispatcher.
    static bool addListener(KXPassListener *listener);
    // GUI thread.
    static void removeListener(KXPassListener *listener);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KXPassClock();
    void endPass();

    std::vector<KXPassListener *> m_listeners;
    bool m_inPass = false;

    Q_DISABLE_COPY_MOVE(KXPassClock)
};

} // namespace kestrix
