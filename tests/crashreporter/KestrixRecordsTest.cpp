/*
 * Tests the client's records and crash-time helpers: metadata mirrored into a text buffer and a
 * file, the begin/replace/end protocol for that text, JSON escaping, lenient reading of
 * breadcrumbs, sessions, frames and crash-info messages, and the capture of live threads' stacks.
 * The two exported functions give threads known frame names for that capture to find. One spins on
 * a flag after announcing itself; the other blocks in a pipe read until the test writes a byte.
 * Each begin of crash-time reading is paired with an end, and the run context slot is reset to
 * null before its local goes.
 */
#include "LogCapture.h"
#include "crashcore/KXRunContextData.h"
#include "crashreporter/model/KXCrashTimeText.h"
#include "crashreporter/model/KestrixBreadcrumb.h"
#include "crashreporter/model/KestrixError.h"
#include "crashreporter/model/KestrixMetadata.h"
#include "crashreporter/model/KestrixSession.h"
#include "crashreporter/model/KestrixThread.h"
#include "crashreporter/support/KXFileSystemQueue.h"
#include "crashreporter/support/KXJSONWriter.h"
#include "crashreporter/support/KXPersistentDeviceID.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using namespace kestrix;

// Says it is inside before it spins: a thread only just made may not have reached here when its stack is read.
extern "C" [[gnu::noinline]] void spinInLiveThreadTest(const bool *running, bool *inside)
{
    // This release store pairs with the test's acquire load, so stacks are only read once this
    // frame is live.
    __atomic_store_n(inside, true, __ATOMIC_RELEASE);
    // Relaxed is enough because the flag only ends the loop and guards no other data. The empty
    // asm with a memory clobber is a compiler barrier that keeps this a real loop in this
    // function.
    while (__atomic_load_n(running, __ATOMIC_RELAXED)) {
        asm volatile("" ::: "memory");
    }
}

extern "C" [[gnu::noinline]] void sleepInLiveThreadTest(int fd)
{
    char byte;
    // A signal sent to this thread makes read fail with EINTR; reading again keeps the thread
    // asleep in this frame until the pipe gets a byte.
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    // Work after the read means the call is not a tail call, so this function's frame stays on the
    // stack while the thread sleeps.
    asm volatile("" ::: "memory");
}

namespace {

QJsonObject parse(const char *json)
{
    // Text that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(KestrixMetadataTest, changesReachTheBufferAndCoalesceIntoTheFile)
{
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("metadata.json"));
    std::atomic<char *> buffer{nullptr};
    KestrixMetadata metadata;
    int changes = 0;
    metadata.setObserver([&changes](const KestrixMetadata &) { changes++; });
    metadata.setStorageBuffer(&buffer, file);

    LogCapture log;
    metadata.addMetadata(parse(R"({"a": 1, "b": 2})"), QStringLiteral("custom"));
    metadata.addMetadata(parse(R"({"a": 1, "b": 2})"), QStringLiteral("custom")); // no change, no write
    metadata.addMetadata(std::numeric_limits<double>::quiet_NaN(), QStringLiteral("c"), QStringLiteral("custom"));
    metadata.addMetadata(QJsonValue::Null, QStringLiteral("a"), QStringLiteral("custom"));
    // Traced: the first add is a change (1), and the identical one is none. NaN is refused with
    // the logged error. Removing "a" with null is the second change, which leaves only "b".
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral(
                  "[Kestrix] [ERROR] Failed to add metadata: non-finite number is not JSON serializable.")});
    EXPECT_EQ(metadata.toDictionary(), parse(R"({"custom": {"b": 2}})"));
    metadata.addMetadata(QJsonValue::Null, QStringLiteral("b"), QStringLiteral("custom"));
    // Removing the last key removes the section too.
    EXPECT_FALSE(metadata.getMetadataFromSection(QStringLiteral("custom")).has_value());

    // Fifty writes in a row. The buffer at once holds the last one, and after the file queue
    // drains the file holds only that.
    for (int i = 0; i < 50; i++) {
        metadata.addMetadata(i, QStringLiteral("n"), QStringLiteral("burst"));
    }
    EXPECT_EQ(QByteArray(buffer.load()), QByteArray(R"({"burst":{"n":49}})"));
    KXFileSystemQueue::shared().waitUntilIdle();
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray(R"({"burst":{"n":49}})"));
    // The file has no group or other read bit.
    EXPECT_EQ(written.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // The test owns the last buffer and frees it with free(); exchange takes it out first.
    free(buffer.exchange(nullptr));
}

