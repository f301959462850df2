/*
 * Tracks passes of the GUI event loop for listeners. A single clock, created on the first
 * addListener and parented to the application, marks a pass as begun on any event seen by its
 * application-wide filter. It ends the pass when the dispatcher wakes or is about to block.
 * Listeners are called in the order they were added.
 */
#include "crashreporter/support/KXPassClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace kestrix {

namespace {

// Owned by the application, whose event filters it joins.
QPointer<KXPassClock> s_clock;

} // namespace

KXPassClock::KXPassClock()
    : QObject(QCoreApplication::instance())
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread());
    // DirectConnection runs endPass inside the dispatcher's signal on the GUI thread, before the
    // next event is delivered.
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, &KXPassClock::endPass, Qt::DirectConnection);
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &KXPassClock::endPass, Qt::DirectConnection);
    QCoreApplication::instance()->installEventFilter(this);
}

bool KXPassClock::addListener(KXPassListener *listener)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (s_clock == nullptr) {
        if (application == nullptr || QAbstractEventDispatcher::instance(application->thread()) == nullptr) {
            return false;
        }
        // Being a QPointer, s_clock becomes null if the application deletes the clock.
        s_clock = new KXPassClock();
    }
    s_clock->m_listeners.push_back(listener);
    if (!s_clock->m_inPass) {
        s_clock->m_inPass = true;
        for (KXPassListener *each : s_clock->m_listeners) {
            each->passBegan();
        }
    } else {
        listener->passBegan();
    }
    return true;
}

void KXPassClock::removeListener(KXPassListener *listener)
{
    if (s_clock != nullptr) {
        std::erase(s_clock->m_listeners, listener);
    }
}

// Returns false so every event still reaches its target; the filter only observes events.
bool KXPassClock::eventFilter(QObject *, QEvent *)
{
    if (!m_inPass) {
        m_inPass = true;
        for (KXPassListener *listener : m_listeners) {
            listener->passBegan();
        }
    }
    return false;
}

void KXPassClock::endPass()
{
    if (m_inPass) {
        m_inPass = false;
        for (KXPassListener *listener : m_listeners) {
            listener->passEnded();
        }
    }
}

} // namespace kestrix
