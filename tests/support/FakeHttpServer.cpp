/*
 * Serves canned HTTP/1.1 answers on a loopback port for tests. Each connection buffers the bytes
 * it receives. processBuffered parses each complete request: a head up to the blank line, then a
 * Content-Length or chunked body. It records the request and asks respond, which tries the newest
 * routes first and falls back to a 404 handler. The answer is sent at once, after a delay, or when
 * releaseHeld is called, or it becomes a drop, reset, raw write, stall or endless chunked stream.
 * A connection whose answer is pending is marked busy, so pipelined requests wait in order; an
 * endless stream with no interval is written by its own thread, which holdWhileFlooding watches.
 */
#include "FakeHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace plimsy::test {

namespace {

// A buffer that grows past 1 MiB without a header terminator makes processBuffered abort the
// connection.
constexpr qsizetype MaxHeaderBytes = 1 << 20;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // Codes not listed still get a non-empty reason phrase.
        return "Status";
    }
}

bool hasBody(int status)
{
    // Informational codes, 204 and 304 carry no body, so send writes neither a body nor a
    // Content-Length for them.
    return status != 204 && status != 304 && !(status >= 100 && status < 200);
}

std::pair<QString, QUrlQuery> splitTarget(const QByteArray &target)
{
    // A dummy scheme and host let QUrl parse a bare request target; for example, "/a%20b?x=1"
    // gives the path "/a b" and the query x=1.
    const QUrl url = QUrl::fromEncoded("http://fake" + target);
    return {url.path(QUrl::FullyDecoded), QUrlQuery(url)};
}

bool queryContains(const QUrlQuery &request, const QUrlQuery &required)
{
    const auto present = request.queryItems(QUrl::FullyDecoded);
    const auto wanted = required.queryItems(QUrl::FullyDecoded);
    // Every required item must be present and extra request items are allowed, so an empty
    // requirement matches any query.
    return std::all_of(wanted.begin(), wanted.end(), [&present](const auto &item) { return present.contains(item); });
}

// Parses one chunked body from `data` starting at `offset`; returns the bytes consumed, or -1 if incomplete.
qsizetype parseChunked(const QByteArray &data, qsizetype offset, QByteArray &body)
{
    qsizetype position = offset;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", position);
        if (lineEnd < 0) {
            return -1;
        }
        bool ok = false;
        // Chunk extensions after ';' are dropped and the size is read as hex, so "1a;x" gives 26.
        const qsizetype size = data.mid(position, lineEnd - position).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok) {
            return -1;
        }
        position = lineEnd + 2;
        if (size == 0) {
            const qsizetype trailerEnd = data.indexOf("\r\n", position);
            // Example: "3\r\nabc\r\n0\r\n\r\n" at offset 0 gives the body "abc" and returns 13,
            // the whole input; the count is relative to offset.
            return trailerEnd < 0 ? -1 : trailerEnd + 2 - offset;
        }
        // The chunk's data and its CRLF are not all buffered yet, so the caller waits for more
        // bytes.
        if (data.size() < position + size + 2) {
            return -1;
        }
        body += data.mid(position, size);
        position += size + 2;
    }
}

} // namespace

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    // Names are compared without regard to case and the first match wins; an absent header gives
    // an empty array.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    return std::any_of(headers.begin(), headers.end(), [name](const auto &pair) {
        return pair.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

QString RecordedRequest::queryValue(const QString &key) const
{
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

FakeResponse FakeResponse::json(QByteArray body, int status)
{
    FakeResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    return response;
}

FakeResponse FakeResponse::text(QByteArray body, int status, QByteArray contentType)
{
    FakeResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", std::move(contentType)));
    return response;
}

FakeResponse FakeResponse::html(QByteArray body, int status)
{
    return text(std::move(body), status, "text/html; charset=UTF-8");
}

FakeResponse FakeResponse::empty(int status)
{
    FakeResponse response;
    response.status = status;
    return response;
}

FakeResponse FakeResponse::drop()
{
    FakeResponse response;
    response.kind = Kind::Drop;
    return response;
}

FakeResponse FakeResponse::stall()
{
    FakeResponse response;
    response.kind = Kind::Stall;
    return response;
}

FakeResponse FakeResponse::reset()
{
    FakeResponse response;
    response.kind = Kind::Reset;
    return response;
}

FakeResponse FakeResponse::raw(QByteArray bytes)
{
    FakeResponse response;
    response.kind = Kind::Raw;
    response.body = std::move(bytes);
    return response;
}

FakeResponse FakeResponse::endless(QByteArray piece, std::chrono::milliseconds interval)
{
    FakeResponse response = json(std::move(piece));
    response.kind = Kind::Endless;
    response.streamInterval = interval;
    return response;
}

FakeResponse &FakeResponse::withHeader(QByteArray name, QByteArray value)
{
    headers.append({std::move(name), std::move(value)});
    return *this;
}

FakeResponse &FakeResponse::withDelay(std::chrono::milliseconds value)
{
    delay = value;
    return *this;
}

FakeResponse &FakeResponse::heldBack()
{
    held = true;
    return *this;
}

FakeResponse &FakeResponse::asChunked()
{
    chunked = true;
    return *this;
}

FakeResponse &FakeResponse::truncatedAfter(qsizetype bytes)
{
    truncateAfter = bytes;
    return *this;
}

struct FakeHttpServer::Connection
{
    QByteArray buffer;
    bool busy = false; // a delayed or stalled answer is pending; later requests wait (HTTP/1.1 order)
    bool closing = false;
};

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
    , m_fallback([](const RecordedRequest &) { return FakeResponse::text("Not Found", 404); })
{
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("FakeHttpServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
    }
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::handleNewConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    // Set first so that the flood threads leave their loops and the joins below can return.
    m_isClosing = true;
    for (std::thread &flood : m_floods) {
        flood.join();
    }
    m_server.close();
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        // Disconnecting first stops abort's disconnected signal from running the handler that
        // would delete the Connection again and change the map during this loop.
        it.key()->disconnect(this);
        it.key()->abort();
        delete it.value();
    }
}

