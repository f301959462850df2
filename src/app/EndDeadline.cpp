/*
 * A watcher thread, started on construction, waits up to the limit for the destructor to set the
 * flag. If the wait times out, it flushes the log and ends the process with `code` through _exit,
 * which runs no destructors.
 */
#include "app/EndDeadline.h"

#include "core/Logger.h"

#include <unistd.h>

namespace plimsy {

EndDeadline::EndDeadline(std::chrono::milliseconds limit, int code)
    : m_watch([this, limit, code] {
        std::unique_lock lock(m_mutex);
        // The predicate covers a signal sent before the wait began and spurious wakeups.
        if (m_done.wait_for(lock, limit, [this] { return m_isDone; })) {
            return;
        }
        Logger::shared().log(QStringLiteral("[Shell] The end outlasted its deadline: Plimsy ends without waiting "
                                            "for what still runs"),
                             QStringLiteral("Plimsy"));
        Logger::shared().flush();
        ::_exit(code);
    })
{
}

EndDeadline::~EndDeadline()
{
    {
        std::lock_guard lock(m_mutex);
        m_isDone = true;
    }
    m_done.notify_all();
    m_watch.join();
}

} // namespace plimsy
