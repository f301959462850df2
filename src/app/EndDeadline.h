#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plimsy {

// Bounds the last step of a quit. Qt's own name lookups run on in a pool that the application object waits
// for when it goes, however long the resolver takes; the user's quit does not wait for them: past the
// deadline the log is written out and the process ends without them. The instance lock it leaves names a
// process that is gone, which the next start takes as free.
class EndDeadline
{
public:
    // Armed from now; `code` is the exit status the process ends with if the deadline passes.
    EndDeadline(std::chrono::milliseconds limit, int code);
    // Disarms: the end came in time.
    ~EndDeadline();

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_isDone = false;
    std::thread m_watch;

    Q_DISABLE_COPY_MOVE(EndDeadline)
};

} // namespace plimsy
