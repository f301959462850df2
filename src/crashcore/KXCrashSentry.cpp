/*
 * Installs and removes the crash sentries through one table of install and uninstall functions,
 * and holds the state they share while a crash is handled. kxsentryInstall clears the shared
 * record, stores the report callback and its owner, and installs each requested sentry that has an
 * install function. When a sentry catches a crash, it calls kxsentryBeginHandlingCrash, which lets
 * only the first crashing thread claim the crash. The sentry then fills the record, stops the
 * other threads with kxsentrySuspendAllThreads and calls kxsentryReport. It ends with
 * kxsentryResumeAllThreads and kxsentryEndHandlingCrash, which frees the threads that were waiting
 * on the claim.
 */
#include "crashcore/KXCrashSentry.h"

#include "crashcore/KXCrashSentryCPPException.h"
#include "crashcore/KXCrashSentrySignal.h"
#include "crashcore/KXReservedDescriptors.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace kestrix {

namespace {

// One row per crash kind; a null install marks a kind this system cannot catch, and a null
// uninstall is skipped.
struct SentryRow
{
    uint32_t crashType;
    bool (*install)(KXCrashSentryContext *context);
    void (*uninstall)();
};

// Mach exception ports and Objective-C exceptions do not exist on Linux: their rows stay, not available.
constexpr SentryRow Sentries[] = {
    {KXCrashTypeMachException, nullptr, nullptr},
    {KXCrashTypeSignal, kxsentrySignalInstall, kxsentrySignalUninstall},
    {KXCrashTypeCPPException, kxsentryCPPExceptionInstall, kxsentryCPPExceptionUninstall},
    {KXCrashTypeNSException, nullptr, nullptr},
};

// Upper bound on the wait for the other threads to stop, passed to kxthreadsStop.
constexpr int StopTimeoutMilliseconds = 250;

KXCrashSentryContext *s_context = nullptr;
KXCrashCoreContext *s_owner = nullptr;
// Thread id of the first crash to claim handling; it goes from 0 to that id once and nothing ever
// sets it back, so each later crash on another thread is turned away.
std::atomic<pid_t> s_claim{0};
// The thread that claimed the crash; a later crash reported by this same thread is a crash during
// crash handling.
std::atomic<pid_t> s_handlingThread{0};
// Set when handling ends; threads turned away by the claim sleep until it is true.
std::atomic<bool> s_handlingFinished{false};
// Static rather than on the stack, since context->allThreads keeps pointing at it after
// kxsentrySuspendAllThreads returns.
pid_t s_threads[KXMaxThreads];

// Clears the record but for its callbacks, the thread-tracing flag and the reserved threads.
void clearCrashFields(KXCrashSentryContext *context)
{
    // Zeroes every byte from handlingCrash to the end of the struct, so the fields to keep must
    // stay declared before handlingCrash.
    const size_t keep = offsetof(KXCrashSentryContext, handlingCrash);
    memset(reinterpret_cast<char *>(context) + keep, 0, sizeof(KXCrashSentryContext) - keep);
}

} // namespace

KXCrashSentryContext *kxsentryContext()
{
    return s_context;
}

uint32_t kxsentryAvailableTypes()
{
    uint32_t types = 0;
    for (const SentryRow &row : Sentries) {
        // With the table above only the signal and C++ exception rows have install functions, so
        // this returns 0x02 | 0x04 = 0x06.
        types |= row.install != nullptr ? row.crashType : 0;
    }
    return types;
}

uint32_t kxsentryInstall(KXCrashSentryContext *context,
                         uint32_t crashTypes,
                         KXCrashReportCallback onCrash,
                         KXCrashCoreContext *owner)
{
    s_owner = owner;
    // A traced process gets no sentries, so the debugger sees faults itself; the context and
    // callback are still set up below.
    if (kxsentryIsDebuggerAttached()) {
        crashTypes = 0;
    }
    s_context = context;
    if (crashTypes != 0) {
        // Descriptors are reserved only when something is to be installed;
        // kxsentryBeginHandlingCrash releases them when a crash is claimed.
        kxfdReserve();
    }
    // Runs before reportCallback is set; the callbacks lie before handlingCrash and survive the
    // clear anyway.
    clearCrashFields(context);
    context->reportCallback = onCrash;
    uint32_t installed = 0;
    for (const SentryRow &row : Sentries) {
        // A kind counts as installed only if it was asked for, has an install function, and that
        // function returned true.
        if ((crashTypes & row.crashType) != 0 && row.install != nullptr && row.install(context)) {
            installed |= row.crashType;
        }
    }
    return installed;
}

