/*
 * Catches C++ exceptions that end in std::terminate and reports them with the backtrace of the
 * throw that caused them. While capturing is on, an interposed __cxa_throw records the throwing
 * thread's backtrace into that thread's own buffer, then hands the throw to the runtime. The
 * terminate handler works out the exception's type name and a description of its value, and claims
 * the crash through kxsentryBeginHandlingCrash. It fills the shared record with the saved
 * backtrace and reports. Afterwards it calls the terminate handler that was set before
 * installation and aborts if that returns.
 */
#include "crashcore/KXCrashSentryCPPException.h"

#include "crashcore/KXBacktrace.h"
#include "crashcore/KXCrashSentry.h"
#include "crashcore/KXJSONEncoder.h"
#include "crashcore/KXMemory.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace kestrix {

namespace {

// Frames kept per throw; after captureBacktrace drops its caller's entry, at most 29 remain.
constexpr int MaxThrowFrames = 30;
constexpr size_t MaxDescription = 1000;

std::atomic<bool> s_installed{false};
// Read by every throw in __cxa_throw; it is true only while the sentry is installed and the
// terminate handler is not describing an exception.
std::atomic<bool> s_captureThrowBacktraces{false};
std::terminate_handler s_previousTerminate = nullptr;
// Shared by all threads; describeCurrentException returns a pointer into it, valid until the next
// description.
char s_description[MaxDescription];

// Each thread keeps the backtrace of its own last throw: another thread's caught exception must
// never stand in for this thread's crash.
thread_local uintptr_t t_trace[MaxThrowFrames];
thread_local int t_traceLength = 0;
thread_local KXStackBounds t_bounds = {0, 0};

const KXStackBounds &currentStackBounds()
{
    // A high bound of 0 means not yet known; if either pthread query fails, the bounds stay 0 and
    // are queried again on the next call.
    if (t_bounds.high == 0) {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void *low = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
                t_bounds.low = reinterpret_cast<uintptr_t>(low);
                t_bounds.high = t_bounds.low + size;
            }
            pthread_attr_destroy(&attributes);
        }
    }
    return t_bounds;
}

// The walk starts at this function's own frame, so its first entry is the return into the caller;
// with 6 frames found, entries 1 to 5 move down and 5 are kept.
[[gnu::noinline]] void captureBacktrace()
{
    t_traceLength = kxbtBacktraceFromFrame(__builtin_frame_address(0), currentStackBounds(), t_trace, MaxThrowFrames);
    // The first entry is our caller, the hook or the terminate handler: keep what lies beyond it.
    if (t_traceLength > 0) {
        memmove(t_trace, t_trace + 1, sizeof(uintptr_t) * static_cast<size_t>(t_traceLength - 1));
        t_traceLength--;
    }
}

void describeInteger(long long value)
{
    // Builds the digits backwards from the end of s_description, then moves the text to the front;
    // a 64-bit value needs at most 20 digits and a sign.
    char *p = s_description + sizeof(s_description) - 1;
    *p = 0;
    // Negating in unsigned arithmetic also covers the most negative value: for -42 the magnitude
    // is 42, the loop writes 2 then 4, and the sign goes in front.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--p = '-';
    }
    memmove(s_description, p, strlen(p) + 1);
}

void describeUnsigned(unsigned long long value)
{
    char *p = s_description + sizeof(s_description) - 1;
    *p = 0;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    memmove(s_description, p, strlen(p) + 1);
}

void describeText(const char *text)
{
    // Copies at most 999 characters; a null text becomes the empty string.
    strncpy(s_description, text != nullptr ? text : "", sizeof(s_description) - 1);
    s_description[sizeof(s_description) - 1] = 0;
}

// Rethrows the current exception to learn its value; returns the description or null.
const char *describeCurrentException()
{
    s_description[0] = 0;
    try {
        // Rethrowing the exception being terminated lets the typed catch clauses below see its
        // value; a std::exception or any class derived from it is described by what().
        throw;
    } catch (const std::exception &exception) {
        describeText(exception.what());
    } catch (const std::exception *exception) {
        describeText(exception != nullptr ? exception->what() : nullptr);
    } catch (char value) {
        describeInteger(value);
    } catch (short value) {
        describeInteger(value);
    } catch (int value) {
        describeInteger(value);
    } catch (long value) {
        describeInteger(value);
    } catch (long long value) {
        describeInteger(value);
    } catch (unsigned char value) {
        describeUnsigned(value);
    } catch (unsigned short value) {
        describeUnsigned(value);
    } catch (unsigned int value) {
        describeUnsigned(value);
    } catch (unsigned long value) {
        describeUnsigned(value);
    } catch (unsigned long long value) {
        describeUnsigned(value);
    } catch (float value) {
        KXJSONEncoder::formatDouble(value, 16, s_description);
    } catch (double value) {
        KXJSONEncoder::formatDouble(value, 16, s_description);
    } catch (long double value) {
        KXJSONEncoder::formatDouble(static_cast<double>(value), 16, s_description);
    } catch (char *value) {
        strncpy(s_description, value != nullptr ? value : "", 999);
        s_description[999] = 0;
    } catch (...) {
        // An exception of any other type has no description, and the report then carries only its
        // type name.
        return nullptr;
    }
    return s_description;
}

