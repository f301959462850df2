/*
 * Tests the HTTP session against a fake local server, a fake proxy and bare TCP sockets. HTTP
 * error statuses come back as responses. Refused connections, cancellation, idle and answer
 * timeouts, size bounds and short answers become a NetworkError carrying a code, a bound and
 * whether the request may have arrived. The fixture gives each test its own server and session,
 * and turns a failed task into its error. The shared-session test counts the process's network
 * threads through /proc to see that ending the session stops its thread. A parameterised suite
 * clears the proxy variables, sets each row's own, and checks what the proxy was asked and that no
 * credential reaches it in the clear.
 */
#include "platform/HttpSession.h"

#include "Await.h"
#include "FakeHttpServer.h"
#include "FakeProxy.h"
#include "platform/NetworkError.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace plimsy;
using namespace plimsy::test;
using namespace std::chrono_literals;

namespace {

// Google Test builds a new fixture for every test, so the routes, request counts and session
// limits set in one test never carry into the next.
class HttpSessionTest : public ::testing::Test
{
protected:
    FakeHttpServer server;
    HttpSession session;

    // Shorthand for tests that only compare the error code. The task is moved in, so the caller's
    // task is used up.
    NetworkError::Code failureOf(QCoro::Task<HttpResponse> task) { return errorOf(std::move(task)).code(); }