void kxsentryReport()
{
    if (s_context != nullptr && s_context->reportCallback != nullptr) {
        s_context->reportCallback(s_owner);
    }
}

void kxsentryUninstall(uint32_t crashTypes)
{
    for (const SentryRow &row : Sentries) {
        if ((crashTypes & row.crashType) != 0 && row.uninstall != nullptr) {
            row.uninstall();
        }
    }
}

void kxsentrySuspendAllThreads()
{
    const pid_t self = kxthreadCurrent();
    const int count = kxthreadsList(s_threads, KXMaxThreads);
    KXCrashSentryContext *context = s_context;
    // Without an installed context every listed thread is stopped and nothing is recorded.
    if (context == nullptr) {
        kxthreadsStop(s_threads, count, self, StopTimeoutMilliseconds);
        return;
    }
    context->allThreads = s_threads;
    context->allThreadsCount = static_cast<uint32_t>(count);
    context->suspendedThreadsCount = 0;
    // A run state is kept for every listed thread at its index in allThreads, but reserved threads
    // stay out of suspendedThreads: with three threads, one of them reserved, allThreadsCount is 3
    // and suspendedThreadsCount 2.
    for (int i = 0; i < count; i++) {
        context->threadRunStates[i] = kxthreadRunState(s_threads[i]);
        if (s_threads[i] != context->reservedThreads[0] && s_threads[i] != context->reservedThreads[1]) {
            context->suspendedThreads[context->suspendedThreadsCount++] = s_threads[i];
        }
    }
    kxthreadsStop(
        context->suspendedThreads, static_cast<int>(context->suspendedThreadsCount), self, StopTimeoutMilliseconds);
}

void kxsentryResumeAllThreads()
{
    kxthreadsResume();
}

bool kxsentryBeginHandlingCrash(pid_t crashedThread)
{
    KXCrashSentryContext *context = s_context;
    pid_t unclaimed = 0;
    // Only the first caller swaps 0 for its thread id; it releases the reserved descriptors,
    // clears any earlier crash from the record and marks it as handling crashedThread.
    if (s_claim.compare_exchange_strong(unclaimed, crashedThread)) {
        s_handlingThread.store(kxthreadCurrent());
        kxfdRelease();
        clearCrashFields(context);
        context->handlingCrash = true;
        context->offendingThread = crashedThread;
        return true;
    }
    // A crash on another thread while this one is handled sleeps in steps of 100 ms (0 s,
    // 100000000 ns) until the handler finishes, then declines.
    if (crashedThread != s_handlingThread.load()) {
        const timespec pause = {0, 100000000};
        while (!s_handlingFinished.load()) {
            nanosleep(&pause, nullptr);
        }
        return false;
    }
    // A crash inside crash handling: leave any further fault to the system. The record still
    // describes the first crash, which is what the minimal report is about.
    kxsentryUninstall(KXCrashTypeMachAndSignal);
    context->crashedDuringCrashHandling = true;
    context->handlingCrash = true;
    return true;
}

void kxsentryEndHandlingCrash()
{
    // Releases the threads waiting in kxsentryBeginHandlingCrash; the claim itself stays taken.
    s_handlingFinished.store(true);
}

bool kxsentryIsDebuggerAttached()
{
    // Reads the status file with open and read into a stack buffer, without stdio.
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    // One read of at most 4095 bytes leaves room for the terminator; a TracerPid line beyond that
    // is not seen and counts as no debugger.
    const ssize_t length = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if (length <= 0) {
        return false;
    }
    buffer[length] = 0;
    const char *tracer = strstr(buffer, "TracerPid:");
    if (tracer == nullptr) {
        return false;
    }
    tracer += strlen("TracerPid:");
    while (*tracer == ' ' || *tracer == '\t') {
        tracer++;
    }
    // The field holds the tracer's process id or 0: a tab and 0 gives false, a tab and 1234 gives
    // true.
    return *tracer != '0';
}

} // namespace kestrix