// Another thread replaces a buffer while the crash handler reads it: what the handler reads stays
// whole (the address sanitizer catches a read of freed memory) and goes at a later replacement.
TEST(KestrixMetadataTest, aBufferReplacedWhileTheCrashHandlerReadsItStaysWhole)
{
    std::atomic<char *> buffer{strdup(R"({"old":1})")};
    // Begin marks a read in progress and returns the text it saw. A replacement made meanwhile
    // leaves that text alone until the read ends.
    const char *reading = kxBeginReadingCrashTimeText(buffer);
    std::thread([&buffer] { kxReplaceCrashTimeText(buffer, strdup(R"({"new":2})")); }).join();
    EXPECT_STREQ(reading, R"({"old":1})");
    kxEndReadingCrashTimeText();
    EXPECT_STREQ(kxBeginReadingCrashTimeText(buffer), R"({"new":2})");
    kxEndReadingCrashTimeText();
    // Replacing with null leaves no text, so a reader then gets nullptr.
    kxReplaceCrashTimeText(buffer, nullptr);
    EXPECT_EQ(kxBeginReadingCrashTimeText(buffer), nullptr);
    kxEndReadingCrashTimeText();
}

TEST(KestrixRecordsTest, theJsonWriterEscapesWhatJsonNeeds)
{
    // Contains a quote, a backslash, a tab, a NUL, a non-ASCII letter, a character outside the BMP
    // (a surrogate pair) and a lone high surrogate.
    const QString text = QStringLiteral("quote \" slash \\ tab \t nul ") + QChar(0) + QStringLiteral(" é ")
                         + QString::fromUcs4(U"\U0001F600") + QChar(0xD800) + QStringLiteral("end");
    KXJSONWriter writer;
    writer.beginObject();
    writer.value("text", text);
    writer.key(QStringLiteral("odd \"key\""));
    // With a null key, the key written just above is used.
    writer.value(nullptr, QJsonValue(0.25));
    writer.hex("address", 0xdeadbeef);
    writer.endObject();
    QJsonParseError error;
    const QJsonObject read = QJsonDocument::fromJson(writer.data(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << writer.data().toStdString();
    QString expected = text;
    // Everything comes back unchanged except the lone surrogate, which becomes U+FFFD.
    expected.replace(QChar(0xD800), QChar(0xFFFD));
    EXPECT_EQ(read.value(QStringLiteral("text")).toString(), expected);
    EXPECT_EQ(read.value(QStringLiteral("odd \"key\"")).toDouble(), 0.25);
    // hex() writes the number as a 0x-prefixed lower-case string, not as a JSON number.
    EXPECT_EQ(read.value(QStringLiteral("address")).toString(), QStringLiteral("0xdeadbeef"));
}

TEST(KestrixRecordsTest, breadcrumbRecordsReadLeniently)
{
    KestrixBreadcrumb empty;
    // A default breadcrumb is invalid and gives no object.
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.objectValue().has_value());

    const auto named = KestrixBreadcrumb::fromDict(parse(
        R"({"name": "Opened", "timestamp": "2024-01-02T03:04:05.678Z", "type": "teleport", "metadata": {"a": 1}})"));
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->message, QStringLiteral("Opened"));
    // An unknown type name reads as Manual rather than failing.
    EXPECT_EQ(named->type, KestrixBreadcrumbType::Manual);
    EXPECT_EQ(named->metadata, parse(R"({"a": 1})"));
    // A timestamp with a date but no time makes the record unreadable.
    EXPECT_FALSE(KestrixBreadcrumb::fromDict(parse(R"({"name": "x", "timestamp": "2024-01-02", "type": "log"})")));

    KestrixBreadcrumb unknown;
    unknown.message = QStringLiteral("x");
    unknown.type = static_cast<KestrixBreadcrumbType>(9);
    // A type value outside the named ones is written as "log".
    EXPECT_EQ(unknown.objectValue()->value(QStringLiteral("type")).toString(), QStringLiteral("log"));
}

