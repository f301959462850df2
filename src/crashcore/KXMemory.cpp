/*
 * Reads memory and the process's address-space map without faulting, for use during crash
 * handling. kxmemLoadRegions parses /proc/self/maps into a static array that the lookups, the
 * checked copy, the stack bounds and the overflow test all read, so it must run first, and they
 * see the map as of that load. Copies that cannot rely on the map go through process_vm_readv or,
 * when that is refused, a pipe, so that the kernel, not a fault, reports an unreadable byte. Stack
 * bounds come from the loaded map or, for a single address, from a kernel query on the maps file.
 */
#include "crashcore/KXMemory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kestrix {

namespace {

// parseLine drops lines past this many, so a larger map is seen only in part.
constexpr int MaxRegions = 8192;
// The kernel keeps this gap (stack_guard_gap, 256 pages) free below a growing stack.
constexpr uintptr_t MainStackGuardGap = 256 * 4096 + 65536;
// A fault this close to the stack pointer is the stack's own access (a push or a call).
constexpr uintptr_t FaultNearStackPointer = 65536;

// Filled in file order, which is ascending address order; the binary search and regionAbove depend
// on that.
KXMemoryRegion s_regions[MaxRegions];
int s_regionCount = 0;

// Parses lowercase hex digits only, as the maps file writes them, and advances p past them;
// returns false when no digit came.
bool parseHex(const char *&p, const char *end, uintptr_t *value)
{
    uintptr_t result = 0;
    const char *start = p;
    while (p < end) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            break;
        }
        result = result * 16 + static_cast<uintptr_t>(digit);
        p++;
    }
    *value = result;
    return p > start;
}

// One line: "start-end perms offset dev inode [path]".
void parseLine(const char *line, const char *end)
{
    if (s_regionCount >= MaxRegions) {
        return;
    }
    const char *p = line;
    KXMemoryRegion region{};
    // Needs start, '-' and end; "7f00-7f10 r-xp 0 00:00 0" gives start 0x7f00 and end 0x7f10.
    if (!parseHex(p, end, &region.start) || p >= end || *p++ != '-' || !parseHex(p, end, &region.end)) {
        return;
    }
    // The space and the four permission characters must lie before end, so that p[0] to p[2] stay
    // inside the line.
    if (p + 5 > end || *p++ != ' ') {
        return;
    }
    region.readable = p[0] == 'r';
    region.writable = p[1] == 'w';
    region.executable = p[2] == 'x';
    static const char stackName[] = "[stack]";
    const int nameLength = sizeof(stackName) - 1;
    // Compares the line's last bytes, so only a path ending in "[stack]" marks the main stack; the
    // length check keeps a short line from being read before its start.
    region.isMainStack = end - line >= nameLength && __builtin_memcmp(end - nameLength, stackName, nameLength) == 0;
    s_regions[s_regionCount++] = region;
}

const KXMemoryRegion *mainStack()
{
    for (int i = 0; i < s_regionCount; i++) {
        if (s_regions[i].isMainStack) {
            return &s_regions[i];
        }
    }
    return nullptr;
}

// Regions are listed in address order; the one that starts where `region` ends.
const KXMemoryRegion *regionAbove(const KXMemoryRegion *region)
{
    const KXMemoryRegion *next = region + 1;
    // Checks only the next array entry; a gap between the two regions gives null.
    return next < s_regions + s_regionCount && next->start == region->end ? next : nullptr;
}