quint16 FakeHttpServer::port() const
{
    return m_server.serverPort();
}

QUrl FakeHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

void FakeHttpServer::route(const QByteArray &method, const QString &path, FakeResponse response)
{
    // The handler returns a copy each time, so every request gets the same answer.
    route(method, path, [response](const RecordedRequest &) { return response; });
}

void FakeHttpServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    const auto [decodedPath, query] = splitTarget(path.toUtf8());
    // Literal routes match on the exact decoded path and on the query items they name.
    m_routes.push_back(Route{method, decodedPath, query, std::nullopt, std::move(handler)});
}

void FakeHttpServer::routeSequence(const QByteArray &method, const QString &path, QList<FakeResponse> responses)
{
    Q_ASSERT(!responses.isEmpty());
    auto remaining = std::make_shared<QList<FakeResponse>>(std::move(responses));
    route(method, path, [remaining](const RecordedRequest &) {
        // The shared list survives copies of the handler. Each request takes the next answer, and
        // the last one repeats: [500, 200] answers 500 once, then 200 for every later request.
        return remaining->size() > 1 ? remaining->takeFirst() : remaining->first();
    });
}

void FakeHttpServer::routePattern(const QByteArray &method, const QRegularExpression &pathPattern, Handler handler)
{
    // Anchored, so the pattern has to match the whole path and not just a part of it.
    const QRegularExpression anchored(QRegularExpression::anchoredPattern(pathPattern.pattern()),
                                      pathPattern.patternOptions());
    // Pattern routes carry an empty required query, so the query never rules them out.
    m_routes.push_back(Route{method, {}, {}, anchored, std::move(handler)});
}

void FakeHttpServer::setFallback(Handler handler)
{
    m_fallback = std::move(handler);
}

void FakeHttpServer::clearRoutes()
{
    m_routes.clear();
}

QList<RecordedRequest> FakeHttpServer::requests(const QByteArray &method, const QString &path) const
{
    QList<RecordedRequest> matching;
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(matching), [&](const RecordedRequest &r) {
        return r.method == method && r.path == path;
    });
    return matching;
}

qsizetype FakeHttpServer::requestCount(const QByteArray &method, const QString &path) const
{
    return requests(method, path).size();
}

