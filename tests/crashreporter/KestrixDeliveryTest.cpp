// Delivery over real HTTP against a local intake: what is sent, and what is kept or deleted for
// every kind of answer.
#include "FakeClock.h"
#include "FakeCrashIntake.h"
#include "crashreporter/client/KXConnectivity.h"
#include "crashreporter/client/KXDeliveryQueue.h"
#include "crashreporter/client/KXEventUploader.h"
#include "crashreporter/client/KXInternalErrorReporter.h"
#include "crashreporter/client/KXSessionUploader.h"
#include "crashreporter/client/KXStoredReports.h"
#include "crashreporter/client/KestrixSessionTracker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

using namespace kestrix;
using namespace plimsy::test;
using namespace std::chrono_literals;

namespace {

// Shared by the configuration, the internal error reporter and the header check below.
const QString ApiKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// Reads a file from the PLIMSY_CRASH_FIXTURES directory. It uses EXPECT rather than ASSERT because
// gtest's ASSERT macros only work in functions returning void. On failure the test goes on with
// empty bytes.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(PLIMSY_CRASH_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// An ASSERT here returns only from this helper, not from the calling test; a failed open then
// shows up as missing or empty files in later checks.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Members are built in declaration order, so the intake, directories and configuration exist
// before the queue and uploader that use them. They are destroyed in reverse, after the destructor
// body has run.
class DeliveryTest : public ::testing::Test
{
protected:
    DeliveryTest()
        : configuration(ApiKey)
    {
        // Events and sessions both go to the local intake, which records every request.
        configuration.setEndpoints({intake.notifyURL().toString(), intake.sessionsURL().toString()});
        for (const QString &dir : {events, reports, sessions}) {
            QDir().mkpath(dir);
        }
        // Internal events go to the same intake through the same queue, so settle() waits for them
        // too, and tests can count them apart from user events.
        KXInternalErrorReporter::setSharedInstance(
            std::make_shared<KXInternalErrorReporter>(ApiKey, intake.notifyURL(), queue));
    }

    ~DeliveryTest() override
    {
        // As in the client: the queue's jobs end before the uploader they use goes.
        queue.shutDown(60s);
        // Drops the shared reporter, which was given this fixture's queue and intake URL, before
        // the next test makes its own.
        KXInternalErrorReporter::setSharedInstance(nullptr);
        // The timeout is process-wide; tests that lower it to 1500 ms would otherwise pass that
        // on.
        KXDeliveryQueue::setRequestTimeout(15s);
    }