TEST(KestrixRecordsTest, theSessionSlotOfTheRunContext)
{
    KXRunContextData context = {};
    // The run context points at this local until it is reset at the end of the test.
    kxrunContextSet(&context);
    const QDateTime started(QDate(2024, 5, 17), QTime(9, 30, 15, 250), QTimeZone::utc());
    KestrixSession session(
        QStringLiteral("5E1D6A0C-2B4F-4C39-9A47-3F6B1E2D8C10"), started, std::nullopt, std::nullopt, std::nullopt);
    session.handledCount = 2;
    KestrixSession::updateRunContext(&session);
    // The UUID fills all 36 bytes of the id slot.
    EXPECT_EQ(strlen(context.sessionId), 36u);
    const auto mirrored = KestrixSession::fromRunContext(&context, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(mirrored.has_value());
    // Rebuilt from the run context, the session gives the same event JSON as the original.
    EXPECT_EQ(mirrored->toEventJson(), session.toEventJson());

    // Any id may be handed in; only 36 bytes fit, and the fields after it stay intact.
    session.id = QString(80, QLatin1Char('x'));
    context.reserved2[0] = 0x5A;
    KestrixSession::updateRunContext(&session);
    EXPECT_EQ(QByteArray(context.sessionId), QByteArray(36, 'x'));
    EXPECT_EQ(context.reserved2[0], 0x5A);
    EXPECT_EQ(context.handledCount, 2u);

    // A null session empties the slot, so nothing can be rebuilt from it.
    KestrixSession::updateRunContext(nullptr);
    EXPECT_FALSE(KestrixSession::fromRunContext(&context, std::nullopt, std::nullopt, std::nullopt).has_value());
    // Reset before context goes out of scope.
    kxrunContextSet(nullptr);

    // An id alone is not enough for a stored session.
    EXPECT_FALSE(KestrixSession::fromJson(parse(R"({"id": "S"})")).has_value());
    // withId() on a user without an id takes the persistent device id.
    EXPECT_EQ(KestrixUser{}.withId().id, KXPersistentDeviceID::current().external());
}

TEST(KestrixRecordsTest, framesFromCrashReports)
{
    const QJsonArray images{parse(R"({"image_addr": 4096, "image_vmaddr": 0, "name": "/a", "uuid": "A"})"),
                            parse(R"({"image_addr": 8192, "image_vmaddr": 0, "name": "/b", "uuid": "B"})")};
    QJsonArray entries;
    for (int i = 0; i < 250; i++) {
        entries.append(
            QJsonObject{{QStringLiteral("instruction_addr"), 4200 + i}, {QStringLiteral("object_addr"), 4096}});
    }
    // 250 entries, all inside image /a, come back as 200 frames.
    EXPECT_EQ(KestrixStacktrace::fromCrashReport(entries, KXBinaryImageIndex(images)).size(), 200u);

    LogCapture log;
    // No image sits at object address 12. As the program counter the frame is dropped; otherwise
    // it is kept with a warning that gives 12 as 0xc.
    EXPECT_FALSE(KestrixStackframe::fromCrashReport(
        parse(R"({"instruction_addr": 99, "object_addr": 12, "isPC": true})"), images));
    const auto kept =
        KestrixStackframe::fromCrashReport(parse(R"({"instruction_addr": 99, "object_addr": 12})"), images);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("[Kestrix] [WARN] KestrixStackframe: no image found for address 0xc")});
    EXPECT_EQ(KestrixStackframe().toDictionary(), QJsonObject());
    // Reading back a frame's dictionary gives the same dictionary.
    EXPECT_EQ(KestrixStackframe::fromJson(kept->toDictionary()).toDictionary(), kept->toDictionary());

    KestrixThread thread;
    thread.type = 2;
    // Thread type 2 is written as "reactnativejs".
    EXPECT_EQ(thread.toDictionary()[QStringLiteral("type")].toString(), QStringLiteral("reactnativejs"));
}

TEST(KestrixRecordsTest, crashInfoMessages)
{
    KestrixError plain;
    // "Class: message" is split at the colon and the trailing newline is dropped. A leading
    // file:line prefix is skipped. Text of any other form leaves the error as it was.
    plain.updateWithCrashInfoMessage(QStringLiteral("Fatal error: Index out of range\n"));
    EXPECT_EQ(plain.errorClass, QStringLiteral("Fatal error"));
    EXPECT_EQ(plain.errorMessage, QStringLiteral("Index out of range"));
    KestrixError located;
    located.updateWithCrashInfoMessage(QStringLiteral("Menu.cpp:42: Fatal error: Index out of range\n"));
    EXPECT_EQ(located.errorClass, QStringLiteral("Fatal error"));
    EXPECT_EQ(located.errorMessage, QStringLiteral("Index out of range"));
    KestrixError other;
    other.errorMessage = QStringLiteral("kept");
    other.updateWithCrashInfoMessage(QStringLiteral("something else\n"));
    EXPECT_EQ(other.errorMessage, QStringLiteral("kept"));
}

QStringList methodsOf(const KestrixThread &thread)
{
    QStringList methods;
    // Each frame is copied, so symbolication leaves the thread's own frames unchanged; a frame
    // without a method gives an empty string.
    for (KestrixStackframe frame : thread.stacktrace) {
        frame.symbolicateIfNeeded();
        methods << frame.method.value_or(QString());
    }
    return methods;
}

