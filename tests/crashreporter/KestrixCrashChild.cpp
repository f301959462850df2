// A program that fills the client's crash-time stores the way a running Plimsy would, installs the
// crash core with the client's user section, and then crashes as its first argument says:
//   kestrix_crash_child <kind> <storage directory>
// Its functions are exported so that reports name them.
#include "crashcore/KXCrashSentry.h"
#include "crashreporter/client/KXCrashTimeUserSection.h"
#include "crashreporter/client/KestrixBreadcrumbs.h"
#include "crashreporter/model/KestrixConfiguration.h"
#include "crashreporter/model/KestrixMetadata.h"
#include "crashreporter/model/KestrixSession.h"
#include "crashreporter/support/KXCompositeFeatureFlagStore.h"
#include "crashreporter/support/KXRunContext.h"
#include "crashreporter/support/KX_CrashCore.h"

#include <QDir>
#include <QJsonArray>
#include <QTimeZone>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <stdexcept>
#include <thread>

using namespace kestrix;

// Both the pointer and its target are volatile, so the compiler has to load the null pointer at
// run time and emit the store, which then faults.
volatile int *volatile g_null = nullptr;
// Set by main in the two_threads case just before the threads start; modelCrashOnBothThreads
// dereferences it unchecked, so it must not be called before then.
std::latch *g_bothReady = nullptr;

extern "C" {

// Exported with C linkage and kept out of line, so it appears under this plain name as a frame of
// its own in a report's stack trace.
[[gnu::noinline]] void modelCrashNullWrite()
{
    *g_null = 1;
}

// Each caller blocks on the latch of two until the other has arrived too, so both threads reach
// the faulting write at about the same moment.
[[gnu::noinline]] void modelCrashOnBothThreads()
{
    g_bothReady->arrive_and_wait();
    modelCrashNullWrite();
}
}

// Has C++ linkage, unlike the two above. Nothing in main catches the exception, so it leaves main
// and the runtime calls std::terminate.
[[gnu::noinline]] void modelThrowRuntimeError()
{
    throw std::runtime_error("the settings file is damaged");
}

namespace {

// The client's state as it would stand after a while: a session with two handled errors, a
// context, a user, flags, breadcrumbs and metadata with secrets in a section and in a list.
void prepareStores(const QDir &root, KestrixConfiguration &config, KestrixBreadcrumbs &breadcrumbs)
{
    // Static, so the object that fills the registered buffer stays alive after this function
    // returns, until main crashes later.
    static KestrixMetadata metadata;
    metadata.setStorageBuffer(&KXCrashTimeUserSection::metadataBuffer, root.filePath(QStringLiteral("metadata.json")));
    // The key here is capitalized, unlike the lowercase password keys in the list and the request
    // breadcrumb below, so both spellings reach the crash-time buffer.
    metadata.addMetadata(QJsonObject{{QStringLiteral("server"), QStringLiteral("forge-1")},
                                     {QStringLiteral("Password"), QStringLiteral("hunter2")}},
                         QStringLiteral("account"));
    const QJsonArray logins{QJsonObject{{QStringLiteral("user"), QStringLiteral("ann")},
                                        {QStringLiteral("password"), QStringLiteral("a1")}},
                            QJsonObject{{QStringLiteral("user"), QStringLiteral("bob")},
                                        {QStringLiteral("password"), QStringLiteral("b2")}}};
    // Arguments are value, key, section: the whole array lands under "logins" in the "custom"
    // section.
    metadata.addMetadata(logins, QStringLiteral("logins"), QStringLiteral("custom"));

    // Context and user are held as a second metadata object, mirrored into the state buffer rather
    // than the metadata buffer, and kept static for the same reason as above;
    // groupingDiscriminator is an explicit JSON null.
    static KestrixMetadata state(QJsonObject{{QStringLiteral("client"),
                                              QJsonObject{{QStringLiteral("context"), QStringLiteral("Preferences")},
                                                          {QStringLiteral("groupingDiscriminator"), QJsonValue::Null}}},
                                             {QStringLiteral("user"),
                                              QJsonObject{{QStringLiteral("id"), QStringLiteral("user-7")},
                                                          {QStringLiteral("email"), QStringLiteral("ann@example.com")},
                                                          {QStringLiteral("name"), QStringLiteral("Ann")}}}});
    state.setStorageBuffer(&KXCrashTimeUserSection::stateBuffer, root.filePath(QStringLiteral("state.json")));

    // config lives in main's frame, which is still running when any of the crashes there happens.
    KXCrashTimeUserSection::setConfiguration(config);
    KXCrashTimeUserSection::setHandledCrashFlagPath(root.filePath(QStringLiteral("kestrix_handled_crash.txt")));

    // A fixed id and start time let the session fields in reports be compared exactly. The session
    // is a local: updateRunContext copies its id and counts into the run context, which main has
    // to start before calling here.
    KestrixSession session(QStringLiteral("5E1D6A0C-2B4F-4C39-9A47-3F6B1E2D8C10"),
                           QDateTime(QDate(2024, 5, 17), QTime(9, 30, 15, 250), QTimeZone::utc()),
                           std::nullopt,
                           std::nullopt,
                           std::nullopt);
    session.handledCount = 2;
    KestrixSession::updateRunContext(&session);

    // Clears what an earlier run left in a reused directory, so the store starts from the four
    // breadcrumbs added below.
    breadcrumbs.removeAllBreadcrumbs();
    for (const char *message : {"Kestrix loaded", "App Became Active", "Refresh started"}) {
        KestrixBreadcrumb breadcrumb;
        breadcrumb.message = QString::fromLatin1(message);
        breadcrumb.type = KestrixBreadcrumbType::State;
        breadcrumbs.addBreadcrumb(breadcrumb);
    }
    KestrixBreadcrumb request;
    request.message = QStringLiteral("Server list loaded");
    request.type = KestrixBreadcrumbType::Request;
    request.metadata = {{QStringLiteral("status"), 200}, {QStringLiteral("password"), QStringLiteral("x")}};
    breadcrumbs.addBreadcrumb(request);
}

// Two threads change flags and breadcrumbs as fast as they can while a third crashes.
[[noreturn]] void crashWhileWriting(KXCompositeFeatureFlagStore &flags, KestrixBreadcrumbs &breadcrumbs)
{
    // Counts the steps of both workers together; main reads it only to know when they are under
    // way.
    std::atomic<int> rounds{0};
    // Loops without end. Each step sets one of seven names per thread (i % 7), clears it again on
    // every third step, and adds a breadcrumb. Every fiftieth step (i = 49, 99, ...) empties the
    // breadcrumbs, so both stores are mid-change when the crash comes.
    const auto work = [&](int thread) {
        for (int i = 0;; i++) {
            const QString name = QStringLiteral("flag-%1-%2").arg(thread).arg(i % 7);
            flags.addFeatureFlag(name, QStringLiteral("v%1").arg(i));
            if (i % 3 == 0) {
                flags.clear(name);
            }
            KestrixBreadcrumb breadcrumb;
            breadcrumb.message = QStringLiteral("thread %1 step %2").arg(thread).arg(i);
            breadcrumbs.addBreadcrumb(breadcrumb);
            if (i % 50 == 49) {
                breadcrumbs.removeAllBreadcrumbs();
            }
            rounds++;
        }
    };
    std::thread first(work, 1);
    std::thread second(work, 2);
    // Waits for 2000 steps in total, so both writers are well into their loops first.
    while (rounds.load() < 2000) {
        std::this_thread::yield();
    }
    // The fault comes from a third thread. The joins only return, and abort only runs, if that
    // crash did not end the process.
    std::thread crasher(modelCrashNullWrite);
    crasher.join();
    first.join();
    second.join();
    std::abort();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fputs("usage: kestrix_crash_child <kind> <storage directory>\n", stderr);
        return 2;
    }
    // Soft and hard core-size limits of zero, so the deliberate crashes leave no core file.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const QString kind = QString::fromLatin1(argv[1]);
    const QDir root(QString::fromLocal8Bit(argv[2]));
    // The breadcrumb and persistent flag stores are given these directories when they are made
    // below, so the directories come first. The run context starts before prepareStores writes the
    // session into it.
    root.mkpath(QStringLiteral("breadcrumbs"));
    root.mkpath(QStringLiteral("featureFlags"));
    KXRunContext::start(root.filePath(QStringLiteral("run_context")));

