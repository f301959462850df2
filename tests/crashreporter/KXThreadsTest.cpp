/*
 * Tests the crash core's thread control, stack walking and binary-image table on this very
 * process. Spinner threads are stopped with kxthreadsStop, their saved contexts are resolved
 * through kximagesLookup, and then they are resumed. A fixture lays out frame records in a 16-word
 * array to drive kxbtBacktrace. A test plugin is loaded and unloaded through dlopen to check that
 * image records, symbol lookup and the function index follow it. The extern "C", noinline helpers
 * give lookups fixed unmangled names and genuine return addresses.
 */
#include "crashcore/KXThreads.h"

#include "crashcore/KXBacktrace.h"
#include "crashcore/KXBinaryImages.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using namespace kestrix;

// Bumps counter until running is cleared, so the test can see whether the thread moves. Kept out
// of line and unmangled so a stopped thread's program counter resolves to this name.
extern "C" [[gnu::noinline]] void spinForStopTest(uint64_t *counter, const bool *running)
{
    while (__atomic_load_n(running, __ATOMIC_RELAXED)) {
        __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
    }
}

// A genuine return address into this program, for building frame records by hand.
extern "C" [[gnu::noinline]] uintptr_t returnAddressForTest()
{
    return reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}

extern "C" [[gnu::noinline]] uintptr_t callerForTest()
{
    const uintptr_t address = returnAddressForTest();
    // The empty asm after the call keeps the call out of tail position. The address therefore lies
    // inside this function just after a call, which kximagesIsReturnAddress accepts.
    asm volatile("" ::: "memory");
    return address;
}

namespace {

constexpr int SpinnerCount = 8;

TEST(KXThreadsTest, stopAllFreezesSpinningThreadsAndResumeRestartsThem)
{
    kximagesRefresh();
    ASSERT_TRUE(kxthreadsInstallControlSignal());
    uint64_t counter = 0;
    bool running = true;
    std::array<pid_t, SpinnerCount> spinners{};
    int started = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < SpinnerCount; i++) {
        // Each thread publishes its id before counting itself started, so once started reaches
        // SpinnerCount every slot of spinners is filled.
        threads.emplace_back([&, i] {
            __atomic_store_n(&spinners[i], kxthreadCurrent(), __ATOMIC_RELEASE);
            __atomic_fetch_add(&started, 1, __ATOMIC_ACQ_REL);
            spinForStopTest(&counter, &running);
        });
    }
    while (__atomic_load_n(&started, __ATOMIC_ACQUIRE) < SpinnerCount) {
        sched_yield();
    }

    // The return value is the number of threads actually stopped, which must be all eight.
    EXPECT_EQ(kxthreadsStop(spinners.data(), SpinnerCount, kxthreadCurrent(), 10000), SpinnerCount);
    const uint64_t frozen = __atomic_load_n(&counter, __ATOMIC_ACQUIRE);
    // With every spinner stopped, a thousand yields must leave counter exactly where it was.
    for (int i = 0; i < 1000; i++) {
        sched_yield();
    }
    EXPECT_EQ(__atomic_load_n(&counter, __ATOMIC_ACQUIRE), frozen);
    for (pid_t spinner : spinners) {
        KXMachineContext context;
        // A stopped thread's register context is available until resume, and its program counter
        // must resolve to the spin function.
        ASSERT_TRUE(kxthreadsStoppedContext(spinner, &context));
        KXSymbolInfo info;
        ASSERT_TRUE(kximagesLookup(kxmcProgramCounter(&context), &info));
#if defined(__SANITIZE_THREAD__)
        // The sanitizer makes each atomic of the loop a call into its runtime, where the thread mostly
        // is when stopped; it may also be in the call's stub or still in the lambda.
        EXPECT_TRUE(info.image == kximagesMain() || std::strstr(info.image->name, "libtsan") != nullptr)
            << info.image->name;
#else
        EXPECT_STREQ(info.symbolName, "spinForStopTest");
#endif
        EXPECT_NE(kxthreadRunState(spinner), KXThreadRunStateUnknown);
    }