// Reads other threads' stacks word by word, as the crash path does, which the address sanitizer
// cannot follow: it runs with the crash tests.
TEST(KestrixCrashPathTest, liveThreadsCarryTheirStacks)
{
    bool running = true;
    bool inside = false;
    std::thread spinner(spinInLiveThreadTest, &running, &inside);
    while (!__atomic_load_n(&inside, __ATOMIC_ACQUIRE)) {
        std::this_thread::yield();
    }
    // Handed to allThreads as the calling thread's return addresses: an address inside
    // spinInLiveThreadTest, then the value 1.
    const std::vector<uintptr_t> caller{reinterpret_cast<uintptr_t>(&spinInLiveThreadTest) + 1, 1};

    // Taken while the spinner is known to be inside spinInLiveThreadTest.
    std::vector<KestrixThread> threads = KestrixThread::allThreads(true, caller);
    std::optional<KestrixThread> main;
    // The reader starts once this thread is past pthread_create, which holds every signal blocked while it
    // makes the new thread: a stop sent in that window would wait it out.
    std::atomic<bool> started{false};
    std::thread reader([&main, &started] {
        while (!started.load()) {
            std::this_thread::yield();
        }
        // Called from a thread other than the test's main thread, mainThread returns that main
        // thread, with id "0", as the reporting thread.
        main = KestrixThread::mainThread();
    });
    started.store(true);
    reader.join();
    // The spinner stops only after both readings, so its frame was live for each.
    __atomic_store_n(&running, false, __ATOMIC_RELAXED);
    spinner.join();

    ASSERT_GE(threads.size(), 2u);
    int reporting = 0;
    bool spinnerSeen = false;
    for (const KestrixThread &thread : threads) {
        if (thread.errorReportingThread) {
            reporting++;
            EXPECT_EQ(thread.stacktrace.size(), 1u); // the placeholder 1 is dropped
        }
        // At least one thread must show the spinner's function once its frames are symbolicated.
        spinnerSeen = spinnerSeen || methodsOf(thread).contains(QStringLiteral("spinInLiveThreadTest"));
    }
    EXPECT_EQ(reporting, 1);
    EXPECT_TRUE(spinnerSeen);
    ASSERT_TRUE(main.has_value());
    EXPECT_TRUE(main->errorReportingThread);
    EXPECT_EQ(main->id, QStringLiteral("0"));
    EXPECT_FALSE(main->stacktrace.empty());
    EXPECT_FALSE(KestrixThread::mainThread().has_value()); // asked on the main thread
}

std::vector<std::optional<uint64_t>> addressesOf(const KestrixThread &thread)
{
    std::vector<std::optional<uint64_t>> addresses;
    for (const KestrixStackframe &frame : thread.stacktrace) {
        addresses.push_back(frame.frameAddress);
    }
    return addresses;
}

// A named thread asleep in a read, its name holding parentheses: name, state and stack, the same
// stack at the next reading, which comes right after the first has resumed it, and at readings
// made by two threads at once.
TEST(KestrixCrashPathTest, aSleepingThreadKeepsItsNameStateAndStackAcrossReadings)
{
    const QString name = QStringLiteral("kx) (sleeper");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Names itself, then blocks in the pipe read until the test writes near the end.
    std::thread sleeper([&name, fd = fds[0]] {
        pthread_setname_np(pthread_self(), name.toUtf8().constData());
        sleepInLiveThreadTest(fd);
    });
    const auto read = [&name] {
        for (const KestrixThread &thread : KestrixThread::allThreads(true, {})) {
            if (thread.name == name) {
                return std::optional(thread);
            }
        }
        return std::optional<KestrixThread>();
    };
    std::optional<KestrixThread> first;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Retries for up to 20 s, because at first the thread may not yet be named, asleep, or inside
    // sleepInLiveThreadTest.
    while ((!first || first->state != QStringLiteral("TH_STATE_WAITING")
            || !methodsOf(*first).contains(QStringLiteral("sleepInLiveThreadTest")))
           && std::chrono::steady_clock::now() < limit) {
        first = read();
    }
    // Taken right after the first. Matching frame addresses show the thread was resumed where it
    // had been stopped.
    const std::optional<KestrixThread> second = read();
    // Two readers at once both find it: the second stop waits for the first instead of reading nothing.
    std::atomic<int> emptyStacks{0};
    // Two threads read 20 times each at the same time; a found thread with an empty stack counts
    // as a failed stop.
    const auto readMany = [&] {
        for (int i = 0; i < 20; i++) {
            const std::optional<KestrixThread> thread = read();
            emptyStacks += thread && thread->stacktrace.empty() ? 1 : 0;
        }
    };
    std::thread otherReader(readMany);
    readMany();
    otherReader.join();
    // One byte wakes the sleeper so it can be joined, and both pipe ends are closed after that.
    EXPECT_EQ(write(fds[1], "x", 1), 1);
    sleeper.join();
    close(fds[0]);
    close(fds[1]);

    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->state, QStringLiteral("TH_STATE_WAITING"));
    EXPECT_TRUE(methodsOf(*first).contains(QStringLiteral("sleepInLiveThreadTest")));
    EXPECT_EQ(addressesOf(*second), addressesOf(*first));
    EXPECT_EQ(emptyStacks.load(), 0);
}

} // namespace