    // Awaits the task and returns the NetworkError it threw. Any other exception type passes
    // through to the test. A task that succeeds records a failure and returns an Unknown error, so
    // the caller's own checks still run and fail on their own.
    NetworkError errorOf(QCoro::Task<HttpResponse> task)
    {
        try {
            await(std::move(task));
        } catch (const NetworkError &error) {
            return error;
        }
        ADD_FAILURE() << "no NetworkError";
        return NetworkError(NetworkError::Code::Unknown, {});
    }
};

TEST_F(HttpSessionTest, HttpErrorStatusesAreResponsesNotFailures)
{
    // A 404 with a JSON body and a 500 with an HTML body both resolve normally: the status and
    // body are handed back for the caller to judge, and nothing is thrown.
    server.route("GET", "/missing", FakeResponse::json(R"({"message":"gone"})", 404));
    server.route("GET", "/broken", FakeResponse::html("<html>oops</html>", 500));
    const HttpResponse missing = await(session.send(QNetworkRequest(server.url("/missing"))));
    EXPECT_EQ(missing.statusCode, 404);
    EXPECT_EQ(missing.body, R"({"message":"gone"})");
    EXPECT_EQ(await(session.send(QNetworkRequest(server.url("/broken")))).statusCode, 500);
}

TEST_F(HttpSessionTest, ManualRedirectPolicyReturnsTheRedirectItself)
{
    server.route("GET", "/api/orgs", FakeResponse::empty(302).withHeader("Location", "http://127.0.0.1:1/login"));
    QNetworkRequest request(server.url("/api/orgs"));
    // With the manual policy the session must not follow Location. A request count of 1 confirms
    // that only the first request reached this server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const HttpResponse response = await(session.send(request));
    EXPECT_EQ(response.statusCode, 302);
    // The header is looked up in lower case but was sent as "Location", so header() matches names
    // regardless of case.
    EXPECT_EQ(response.header("location"), "http://127.0.0.1:1/login");
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(HttpSessionTest, EveryRequestGoesToTheNetwork)
{
    // The answer invites caching for an hour. Two requests reaching the server show that the
    // session keeps no response cache.
    server.route("GET", "/cacheable", FakeResponse::text("v").withHeader("Cache-Control", "max-age=3600"));
    await(session.send(QNetworkRequest(server.url("/cacheable"))));
    await(session.send(QNetworkRequest(server.url("/cacheable"))));
    EXPECT_EQ(server.requestCount("GET", "/cacheable"), 2);
}

TEST_F(HttpSessionTest, ARefusedConnectionCannotConnectToHostAndNothingArrived)
{
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Closing the listener leaves a port that refuses
    // connections, so the request fails at once instead of waiting.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_EQ(failureOf(session.send(QNetworkRequest(url))), NetworkError::Code::CannotConnectToHost);
    // A write refused before it went out is a plain failure.
    try {
        // A POST refused at connect never left this machine, so its error must state that it
        // cannot have arrived.
        await(session.send(QNetworkRequest(url), "POST", "{}"));
        ADD_FAILURE() << "no NetworkError";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.code(), NetworkError::Code::CannotConnectToHost);
        EXPECT_FALSE(error.mayHaveArrived());
    }
}

TEST_F(HttpSessionTest, CancellationAbortsTheTransfer)
{
    // The stall route never answers, so only cancellation can end the first request.
    server.route("GET", "/stall", FakeResponse::stall());
    CancellationToken token;
    // Cancelled once the request is on the server, so a busy machine cannot cancel it before it is sent.
    QObject::connect(&server, &FakeHttpServer::requestReceived, &token, &CancellationToken::cancel);
    // The first send is cancelled mid-transfer through the connected signal. The second reuses the
    // same, already cancelled token, and must fail as Cancelled before reaching the server.
    EXPECT_EQ(failureOf(session.send(QNetworkRequest(server.url("/stall")), "GET", {}, &token)),
              NetworkError::Code::Cancelled);
    EXPECT_EQ(failureOf(session.send(QNetworkRequest(server.url("/stall")), "GET", {}, &token)),
              NetworkError::Code::Cancelled);
    EXPECT_EQ(server.requestCount(), 1) << "an already cancelled token sends nothing";
}

TEST_F(HttpSessionTest, ProgressKeepsASlowTransferAlive)
{
    // The 150 ms delay is under the 400 ms idle timeout, so the slow answer arrives. The stall
    // sends nothing, so it fails as TimedOut once 400 ms pass without progress.
    session.setIdleTimeout(400ms);
    server.route("GET", "/slow", FakeResponse::text("late").withDelay(150ms));
    EXPECT_EQ(await(session.send(QNetworkRequest(server.url("/slow")))).body, "late");
    server.route("GET", "/stall", FakeResponse::stall());
    EXPECT_EQ(failureOf(session.send(QNetworkRequest(server.url("/stall")))), NetworkError::Code::TimedOut);
}

// Bounds of the answer itself, besides the idle timeout: an answer that never ends, one announced or sent
// larger than the largest body, and one that arrives steadily but past the deadline each fail, naming the
// bound; an answer of exactly the largest size still arrives whole.
TEST_F(HttpSessionTest, AnAnswerPastItsBoundsFailsNamingTheBound)
{
    // 1 << 20 is 1,048,576 bytes, which the message shows as 1 MB. The 10 s idle timeout keeps
    // idleness from ending any of these before the size bound does.
    session.setLargestBody(1 << 20);
    session.setIdleTimeout(10s);
    // endless repeats 16 KiB blocks forever. announced claims 2,000,000 bytes but sends two, so
    // its header alone must trip the bound. chunked really sends 2,000,000 bytes. fits sends
    // exactly 1,048,576 bytes.
    server.route("GET", "/endless", FakeResponse::endless(QByteArray(16 * 1024, '[')));
    server.route("GET", "/announced", FakeResponse::json("[]").withHeader("Content-Length", "2000000"));
    server.route("GET", "/chunked", FakeResponse::json(QByteArray(2'000'000, ' ')).asChunked());
    server.route("GET", "/fits", FakeResponse::text(QByteArray(1 << 20, ' ')).asChunked());
    for (const char *path : {"/endless", "/announced", "/chunked"}) {
        const NetworkError error = errorOf(session.send(QNetworkRequest(server.url(QString::fromLatin1(path)))));
        EXPECT_EQ(error.code(), NetworkError::Code::BadServerResponse) << path;
        EXPECT_EQ(error.bound(), NetworkError::Bound::Size) << path;
        EXPECT_EQ(error.userMessage(), QStringLiteral("The answer was larger than 1 MB, more than Plimsy accepts."))
            << path;
    }
    // The bound is inclusive: a body exactly the largest size still arrives whole.
    EXPECT_EQ(await(session.send(QNetworkRequest(server.url("/fits")))).body.size(), 1 << 20);

    session.setAnswerDeadline(600ms);
    // One byte every 50 ms keeps the 10 s idle timeout from firing, so only the 600 ms deadline
    // can end this answer.
    server.route("GET", "/trickle", FakeResponse::endless("[", 50ms));
    QElapsedTimer elapsed;
    elapsed.start();
    const NetworkError late = errorOf(session.send(QNetworkRequest(server.url("/trickle"))));
    EXPECT_EQ(late.code(), NetworkError::Code::TimedOut);
    EXPECT_EQ(late.bound(), NetworkError::Bound::Time);
    // The 600 ms deadline appears in the message as 0.6 seconds.
    EXPECT_EQ(late.userMessage(), QStringLiteral("The answer took longer than 0.6 seconds to arrive."));
    // 8 s is well under the 10 s idle timeout, so ending sooner shows that the 600 ms deadline cut
    // the transfer short.
    EXPECT_LT(elapsed.elapsed(), 8000) << "the idle timeout ended it, not the deadline";
}

// An answer without end at loopback speed, to a read or a write alike, while the thread that takes it is
// busy: the network layer stops reading at its bound, not at the memory's. A write whose answer said it was
// carried out may have been; one refused was not.
TEST_F(HttpSessionTest, AnEndlessAnswerToAnyRequestStopsAtTheBound)
{
    session.setLargestBody(1 << 20);
    // The route answers every method. The zero-delay timer runs holdWhileFlooding(200 << 20), that
    // is 209,715,200 bytes, only after this handler has returned its answer.
    server.route("*", "/endless", [this](const RecordedRequest &request) {
        QTimer::singleShot(0, &server, [this] { server.holdWhileFlooding(200 << 20); });
        FakeResponse answer = FakeResponse::endless(QByteArray(64 * 1024, '['));
        // Both answers are endless and the status is their only difference. 202 must leave
        // mayHaveArrived true; 422, sent for the body "refused", must make it false.
        answer.status = request.body == "refused" ? 422 : 202;
        return answer;
    });
    // Each row holds a method, a body, and whether the error must say the request may have
    // arrived. Reads, bodiless writes and writes with bodies are all bounded alike.
    const std::tuple<QByteArray, QByteArray, bool> requests[] = {{"GET", {}, true},
                                                                 {"POST", {}, true},
                                                                 {"POST", R"({"key":1})", true},
                                                                 {"PUT", "{}", true},
                                                                 {"POST", "refused", false}};
    for (const auto &[method, body, mayHaveArrived] : requests) {
        const qint64 before = server.floodedBytes();
        const NetworkError error = errorOf(session.send(QNetworkRequest(server.url("/endless")), method, body));
        EXPECT_EQ(error.bound(), NetworkError::Bound::Size) << method.constData() << ' ' << body.constData();
        EXPECT_EQ(error.mayHaveArrived(), mayHaveArrived) << method.constData() << ' ' << body.constData();
        // Waits up to 20 s for the flood to end before measuring, so one row's bytes are not
        // counted in the next.
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.floodsRunning() == 0; }, 20'000));
        // Under 100 << 20 (104,857,600) bytes per row, against a flood of 200 MiB and a 1 MiB
        // bound, shows that reading stopped near the bound rather than buffering the flood.
        EXPECT_LT(server.floodedBytes() - before, 100 << 20) << method.constData() << ' ' << body.constData();
    }
}