    kxthreadsResume();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The counter must move again after resume; the 20-second limit only bounds the wait on a busy
    // machine.
    while (__atomic_load_n(&counter, __ATOMIC_ACQUIRE) == frozen && std::chrono::steady_clock::now() < limit) {
        sched_yield();
    }
    EXPECT_GT(__atomic_load_n(&counter, __ATOMIC_ACQUIRE), frozen);
    // Clearing running lets the spinners leave their loop so they can be joined.
    __atomic_store_n(&running, false, __ATOMIC_RELAXED);
    for (std::thread &thread : threads) {
        thread.join();
    }
    KXMachineContext context;
    // Once resumed, no stopped context is kept, so this lookup fails.
    EXPECT_FALSE(kxthreadsStoppedContext(spinners[0], &context));
}

// A thread that blocks the stop signal is left running and, however many stops pass, holds at most
// one of them queued; once it unblocks the signal it stops again.
TEST(KXThreadsTest, aThreadBlockingTheSignalIsPassedOverWithoutSignalsPilingUp)
{
    ASSERT_TRUE(kxthreadsInstallControlSignal());
    std::atomic<pid_t> blocker{0};
    std::atomic<int> step{0}; // 1: count what is queued and unblock; 2: done
    std::atomic<int> queued{-1};
    std::thread thread([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, kxthreadsControlSignal());
        // The signal is blocked in this thread before its id is published, so every stop in the
        // first loop targets a thread that cannot take it.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        blocker.store(kxthreadCurrent());
        while (step.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const timespec now = {0, 0};
        int count = 0;
        // A zero timeout drains and counts pending control signals without waiting.
        while (sigtimedwait(&set, nullptr, &now) == kxthreadsControlSignal()) {
            count++;
        }
        queued.store(count);
        // Unblocked, the thread is stoppable again, and it keeps sleeping while step is 1 so the
        // final stop has a live target.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        while (step.load() == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (blocker.load() == 0) {
        std::this_thread::yield();
    }
    const pid_t target = blocker.load();
    for (int i = 0; i < 5; i++) {
        // The blocked thread is not counted as stopped, and five rounds must not leave more than
        // one signal pending.
        EXPECT_EQ(kxthreadsStop(&target, 1, kxthreadCurrent(), 10000), 0);
        kxthreadsResume();
    }
    step.store(1);
    while (queued.load() < 0) {
        std::this_thread::yield();
    }
    EXPECT_LE(queued.load(), 1);
    // Once it has unblocked the signal, the same thread is stopped again.
    EXPECT_EQ(kxthreadsStop(&target, 1, kxthreadCurrent(), 10000), 1);
    kxthreadsResume();
    step.store(2);
    thread.join();
}

TEST(KXThreadsTest, listsThisThreadWithItsState)
{
    pid_t threads[KXMaxThreads];
    // count is how many ids were filled in, at most KXMaxThreads.
    const int count = kxthreadsList(threads, KXMaxThreads);
    EXPECT_NE(std::find(threads, threads + count, kxthreadCurrent()), threads + count);
    // The calling thread is running as it asks; state 0 has no name and gives null.
    EXPECT_STREQ(kxthreadRunStateName(kxthreadRunState(kxthreadCurrent())), "TH_STATE_RUNNING");
    EXPECT_EQ(kxthreadRunStateName(0), nullptr);
}

// Frame records laid out by hand in a buffer that stands for a thread's stack.
class KXBacktraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kximagesRefresh();
        // Every hand-made record uses this genuine return address as its saved return value.
        m_return = callerForTest();
        ASSERT_TRUE(kximagesIsReturnAddress(m_return));
    }

    // Each record is two words: the caller's record address, then a return address.
    KXMachineContext contextAt(uintptr_t *frame)
    {
        KXMachineContext context{};
        context.registers[16] = m_return;                                   // rip
        context.registers[7] = reinterpret_cast<uintptr_t>(m_stack.data()); // rsp
        context.registers[6] = reinterpret_cast<uintptr_t>(frame);          // rbp
        return context;
    }

    KXStackBounds bounds() const
    {
        // From the first word to one past the last, so anything outside these 16 words counts as
        // off the stack.
        return {reinterpret_cast<uintptr_t>(m_stack.data()),
                reinterpret_cast<uintptr_t>(m_stack.data() + m_stack.size())};
    }

    alignas(16) std::array<uintptr_t, 16> m_stack{};
    uintptr_t m_return = 0;
};

