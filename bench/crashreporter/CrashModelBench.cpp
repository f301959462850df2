// Prints what the client's crash-time user section costs a crash report, and how long the event model
// takes to turn a report into the payload an upload sends.
//
// 1. Fault to complete report in a process of 20 threads, with the user section the client writes
//    (a session, 100 breadcrumbs, 50 feature flags, 10 KB of metadata, configuration and state) and,
//    in the same run, with an empty one, and the time of writing that section alone. Each crash is a
//    child process.
// 2. Parsing, fixing up, building and serialising the event of one of those 20-thread reports,
//    against parsing the file alone.
#include "crashcore/KXCrashSentry.h"
#include "crashreporter/client/KXCrashTimeUserSection.h"
#include "crashreporter/client/KestrixBreadcrumbs.h"
#include "crashreporter/model/KXCrashReportFixup.h"
#include "crashreporter/model/KestrixEvent.h"
#include "crashreporter/support/KXCompositeFeatureFlagStore.h"
#include "crashreporter/support/KXFileSystemQueue.h"
#include "crashreporter/support/KXRunContext.h"
#include "crashreporter/support/KX_CrashCore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrix;

namespace {

constexpr int Runs = 15;
constexpr int ThreadCount = 20;
constexpr int EventRounds = 200;

// Filled in by the forked child and read by the parent after waitpid, which only works because
// main maps it MAP_SHARED before any fork. Times are CLOCK_MONOTONIC nanoseconds. Main resets it
// to zero before each run, so a zero userSectionEnd means the crash never reached the user
// section.
struct Shared
{
    int64_t faultAt;
    int64_t userSectionStart;
    int64_t userSectionEnd;
};

Shared *s_shared = nullptr;
// The volatile pointee keeps the store at the end of child from being dropped, so the write
// through this null pointer is the crash the core reports.
volatile int *volatile s_null = nullptr;

int64_t now()
{
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Start and end get the same stamp, so the empty variant adds nothing to the section times. The
// end stamp is still nonzero, which lets main count this crash.
void emptySection(const KXCrashReportWriter *, bool)
{
    s_shared->userSectionStart = s_shared->userSectionEnd = now();
}

// Only the client's write is bracketed, so the gap between these stamps is the cost of the section
// alone, apart from the rest of the report.
void fullSection(const KXCrashReportWriter *writer, bool requiresAsyncSafety)
{
    s_shared->userSectionStart = now();
    KXCrashTimeUserSection::write(writer, requiresAsyncSafety);
    s_shared->userSectionEnd = now();
}

// Populates, once per child, the stores the crash-time section reads from: run context,
// configuration, metadata, state, session, breadcrumbs and feature flags. The stores are static so
// they outlive this call and are still there when the crash comes.
void fillStores(const QDir &root)
{
    KXRunContext::start(root.filePath(QStringLiteral("run_context")));
    static KestrixConfiguration config(QStringLiteral("0123456789abcdef0123456789abcdef"));
    KXCrashTimeUserSection::setConfiguration(config);

    static KestrixMetadata metadata;
    metadata.setStorageBuffer(&KXCrashTimeUserSection::metadataBuffer, root.filePath(QStringLiteral("metadata.json")));
    QJsonObject values;
    for (int i = 0; i < 100; i++) {
        // Each value is 80 copies of one letter cycling through the alphabet: key0 is all 'a',
        // key25 all 'z', key26 'a' again.
        values.insert(QStringLiteral("key%1").arg(i), QString(80, QLatin1Char('a' + i % 26)));
    }
    metadata.addMetadata(values, QStringLiteral("custom")); // about 10 KB
    static KestrixMetadata state(
        QJsonObject{{QStringLiteral("client"), QJsonObject{{QStringLiteral("context"), QStringLiteral("Menu")}}}});
    state.setStorageBuffer(&KXCrashTimeUserSection::stateBuffer, root.filePath(QStringLiteral("state.json")));

    KestrixSession session(QStringLiteral("5E1D6A0C-2B4F-4C39-9A47-3F6B1E2D8C10"),
                           QDateTime::currentDateTimeUtc(),
                           std::nullopt,
                           std::nullopt,
                           std::nullopt);
    KestrixSession::updateRunContext(&session);

    static KestrixBreadcrumbs breadcrumbs(config, root.filePath(QStringLiteral("breadcrumbs")));
    for (int i = 0; i < 100; i++) {
        KestrixBreadcrumb breadcrumb;
        breadcrumb.message = QStringLiteral("Breadcrumb number %1").arg(i);
        breadcrumb.metadata = {{QStringLiteral("index"), i}, {QStringLiteral("source"), QStringLiteral("bench")}};
        breadcrumbs.addBreadcrumb(breadcrumb);
    }
    static KXCompositeFeatureFlagStore flags(
        KXMemoryFeatureFlagStore(),
        std::make_unique<KXPersistentFeatureFlagStore>(root.filePath(QStringLiteral("featureFlags"))),
        KXAtomicFeatureFlagStore::store());
    for (int i = 0; i < 50; i++) {
        flags.addFeatureFlag(QStringLiteral("feature-%1").arg(i), QStringLiteral("variant-%1").arg(i));
    }
    // Waits until the queued file writes are done, so the crash core is installed and the fault
    // taken only after the stores have settled.
    KXFileSystemQueue::shared().waitUntilIdle();
}

[[noreturn]] void child(const QString &directory, bool full)
{
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const QDir root(directory);
    root.mkpath(QStringLiteral("breadcrumbs"));
    root.mkpath(QStringLiteral("featureFlags"));
    if (full) {
        fillStores(root);
    }
    KX_CrashCore &core = KX_CrashCore::sharedInstance();
    core.setThreadTracingEnabled(true);
    core.setUserSectionCallback(full ? fullSection : emptySection);
    core.install(KXCrashTypeAll, root.filePath(QStringLiteral("reports")));
    std::mutex mutex;
    std::condition_variable idle;
    std::atomic<int> waiting{0};
    std::vector<std::thread> threads;
    // Threads the process already has, such as any started by the stores, count toward
    // ThreadCount. With 3 existing, 17 are added to make 20; with 20 or more, none are added and
    // the wait below passes at once.
    const int existing = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    for (int i = existing; i < ThreadCount; i++) {
        // Each thread parks on a predicate that never becomes true. Because the child leaves by
        // _exit, the joinable std::thread destructors never run.
        threads.emplace_back([&] {
            std::unique_lock lock(mutex);
            waiting++;
            idle.wait(lock, [] { return false; });
        });
    }
    // Spins until every added thread has taken the lock and is waiting, so the report always sees
    // the full set of parked threads.
    while (waiting.load() < static_cast<int>(threads.size())) {
        std::this_thread::yield();
    }
    s_shared->faultAt = now();
    *s_null = 1;
    _exit(1);
}

// On an even count this takes the upper middle: {1, 2, 3, 4} gives index 2, which is 3. An empty
// set gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Milliseconds per round of `work`, the median of five batches.
template <typename Work> double timePerRound(Work work)
{
    std::vector<double> batches;
    for (int batch = 0; batch < 5; batch++) {
        const int64_t start = now();
        for (int round = 0; round < EventRounds; round++) {
            work();
        }
        // Converts each batch to milliseconds per round. For example, 200 rounds in 40,000,000 ns
        // gives 0.2 ms.
        batches.push_back(static_cast<double>(now() - start) / 1e6 / EventRounds);
    }
    return median(batches);
}

} // namespace

int main()
{
    s_shared =
        static_cast<Shared *>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    std::vector<double> plain;
    std::vector<double> full;
    std::vector<double> sections;
    QByteArray report;
    // Even runs crash with the empty section and odd runs with the full one, so a busy machine
    // weighs on both variants alike.
    for (int run = 0; run < 2 * Runs; run++) {
        const bool withSection = run % 2 == 1;
        QTemporaryDir directory;
        *s_shared = {};
        const pid_t pid = fork();
        if (pid == 0) {
            child(directory.path(), withSection);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Crashes that did not end by a signal, or never reached the user section, are left out.
        // The printed counts are of kept crashes only.
        if (!WIFSIGNALED(status) || s_shared->userSectionEnd == 0) {
            continue;
        }
        // Both variants are timed from the fault to the end of the user section, which is the near
        // end of the report.
        const double milliseconds = static_cast<double>(s_shared->userSectionEnd - s_shared->faultAt) / 1e6;
        (withSection ? full : plain).push_back(milliseconds);
        if (withSection) {
            sections.push_back(static_cast<double>(s_shared->userSectionEnd - s_shared->userSectionStart) / 1e6);
        }
        // Only the first full-section report is kept as the input for timing event building. If no
        // file could be read, a later full run tries again.
        if (withSection && report.isEmpty()) {
            const QDir reports(QDir(directory.path()).filePath(QStringLiteral("reports")));
            QFile file(reports.filePath(reports.entryList({QStringLiteral("CrashReport-*.json")}).value(0)));
            if (file.open(QIODevice::ReadOnly)) {
                report = file.readAll();
            }
        }
    }
    const double plainMedian = median(plain);
    const double fullMedian = median(full);
    std::printf(
        "fault to complete report, %d threads: with the client's user section %.2f ms, with an empty one "
        "%.2f ms (ratio %.2f) over %zu and %zu crashes (aim: under 20 ms); writing the section itself %.2f ms\n",
        ThreadCount,
        fullMedian,
        plainMedian,
        plainMedian > 0 ? fullMedian / plainMedian : 0,
        full.size(),
        plain.size(),
        median(sections));
    if (report.isEmpty()) {
        std::printf("no report to build events from\n");
        return 1;
    }

    // Parsing the file alone is the baseline. The volatile result keeps the work from being
    // optimised away.
    const double parse = timePerRound([&report] {
        volatile bool isObject = QJsonDocument::fromJson(report).isObject();
        (void)isObject;
    });
    const std::vector<KestrixStringOrPattern> redactedKeys{QStringLiteral("password")};
    // Each round parses the same report again, then fixes it up, builds the event and serialises
    // it with "password" redacted, so event / parse is what the model adds beyond parsing.
    const double event = timePerRound([&report, &redactedKeys] {
        const auto built = KestrixEvent::fromCoreReport(kxFixupCrashReport(QJsonDocument::fromJson(report).object()));
        volatile qsizetype size = built->toJsonData(redactedKeys).size();
        (void)size;
    });
    std::printf("event of a %d-thread report (%lld bytes): parse, build and serialise %.3f ms; parsing alone %.3f ms "
                "(ratio %.2f; aim: under 3)\n",
                ThreadCount,
                static_cast<long long>(report.size()),
                event,
                parse,
                event / parse);
    return 0;
}