// An answer that breaks off before the length it announced, or whose length or chunk size is no number of
// bytes, is a lost connection, not a whole answer; one whose end only the connection's close tells must
// at least be whole text.
TEST_F(HttpSessionTest, AnAnswerShorterThanAnnouncedIsALostConnection)
{
    // Each answer closes its connection: the next request must not meet a closed one kept for reuse.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    // These are the first nine bytes of the eleven-byte body {"data":[]}, so every short answer
    // breaks off at the same point.
    const QByteArray nine = R"({"data":[)";
    const QByteArray chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    // The failing rows, in order: a negative length; a length of 2^64 + 1; a length of 100 with
    // nine bytes sent; a chunk size of 2^64 - 1; a chunk size of 2^64; a chunk of 0x64 = 100 bytes
    // with nine sent; and nine bytes ended only by the close. The last two rows carry all eleven
    // bytes, once ended by the close and once announced as 11.
    const std::pair<QByteArray, bool> answers[] = {
        {head + "Content-Length: -5\r\n\r\n" + nine, false},
        {head + "Content-Length: 18446744073709551617\r\n\r\n" + nine, false},
        {head + "Content-Length: 100\r\n\r\n" + nine, false},
        {chunked + "ffffffffffffffff\r\n" + nine, false},
        {chunked + "10000000000000000\r\n" + nine, false},
        {chunked + "64\r\n" + nine, false},
        {head + "\r\n" + nine, false},
        {head + "\r\n" + R"({"data":[]})", true},
        {head + "Content-Length: 11\r\n\r\n" + R"({"data":[]})", true},
    };
    for (const auto &[answer, isWhole] : answers) {
        server.route("*", "/short", FakeResponse::raw(answer));
        // Both a read and a write meet each answer. Every failure must be NetworkConnectionLost
        // with mayHaveArrived true, since the server began answering after receiving the request.
        for (const QByteArray method : {"GET", "POST"}) {
            try {
                const HttpResponse response = await(session.send(QNetworkRequest(server.url("/short")), method, "{}"));
                EXPECT_TRUE(isWhole) << method.constData() << ' ' << answer.constData();
                EXPECT_EQ(response.body, R"({"data":[]})");
            } catch (const NetworkError &error) {
                EXPECT_FALSE(isWhole) << method.constData() << " " << answer.constData() << error.what();
                EXPECT_EQ(error.code(), NetworkError::Code::NetworkConnectionLost) << answer.constData();
                EXPECT_TRUE(error.mayHaveArrived());
            }
        }
    }
}

} // namespace

