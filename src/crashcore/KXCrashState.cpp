/*
 * Keeps the record of how long the application has spent in the foreground and background, and
 * writes a small JSON state file with the crashed flag. kxstateInitialize must run first: it
 * stores the file path in static buffers that kxstateWrite later reads without copying. Durations
 * grow from the monotonic clock at each transition. kxstateSnapshot brings a copy up to date for
 * other threads, and kxstateNotifyCrash closes the durations, sets the flag and rewrites the file.
 * Writes go through KXJSONEncoder into a buffered file writer whose buffer is on the stack.
 */
#include "crashcore/KXCrashState.h"

#include "crashcore/KXBufferedWriter.h"
#include "crashcore/KXJSONEncoder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

namespace kestrix {

namespace {

// Set only by kxstateInitialize; while its first byte is zero, kxstateWrite refuses to write.
char s_path[PATH_MAX];
// The eight bytes beyond PATH_MAX leave room for the ".tmp" suffix and its terminating zero.
char s_temporaryPath[PATH_MAX + 8];

// Runs at crash time, so no formatting: the pieces are written one after another.
void logLine(const char *first, const char *second, const char *third, const char *fourth = "")
{
    // Each piece goes through strlen, so every argument must be a string; the default empty fourth
    // piece writes nothing.
    for (const char *piece : {"[Kestrix] [ERROR] ", first, second, third, fourth, "\n"}) {
        kxfileWriteFully(STDERR_FILENO, piece, strlen(piece));
    }
}

} // namespace

uint64_t kxstateNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds from an unspecified starting point: only differences between two values mean
    // anything.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

double kxstateSecondsBetween(uint64_t earlier, uint64_t later)
{
    // A later value that is not beyond the earlier one gives 0 rather than a negative duration;
    // values 1500000000 ns apart give 1.5.
    return later > earlier ? static_cast<double>(later - earlier) * 1e-9 : 0;
}

bool kxstateInitialize(KXCrashState *state, const char *path, bool crashedLastLaunch, bool isInForeground)
{
    // The record is zeroed before the length check, so a refused path still leaves a defined
    // record.
    memset(state, 0, sizeof(*state));
    // A path of PATH_MAX bytes or more would not fit with its zero, so nothing is stored and
    // s_path keeps what it held.
    if (strlen(path) >= sizeof(s_path)) {
        return false;
    }
    strcpy(s_path, path);
    snprintf(s_temporaryPath, sizeof(s_temporaryPath), "%s.tmp", path);
    state->crashedLastLaunch = crashedLastLaunch;
    state->appLaunchTime = kxstateNow();
    state->appStateTransitionTime = state->appLaunchTime;
    state->applicationIsInForeground = isInForeground;
    return kxstateWrite(state);
}

bool kxstateWrite(const KXCrashState *state)
{
    if (s_path[0] == 0) {
        return false;
    }
    // O_TRUNC discards a temporary file left by an earlier failed write; mode 0600 limits access
    // to the owner.
    const int fd = open(s_temporaryPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        const char *reason = strerrordesc_np(errno);
        logLine("Could not open file ", s_temporaryPath, " for writing: ", reason != nullptr ? reason : "");
        return false;
    }
    char buffer[256];
    KXBufferedWriter writer;
    writer.init(fd, buffer, sizeof(buffer));
    KXJSONEncoder encoder;
    encoder.beginEncoding(false, &KXBufferedWriter::addJSONData, &writer);
    int result = encoder.beginObject(nullptr);
    if (result == KXJSONOk) {
        result = encoder.addInteger("version", 1);
    }
    if (result == KXJSONOk) {
        result = encoder.addBool("crashedLastLaunch", state->crashedThisLaunch);
    }
    if (result == KXJSONOk) {
        result = encoder.endEncoding();
    }
    // The writer is flushed and the file closed whatever the encoder returned, so the descriptor
    // is released on every path.
    const bool flushed = writer.flush();
    const bool closed = close(fd) == 0;
    if (result != KXJSONOk || !flushed || !closed) {
        // When only the flush or the close failed, the message uses the cannot-add-data text.
        logLine(s_path, ": ", kxjsonStringForError(result != KXJSONOk ? result : KXJSONErrorCannotAddData));
        unlink(s_temporaryPath);
        return false;
    }
    // The rename replaces the state file in one step, so a reader sees either the old content or
    // the new.
    return rename(s_temporaryPath, s_path) == 0;
}

void kxstateNotifyForeground(KXCrashState *state, bool isInForeground)
{
    // A repeated notification of the same state returns early, so no interval is counted twice.
    if (state->applicationIsInForeground == isInForeground) {
        return;
    }
    const uint64_t now = kxstateNow();
    const double elapsed = kxstateSecondsBetween(state->appStateTransitionTime, now);
    // Entering the foreground ends a background interval, and leaving it ends an active one.
    if (isInForeground) {
        state->backgroundDurationSinceLaunch += elapsed;
    } else {
        state->activeDurationSinceLaunch += elapsed;
    }
    state->applicationIsInForeground = isInForeground;
    state->appStateTransitionTime = now;
}

void kxstateUpdateDurations(KXCrashState *state)
{
    const uint64_t now = kxstateNow();
    // A zero transition time falls back to the launch time.
    const uint64_t since = state->appStateTransitionTime != 0 ? state->appStateTransitionTime : state->appLaunchTime;
    const double elapsed = kxstateSecondsBetween(since, now);
    if (state->applicationIsInForeground) {
        state->activeDurationSinceLaunch += elapsed;
    } else {
        state->backgroundDurationSinceLaunch += elapsed;
    }
    // Moving the transition time up to now makes the next update count only from here.
    state->appStateTransitionTime = now;
}

KXCrashState kxstateSnapshot(const KXCrashState *state)
{
    // Field by field: the GUI thread may be recording a transition meanwhile.
    KXCrashState copy;
    __atomic_load(&state->activeDurationSinceLaunch, &copy.activeDurationSinceLaunch, __ATOMIC_RELAXED);
    __atomic_load(&state->backgroundDurationSinceLaunch, &copy.backgroundDurationSinceLaunch, __ATOMIC_RELAXED);
    copy.crashedLastLaunch = __atomic_load_n(&state->crashedLastLaunch, __ATOMIC_RELAXED);
    copy.crashedThisLaunch = __atomic_load_n(&state->crashedThisLaunch, __ATOMIC_RELAXED);
    copy.appLaunchTime = __atomic_load_n(&state->appLaunchTime, __ATOMIC_RELAXED);
    copy.appStateTransitionTime = __atomic_load_n(&state->appStateTransitionTime, __ATOMIC_RELAXED);
    copy.applicationIsInForeground = __atomic_load_n(&state->applicationIsInForeground, __ATOMIC_RELAXED);
    // A zero launch time means the record was never initialized, so there is no interval to add.
    if (copy.appLaunchTime != 0) {
        kxstateUpdateDurations(&copy);
    }
    return copy;
}

void kxstateNotifyCrash(KXCrashState *state)
{
    // The durations are closed before the write, although the file itself stores only the crashed
    // flag.
    kxstateUpdateDurations(state);
    state->crashedThisLaunch = true;
    kxstateWrite(state);
}

} // namespace kestrix
