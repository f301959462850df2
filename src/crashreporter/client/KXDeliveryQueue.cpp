/*
 * Runs jobs one at a time, in order, on its own QThread, and holds delayed jobs until they are
 * due. The ready list, delayed list and flags are guarded by m_mutex. m_changed wakes the worker
 * when work arrives and wakes waitUntilIdle when a job ends. run creates the QNetworkAccessManager
 * that post uses, so post must be called from a job on this thread. post sends a JSON POST and
 * spins a local event loop until the reply finishes, a timer aborts it, or shutDown quits the
 * loop. It then maps the outcome to Delivered, Undeliverable or Failed.
 */
#include "crashreporter/client/KXDeliveryQueue.h"

#include "crashreporter/support/KX_RFC3339DateTool.h"
#include "platform/EnvironmentProxy.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>

namespace kestrix {

namespace {

std::atomic<int64_t> s_timeoutMillis{15'000};

// 2xx means Delivered. Most 4xx codes mean Undeliverable, but 402, 407, 408 and 429 count as
// Failed, like 5xx and everything else. For example, 404 gives Undeliverable, while 429, 503 and
// 301 give Failed.
KXDeliveryStatus statusForCode(int code)
{
    if (code >= 200 && code <= 299) {
        return KXDeliveryStatus::Delivered;
    }
    if (code >= 400 && code <= 499 && code != 402 && code != 407 && code != 408 && code != 429) {
        return KXDeliveryStatus::Undeliverable;
    }
    return KXDeliveryStatus::Failed;
}

} // namespace

KXDeliveryQueue::KXDeliveryQueue(const QString &name)
{
    setObjectName(name.left(15)); // Linux thread names stop at 15 bytes
    // The thread starts here, so jobs can be queued as soon as the object exists.
    start();
}

// Pending and delayed jobs are dropped without running. Unlike shutDown, this does not quit a
// running post's loop, and wait() has no limit, so it returns only after the current job ends.
KXDeliveryQueue::~KXDeliveryQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
        m_delayed.clear();
    }
    m_changed.notify_all();
    wait();
}

void KXDeliveryQueue::async(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        // Once stopping has been set, new jobs are dropped silently.
        if (m_stopping) {
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void KXDeliveryQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        // The due time is fixed at enqueue time on steady_clock, so changes to the wall clock do
        // not move it.
        m_delayed.emplace_back(std::chrono::steady_clock::now() + delay, std::move(job));
    }
    m_changed.notify_all();
}

size_t KXDeliveryQueue::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts only ready jobs. Delayed jobs and the job now running are not included.
    return m_jobs.size();
}

bool KXDeliveryQueue::waitUntilIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // Returns true once nothing is ready and no job runs, even if delayed jobs remain. Returns
    // false if the limit passes first.
    return m_changed.wait_for(lock, limit, [this] { return m_jobs.empty() && !m_busy; });
}

bool KXDeliveryQueue::isCurrent() const
{
    return QThread::currentThread() == this;
}

void KXDeliveryQueue::shutDown(std::chrono::milliseconds limit)
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
        m_delayed.clear();
        if (m_currentLoop != nullptr) {
            // The loop lives on the worker thread, so quit is queued to it. The pointer is used
            // under the lock, and post clears it under the same lock before the loop is destroyed.
            QMetaObject::invokeMethod(m_currentLoop, "quit", Qt::QueuedConnection);
        }
    }
    m_changed.notify_all();
    // The wait is bounded, so this can return while a job is still running.
    wait(QDeadlineTimer(limit));
}

void KXDeliveryQueue::setRequestTimeout(std::chrono::milliseconds timeout)
{
    s_timeoutMillis.store(timeout.count());
}

void KXDeliveryQueue::moveDueJobs()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_delayed.begin(); it != m_delayed.end();) {
        if (it->first <= now) {
            m_jobs.push_back(std::move(it->second));
            it = m_delayed.erase(it);
        } else {
            ++it;
        }
    }
}

std::chrono::steady_clock::time_point KXDeliveryQueue::nextDeadline() const
{
    // Requires a non-empty delayed list because it reads front(). The list is unordered, so every
    // entry is scanned for the earliest.
    auto earliest = m_delayed.front().first;
    for (const auto &[when, job] : m_delayed) {
        earliest = std::min(earliest, when);
    }
    return earliest;
}

void KXDeliveryQueue::run()
{
    QNetworkAccessManager network;
    network.setProxyFactory(new plimsy::EnvironmentProxyFactory);
    m_network = &network;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            // Clearing m_busy and notifying at the top of each pass tells waitUntilIdle that the
            // previous job has ended.
            m_busy = false;
            m_changed.notify_all();
            // Due jobs are checked again after every wake-up, which covers spurious wake-ups and
            // wait_until time-outs alike.
            while (!m_stopping && m_jobs.empty()) {
                moveDueJobs();
                if (!m_jobs.empty()) {
                    break;
                }
                if (m_delayed.empty()) {
                    m_changed.wait(lock);
                } else {
                    m_changed.wait_until(lock, nextDeadline());
                }
            }
            if (m_stopping) {
                break;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
        }
        // The job runs without the lock, so it can call async, asyncAfter or post.
        job();
    }
    // Cleared before the stack-owned manager is destroyed at the end of run.
    m_network = nullptr;
}

KXDeliveryStatus
KXDeliveryQueue::post(const QUrl &url, const QByteArray &body, const KXHeaderList &headers, QString *error)
{
    Q_ASSERT(isCurrent());
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // With manual redirects, a 3xx reply reaches statusForCode and counts as Failed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(s_timeoutMillis.load()));
    request.setRawHeader("Content-Type", "application/json");
    if (!body.isEmpty()) {
        // The header carries the SHA-1 of the body as hex, and is left out for an empty body.
        request.setRawHeader("Kestrix-Integrity",
                             "sha1 " + QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
    }
    request.setRawHeader("Kestrix-Sent-At",
                         KX_RFC3339DateTool::stringFromDate(QDateTime::currentDateTimeUtc()).toUtf8());
    // Caller headers are set last, so they replace any default of the same name.
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }

    QNetworkReply *reply = m_network->post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The transfer time-out covers a silent peer; this covers one that trickles.
    QTimer::singleShot(std::chrono::milliseconds(s_timeoutMillis.load() + 1000), reply, &QNetworkReply::abort);
    {
        std::lock_guard lock(m_mutex);
        // If shutdown has already begun, no loop is registered and none runs, so the unfinished
        // reply is aborted below.
        m_currentLoop = m_stopping ? nullptr : &loop;
    }
    if (!reply->isFinished() && m_currentLoop != nullptr) {
        loop.exec();
    }
    {
        std::lock_guard lock(m_mutex);
        m_currentLoop = nullptr;
    }
    if (!reply->isFinished()) {
        reply->abort(); // shutting down
    }
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    KXDeliveryStatus status = KXDeliveryStatus::Failed;
    QString failure;
    // With an HTTP status, the code alone decides the result. Without one, the result is Failed,
    // with the network error text or a generic message.
    if (code.isValid()) {
        status = statusForCode(code.toInt());
        if (status != KXDeliveryStatus::Delivered) {
            failure = QStringLiteral("Request failed: unacceptable status code %1 (%2)")
                          .arg(code.toInt())
                          .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        }
    } else {
        // Here the status stays Failed, so a reply with no HTTP status is always treated as
        // retryable.
        failure = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                           : QStringLiteral("Request failed: no response was received");
    }
    delete reply;
    if (error != nullptr) {
        *error = failure;
    }
    return status;
}

} // namespace kestrix