void handleTerminate()
{
    const char *name = nullptr;
    const char *description = nullptr;
    // Null when no exception is being handled, as when std::terminate is called directly.
    std::type_info *type = abi::__cxa_current_exception_type();
    if (type != nullptr) {
        char probe[sizeof(void *) * 2];
        const char *typeName = nullptr;
        // Copies the first two pointer-sized words of the type_info with kxmemCopySafely, so an
        // unreadable object yields no name rather than a fault; in the Itanium C++ ABI the second
        // word is the name pointer.
        if (kxmemCopySafely(type, probe, sizeof(probe))) {
            memcpy(&typeName, probe + sizeof(void *), sizeof(typeName));
            // The top bit of the name pointer may carry a flag.
            typeName = reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(typeName) & ~(uintptr_t(1) << 63));
        }
        char first = 0;
        if (typeName != nullptr && kxmemCopySafely(typeName, &first, 1)) {
            // Capturing is off while describing, so no throw made meanwhile can overwrite t_trace.
            s_captureThrowBacktraces.store(false);
            description = describeCurrentException();
            name = type->name();
        } else {
            name = "unknown";
            description = "unable to determine C++ exception type";
        }
    } else {
        // Nothing was thrown: the interesting place is the call of std::terminate, not an old throw.
        captureBacktrace();
        name = "std::terminate";
        description = "throw may have been called without an exception";
    }
    // Capturing comes back on only if the sentry is still installed.
    s_captureThrowBacktraces.store(s_installed.load());

    // A thread turned away here skips the report and goes straight to the earlier handler or
    // abort.
    if (kxsentryBeginHandlingCrash(kxthreadCurrent())) {
        KXCrashSentryContext *context = kxsentryContext();
        // On a crash during crash handling, the first crash's fields stay as they are and only the
        // report is written.
        if (!context->crashedDuringCrashHandling) {
            context->crashType = KXCrashTypeCPPException;
            context->requiresAsyncSafety = true;
            context->registersAreValid = false;
            // t_trace holds this thread's last throw, or the std::terminate call site when nothing
            // was thrown.
            context->stackTrace = t_trace;
            context->stackTraceLength = t_traceLength;
            context->cppExceptionName = name;
            context->crashReason = description;
            kxsentrySuspendAllThreads();
        }
        kxsentryReport();
        // Uninstalling restores the earlier terminate handler; s_previousTerminate stays set and
        // is called next.
        kxsentryUninstall(KXCrashTypeAll);
        kxsentryResumeAllThreads();
        kxsentryEndHandlingCrash();
    }
    if (s_previousTerminate != nullptr) {
        s_previousTerminate();
    }
    abort();
}

} // namespace

bool kxsentryCPPExceptionInstall(KXCrashSentryContext *)
{
    // The exchange means a second install while installed does not replace s_previousTerminate
    // with handleTerminate itself.
    if (!s_installed.exchange(true)) {
        s_previousTerminate = std::set_terminate(handleTerminate);
        s_captureThrowBacktraces.store(true);
    }
    return true;
}

void kxsentryCPPExceptionUninstall()
{
    if (s_installed.exchange(false)) {
        s_captureThrowBacktraces.store(false);
        std::set_terminate(s_previousTerminate);
    }
}

} // namespace kestrix

// Every throw in the process passes here, the executable's definition coming first in symbol
// lookup; the throw site's backtrace is kept, then the runtime's own __cxa_throw goes on.
extern "C" void __cxa_throw(void *thrown, std::type_info *type, void (*destructor)(void *))
{
    using ThrowFunc = void (*)(void *, std::type_info *, void (*)(void *));
    // Looked up once, on the first throw, as the next definition of __cxa_throw after this one.
    static ThrowFunc next = reinterpret_cast<ThrowFunc>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (kestrix::s_captureThrowBacktraces.load(std::memory_order_relaxed)) {
        kestrix::captureBacktrace();
    }
    next(thrown, type, destructor);
    __builtin_unreachable();
}