void FakeHttpServer::handleNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_connectionCount;
        // The map owns each Connection; it is deleted on disconnect or in the destructor.
        m_connections.insert(socket, new Connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handleReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            delete m_connections.take(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::handleReadyRead(QTcpSocket *socket)
{
    Connection *connection = m_connections.value(socket);
    if (!connection) {
        return;
    }
    connection->buffer += socket->readAll();
    processBuffered(socket);
}

void FakeHttpServer::processBuffered(QTcpSocket *socket)
{
    Connection *connection = m_connections.value(socket);
    // Loops so that several pipelined requests in one read are all answered, and stops while an
    // answer is pending or the connection is closing.
    while (connection && !connection->busy && !connection->closing) {
        QByteArray &buffer = connection->buffer;
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (buffer.size() > MaxHeaderBytes) {
                socket->abort();
            }
            return;
        }
        // Lines are split on '\n' and trimmed later, which also drops each '\r'.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        // A request line without exactly three parts aborts the connection.
        if (requestLine.size() != 3) {
            socket->abort();
            return;
        }
        RecordedRequest request;
        request.method = requestLine[0];
        request.rawTarget = requestLine[1];
        std::tie(request.path, request.query) = splitTarget(request.rawTarget);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                // Header names are stored in lower case; lines with no colon, or with one at the
                // start, are skipped.
                request.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
            }
        }
        qsizetype consumed = headerEnd + 4;
        // Chunked encoding takes precedence over Content-Length.
        if (request.header("transfer-encoding").toLower().contains("chunked")) {
            const qsizetype bodyBytes = parseChunked(buffer, consumed, request.body);
            if (bodyBytes < 0) {
                return;
            }
            consumed += bodyBytes;
        } else {
            // A missing or unreadable length counts as 0, so the request has no body.
            const qsizetype length = request.header("content-length").toLongLong();
            // The buffer is left whole, so the next read parses this request again from its head.
            if (buffer.size() < consumed + length) {
                return;
            }
            request.body = buffer.mid(consumed, length);
            consumed += length;
        }
        buffer.remove(0, consumed);

        // For HTTP/1.0 or "Connection: close", the added header makes send close the connection
        // after answering.
        const bool clientCloses = request.header("connection").toLower() == "close" || requestLine[2] == "HTTP/1.0";
        // Every request is recorded before it is answered, including ones that will stall or be
        // dropped.
        m_requests.append(request);
        Q_EMIT requestReceived(request);
        FakeResponse response = respond(request);
        if (clientCloses && response.kind == FakeResponse::Kind::Respond) {
            response.headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
        }

        if (response.kind == FakeResponse::Kind::Stall) {
            // A stall sends nothing and leaves the connection busy for good, so no later request
            // on it is parsed.
            connection->busy = true;
            return;
        }
        if (response.held || response.delay.count() > 0) {
            connection->busy = true;
            // Clearing held stops the answer from being held again when it is released; it then
            // goes through sendLater, which applies any delay.
            if (std::exchange(response.held, false)) {
                m_held.push_back(Held{socket, request, response});
            } else {
                sendLater(socket, request, response);
            }
            return;
        }
        send(socket, request, response);
        // send may close the socket, and disconnected can fire at once and delete the Connection;
        // the fresh lookup ends the loop instead of reading a deleted one.
        connection = m_connections.value(socket);
    }
}

void FakeHttpServer::sendLater(QTcpSocket *socket, const RecordedRequest &request, const FakeResponse &response)
{
    // The timer's context is the socket, so it does not fire once the socket is gone; a held
    // answer with no delay goes out on the next turn of the loop.
    QTimer::singleShot(response.delay, socket, [this, socket, request, response] {
        if (Connection *c = m_connections.value(socket)) {
            c->busy = false;
            send(socket, request, response);
            // Once this answer is out, the requests that waited behind it are processed.
            processBuffered(socket);
        }
    });
}

void FakeHttpServer::releaseHeld()
{
    // The list is taken out before the loop, and entries whose socket is gone are skipped.
    for (const Held &held : std::exchange(m_held, {})) {
        if (held.socket) {
            sendLater(held.socket, held.request, held.response);
        }
    }
}

FakeResponse FakeHttpServer::respond(const RecordedRequest &request)
{
    // Walks from the newest route backwards, so a later route overrides an earlier one for the
    // same request.
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
        // A route method of "*" matches any method.
        if (it->method != "*" && it->method != request.method) {
            continue;
        }
        const bool pathMatches = it->pattern ? it->pattern->match(request.path).hasMatch() : it->path == request.path;
        if (pathMatches && queryContains(request.query, it->requiredQuery)) {
            return it->handler(request);
        }
    }
    return m_fallback(request);
}