namespace {

// Counts this process's threads whose kernel name starts with QNetworkAccess. The kernel keeps at
// most 15 characters of a thread name, and this 14-character prefix fits. Where /proc is absent
// the iterator finds nothing and the count is 0.
int networkThreads()
{
    int count = 0;
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile name(tasks.next() + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccess")) {
            ++count;
        }
    }
    return count;
}

} // namespace

// The process-wide session's network thread must be gone before the application object is, or its last
// events reach an application that no longer exists (a crash at exit that load brings out). Ending the
// session cancels what it still transfers, so no task waits for ever, and stops that thread.
TEST(SharedHttpSessionTest, EndingItCancelsItsTransfersAndStopsItsNetworkThread)
{
    FakeHttpServer server;
    server.route("GET", "/ok", FakeResponse::text("ok"));
    server.route("GET", "/stall", FakeResponse::stall());
    // A plain request first proves that the shared session works and has started a network thread,
    // so a final count of zero means shutdown stopped it.
    ASSERT_EQ(await(HttpSession::shared().send(QNetworkRequest(server.url("/ok")))).statusCode, 200);
    ASSERT_GE(networkThreads(), 1);

    QCoro::Task<HttpResponse> stalled = HttpSession::shared().send(QNetworkRequest(server.url("/stall")));
    // Waits until the server holds the stalled request, the second counted, so shutdown cancels a
    // transfer in flight rather than one not yet sent.
    ASSERT_TRUE(QTest::qWaitFor([&server] { return server.requestCount() == 2; }, 20'000));
    // The stall never answers, so without this cancellation the await below would never return.
    HttpSession::shutdownShared();

    try {
        await(std::move(stalled));
        ADD_FAILURE() << "a transfer of the ended session succeeded";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.code(), NetworkError::Code::Cancelled);
    }
    // The thread has ended its work; the kernel may list it a moment longer while it exits.
    EXPECT_TRUE(QTest::qWaitFor([] { return networkThreads() == 0; }, 20'000)) << networkThreads();
}

namespace {

// Both spellings of every proxy variable a row may set. SetUp clears them all, so the machine's
// own proxy settings cannot reach any row.
const char *const ProxyVariables[] = {
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

struct ProxyRow
{
    // Also used to name the instantiated test and, through PrintTo, to identify a failing row.
    const char *name;
    QList<std::pair<const char *, QString>> environment; // "$PROXY" is the proxy's URL
    QString url;                                         // "$PORT" is the origin's port
    QByteArray requestLine;                              // what the proxy was asked, empty: not asked
    std::optional<NetworkError::Code> failure;           // none: the origin answered
    // Passed to setRefusing, so the fake proxy turns the request down.
    bool refuses = false;
    QString refusal = {};  // the user's message when Plimsy refuses the proxy; "$BARE" is its host and port
    quint8 socksReply = 1; // a SOCKS5 proxy's answer to CONNECT
};

// Google Test finds this by argument-dependent lookup and prints only the row's name for a failing
// parameter.
void PrintTo(const ProxyRow &row, std::ostream *out)
{
    *out << row.name;
}

// Through the real session and a real proxy: which requests go through it, and how a refusal reads.
class HttpSessionProxyTest : public HttpSessionTest, public ::testing::WithParamInterface<ProxyRow>
{
protected:
    // qgetenv gives a null array for an unset variable, which TearDown uses to unset it again
    // rather than set it to empty.
    void SetUp() override
    {
        for (const char *name : ProxyVariables) {
            saved.append({name, qgetenv(name)});
            qunsetenv(name);
        }
        // An https origin behind the tunnel is the plain fake: the handshake fails, and must not wait long.
        session.setIdleTimeout(3s);
    }
    // Puts every proxy variable back as it was before the test.
    void TearDown() override
    {
        for (const auto &[name, value] : saved) {
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
        }
    }
    QList<std::pair<const char *, QByteArray>> saved;
};

} // namespace

// Sets the row's environment, sends one request carrying a bearer token, then compares the
// failure, the request lines the proxy saw, and what it received.
TEST_P(HttpSessionProxyTest, RequestsTakeTheEnvironmentsProxyAndTheTokenStaysInTheTunnel)
{
    const ProxyRow &row = GetParam();
    server.route("GET", "/api/orgs", FakeResponse::json(R"({"data":[]})"));
    // Behind a tunnel to https, a peer that hangs up on the first bytes: the handshake fails at once.
    QTcpServer tlsPeer;
    ASSERT_TRUE(tlsPeer.listen(QHostAddress::LocalHost, 0));
    // Each new connection is aborted on its first bytes, so a TLS handshake through the tunnel
    // meets a hang-up.
    QObject::connect(&tlsPeer, &QTcpServer::newConnection, &tlsPeer, [&tlsPeer] {
        QTcpSocket *peer = tlsPeer.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->abort(); });
    });
    const bool isHttps = row.url.startsWith(QLatin1String("https"));
    // For https origins the fake proxy forwards its tunnel to tlsPeer; for http origins it
    // forwards to the fake server.
    FakeProxy proxy(isHttps ? tlsPeer.serverPort() : server.port());
    proxy.setRefusing(row.refuses);
    proxy.setSocksReply(row.socksReply);
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // A port that was just free stands in for a proxy that is not there; it replaces $CLOSED in
    // the environment.
    const QString closedProxy = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    const QString port = QString::number(server.port());
    // Each pair is taken by copy, so replacing placeholders leaves the row unchanged. An empty
    // value such as http_proxy="" is still set, as set but empty.
    for (auto [name, value] : row.environment) {
        value.replace(QStringLiteral("$PROXY"), proxy.url().toString())
            .replace(QStringLiteral("$PORT"), port)
            .replace(QStringLiteral("$BARE"), proxy.url().authority())
            .replace(QStringLiteral("$CLOSED"), closedProxy);
        qputenv(name, value.toUtf8());
    }
    QNetworkRequest request(QUrl(QString(row.url).replace(QStringLiteral("$PORT"), port)));
    request.setRawHeader("Authorization", "Bearer secret-forge-key");

    std::optional<NetworkError::Code> failure;
    try {
        // A request expected to succeed must give 200. A failure is recorded here and compared
        // with the row's expected failure below.
        EXPECT_EQ(await(session.send(request)).statusCode, 200);
    } catch (const NetworkError &error) {
        failure = error.code();
        // Only proxy failures have their message checked; a row with an empty refusal expects the
        // generic message.
        if (error.code() == NetworkError::Code::ProxyConnectionFailed) {
            EXPECT_EQ(error.userMessage(),
                      row.refusal.isEmpty() ? QStringLiteral("Could not connect through the proxy server.")
                                            : QString(row.refusal).replace("$BARE", proxy.url().authority()));
        }
    }
    // Whether "localhost." resolves is the machine's resolver's say (a bare Debian's does not); either
    // way the request went direct, never refused as through the proxy.
    const QString host = request.url().host();
    // A row expecting success with no proxy request went direct. If this machine cannot resolve
    // the host, CannotFindHost is accepted instead.
    const bool isUnknownHere =
        !row.failure && row.requestLine.isEmpty() && QHostInfo::fromName(host).error() != QHostInfo::NoError;
    EXPECT_EQ(failure, isUnknownHere ? NetworkError::Code::CannotFindHost : row.failure);
    // An empty requestLine means the proxy must have been asked nothing at all.
    const QList<QByteArray> expected =
        row.requestLine.isEmpty() ? QList<QByteArray>{}
                                  : QList<QByteArray>{QByteArray(row.requestLine).replace("$PORT", port.toLatin1())};
    EXPECT_EQ(proxy.requestLines(), expected);
    // Only through an https tunnel must the token stay out of what the proxy received. A plain
    // http proxy is handed the request as it is.
    if (isHttps) {
        EXPECT_FALSE(proxy.received().contains("secret-forge-key"));
    }
    // In every row, the proxy credentials base64-encoded, as a Basic header would carry them, must
    // never reach the proxy.
    EXPECT_FALSE(proxy.received().contains(QByteArray("user:proxy-password").toBase64()));
}

// %1 is the variable that named the proxy; $BARE is replaced later with the proxy's host and port.
const QString HttpsProxyRefused = QStringLiteral(
    "Plimsy cannot use the proxy https://$BARE that %1 names: it speaks to a proxy only as http://, socks5:// or "
    "socks5h://, without TLS. Set %1 to such a proxy instead.");

INSTANTIATE_TEST_SUITE_P(Environment,
                         HttpSessionProxyTest,
                         ::testing::Values(ProxyRow{"httpProxy",
                                                    {{"http_proxy", "$PROXY"}},
                                                    "http://forge.test:$PORT/api/orgs",
                                                    "GET http://forge.test:$PORT/api/orgs HTTP/1.1",
                                                    std::nullopt},
                                           ProxyRow{"upperCaseWithoutScheme",
                                                    {{"HTTP_PROXY", "$BARE"}, {"http_proxy", ""}},
                                                    "http://forge.test:$PORT/api/orgs",
                                                    "GET http://forge.test:$PORT/api/orgs HTTP/1.1",
                                                    std::nullopt},
                                           ProxyRow{"httpsTunnels",
                                                    {{"https_proxy", "$PROXY"}, {"http_proxy", "$CLOSED"}},
                                                    "https://forge.test/api/orgs",
                                                    "CONNECT forge.test:443 HTTP/1.1",
                                                    NetworkError::Code::NetworkConnectionLost},
                                           ProxyRow{"noProxyNamesTheDomain",
                                                    {{"http_proxy", "$PROXY"}, {"no_proxy", "example.com, .test"}},
                                                    "http://forge.test:$PORT/api/orgs",
                                                    {},
                                                    NetworkError::Code::CannotFindHost},
                                           ProxyRow{"noProxyNamesTheHostAndPort",
                                                    {{"http_proxy", "$PROXY"}, {"NO_PROXY", "FORGE.test:$PORT"}},
                                                    "http://forge.test:$PORT/api/orgs",
                                                    {},
                                                    NetworkError::Code::CannotFindHost},
                                           ProxyRow{"noProxyNamesAnotherPortOrName",
                                                    {{"http_proxy", "$PROXY"},
                                                     {"no_proxy", "forge.test:1,orge.test,10.0.0.0/8"}},
                                                    "http://forge.test:$PORT/api/orgs",
                                                    "GET http://forge.test:$PORT/api/orgs HTTP/1.1",
                                                    std::nullopt},
                                           ProxyRow{"theLocalHostIsReachedDirectly",
                                                    {{"http_proxy", "$PROXY"}},
                                                    "http://127.0.0.1:$PORT/api/orgs",
                                                    {},
                                                    std::nullopt},
                                           ProxyRow{"aProxyThatRefuses",
                                                    {{"https_proxy", "$PROXY"}},
                                                    "https://forge.test/api/orgs",
                                                    "CONNECT forge.test:443 HTTP/1.1",
                                                    NetworkError::Code::ProxyConnectionFailed,
                                                    true},
                                           ProxyRow{"aProxyThatIsNotThere",
                                                    {{"https_proxy", "$CLOSED"}},
                                                    "https://forge.test/api/orgs",
                                                    {},
                                                    NetworkError::Code::ProxyConnectionFailed},
                                           // Qt cannot speak TLS to a proxy: the password must not go in the clear.
                                           ProxyRow{"anHttpsProxyIsRefused",
                                                    {{"https_proxy", "https://user:proxy-password@$BARE"}},
                                                    "https://forge.test/api/orgs",
                                                    {},
                                                    NetworkError::Code::ProxyConnectionFailed,
                                                    false,
                                                    HttpsProxyRefused.arg("https_proxy")},
                                           ProxyRow{"anHttpsProxyForHttpIsRefused",
                                                    {{"ALL_PROXY", "HTTPS://user:proxy-password@$BARE"}},
                                                    "http://forge.test:$PORT/api/orgs",
                                                    {},
                                                    NetworkError::Code::ProxyConnectionFailed,
                                                    false,
                                                    HttpsProxyRefused.arg("ALL_PROXY")},
                                           ProxyRow{"aSocksProxyThatIsNotAllowedToConnect",
                                                    {{"https_proxy", "socks5h://$BARE"}},
                                                    "https://forge.test/api/orgs",
                                                    "SOCKS5 CONNECT forge.test:443",
                                                    NetworkError::Code::ProxyConnectionFailed,
                                                    false,
                                                    "The proxy server 127.0.0.1 did not connect to forge.test (it "
                                                    "refused, or could not find or reach that host)",
                                                    2},
                                           ProxyRow{"aSocksProxyRefusedByTheHost",
                                                    {{"https_proxy", "socks5h://$BARE"}},
                                                    "https://forge.test/api/orgs",
                                                    "SOCKS5 CONNECT forge.test:443",
                                                    NetworkError::Code::ProxyConnectionFailed,
                                                    false,
                                                    "The proxy server 127.0.0.1 reached forge.test, which refused the "
                                                    "connection",
                                                    5},
                                           ProxyRow{"theLocalHostWithItsRootDotIsReachedDirectly",
                                                    {{"http_proxy", "https://user:proxy-password@$BARE"}},
                                                    "http://localhost.:$PORT/api/orgs",
                                                    {},
                                                    std::nullopt}),
                         [](const ::testing::TestParamInfo<ProxyRow> &info) { return std::string(info.param.name); });
