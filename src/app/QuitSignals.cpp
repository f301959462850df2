#include "app/QuitSignals.h"

#include "core/Logger.h"
#include "platform/ApplicationQuit.h"

#include <QSocketNotifier>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace plimsy {

namespace {

constexpr int QuitSignalNumbers[] = {SIGTERM, SIGINT, SIGHUP};
// A signal the GUI thread has left unread this long means it is stuck: the next one ends the process.
constexpr qint64 StuckAfterNanoseconds = 5'000'000'000;
int s_pipe[2] = {-1, -1};

// When the oldest signal not yet read arrived (monotonic nanoseconds), 0 when all were read. Lock-free,
// so safe to touch in the handler.
std::atomic<qint64> s_oldestUnread = 0;

qint64 monotonicNanoseconds()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void handleQuitSignal(int signal)
{
    const int savedErrno = errno;
    const qint64 now = monotonicNanoseconds();
    qint64 oldest = 0;
    if (!s_oldestUnread.compare_exchange_strong(oldest, now) && now - oldest >= StuckAfterNanoseconds) {
        // No clean-up can run on a stuck GUI thread: end as if nobody handled it.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a quit that has not been read.
    if (::write(s_pipe[1], &number, 1) < 0) {
    }
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(s_pipe[0] < 0);
    s_oldestUnread = 0;
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        log(QStringLiteral("[Shell] SIGTERM, SIGINT and SIGHUP end Plimsy at once: no pipe for them (")
            + QString::fromLocal8Bit(::strerror(errno)) + u')');
        s_pipe[0] = s_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::handleReadable);
    struct sigaction action = {};
    action.sa_handler = handleQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
        struct sigaction current = {};
        if (::sigaction(QuitSignalNumbers[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        m_installed[i] = ::sigaction(QuitSignalNumbers[i], &action, &m_previous[i]) == 0;
    }
}

QuitSignals::~QuitSignals()
{
    for (int i = 0; i < 3; ++i) {
        if (m_installed[i]) {
            ::sigaction(QuitSignalNumbers[i], &m_previous[i], nullptr);
        }
    }
    if (s_pipe[0] >= 0) {
        delete m_notifier;
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
        s_pipe[0] = s_pipe[1] = -1;
    }
}

void QuitSignals::handleReadable()
{
    unsigned char numbers[64];
    const ssize_t count = ::read(s_pipe[0], numbers, sizeof numbers);
    // After the read: a signal that comes meanwhile is read on the next turn, only later than it could be.
    s_oldestUnread = 0;
    for (ssize_t i = 0; i < count; ++i) {
        // Nobody may be there to answer a question (the desktop ends the session): the quit asks nothing,
        // keeps what can be kept and leaves the rest for the next start to tell.
        log(QStringLiteral("[Shell] Quitting on ") + QString::fromLatin1(::sigabbrev_np(numbers[i])).prepend(u"SIG"));
        ApplicationQuit::requestUnattended();
    }
}

} // namespace plimsy
