#include "platform/HttpSession.h"

#include "platform/EnvironmentProxy.h"
#include "platform/JsonSyntax.h"
#include "platform/NetworkError.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QIODevice>
#include <QLocale>
#include <QMetaMethod>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace plimsy {

namespace {

constexpr const char *TimedOutProperty = "plimsyTimedOut";
constexpr const char *EncryptedProperty = "plimsyEncrypted";
// How long the end of the shared session waits for the tasks of its cancelled transfers.
constexpr std::chrono::milliseconds ShutdownLimit{5000};
// What Qt's network thread may hold of an answer that is not yet read. Without a size it reads the socket as
// fast as the answer comes, faster than the GUI thread takes it, and holds the lot (gigabytes at loopback
// speed) before the largest-body check can stop it.
constexpr qint64 ReadBufferSize = 1024 * 1024;

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Errors that mean no complete HTTP answer arrived; the others are HTTP statuses in disguise.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
           || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// The body of a request that must not be sent twice. Qt sends a request again on its own when the
// connection closes after the request went out, rewinding the body first; this body cannot be rewound,
// so Qt gives up instead, and the server has seen the request once.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data)
        : m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_data.size() - m_position + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_position >= m_data.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char *out, qint64 maxSize) override
    {
        if (m_position >= m_data.size()) {
            return -1;
        }
        const qint64 count = std::min(maxSize, m_data.size() - m_position);
        std::memcpy(out, m_data.constData() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_position = 0;
};

// Takes the body as it arrives into one buffer, so Qt's own buffer (of ReadBufferSize) holds no more than one
// delivery of it, and stops the transfer once the answer passes a bound.
class BodyReader final : public QObject
{
public:
    enum class Overrun
    {
        None,
        TooLarge,
        TooLong,
    };

    BodyReader(QNetworkReply *reply, qint64 largest)
        : QObject(reply)
        , m_reply(reply)
        , m_largest(largest)
    {
        connect(reply, &QNetworkReply::metaDataChanged, this, &BodyReader::reserve);
        connect(reply, &QNetworkReply::readyRead, this, &BodyReader::take);
    }

    Overrun overrun() const { return m_overrun; }

    void stop(Overrun why)
    {
        if (m_overrun == Overrun::None) {
            m_overrun = why;
        }
        m_reply->abort();
        // Given back now, not once the reply is deleted.
        m_body = QByteArray();
    }

    QByteArray takeBody()
    {
        take();
        return std::exchange(m_body, {});
    }

private:
    void reserve()
    {
        bool known = false;
        const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (!known || announced <= m_body.size()) {
            return;
        }
        if (announced > m_largest) {
            stop(Overrun::TooLarge);
            return;
        }
        m_body.reserve(announced);
    }

    void take()
    {
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0 || m_overrun != Overrun::None) {
            return;
        }
        if (m_body.size() + available > m_largest) {
            stop(Overrun::TooLarge);
            return;
        }
        const qsizetype start = m_body.size();
        m_body.resize(start + available);
        const qint64 read = m_reply->read(m_body.data() + start, available);
        m_body.truncate(start + std::max<qint64>(read, 0));
    }

    QNetworkReply *m_reply;
    qint64 m_largest;
    QByteArray m_body;
    Overrun m_overrun = Overrun::None;
};

QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 0, QLocale::DataSizeTraditionalFormat);
}

QString durationText(std::chrono::milliseconds duration)
{
    using namespace std::chrono;
    if (duration >= minutes(1) && duration % minutes(1) == 0ms) {
        const auto count = duration_cast<minutes>(duration).count();
        return QStringLiteral("%1 minute%2").arg(count).arg(count == 1 ? "" : "s");
    }
    return QStringLiteral("%1 seconds").arg(duration.count() / 1000.0);
}