    // Runs the delivery queue dry while this thread serves the intake.
    void settle()
    {
        // qWaitFor keeps this thread's event loop running, which the intake needs in order to
        // answer. Meanwhile it polls the queue with a zero wait until it is idle, for up to 60
        // seconds.
        ASSERT_TRUE(QTest::qWaitFor([this] { return queue.waitUntilIdle(0ms); }, 60'000));
    }

    // Counts files only, so the unreadable/ subdirectory that set-aside reports move into is not
    // counted.
    QStringList filesIn(const QString &dir) const { return QDir(dir).entryList(QDir::Files); }

    FakeCrashIntake intake;
    QTemporaryDir root;
    QString events = QDir(root.path()).filePath(QStringLiteral("events"));
    QString reports = QDir(root.path()).filePath(QStringLiteral("reports"));
    QString sessions = QDir(root.path()).filePath(QStringLiteral("sessions"));
    KestrixConfiguration configuration;
    KXDeliveryQueue queue{QStringLiteral("test-delivery")};
    KXEventUploader uploader{configuration, KestrixNotifier(), events, reports, queue};
};

// One answer from the intake, and whether the stored event and report are expected to stay (kept)
// or be deleted.
struct AnswerRow
{
    const char *name;
    std::function<FakeResponse()> answer;
    bool kept;
};

// Lets gtest print a row by its name.
void PrintTo(const AnswerRow &row, std::ostream *out)
{
    *out << row.name;
}

class DeliveryAnswerTest : public DeliveryTest, public ::testing::WithParamInterface<AnswerRow>
{
};

// One stored event and one crash report meet the same answer: kept to retry or deleted.
TEST_P(DeliveryAnswerTest, KeepsOrDeletesByTheAnswer)
{
    // Short enough that a stalled answer times out well inside the test.
    KXDeliveryQueue::setRequestTimeout(1500ms);
    // The row holds a factory, so each test gets a response object of its own.
    intake.answerEvents(GetParam().answer());
    write(QDir(events).filePath(QStringLiteral("stored.json")), fixture("runtime_error.event.json"));
    write(QDir(reports).filePath(QStringLiteral("CrashReport-A.json")), fixture("null_write.report.json"));

    uploader.uploadStoredEvents();
    settle();

    // The network layer may resend once over a dropped connection.
    ASSERT_GE(intake.eventRequests().size(), 2);
    // Both directories together give two files when kept and none when deleted. For 429 both stay
    // for a later retry; for 400 both are gone.
    const QStringList left = filesIn(events) + filesIn(reports);
    EXPECT_EQ(left.size(), GetParam().kept ? 2 : 0) << left.join(' ').toStdString();
}

// 200, 400 and 404 delete. 402, 407, 408, 429, 500, 503, a dropped connection and a stalled answer
// keep. The last lambda turns the row name into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Answers,
                         DeliveryAnswerTest,
                         ::testing::Values(AnswerRow{"ok", [] { return FakeResponse::json("{}", 200); }, false},
                                           AnswerRow{"badRequest", [] { return FakeResponse::empty(400); }, false},
                                           AnswerRow{"notFound", [] { return FakeResponse::empty(404); }, false},
                                           AnswerRow{"paymentRequired", [] { return FakeResponse::empty(402); }, true},
                                           AnswerRow{
                                               "proxyAuthentication", [] { return FakeResponse::empty(407); }, true},
                                           AnswerRow{"requestTimeout", [] { return FakeResponse::empty(408); }, true},
                                           AnswerRow{"tooManyRequests", [] { return FakeResponse::empty(429); }, true},
                                           AnswerRow{"serverError", [] { return FakeResponse::empty(500); }, true},
                                           AnswerRow{"unavailable", [] { return FakeResponse::empty(503); }, true},
                                           AnswerRow{"dropped", [] { return FakeResponse::drop(); }, true},
                                           AnswerRow{"stalled", [] { return FakeResponse::stall(); }, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeliveryTest, TheRequestCarriesThePayloadItsDigestAndHeaders)
{
    write(QDir(reports).filePath(QStringLiteral("CrashReport-B.json")), fixture("null_write.report.json"));
    uploader.uploadStoredEvents();
    settle();

    // One stored report and nothing else, so exactly one request.
    ASSERT_EQ(intake.eventRequests().size(), 1);
    const RecordedRequest request = intake.eventRequests().constFirst();
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // QJsonObject::keys() is sorted, so this checks that the body holds exactly these four
    // top-level keys.
    EXPECT_EQ(body.keys(), (QStringList{"apiKey", "events", "notifier", "payloadVersion"}));
    EXPECT_EQ(body.value("apiKey").toString(), ApiKey);
    EXPECT_EQ(body.value("payloadVersion").toString(), "4.0");
    EXPECT_EQ(body.value("events").toArray().size(), 1);
    EXPECT_FALSE(body.value("notifier").toObject().value("name").toString().isEmpty());
    const QJsonObject exception =
        body.value("events").toArray().first().toObject().value("exceptions").toArray().first().toObject();
    // The report's null write becomes an event whose error class is the signal name.
    EXPECT_EQ(exception.value("errorClass").toString(), "SIGSEGV");

    // The digest covers the exact bytes sent, so the body must not change once the header is made.
    EXPECT_EQ(request.header("kestrix-integrity"),
              "sha1 " + QCryptographicHash::hash(request.body, QCryptographicHash::Sha1).toHex());
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("kestrix-api-key"), ApiKey.toUtf8());
    EXPECT_EQ(request.header("kestrix-payload-version"), "4.0");
    EXPECT_FALSE(request.header("kestrix-stacktrace-types").isEmpty());
    // The sent-at time is written in UTC.
    EXPECT_TRUE(request.header("kestrix-sent-at").endsWith('Z'));
}

// No descriptors left: the report cannot be opened now, so it stays and goes once it can.
TEST_F(DeliveryTest, AnUnreadableReportIsKeptAndDeliveredOnceReadable)
{
    const QString report = QDir(reports).filePath(QStringLiteral("CrashReport-C.json"));
    write(report, fixture("null_write.report.json"));
    queue.async([] {}); // the worker exists before the limit drops
    settle();

    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    // dup(0) returns the lowest free descriptor, and closing it again leaves its number. With the
    // soft limit set to that number, no new descriptor can be made. For example, if 0 to 6 are
    // open, dup gives 7, the limit becomes 7, and the next open fails because 7 is not below it.
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &tight);
    uploader.uploadStoredEvents();
    // Waited on directly, without the event loop: with no descriptors free, no request can reach
    // the intake.
    ASSERT_TRUE(queue.waitUntilIdle(30s));
    // Restored before any check, so the rest of this test and later tests can open files again.
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_TRUE(QFile::exists(report));
    EXPECT_EQ(intake.eventRequests().size(), 0);

    // The same scan with descriptors free again: the kept report is now read, sent as one user
    // event and deleted.
    uploader.uploadStoredEvents();
    settle();
    EXPECT_FALSE(QFile::exists(report));
    EXPECT_EQ(intake.userEvents().size(), 1);
}

// Set aside, not deleted: the fault may be the reader's.
TEST_F(DeliveryTest, ATruncatedReportGivesOneInternalEventAndIsSetAside)
{
    const QByteArray whole = fixture("null_write.report.json");
    const QString report = QDir(reports).filePath(QStringLiteral("CrashReport-D.json"));
    // Cuts the file 40 bytes after the start of the "binary_images" key, so it stops inside that
    // section and no longer ends with "}".
    write(report, whole.left(whole.indexOf("\"binary_images\"") + 40));
    uploader.uploadStoredEvents();
    settle();

    EXPECT_FALSE(QFile::exists(report));
    EXPECT_TRUE(QFile::exists(QDir(reports).filePath(QStringLiteral("unreadable/CrashReport-D.json"))));
    // The only event sent is the internal one; the truncated report yields no user event.
    ASSERT_EQ(intake.events().size(), 1);
    const QJsonObject event = intake.internalEvents().value(0);
    EXPECT_EQ(event.value("exceptions").toArray().first().toObject().value("errorClass").toString(),
              "Invalid crash report");
    EXPECT_EQ(event.value("context").toString(), "Does not end with \"}\"");
    const QJsonObject diagnostics = event.value("metaData").toObject().value("KestrixDiagnostics").toObject();
    // Every section name met before the break, nested ones too, in order.
    const QJsonArray keys = diagnostics.value("keys").toArray();
    EXPECT_EQ(keys.first().toString(), "report");
    EXPECT_EQ(keys.last().toString(), "binary_images");
    EXPECT_TRUE(keys.contains("crash"));
    EXPECT_FALSE(keys.contains("user_atcrash"));
    EXPECT_EQ(diagnostics.value("fileName").toString(), "CrashReport-D.json");
}

// A crash in the crash handler leaves a minimal report beside the standard one.
TEST_F(DeliveryTest, ARecrashPairGivesOneUserAndOneInternalEvent)
{
    write(QDir(reports).filePath(QStringLiteral("CrashReport-E.json")), fixture("null_write.report.json"));
    // A copy of the same report with report.type set to "minimal", stored under the Recrash name
    // beside the standard one.
    QJsonObject minimal = QJsonDocument::fromJson(fixture("null_write.report.json")).object();
    QJsonObject header = minimal.value("report").toObject();
    header.insert("type", "minimal");
    minimal.insert("report", header);
    write(QDir(reports).filePath(QStringLiteral("RecrashReport-E.json")), QJsonDocument(minimal).toJson());

    uploader.uploadStoredEvents();
    settle();

    ASSERT_EQ(intake.userEvents().size(), 1);
    ASSERT_EQ(intake.internalEvents().size(), 1);
    // The internal event names the crashing handler as its class and carries the signal as its
    // message.
    const QJsonObject internal = intake.internalEvents().constFirst().value("exceptions").toArray().first().toObject();
    EXPECT_EQ(internal.value("errorClass").toString(), "Crash handler crashed");
    EXPECT_EQ(internal.value("message").toString(), "SIGSEGV");
    EXPECT_TRUE(filesIn(reports).isEmpty());
}

// While this process crashes its other threads still run: what its own crash writes waits for the next launch.
TEST_F(DeliveryTest, TheReportsOfThisRunAreLeftForTheNextLaunch)
{
    const QString own = QDir(reports).filePath(QStringLiteral("CrashReport-F.json"));
    const QString ownRecrash = QDir(reports).filePath(QStringLiteral("RecrashReport-F.json"));
    // Marks these two paths as the files this process itself would write; any other report is
    // still sent.
    uploader.setReportsOfThisRun(own, ownRecrash);
    write(QDir(reports).filePath(QStringLiteral("CrashReport-G.json")), fixture("null_write.report.json"));
    write(own, fixture("null_write.report.json"));
    write(ownRecrash, fixture("null_write.report.json"));

    std::atomic<bool> sent = false;
    // Between this call and the scan, F's two files are skipped and G is sent once, as the single
    // user event checked below.
    uploader.uploadLatestStoredEvent([&sent] { sent = true; });
    uploader.uploadStoredEvents();
    settle();

    EXPECT_TRUE(sent);
    EXPECT_EQ(intake.userEvents().size(), 1);
    EXPECT_TRUE(intake.internalEvents().isEmpty());
    EXPECT_EQ(filesIn(reports), (QStringList{"CrashReport-F.json", "RecrashReport-F.json"}));
}

TEST_F(DeliveryTest, ABodyOverTheLimitIsTrimmedByItsBreadcrumbs)
{
    QJsonObject event = QJsonDocument::fromJson(fixture("runtime_error.event.json")).object();
    QJsonArray breadcrumbs;
    // 600 names of 2000 letters each come to about 1.2 MB of names alone; the letter changes with
    // i.
    for (int i = 0; i < 600; i++) {
        breadcrumbs.append(QJsonObject{{"name", QString(2000, QChar('a' + i % 26))},
                                       {"timestamp", "2026-01-01T00:00:00.000Z"},
                                       {"type", "manual"},
                                       {"metaData", QJsonObject()}});
    }
    event.insert("breadcrumbs", breadcrumbs);
    write(QDir(events).filePath(QStringLiteral("large.json")), QJsonDocument(event).toJson(QJsonDocument::Compact));

    uploader.uploadStoredEvents();
    settle();

    ASSERT_EQ(intake.eventRequests().size(), 1);
    const QByteArray body = intake.eventRequests().constFirst().body;
    EXPECT_LE(body.size(), KXEventUploader::MaxBodyBytes);
    // The body is under the limit but within 10,000 bytes of it, so trimming stops close to the
    // limit rather than dropping every breadcrumb.
    EXPECT_GT(body.size(), KXEventUploader::MaxBodyBytes - 10'000);
}

// A handled event lies in events/ before its own request, even while an earlier one stalls the
// queue; a scan meanwhile leaves it to its own delivery, which sends it once and deletes it.
TEST_F(DeliveryTest, AHandledEventIsStoredAheadOfItsDeliveryAndSentOnce)
{
    KXDeliveryQueue::setRequestTimeout(1500ms);
    // The first event request hangs until the 1500 ms timeout, and while it hangs it holds the
    // queue.
    intake.answerEvents(FakeResponse::stall());
    write(QDir(events).filePath(QStringLiteral("stored.json")), fixture("runtime_error.event.json"));
    uploader.uploadStoredEvents();
    // Waits until the stalled request has arrived, so the queue is busy with it before the handled
    // event is made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return intake.eventRequests().size() == 1; }, 20'000));

    std::optional<KestrixEvent> handled = kxReadStoredEvent(fixture("runtime_error.event.json"));
    ASSERT_TRUE(handled);
    // The renamed error class tells the in-memory event apart from the stored copy of the same
    // fixture.
    handled->errors.front().errorClass = QStringLiteral("HandledInMemory");
    // The scan is queued ahead of the handled event's delivery; both wait behind the stalled
    // request.
    uploader.uploadStoredEvents();
    uploader.uploadEvent(*handled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return filesIn(events).size() == 2; }, 20'000));
    EXPECT_EQ(intake.eventRequests().size(), 1); // still waiting on the stalled one

    // From now on requests succeed, so the kept event and the handled one both go through.
    intake.answerEvents(FakeResponse::json("{}", 200));
    settle();
    EXPECT_TRUE(filesIn(events).isEmpty()) << filesIn(events).join(' ').toStdString();
    const QList<QJsonObject> sent = intake.events();
    // The handled event is sent exactly once: the earlier scan did not also pick up its file.
    EXPECT_EQ(std::count_if(sent.begin(),
                            sent.end(),
                            [](const QJsonObject &event) {
                                return event.value("exceptions").toArray().first().toObject().value("errorClass")
                                       == QStringLiteral("HandledInMemory");
                            }),
              1);
}

// An answer to the first session, and whether the session file should remain after it.
struct SessionRow
{
    const char *name;
    int firstStatus;
    bool storedAfterFirst;
};

void PrintTo(const SessionRow &row, std::ostream *out)
{
    *out << row.name;
}

class SessionDeliveryTest : public DeliveryTest, public ::testing::WithParamInterface<SessionRow>
{
};

// 200 stores nothing; a retriable failure stores the session until the next success sends it; 400
// drops it.
TEST_P(SessionDeliveryTest, StoresOnlyWhatMaySucceedLater)
{
    // Uses the fixture's queue, so settle() covers session uploads as well.
    KXSessionUploader sessionUploader(configuration, KestrixNotifier(), sessions, queue);
    intake.answerSessions(FakeResponse::empty(GetParam().firstStatus));
    KestrixSession first(QStringLiteral("first"),
                         QDateTime::currentDateTimeUtc(),
                         KestrixUser{QStringLiteral("u1"), std::nullopt, std::nullopt},
                         {},
                         {});
    sessionUploader.uploadSession(first);
    settle();
    ASSERT_EQ(intake.sessions().size(), 1);
    EXPECT_EQ(intake.sessions().constFirst().value("id").toString(), "first");
    // Only a retriable failure leaves the session on disk.
    EXPECT_EQ(filesIn(sessions).size(), GetParam().storedAfterFirst ? 1 : 0);

    intake.answerSessions(FakeResponse::empty(200));
    sessionUploader.uploadSession(
        KestrixSession(QStringLiteral("second"), QDateTime::currentDateTimeUtc(), {}, {}, {}));
    settle();
    QStringList ids;
    for (const QJsonObject &session : intake.sessions()) {
        ids << session.value("id").toString();
    }
    // A stored session goes out after the new one at the next successful upload, so the intake
    // sees first, second, first; otherwise it sees just first, second.
    EXPECT_EQ(ids,
              GetParam().storedAfterFirst ? QStringList({"first", "second", "first"})
                                          : QStringList({"first", "second"}));
    // In every row nothing stays stored once a request has succeeded.
    EXPECT_TRUE(filesIn(sessions).isEmpty());
    // Sessions carry their own payload version, unlike the 4.0 of events.
    EXPECT_EQ(intake.sessionRequests().constFirst().header("kestrix-payload-version"), "1.0");
}

INSTANTIATE_TEST_SUITE_P(Answers,
                         SessionDeliveryTest,
                         ::testing::Values(SessionRow{"ok", 200, false},
                                           SessionRow{"serverError", 500, true},
                                           SessionRow{"badRequest", 400, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Time that passes (away), a shift of the wall clock alone (wallClockSet), and whether a new
// session is expected.
struct AwayRow
{
    const char *name;
    std::chrono::seconds away;
    std::chrono::hours wallClockSet;
    bool newSession;
};

void PrintTo(const AwayRow &row, std::ostream *out)
{
    *out << row.name;
}

class SessionAwayTest : public DeliveryTest, public ::testing::WithParamInterface<AwayRow>
{
};

// Coming back after 30 s away starts a new session; only time that passed counts, not the wall clock.
TEST_P(SessionAwayTest, ANewSessionStartsOnlyAfterThirtySecondsAway)
{
    configuration.autoTrackSessions = true;
    FakeClock clock;
    KXSessionUploader sessionUploader(configuration, KestrixNotifier(), sessions, queue);
    // The tracker reads time from the fake clock, so the test decides how long the app was away.
    KestrixSessionTracker tracker(
        configuration, sessionUploader, [] { return KestrixUser{}; }, clock);
    tracker.startNewSession();
    ASSERT_TRUE(tracker.runningSession());
    const QString first = tracker.runningSession()->id;

    tracker.handleAppBackgroundEvent();
    clock.advance(GetParam().away);
    // set() moves only the wall clock; the hours are converted to seconds, so 2 h gives 7200. With
    // 10 s away and the clock 2 h forward, no session starts. With 60 s away and the clock 2 h
    // back, one does.
    clock.set(clock.now().addSecs(std::chrono::seconds(GetParam().wallClockSet).count()));
    tracker.handleAppForegroundEvent();

    ASSERT_TRUE(tracker.runningSession());
    EXPECT_EQ(tracker.runningSession()->id != first, GetParam().newSession);
    // Lets the uploads the tracker queued finish before teardown shuts the queue down.
    settle();
}

INSTANTIATE_TEST_SUITE_P(Away,
                         SessionAwayTest,
                         ::testing::Values(AwayRow{"briefly", 10s, 0h, false},
                                           AwayRow{"briefly_clockSetForward", 10s, 2h, false},
                                           AwayRow{"thirtySeconds", 30s, 0h, true},
                                           AwayRow{"aMinute_clockSetBack", 60s, -2h, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The first report only records the state; later changes of reachability call back, others do not;
// the local machine is never watched.
TEST(ConnectivityTest, ReportsChangesOfReachabilityAfterTheFirst)
{
    QStringList calls;
    const auto record = [&calls](bool connected, const QString &type) {
        // A bool passed through arg() comes out as 1 or 0.
        calls << QStringLiteral("%1 %2").arg(connected).arg(type);
    };
    // Registers the callback; the flags are then fed in by hand through reachabilityChanged.
    KXConnectivity::monitorURL(QUrl("http://127.0.0.1:9/"), record);
    for (const char *host : {"", "localhost", "::1", "127.0.0.1"}) {
        // Empty and local host names are not valid to watch.
        EXPECT_FALSE(KXConnectivity::isValidHostname(QString::fromLatin1(host))) << host;
    }
    EXPECT_TRUE(KXConnectivity::isValidHostname("notify.example.com"));

    const quint32 reachable = plimsy::ReachabilityFlag::Reachable;
    // Traced: 0 only records the first state; reachable calls "1 wifi"; adding IsDirect is still
    // reachable and calls nothing; 0 calls "0 none"; a second 0 is no change; reachable calls "1
    // wifi" again.
    for (const quint32 flags : {0U, reachable, reachable | plimsy::ReachabilityFlag::IsDirect, 0U, 0U, reachable}) {
        KXConnectivity::reachabilityChanged(flags);
    }
    EXPECT_EQ(calls, (QStringList{"1 wifi", "0 none", "1 wifi"}));
    KXConnectivity::stopMonitoring();
    // After stopMonitoring, a change calls nothing.
    KXConnectivity::reachabilityChanged(0);
    EXPECT_EQ(calls.size(), 3);
}

} // namespace