bool isStackGuard(uintptr_t address)
{
    const KXMemoryRegion *region = kxmemRegionContaining(address);
    if (region != nullptr) {
        // A thread stack's guard: an inaccessible region right below a readable-writable one.
        const KXMemoryRegion *above = regionAbove(region);
        return !region->readable && !region->writable && above != nullptr && above->readable && above->writable;
    }
    const KXMemoryRegion *stack = mainStack();
    if (stack == nullptr) {
        return false;
    }
    // The main stack grows down until its limit; what lies below its lowest page up to the gap is past it.
    uintptr_t limit = stack->start;
    struct rlimit rl;
    // With a finite soft limit below the top, the stack may grow to end minus the limit: a top of
    // 0x7fff0000 and 8 MiB give 0x7f7f0000. A lower region start wins.
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < stack->end) {
        const uintptr_t limitAddress = stack->end - rl.rlim_cur;
        limit = limitAddress < limit ? limitAddress : limit;
    }
    // With the gap of 0x110000 bytes, that example accepts addresses from 0x7f6e0000 up to just
    // below the region's start.
    return address < stack->start && address + MainStackGuardGap >= limit;
}

// The kernel's query of one region of the map (linux/fs.h of 6.11 on; older headers lack it).
struct RegionQuery
{
    uint64_t size;
    uint64_t queryFlags;
    uint64_t queryAddress;
    uint64_t regionStart;
    uint64_t regionEnd;
    uint64_t regionFlags;
    uint64_t pageSize;
    uint64_t offset;
    uint64_t inode;
    uint32_t deviceMajor;
    uint32_t deviceMinor;
    uint32_t nameSize;
    uint32_t buildIDSize;
    uint64_t nameAddress;
    uint64_t buildIDAddress;
};
constexpr uint64_t RegionReadable = 0x01;
constexpr uint64_t RegionWritable = 0x02;
constexpr unsigned long QueryRegion = _IOWR('f', 17, RegionQuery);

} // namespace

bool kxmemCopySafely(const void *source, void *destination, size_t length)
{
    if (length == 0) {
        return true;
    }
    // process_vm_readv on its own pid copies through the kernel, so an unmapped source byte ends
    // in a short or failed copy instead of a signal.
    struct iovec local = {destination, length};
    struct iovec remote = {const_cast<void *>(source), length};
    // errno is restored on every return, so a handler calling this leaves the interrupted code's
    // errno as it was.
    const int savedErrno = errno;
    const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    // A partial copy counts as failure and falls through to false without trying the pipe.
    if (copied == static_cast<ssize_t>(length)) {
        errno = savedErrno;
        return true;
    }
    if (copied < 0 && (errno == ENOSYS || errno == EPERM)) {
        // Without process_vm_readv (seccomp), let the kernel check the range through a pipe.
        int fds[2];
        bool ok = pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
        if (ok) {
            const char *from = static_cast<const char *>(source);
            char *to = static_cast<char *>(destination);
            // Each piece of at most 4096 bytes is written and then read back before the next, so
            // the nonblocking pipe holds at most one piece. Any short write or read stops the
            // loop.
            for (size_t done = 0; ok && done < length;) {
                const size_t piece = length - done < 4096 ? length - done : 4096;
                ok = write(fds[1], from + done, piece) == static_cast<ssize_t>(piece)
                     && read(fds[0], to + done, piece) == static_cast<ssize_t>(piece);
                done += piece;
            }
            close(fds[0]);
            close(fds[1]);
        }
        errno = savedErrno;
        return ok;
    }
    errno = savedErrno;
    return false;
}

bool kxmemLoadRegions()
{
    // Reset first, so a failed open leaves an empty map and every lookup returns null.
    s_regionCount = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    size_t used = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer + used, sizeof(buffer) - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        used += static_cast<size_t>(n);
        size_t lineStart = 0;
        for (size_t i = 0; i < used; i++) {
            if (buffer[i] == '\n') {
                parseLine(buffer + lineStart, buffer + i);
                lineStart = i + 1;
            }
        }
        // A full buffer with no newline cannot hold the line, so it is discarded; otherwise the
        // unfinished tail moves to the front and the next read appends to it.
        if (lineStart == 0 && used == sizeof(buffer)) {
            used = 0; // a line longer than the buffer: drop it
        } else {
            __builtin_memmove(buffer, buffer + lineStart, used - lineStart);
            used -= lineStart;
        }
    }
    // A last line without a trailing newline is still parsed.
    if (used > 0) {
        parseLine(buffer, buffer + used);
    }
    close(fd);
    return s_regionCount > 0;
}