// GET and HEAD change nothing on the server, so Qt may repeat them over a fresh connection.
bool isIdempotent(const QByteArray &method)
{
    return method == "GET" || method == "HEAD";
}

NetworkError::Code codeFor(QNetworkReply::NetworkError error, bool timedOut)
{
    if (timedOut) {
        return NetworkError::Code::TimedOut;
    }
    switch (error) {
    case QNetworkReply::ContentReSendError:
        // The connection closed after a one-shot request went out.
        return NetworkError::Code::NetworkConnectionLost;
    case QNetworkReply::ConnectionRefusedError:
        return NetworkError::Code::CannotConnectToHost;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return NetworkError::Code::ProxyConnectionFailed;
    case QNetworkReply::RemoteHostClosedError:
        return NetworkError::Code::NetworkConnectionLost;
    case QNetworkReply::HostNotFoundError:
        return NetworkError::Code::CannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return NetworkError::Code::TimedOut;
    case QNetworkReply::OperationCanceledError:
        return NetworkError::Code::Cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return NetworkError::Code::SecureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return NetworkError::Code::NotConnectedToInternet;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return NetworkError::Code::BadServerResponse;
    default:
        return NetworkError::Code::Unknown;
    }
}

// Why an answer Qt took as whole is not, or none. Qt 6.4 reads an answer whose length is not a number of bytes
// (negative, too large, not digits) to the end of its connection, and takes a chunk size it cannot parse for
// the last chunk: either way a connection that breaks off looks like a complete answer.
std::optional<QString> brokenFraming(const QNetworkReply &reply, const QByteArray &method, const QByteArray &body)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304) {
        return std::nullopt;
    }
    std::optional<QByteArray> length;
    bool isChunked = false;
    bool isEncoded = false;
    for (const auto &[name, value] : reply.rawHeaderPairs()) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // Qt joins repeated fields with ", ": one that differs is no length either.
            for (const QByteArray &part : value.split(',')) {
                const QByteArray trimmed = part.trimmed();
                if (length && *length != trimmed) {
                    return QStringLiteral("The answer announced two lengths");
                }
                length = trimmed;
            }
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            isChunked = value.toLower().contains("chunked");
        } else if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0) {
            isEncoded = value.trimmed().compare("identity", Qt::CaseInsensitive) != 0;
        }
    }
    if (length && !isChunked) {
        bool isNumber = !length->isEmpty()
                        && std::all_of(length->cbegin(), length->cend(), [](char c) { return c >= '0' && c <= '9'; });
        const qint64 announced = isNumber ? length->toLongLong(&isNumber) : -1;
        if (!isNumber) {
            return QStringLiteral("The answer announced a length that is no number of bytes: ")
                   + QString::fromLatin1(length->left(40));
        }
        // A compressed answer's length counts the bytes on the wire, not the ones Qt hands on.
        if (!isEncoded && announced != body.size()) {
            return QStringLiteral("The answer ended after %1 of its %2 bytes").arg(body.size()).arg(announced);
        }
        return std::nullopt;
    }
    // HTTP/2 frames every answer and tells one cut short apart itself. Over HTTP/1.1 only the text tells whether
    // an answer without a length arrived whole.
    if (reply.attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        return std::nullopt;
    }
    const QByteArray type = reply.header(QNetworkRequest::ContentTypeHeader).toByteArray().toLower();
    if (type.contains("json") && jsonSyntaxError(body) == body.size()) {
        return QStringLiteral("The answer broke off in the middle of its text");
    }
    return std::nullopt;
}

} // namespace

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool HttpResponse::hasHeader(QByteArrayView name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

namespace {

// A name looked up by the system's resolver without Qt: Qt's lookups run on threads that the application
// object's end waits for, so a resolver that takes its time would hold the process's end. These run on the C
// library's own threads, which nothing waits for; one given up on is left to finish there and then freed.
class NameLookup final : public QObject
{
public:
    enum class Outcome
    {
        Found,
        Unknown,
        Failed,
        TimedOut,
        Cancelled,
    };

    NameLookup(const QString &name, std::chrono::milliseconds limit, QObject *parent)
        : QObject(parent)
        , m_deadline(limit)
    {
        m_done.start();
        reapAbandoned();
        m_request = new Request;
        m_request->name = QUrl::toAce(name);
        m_request->hints.ai_family = AF_UNSPEC;
        m_request->hints.ai_socktype = SOCK_STREAM;
        m_request->block.ar_name = m_request->name.constData();
        m_request->block.ar_request = &m_request->hints;
        gaicb *list[] = {&m_request->block};
        sigevent quiet{};
        quiet.sigev_notify = SIGEV_NONE;
        if (const int started = getaddrinfo_a(GAI_NOWAIT, list, 1, &quiet); started != 0) {
            delete std::exchange(m_request, nullptr);
            end(Outcome::Failed, QString::fromLocal8Bit(gai_strerror(started)));
            return;
        }
        m_poll.setSingleShot(true);
        connect(&m_poll, &QTimer::timeout, this, &NameLookup::poll);
        m_poll.start(m_interval);
    }

    ~NameLookup() override { abandon(Outcome::Cancelled); }

    QFuture<void> future() { return m_done.future(); }
    Outcome outcome() const { return m_outcome; }
    const QHostAddress &address() const { return m_address; }
    const QString &detail() const { return m_detail; }

    // Ends the lookup now; the resolver's late answer is dropped.
    void abandon(Outcome why)
    {
        if (m_request) {
            const int cancelled = gai_cancel(&m_request->block);
            if (cancelled == EAI_NOTCANCELED) {
                s_abandoned.push_back(std::exchange(m_request, nullptr));
            } else {
                free(std::exchange(m_request, nullptr));
            }
        }
        end(why, {});
    }

    // Lookups going on, to give up when the session ends.
    static QList<NameLookup *> running(QObject *parent) { return parent->findChildren<NameLookup *>(); }

private:
    struct Request
    {
        QByteArray name;
        addrinfo hints{};
        gaicb block{};
    };

    static void free(Request *request)
    {
        if (request->block.ar_result) {
            freeaddrinfo(request->block.ar_result);
        }
        delete request;
    }

    static void reapAbandoned()
    {
        std::erase_if(s_abandoned, [](Request *request) {
            if (gai_error(&request->block) == EAI_INPROGRESS) {
                return false;
            }
            free(request);
            return true;
        });
    }

    void poll()
    {
        const int status = gai_error(&m_request->block);
        if (status == EAI_INPROGRESS) {
            if (m_deadline.hasExpired()) {
                abandon(Outcome::TimedOut);
                return;
            }
            // Quick for a resolver that answers at once, gentle for one that takes seconds.
            m_interval = std::min(m_interval * 2, 100);
            m_poll.start(m_interval);
            return;
        }
        if (status == 0 && m_request->block.ar_result) {
            // Qt is handed one address and tries no other: an IPv4 one where there is one, as most proxies listen
            // there ("localhost" lists ::1 first).
            const addrinfo *chosen = m_request->block.ar_result;
            for (const addrinfo *each = chosen; each; each = each->ai_next) {
                if (each->ai_family == AF_INET) {
                    chosen = each;
                    break;
                }
            }
            m_address.setAddress(chosen->ai_addr);
            free(std::exchange(m_request, nullptr));
            end(Outcome::Found, {});
            return;
        }
        const bool isUnknown = status == EAI_NONAME || status == EAI_FAIL
#ifdef EAI_NODATA
                               || status == EAI_NODATA
#endif
            ;
        free(std::exchange(m_request, nullptr));
        end(isUnknown ? Outcome::Unknown : Outcome::Failed, QString::fromLocal8Bit(gai_strerror(status)));
    }

    void end(Outcome outcome, QString detail)
    {
        if (m_isOver) {
            return;
        }
        m_isOver = true;
        m_poll.stop();
        m_outcome = outcome;
        m_detail = std::move(detail);
        m_done.finish();
    }

    static inline std::vector<Request *> s_abandoned;

    Request *m_request = nullptr;
    QPromise<void> m_done;
    QTimer m_poll;
    QDeadlineTimer m_deadline;
    int m_interval = 2;
    bool m_isOver = false;
    Outcome m_outcome = Outcome::Cancelled;
    QHostAddress m_address;
    QString m_detail;
};

// The proxy's own name, looked up here so Qt is handed its address and never looks it up itself; a name the
// resolver does not know fails the request naming the proxy, however long the resolver took to say so.
QCoro::Task<> lookUpProxyName(QPointer<QObject> session,
                              QUrl url,
                              QString name,
                              std::chrono::milliseconds limit,
                              QPointer<CancellationToken> cancel)
{
    // The session owns it: ending the session gives it up, and deletes it if this task is gone by then.
    const QPointer<NameLookup> lookup = new NameLookup(name, limit, session.data());
    if (cancel) {
        QObject::connect(cancel.data(), &CancellationToken::cancelRequested, lookup, [lookup] {
            lookup->abandon(NameLookup::Outcome::Cancelled);
        });
    }
    co_await qCoro(lookup->future()).waitForFinished();
    if (!lookup) {
        throw NetworkError(NetworkError::Code::Cancelled, url);
    }
    const std::unique_ptr<NameLookup> owned(lookup.data());
    const QString proxyName = QStringLiteral("The proxy server %1").arg(name);
    switch (lookup->outcome()) {
    case NameLookup::Outcome::Found:
        EnvironmentProxyFactory::rememberAddress(name, lookup->address());
        co_return;
    case NameLookup::Outcome::Unknown:
        throw NetworkError::withMessage(NetworkError::Code::ProxyConnectionFailed,
                                        url,
                                        proxyName + QStringLiteral(" could not be found"),
                                        lookup->detail());
    case NameLookup::Outcome::Failed:
        throw NetworkError::withMessage(NetworkError::Code::ProxyConnectionFailed,
                                        url,
                                        proxyName + QStringLiteral(" could not be looked up"),
                                        lookup->detail());
    case NameLookup::Outcome::TimedOut:
        throw NetworkError::withMessage(
            NetworkError::Code::TimedOut,
            url,
            QStringLiteral("Looking up the proxy server %1 took longer than %2.").arg(name, durationText(limit)));
    case NameLookup::Outcome::Cancelled:
        break;
    }
    throw NetworkError(NetworkError::Code::Cancelled, url);
}

HttpSession *s_shared = nullptr;

void endSharedSession()
{
    HttpSession::shutdownShared();
}

} // namespace

HttpSession &HttpSession::shared()
{
    if (!s_shared) {
        s_shared = new HttpSession;
    }
    // The latest moment: the application object's destructor, while the object still exists. Once only,
    // though a session ended early may be started again.
    static bool endsWithTheApplication = false;
    if (!std::exchange(endsWithTheApplication, true)) {
        qAddPostRoutine(endSharedSession);
    }
    return *s_shared;
}

void HttpSession::shutdownShared()
{
    if (!s_shared) {
        return;
    }
    s_shared->cancelAll();
    // Destroying the manager stops its network thread and waits for it.
    delete std::exchange(s_shared, nullptr);
}

void HttpSession::cancelAll()
{
    // An aborted transfer finishes, and the task awaiting it resumes on a later turn of the event loop:
    // let those turns run, so no task is left waiting for ever on a reply that is gone.
    QList<QPointer<QObject>> transfers;
    for (QNetworkReply *reply : m_manager.findChildren<QNetworkReply *>()) {
        transfers.append(reply);
        reply->abort();
    }
    for (NameLookup *lookup : findChildren<NameLookup *>()) {
        transfers.append(lookup);
        lookup->abandon(NameLookup::Outcome::Cancelled);
    }
    const auto isTransferring = [&transfers] {
        return std::any_of(transfers.cbegin(), transfers.cend(), [](const auto &reply) { return !reply.isNull(); });
    };
    const QDeadlineTimer deadline(ShutdownLimit);
    while (isTransferring() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

HttpSession::HttpSession(QObject *parent)
    : QObject(parent)
{
    m_manager.setCache(nullptr);
    // The manager owns the factory.
    m_manager.setProxyFactory(new EnvironmentProxyFactory);
}

void HttpSession::limitReadBuffer()
{
    if (auto *reply = qobject_cast<QNetworkReply *>(sender())) {
        reply->setReadBufferSize(ReadBufferSize);
    }
}

void HttpSession::setIdleTimeout(std::chrono::milliseconds timeout)
{
    m_idleTimeout = timeout;
}

void HttpSession::setLargestBody(qint64 bytes)
{
    m_largestBody = bytes;
}

void HttpSession::setAnswerDeadline(std::chrono::milliseconds deadline)
{
    m_answerDeadline = deadline;
}

QCoro::Task<HttpResponse>
HttpSession::send(QNetworkRequest request, QByteArray method, QByteArray body, QPointer<CancellationToken> cancel)
{
    const QUrl url = request.url();
    if (cancel && cancel->isCancelled()) {
        throw NetworkError(NetworkError::Code::Cancelled, url);
    }
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (request.hasRawHeader("Authorization")) {
        // Qt would carry the header along to whatever host the redirect names.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }

    const QNetworkProxy proxy = EnvironmentProxyFactory::proxyFor(url);
    if (EnvironmentProxyFactory::needsAddress(proxy)) {
        // A named task: g++ 12 destroys a by-value argument made inside a co_await expression twice.
        QCoro::Task<> lookup = lookUpProxyName(this, url, proxy.hostName(), m_idleTimeout, cancel);
        co_await std::move(lookup);
    }

    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    if (method == "GET" && body.isEmpty()) {
        reply.reset(m_manager.get(request));
    } else if (isIdempotent(method)) {
        reply.reset(m_manager.sendCustomRequest(request, method, body));
    } else {
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto *upload = new OneShotBody(std::move(body));
        reply.reset(m_manager.sendCustomRequest(request, method, upload));
        upload->setParent(reply.get());
    }
    QNetworkReply *rawReply = reply.get();
    rawReply->setReadBufferSize(ReadBufferSize);
    // A request with a body starts later, on a turn of the event loop, and a size set before that never reaches
    // the network thread, which then reads an answer without end as fast as it comes: set again once Qt has
    // handed the request to that thread (its private signal; queued, so the size follows the request there).
    const int started = rawReply->metaObject()->indexOfSignal("startHttpRequest()");
    if (started >= 0) {
        static const QMetaMethod limit = staticMetaObject.method(staticMetaObject.indexOfSlot("limitReadBuffer()"));
        connect(rawReply, rawReply->metaObject()->method(started), this, limit, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            rawReply, [rawReply] { rawReply->setReadBufferSize(ReadBufferSize); }, Qt::QueuedConnection);
    }
    const qint64 largestBody = m_largestBody;
    const std::chrono::milliseconds answerDeadline = m_answerDeadline;
    auto *reader = new BodyReader(rawReply, largestBody);

    // Progress restarts the idle timer; this one runs to the end of the answer whatever arrives.
    auto *deadline = new QTimer(rawReply);
    deadline->setSingleShot(true);
    deadline->setInterval(answerDeadline);
    connect(deadline, &QTimer::timeout, reader, [reader] { reader->stop(BodyReader::Overrun::TooLong); });
    deadline->start();
    auto *idle = new QTimer(rawReply);
    idle->setSingleShot(true);
    idle->setInterval(m_idleTimeout);
    connect(idle, &QTimer::timeout, rawReply, [rawReply] {
        rawReply->setProperty(TimedOutProperty, true);
        rawReply->abort();
    });
    const auto restartIdle = [idle] { idle->start(); };
    connect(rawReply, &QNetworkReply::metaDataChanged, idle, restartIdle);
    connect(rawReply, &QNetworkReply::downloadProgress, idle, restartIdle);
    connect(rawReply, &QNetworkReply::uploadProgress, idle, restartIdle);
    idle->start();
    if (cancel) {
        connect(cancel.data(), &CancellationToken::cancelRequested, rawReply, &QNetworkReply::abort);
    }
    // Qt writes the request as soon as the handshake is done; before it, nothing has left.
    connect(
        rawReply, &QNetworkReply::encrypted, rawReply, [rawReply] { rawReply->setProperty(EncryptedProperty, true); });

    co_await qCoro(*rawReply).waitForFinished();
    idle->stop();
    deadline->stop();

    const QVariant answered = rawReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<int> answeredStatus = answered.isValid() ? std::optional<int>(answered.toInt()) : std::nullopt;
    switch (reader->overrun()) {
    case BodyReader::Overrun::TooLarge:
        throw NetworkError::pastBound(NetworkError::Bound::Size, url, sizeText(largestBody), answeredStatus);
    case BodyReader::Overrun::TooLong:
        throw NetworkError::pastBound(NetworkError::Bound::Time, url, durationText(answerDeadline), answeredStatus);
    case BodyReader::Overrun::None:
        break;
    }

    const QNetworkReply::NetworkError error = rawReply->error();
    const QVariant status = rawReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportFailure(error) || !status.isValid()) {
        const QString detail = error == QNetworkReply::ContentReSendError
                                   ? QStringLiteral("The connection closed before an answer arrived")
                                   : rawReply->errorString();
        NetworkError::Code code = codeFor(error, rawReply->property(TimedOutProperty).toBool());
        // Qt reports most proxy refusals as unknown errors; through a proxy, not reaching the host is the
        // proxy's failure (a proxy that cannot reach it answers with an HTTP status or refuses the tunnel).
        if ((code == NetworkError::Code::Unknown || code == NetworkError::Code::CannotConnectToHost
             || code == NetworkError::Code::CannotFindHost)
            && EnvironmentProxyFactory::proxyFor(url).type() != QNetworkProxy::NoProxy) {
            code = NetworkError::Code::ProxyConnectionFailed;
        }
        // A proxy's failure says why where the proxy told: a refusal before anything was sent (with what to
        // write instead), credentials, a name it could not find.
        if (code == NetworkError::Code::ProxyConnectionFailed) {
            if (const std::optional<QString> reason =
                    EnvironmentProxyFactory::failureReason(rawReply->url(), error, detail)) {
                throw NetworkError::withMessage(code, url, *reason, detail);
            }
        }
        NetworkError failure(code, url, detail);
        // Qt 6.4 tells of no request without a body having gone out: over http, a connection that closed or
        // stalled may have carried it; over https, only once the handshake was done.
        failure.setMayHaveArrived(
            (code == NetworkError::Code::NetworkConnectionLost || code == NetworkError::Code::TimedOut)
            && (url.scheme() != QLatin1String("https") || rawReply->property(EncryptedProperty).toBool()));
        throw failure;
    }
    HttpResponse response;
    response.body = reader->takeBody();
    if (const std::optional<QString> broken = brokenFraming(*rawReply, method, response.body)) {
        NetworkError failure(NetworkError::Code::NetworkConnectionLost, url, *broken);
        failure.setMayHaveArrived(true);
        throw failure;
    }
    response.statusCode = status.toInt();
    response.headers = rawReply->rawHeaderPairs();
    response.url = url;
    co_return response;
}

} // namespace plimsy