    KestrixConfiguration config(QStringLiteral("0123456789abcdef0123456789abcdef"));
    config.context = QStringLiteral("Launch");
    config.releaseStage = QStringLiteral("beta");
    config.enabledReleaseStages = QStringList{QStringLiteral("beta"), QStringLiteral("production")};
    // Only this kind lowers the breadcrumb cap, and it does so before config is handed to the
    // breadcrumb store.
    if (kind == QLatin1String("busy_writers")) {
        config.setMaxBreadcrumbs(25);
    }
    KestrixBreadcrumbs breadcrumbs(config, root.filePath(QStringLiteral("breadcrumbs")));
    KXCompositeFeatureFlagStore flags(
        KXMemoryFeatureFlagStore(),
        std::make_unique<KXPersistentFeatureFlagStore>(root.filePath(QStringLiteral("featureFlags"))),
        KXAtomicFeatureFlagStore::store());
    prepareStores(root, config, breadcrumbs);
    // One flag without a variant and one with; "gone" is added and cleared before the crash to
    // cover a flag that no longer exists.
    flags.addFeatureFlag(QStringLiteral("new-menu"), std::nullopt);
    flags.addFeatureFlag(QStringLiteral("dark-mode"), QStringLiteral("on"));
    flags.addFeatureFlag(QStringLiteral("gone"), std::nullopt);
    flags.clear(QStringLiteral("gone"));

    KX_CrashCore &core = KX_CrashCore::sharedInstance();
    // Tracing and the user-section callback are set before install, so the crash core has both
    // from the first moment a crash can be caught.
    core.setThreadTracingEnabled(true);
    core.setUserSectionCallback(&KXCrashTimeUserSection::write);
    core.install(KXCrashTypeAll, root.filePath(QStringLiteral("CrashCoreReports")));
    // stdout is fully buffered when it is not a terminal; without the flush the "ready" line would
    // be lost in the crash.
    std::printf("ready\n");
    std::fflush(stdout);

    if (kind == QLatin1String("null_write")) {
        modelCrashNullWrite();
    } else if (kind == QLatin1String("runtime_error")) {
        modelThrowRuntimeError();
    } else if (kind == QLatin1String("two_threads")) {
        // Counted down once by each of the two threads.
        std::latch ready(2);
        g_bothReady = &ready;
        std::thread first(modelCrashOnBothThreads);
        std::thread second(modelCrashOnBothThreads);
        first.join();
        second.join();
    } else if (kind == QLatin1String("busy_writers")) {
        crashWhileWriting(flags, breadcrumbs);
    }
    // Reached only for an unknown kind or if the chosen crash did not end the process; the code
    // differs from the usage error's 2.
    return 4;
}