TEST_F(KXBacktraceTest, followsRisingRecordsInsideTheStack)
{
    // Records at words 2, 6 and 10, each higher than the last; word 10's saved frame of 0 ends the
    // chain.
    m_stack[2] = reinterpret_cast<uintptr_t>(&m_stack[6]);
    m_stack[3] = m_return;
    m_stack[6] = reinterpret_cast<uintptr_t>(&m_stack[10]);
    m_stack[7] = m_return;
    m_stack[10] = 0;
    m_stack[11] = m_return;
    const KXMachineContext context = contextAt(&m_stack[2]);
    uintptr_t addresses[8];
    int total = 0;
    // Four addresses: the program counter plus one per record. Skipping 3 leaves one, and total
    // may be null.
    EXPECT_EQ(kxbtBacktrace(&context, bounds(), addresses, 0, 8, &total), 4);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(kxbtBacktrace(&context, bounds(), addresses, 3, 8, nullptr), 1);
}

TEST_F(KXBacktraceTest, stopsAtACycleAndAtRecordsOutsideTheStack)
{
    m_stack[2] = reinterpret_cast<uintptr_t>(&m_stack[6]);
    m_stack[3] = m_return;
    m_stack[6] = reinterpret_cast<uintptr_t>(&m_stack[2]); // points back down: a cycle
    m_stack[7] = m_return;
    const KXMachineContext cyclic = contextAt(&m_stack[2]);
    uintptr_t addresses[8];
    int total = 0;
    kxbtBacktrace(&cyclic, bounds(), addresses, 0, 8, &total);
    // pc and two return addresses; the walk stops because the next record lies below the current
    // one.
    EXPECT_EQ(total, 3);

    m_stack[6] = reinterpret_cast<uintptr_t>(&m_stack[15]) + 0x100000; // leaves the stack
    const KXMachineContext escaping = contextAt(&m_stack[2]);
    kxbtBacktrace(&escaping, bounds(), addresses, 0, 8, &total);
    // A record outside the bounds is not followed, giving the same three addresses.
    EXPECT_EQ(total, 3);
}

TEST_F(KXBacktraceTest, findsReturnAddressesAboveAnUnusableFramePointer)
{
    m_stack[1] = m_return; // a frame of code without frame records
    m_stack[2] = 12345;    // not an address
    m_stack[4] = reinterpret_cast<uintptr_t>(&m_stack[8]);
    m_stack[5] = m_return;
    m_stack[8] = reinterpret_cast<uintptr_t>(&m_stack[12]);
    m_stack[9] = m_return;
    KXMachineContext context = contextAt(nullptr);
    context.registers[6] = 0x10; // clobbered frame pointer
    uintptr_t addresses[8];
    int total = 0;
    // With rbp outside the stack, word 1 is found as a return address. The records at 4 and 8
    // follow, and the zeros at 12 and 13 end the chain.
    kxbtBacktrace(&context, bounds(), addresses, 0, 8, &total);
    EXPECT_EQ(total, 4); // pc, the scanned frame, then two records
}

