#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class QTcpSocket;

namespace plimsy::test {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// One request as the server received it.
struct RecordedRequest
{
    QByteArray method;
    QString path;         // percent-decoded, without the query
    QByteArray rawTarget; // the request target exactly as sent
    QUrlQuery query;
    HeaderList headers; // names lower-cased, in arrival order
    QByteArray body;

    QByteArray header(QByteArrayView name) const; // empty when absent
    bool hasHeader(QByteArrayView name) const;
    QString queryValue(const QString &key) const; // fully decoded
};

// What the server does with a matched request.
struct FakeResponse
{
    enum class Kind
    {
        Respond,
        Drop,    // close the connection without an answer
        Stall,   // never answer, keep the connection open
        Reset,   // abort the connection with a TCP reset, without an answer
        Raw,     // write `body` as it stands, however malformed, then close
        Endless, // a chunked answer that never ends: `body` again and again, one piece each `streamInterval`,
                 // or, without an interval, from a thread of its own as fast as the connection takes it
    };

    Kind kind = Kind::Respond;
    int status = 200;
    HeaderList headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    // Sent only when the test calls FakeHttpServer::releaseHeld().
    bool held = false;
    bool chunked = false;
    std::optional<qsizetype> truncateAfter;      // announce the whole body, send this many bytes, close
    std::chrono::milliseconds streamInterval{0}; // of an Endless answer; 0: as fast as the loopback allows

    static FakeResponse json(QByteArray body, int status = 200);
    static FakeResponse text(QByteArray body, int status = 200, QByteArray contentType = "text/plain");
    static FakeResponse html(QByteArray body, int status);
    static FakeResponse empty(int status);
    static FakeResponse drop();
    static FakeResponse stall();
    static FakeResponse reset();
    static FakeResponse raw(QByteArray bytes);
    static FakeResponse endless(QByteArray piece, std::chrono::milliseconds interval = {});

    FakeResponse &withHeader(QByteArray name, QByteArray value);
    FakeResponse &withDelay(std::chrono::milliseconds value);
    FakeResponse &heldBack();
    FakeResponse &asChunked();
    FakeResponse &truncatedAfter(qsizetype bytes);
};

// A scripted HTTP/1.1 server on 127.0.0.1 and a free port, for tests and the demo.
//
// Routes match by method ("*" for any), path and, optionally, query items that must be present with
// those values; the newest matching route wins, so a test can override a scenario's default.
// Unmatched requests get the fallback handler (404 by default). Every request is recorded.
// Runs on the thread that created it; delays are timers, so the event loop must run.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeResponse(const RecordedRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr); // listens at once; aborts the test run if it cannot
    ~FakeHttpServer() override;

    quint16 port() const;
    // http://127.0.0.1:<port> plus the path (which may carry a query).
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // `path` may carry "?key=value&..." items that the request must contain.
    void route(const QByteArray &method, const QString &path, FakeResponse response);
    void route(const QByteArray &method, const QString &path, Handler handler);
    // Answers the first match with the first response, the next with the second...; the last repeats.
    void routeSequence(const QByteArray &method, const QString &path, QList<FakeResponse> responses);
    // The whole decoded path must match the pattern.
    void routePattern(const QByteArray &method, const QRegularExpression &pathPattern, Handler handler);
    void setFallback(Handler handler);
    void clearRoutes();

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QByteArray &method, const QString &path) const;
    qsizetype requestCount() const { return m_requests.size(); }
    qsizetype requestCount(const QByteArray &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }

    // Answers held back so far and not yet released.
    int heldCount() const { return int(m_held.size()); }
    // Sends every held answer (after its delay, if it has one).
    void releaseHeld();

    // Connections accepted so far, to tell keep-alive reuse from new connections.
    int connectionCount() const { return m_connectionCount; }
    // Connections not yet closed. Once a client process has died and this is 0, everything it sent is in requests().
    int openConnectionCount() const { return int(m_connections.size()); }

    // Endless answers sent as fast as the loopback allows: the bytes sent so far, and how many are still
    // sending (one ends when its connection is closed).
    qint64 floodedBytes() const { return m_floodedBytes; }
    int floodsRunning() const { return m_floodsRunning; }
    // Holds the calling thread, as a busy program's would be, while the floods go on: until they have sent
    // `bytes`, all ended, or sent nothing for a quarter of a second (the client takes no more).
    void holdWhileFlooding(qint64 bytes);

Q_SIGNALS:
    void requestReceived(const plimsy::test::RecordedRequest &request);

private:
    struct Route
    {
        QByteArray method;
        QString path;
        QUrlQuery requiredQuery;
        std::optional<QRegularExpression> pattern;
        Handler handler;
    };
    struct Connection;

    void handleNewConnection();
    void handleReadyRead(QTcpSocket *socket);
    void processBuffered(QTcpSocket *socket);
    FakeResponse respond(const RecordedRequest &request);
    // After the response's delay, unless the connection has gone meanwhile.
    void sendLater(QTcpSocket *socket, const RecordedRequest &request, const FakeResponse &response);
    void send(QTcpSocket *socket, const RecordedRequest &request, const FakeResponse &response);
    void stream(QTcpSocket *socket, const FakeResponse &response);
    void flood(QTcpSocket *socket, QByteArray head, QByteArray chunk);

    QTcpServer m_server;
    std::vector<Route> m_routes;
    Handler m_fallback;
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket *, Connection *> m_connections;
    struct Held
    {
        QPointer<QTcpSocket> socket;
        RecordedRequest request;
        FakeResponse response;
    };
    std::vector<Held> m_held;
    int m_connectionCount = 0;
    std::vector<std::thread> m_floods;
    std::atomic<bool> m_isClosing = false;
    std::atomic<qint64> m_floodedBytes = 0;
    std::atomic<int> m_floodsRunning = 0;
    std::mutex m_floodMutex;
    std::condition_variable m_floodProgress;

    Q_DISABLE_COPY_MOVE(FakeHttpServer)
};

} // namespace plimsy::test
