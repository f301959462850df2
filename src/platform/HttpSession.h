#pragma once

#include "platform/CancellationToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>

namespace plimsy {

struct HttpResponse
{
    int statusCode = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;
    QUrl url;

    // The first header of that name, compared ignoring case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

// The process's one HTTP session, on the GUI thread. It sends a request, awaits the whole answer and
// returns it whatever its HTTP status; it adds no headers, retries nothing and logs nothing.
// Responses are never taken from a cache. A request that carries credentials (an Authorization header)
// never follows a redirect: its 3xx answer is returned as it is, so the key or token stays with its
// origin. Other requests follow their own redirect policy. Requests go through the proxy the environment
// names (EnvironmentProxyFactory); https ones in a CONNECT tunnel, so the proxy never sees their headers. A
// refused proxy fails them with ProxyConnectionFailed, in the refusal's own words. A request other than GET or HEAD
// goes out at most once: when its connection closes before the answer, it fails with "connection lost".
// Every answer has bounds besides the idle timeout: a largest body and a deadline for the whole answer, so
// a server that streams without end can neither fill memory nor hold a request for ever.
class HttpSession : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultIdleTimeout{60'000};
    // Far above any real answer (a full page of a listing is well under 1 MB; see the README).
    static constexpr qint64 DefaultLargestBody = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds DefaultAnswerDeadline{5 * 60'000};

    // The process's session. Its network thread must end before the application object does, or that
    // thread's last events reach an application that is gone: it is ended by shutdownShared(), which the
    // process's main calls once its event loop is over, and at the latest when the application object
    // is destroyed.
    static HttpSession &shared();
    // Cancels what is still in transfer (its callers get "cancelled"), then destroys the shared session
    // and stops its network thread. Does nothing when there is none. GUI thread, application alive.
    static void shutdownShared();

    explicit HttpSession(QObject *parent = nullptr);

    // Cancels what is still in transfer (its callers get "cancelled") and lets their tasks end. GUI thread.
    void cancelAll();

    // A transfer that sees no progress for this long fails with "timed out".
    void setIdleTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds idleTimeout() const { return m_idleTimeout; }
    // A body past this many bytes fails the request with BadServerResponse and Bound::Size, naming the bound;
    // one announced larger fails before it is read.
    void setLargestBody(qint64 bytes);
    // A request not answered in full this long after it was sent fails with "timed out" and Bound::Time,
    // naming the bound, however steadily the answer arrives.
    void setAnswerDeadline(std::chrono::milliseconds deadline);

    // Throws NetworkError for every failure below HTTP, "cancelled" when `cancel` fires.
    QCoro::Task<HttpResponse> send(QNetworkRequest request,
                                   QByteArray method = QByteArrayLiteral("GET"),
                                   QByteArray body = {},
                                   QPointer<CancellationToken> cancel = {});

private Q_SLOTS:
    // Bounds what the network thread reads ahead of the sender, a reply that has just started.
    void limitReadBuffer();

private:
    QNetworkAccessManager m_manager;
    std::chrono::milliseconds m_idleTimeout = DefaultIdleTimeout;
    qint64 m_largestBody = DefaultLargestBody;
    std::chrono::milliseconds m_answerDeadline = DefaultAnswerDeadline;

    Q_DISABLE_COPY_MOVE(HttpSession)
};

} // namespace plimsy