TEST(KXBinaryImagesTest, resolvesReturnAddressesAndMarksUnloadedImagesRemoved)
{
    kximagesRefresh();
    KXSymbolInfo info;
    // An address one past the function's start resolves to that function, with symbolAddress at
    // its start.
    ASSERT_TRUE(kximagesLookup(reinterpret_cast<uintptr_t>(&spinForStopTest) + 1, &info));
    EXPECT_STREQ(info.symbolName, "spinForStopTest");
    EXPECT_EQ(info.symbolAddress, reinterpret_cast<uintptr_t>(&spinForStopTest));
    // A library address far above 36 bits resolves in full.
    ASSERT_TRUE(kximagesLookup(reinterpret_cast<uintptr_t>(&strlen), &info));
    EXPECT_NE(info.image, kximagesMain());
    EXPECT_NE(kximagesMain(), nullptr);
    // The main image is the executable and carries a UUID.
    EXPECT_TRUE(kximagesMain()->isExecutable);
    EXPECT_NE(kximagesMain()->uuid, nullptr);

    void *library = dlopen(PLIMSY_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    // The image is found by file name once the plugin is loaded.
    KXBinaryImage *image = kximagesForName("libkx_test_plugin.so");
    ASSERT_NE(image, nullptr);
    const auto function = reinterpret_cast<uintptr_t>(dlsym(library, "pluginFunctionForTest"));
    // Found by the whole table or by the sorted one, whichever is there; then surely by the sorted one.
    for (const bool sorted : {false, true}) {
        if (sorted) {
            // After the wait, functionsByAddress must be built, so the second lookup surely uses
            // it.
            kximagesWaitForIndex();
            ASSERT_NE(image->functionsByAddress.load(), nullptr);
        }
        ASSERT_TRUE(kximagesLookup(function, &info));
        EXPECT_EQ(info.image, image);
        EXPECT_STREQ(info.symbolName, "pluginFunctionForTest");
    }
    dlclose(library);
    // After dlclose the record remains but is marked removed, and its addresses no longer resolve
    // to an image.
    EXPECT_TRUE(image->removed.load());
    EXPECT_EQ(kximagesForAddress(function), nullptr);
}

// A page where the library's header lay, so that it cannot be loaded at the same place again.
void *holdPlace(const KXBinaryImage *image)
{
    // One inaccessible page at the image's load address. MAP_FIXED_NOREPLACE fails rather than
    // replacing an existing mapping, and failure returns null.
    void *held = mmap(reinterpret_cast<void *>(image->address),
                      static_cast<size_t>(sysconf(_SC_PAGESIZE)),
                      PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                      -1,
                      0);
    return held == MAP_FAILED ? nullptr : held;
}

TEST(KXBinaryImagesTest, aLibraryLoadedAgainAndAgainKeepsOneRecordAndStillResolves)
{
    constexpr int Cycles = 24;
    kximagesRefresh();
    // Every unload must bring the image count back to this value.
    const int countBefore = kximagesList().count;
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "loaded elsewhere each time" : "loaded where the system puts it");
        std::set<const KXBinaryImage *> records;
        std::set<const uint32_t *> indexes;
        std::set<const KXBinaryImageList *> lists;
        std::set<uintptr_t> places;
        void *held = nullptr;
        uintptr_t heldSlide = 0;
        for (int cycle = 0; cycle < Cycles; cycle++) {
            void *library = dlopen(PLIMSY_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(library, nullptr);
            KXBinaryImage *image = kximagesForName("libkx_test_plugin.so");
            ASSERT_NE(image, nullptr);
            const auto function = reinterpret_cast<uintptr_t>(dlsym(library, "pluginFunctionForTest"));
            kximagesWaitForIndex();
            KXSymbolInfo info;
            ASSERT_TRUE(kximagesLookup(function, &info));
            EXPECT_EQ(info.image, image);
            EXPECT_STREQ(info.symbolName, "pluginFunctionForTest");
            EXPECT_EQ(info.symbolAddress, function);
            if (held != nullptr) {
                // With the old load address held, this load must have another slide. The held page
                // is then released for the next cycle.
                EXPECT_NE(image->slide, heldSlide);
                munmap(held, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
                held = nullptr;
            }
            records.insert(image);
            indexes.insert(image->functionsByAddress.load());
            places.insert(image->slide);
            // The list's address is sampled while loaded and after unloading, since a change of
            // images may bring a new list object.
            lists.insert(&kximagesList());
            dlclose(library);
            lists.insert(&kximagesList());
            EXPECT_EQ(kximagesList().count, countBefore);
            if (elsewhere) {
                held = holdPlace(image);
                heldSlide = image->slide;
                ASSERT_NE(held, nullptr);
            }
        }
        // However the library moves, reloads reuse one record and one function index.
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(indexes.size(), 1u);
        // One list without the library, at most one for each place it was loaded at.
        EXPECT_LE(lists.size(), 1 + places.size());
        // Holding the old place forces at least two distinct slides in the second mode.
        EXPECT_GE(places.size(), elsewhere ? 2u : 1u);
    }
}

} // namespace