const KXMemoryRegion *kxmemRegionContaining(uintptr_t address)
{
    // Binary search over sorted, non-overlapping regions with exclusive ends; with no regions,
    // high is -1 and the result is null.
    int low = 0;
    int high = s_regionCount - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        if (address < s_regions[middle].start) {
            high = middle - 1;
        } else if (address >= s_regions[middle].end) {
            low = middle + 1;
        } else {
            return &s_regions[middle];
        }
    }
    return nullptr;
}

bool kxmemIsReadableRange(uintptr_t address, size_t length)
{
    const uintptr_t end = address + length;
    // Refuses a range that wraps past the top of the address space.
    if (end < address) {
        return false;
    }
    // Walks region by region, so a range spanning adjacent readable regions passes, while any gap
    // or unreadable region fails it; a zero length passes.
    while (address < end) {
        const KXMemoryRegion *region = kxmemRegionContaining(address);
        if (region == nullptr || !region->readable) {
            return false;
        }
        address = region->end;
    }
    return true;
}

bool kxmemCopyChecked(const void *source, void *destination, size_t length)
{
    // With no regions loaded, any nonzero range fails this check, so the copy takes the kernel
    // path.
    if (kxmemIsReadableRange(reinterpret_cast<uintptr_t>(source), length)) {
        __builtin_memcpy(destination, source, length);
        return true;
    }
    return kxmemCopySafely(source, destination, length);
}

bool kxmemStackBounds(uintptr_t stackPointer, uintptr_t *low, uintptr_t *high)
{
    const KXMemoryRegion *region = kxmemRegionContaining(stackPointer);
    // A pointer in a region that is not readable-writable is taken to sit in a thread stack's
    // guard, and the region directly above it stands in for the stack.
    if (region != nullptr && !(region->readable && region->writable)) {
        region = regionAbove(region); // the pointer sits in the guard
    } else if (region == nullptr) {
        // An unmapped pointer counts only when it lies in the gap below the main stack's growth
        // limit.
        const KXMemoryRegion *stack = mainStack();
        region = stack != nullptr && isStackGuard(stackPointer) ? stack : nullptr;
    }
    if (region == nullptr || !region->readable || !region->writable) {
        return false;
    }
    *low = region->start;
    *high = region->end;
    return true;
}

bool kxmemQueryStackBounds(uintptr_t stackPointer, uintptr_t *low, uintptr_t *high)
{
    const int savedErrno = errno;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errno = savedErrno;
        return false;
    }
    RegionQuery query{};
    // size tells the kernel which layout it was given; _IOWR also encodes the struct's size in the
    // request number.
    query.size = sizeof(query);
    query.queryFlags = RegionReadable | RegionWritable;
    query.queryAddress = stackPointer;
    const bool answered = ioctl(fd, QueryRegion, &query) == 0;
    close(fd);
    errno = savedErrno;
    // An answer that does not hold the address is not trusted either.
    if (!answered || query.regionStart > stackPointer || query.regionEnd <= stackPointer
        || (query.regionFlags & (RegionReadable | RegionWritable)) != (RegionReadable | RegionWritable)) {
        return false;
    }
    *low = static_cast<uintptr_t>(query.regionStart);
    *high = static_cast<uintptr_t>(query.regionEnd);
    return true;
}

bool kxmemIsStackOverflow(uintptr_t faultAddress, uintptr_t stackPointer)
{
    // A stack pointer already in a guard means the stack has run into it.
    if (stackPointer != 0 && isStackGuard(stackPointer)) {
        return true;
    }
    // Takes the distance in either direction without unsigned wraparound; a stack pointer of
    // 0x70001000 and a fault at 0x70000ff8 are 8 bytes apart, within 65536.
    const uintptr_t distance = faultAddress > stackPointer ? faultAddress - stackPointer : stackPointer - faultAddress;
    return faultAddress != 0 && distance <= FaultNearStackPointer && isStackGuard(faultAddress);
}

} // namespace kestrix