void FakeHttpServer::send(QTcpSocket *socket, const RecordedRequest &request, const FakeResponse &response)
{
    Connection *connection = m_connections.value(socket);
    if (!connection) {
        return;
    }
    // A drop closes the connection in an orderly way without sending anything.
    if (response.kind == FakeResponse::Kind::Drop) {
        connection->closing = true;
        socket->disconnectFromHost();
        return;
    }
    if (response.kind == FakeResponse::Kind::Reset) {
        // No lingering: the close sends RST at once, as a proxy that gives up on a connection does.
        const linger now{1, 0};
        setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        connection->closing = true;
        socket->abort();
        return;
    }
    // Raw bytes are written exactly as given, with no head added, and the connection is then
    // closed.
    if (response.kind == FakeResponse::Kind::Raw) {
        connection->closing = true;
        socket->write(response.body);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (response.kind == FakeResponse::Kind::Endless) {
        stream(socket, response);
        return;
    }
    // HEAD requests and bodyless codes get only the head, without an added Content-Length.
    const bool withBody = hasBody(response.status) && request.method != "HEAD";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    // A truncated answer always closes the connection, because the client would otherwise wait for
    // the missing bytes.
    bool closeAfter = response.truncateAfter.has_value();
    bool hasLength = false;
    for (const auto &[name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        hasLength = hasLength || name.compare("content-length", Qt::CaseInsensitive) == 0;
        closeAfter = closeAfter
                     || (name.compare("connection", Qt::CaseInsensitive) == 0
                         && value.compare("close", Qt::CaseInsensitive) == 0);
    }
    if (withBody && response.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (withBody && !hasLength) {
        // The length is that of the whole body, taken before truncation, so a truncated answer
        // declares more bytes than it sends.
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    head += "\r\n";

    // A non-chunked body is written together with its head below.
    if (!withBody || response.chunked) {
        socket->write(head);
    }
    if (withBody) {
        QByteArray body = response.body;
        if (response.truncateAfter) {
            body.truncate(*response.truncateAfter);
        }
        if (response.chunked) {
            // Three chunks at least, so a reader that handles only one is caught.
            const qsizetype piece = std::max<qsizetype>(1, (body.size() + 2) / 3);
            for (qsizetype offset = 0; offset < body.size(); offset += piece) {
                const QByteArray chunk = body.mid(offset, piece);
                socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            }
            // A truncated chunked body gets no final zero chunk, so it never ends properly before
            // the close.
            if (!response.truncateAfter) {
                socket->write("0\r\n\r\n");
            }
        } else {
            // Head and body in one segment, as a server writing a whole answer sends them.
            socket->write(head + body);
        }
    }
    // Out at once, not on the event loop's next turn.
    socket->flush();
    if (closeAfter) {
        connection->closing = true;
        socket->disconnectFromHost();
    }
}

void FakeHttpServer::stream(QTcpSocket *socket, const FakeResponse &response)
{
    // Nothing else is ever answered on this connection.
    m_connections.value(socket)->busy = true;
    // The stream always uses chunked encoding and never ends, so it gets no Content-Length.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "Transfer-Encoding: chunked\r\n\r\n";
    const QByteArray chunk = QByteArray::number(response.body.size(), 16) + "\r\n" + response.body + "\r\n";
    // An interval of zero means writing as fast as the client reads, which is done on a separate
    // thread.
    if (response.streamInterval.count() == 0) {
        flood(socket, head, chunk);
        return;
    }
    socket->write(head);
    // The timer is a child of the socket, so it stops when the socket is deleted; each tick
    // appends one more chunk.
    auto *pump = new QTimer(socket);
    pump->setInterval(response.streamInterval);
    connect(pump, &QTimer::timeout, socket, [socket, chunk] { socket->write(chunk); });
    pump->start();
}

void FakeHttpServer::flood(QTcpSocket *socket, QByteArray head, QByteArray chunk)
{
    // From a thread of its own, on a descriptor of its own: on this thread the pace would follow this event
    // loop, which in a test is the client's too. The socket object still sees the client close.
    const int descriptor = ::dup(int(socket->socketDescriptor()));
    // Without a separate descriptor there is nothing to flood on, so the connection is ended.
    if (descriptor < 0) {
        socket->abort();
        return;
    }
    // Counted before the thread starts, so holdWhileFlooding never sees zero running before this
    // flood has begun.
    ++m_floodsRunning;
    m_floods.emplace_back([this, descriptor, head = std::move(head), chunk = std::move(chunk)] {
        QByteArray pending = head;
        qsizetype offset = 0;
        while (!m_isClosing) {
            pollfd writable{descriptor, POLLOUT, 0};
            // The 50 ms timeout makes the loop check m_isClosing regularly even while the client
            // reads nothing.
            if (::poll(&writable, 1, 50) <= 0) {
                continue;
            }
            const ssize_t sent =
                ::send(descriptor, pending.constData() + offset, size_t(pending.size() - offset), MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (sent <= 0) {
                break; // the client has closed the connection
            }
            m_floodedBytes += sent;
            m_floodProgress.notify_all();
            offset += sent;
            // Once the head has gone out completely, the same chunk is sent again and again.
            if (offset == pending.size()) {
                pending = chunk;
                offset = 0;
            }
        }
        ::close(descriptor);
        --m_floodsRunning;
        m_floodProgress.notify_all();
    });
}

void FakeHttpServer::holdWhileFlooding(qint64 bytes)
{
    using namespace std::chrono_literals;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    std::unique_lock lock(m_floodMutex);
    // The wait stops when the byte target is reached, when no flood is running, when a 250 ms wait
    // brings no new bytes (the client has stopped reading), or after 20 s.
    for (qint64 seen = -1; seen != m_floodedBytes && std::chrono::steady_clock::now() < limit;) {
        seen = m_floodedBytes;
        m_floodProgress.wait_for(lock, 250ms, [this, seen, bytes] {
            return m_floodedBytes != seen || m_floodedBytes >= bytes || m_floodsRunning == 0;
        });
        if (m_floodedBytes >= bytes || m_floodsRunning == 0) {
            return;
        }
    }
}

} // namespace plimsy::test
