#pragma once

#include "crashreporter/support/KXPassClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kestrix {

class KestrixClient;

// Notices when the GUI thread spends longer than the configured threshold on one pass of its event
// loop. Each pass arms a kernel timer for its deadline and disarms it when it ends, so the watchdog
// thread sleeps until a pass outlives its deadline: an idle or briskly working loop never wakes it.
// Then it reports the hang, dated from the pass's start, and waits for that pass to end.
class KXAppHangDetector : private KXPassListener
{
public:
    KXAppHangDetector() = default;
    // Stops the watchdog.
    ~KXAppHangDetector();

    // GUI thread. Does nothing unless hangs are enabled, and never under the test harness.
    void start(KestrixClient *client);
    // GUI thread.
    void stop();

    static constexpr const char *ThreadName = "kx-hang-watch";

private:
    void passBegan() override;
    void passEnded() override;

    void watch();
    // Called once the pass that began at `started` (monotonic nanoseconds) outlived its deadline.
    void followHang(int64_t started, int64_t bootStarted);
    void reportHang(int64_t started);

    KestrixClient *m_client = nullptr;
    int64_t m_thresholdNanoseconds = 2'000'000'000;
    int m_timer = -1;     // timerfd, armed for the current pass's deadline
    int m_stopEvent = -1; // eventfd, readable once the watchdog should stop
    // When the current pass began on the monotonic and the boot clock, in nanoseconds; 0 between passes.
    std::atomic<int64_t> m_passStarted{0};
    std::atomic<int64_t> m_passStartedBoot{0};
    // Set while the watchdog waits for a hung pass to end: only then does a pass's end notify it.
    std::atomic<bool> m_following{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_shouldStop = false;
    bool m_listening = false;
    std::thread m_thread;
};

} // namespace kestrix
