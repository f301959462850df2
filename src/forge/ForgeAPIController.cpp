/*
 * Sends authenticated JSON requests to the Forge API and builds the site, server, deployment,
 * webhook and action calls on top of them. Each call builds a path, then exchange checks the key
 * and URL and sets headers, perform paces against the tracker's rate-limit delay and retries once
 * after HTTP 429, and send checks cancellation and the time-out budget, records the request and
 * its answer, and retries a lost GET once. The static "With" methods take the shared State by
 * shared_ptr, so a running task keeps its own reference to it. Webhook creation for a site is kept
 * to one at a time through the webhook-operations actor.
 */
#include "forge/ForgeAPIController.h"

#include "core/APIKeyManager.h"
#include "core/Logger.h"
#include "core/RequestBodies.h"
#include "core/URLConstants.h"
#include "forge/ForgeAPIControllerState.h"
#include "forge/ForgeAPIRequestTracker.h"
#include "forge/ForgeNumbers.h"
#include "forge/ForgeTrace.h"
#include "forge/WebhookOperationsActor.h"
#include "platform/Clock.h"
#include "platform/NetworkError.h"
#include "platform/SystemInfo.h"
#include "platform/UserDefaults.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plimsy {

namespace {

const QString PlimsyCategory = QStringLiteral("Plimsy");
// Wait before the single retry of a GET whose connection timed out or was lost.
constexpr std::chrono::milliseconds ConnectionRetryPause{2000};
// Wait after posting a webhook before listing the site's webhooks again to find it.
constexpr std::chrono::milliseconds WebhookListingPause{500};
// Time given to another creation already running for the same site before looking for its webhook.
constexpr std::chrono::milliseconds ConcurrentWebhookPause{2000};

void logTrace(const QString &text)
{
    Logger::shared().log(text, PlimsyCategory);
}

// Keys become snake case first. QJsonDocument holds only an object or an array, so those encode
// directly; any other value is wrapped in an array and the brackets are cut off: the number 5
// encodes as [5] and is sent as 5.
QByteArray encodeBody(const AnyEncodable &body)
{
    const QJsonValue value = snakeCaseKeys(body.encode());
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    // A bare value: the document form of a one-element array, without its brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : wrapped.mid(1, wrapped.size() - 2);
}

// Negative seconds become zero, and a fraction rounds up to the next whole millisecond: 1.5 gives
// 1500 ms, -3 gives 0 ms.
std::chrono::milliseconds toDuration(double seconds)
{
    return std::chrono::milliseconds(qint64(std::ceil(std::max(0.0, seconds) * 1000.0)));
}

QString wholeSeconds(double seconds)
{
    // Under a second, tenths (rounded up): a real pause never reads as "0s".
    if (seconds > 0 && seconds < 1) {
        // Example: 0.25 s gives ceil(2.5) / 10 = 0.3, shown as "0.3"; 0.04 s shows as "0.1".
        return QString::number(std::ceil(seconds * 10) / 10, 'f', 1);
    }
    // From one second up the fraction is dropped, not rounded: 2.9 reads as "2"; zero or less
    // reads as its whole part, so 0 reads as "0".
    return QString::number(qint64(seconds));
}

void throwIfCancelled(const QPointer<CancellationToken> &cancel, const QUrl &url)
{
    // A token that is gone (a null QPointer) counts as not cancelled.
    if (cancel && cancel->isCancelled()) {
        throw NetworkError(NetworkError::Code::Cancelled, url);
    }
}

// Ends with the pause or as soon as `cancel` fires: a request that a failed sibling cancelled must not hold
// its refresh for the rest of a pause. Then "cancelled" is thrown.
QCoro::Task<> pause(Sleeper *sleeper, std::chrono::milliseconds duration, QPointer<CancellationToken> cancel, QUrl url)
{
    // Without a token nothing can cut the pause short, so a plain sleep does.
    if (!cancel) {
        co_await sleeper->sleep(duration);
        co_return;
    }
    // Already cancelled: throws at once without sleeping.
    throwIfCancelled(cancel, url);
    // Resumed from within its own signal: it goes once that has returned. The sleep may outlive it, and then
    // wakes nobody.
    auto *woken = new CancellationToken;
    // The caller's cancel only forwards to woken, so whichever of cancel and the sleep's end comes
    // first releases the wait.
    QObject::connect(cancel, &CancellationToken::cancelRequested, woken, &CancellationToken::cancel);
    // The sleep's task finishing fires woken too; if that happens first, the caller's token is
    // still uncancelled and the pause returns normally.
    QCoro::connect(sleeper->sleep(duration), woken, &CancellationToken::cancel);
    // If woken has fired already, its signal will not come again, and waiting on it would never
    // end.
    if (!woken->isCancelled()) {
        co_await qCoro(woken, &CancellationToken::cancelRequested);
    }
    woken->deleteLater();
    // Only the caller's token decides whether the pause ends in a throw; a sleep that simply ran
    // out returns quietly.
    throwIfCancelled(cancel, url);
}

} // namespace

QByteArray httpMethodText(HTTPMethod method)
{
    switch (method) {
    case HTTPMethod::GET:
        return "GET";
    case HTTPMethod::POST:
        return "POST";
    case HTTPMethod::PUT:
        return "PUT";
    case HTTPMethod::PATCH:
        return "PATCH";
    case HTTPMethod::DELETE:
        return "DELETE";
    }
    // A value outside the five named cases is sent as GET.
    return "GET";
}

// Empty Services: every dependency falls back to its shared or system instance.
ForgeAPIController::ForgeAPIController(Account account)
    : ForgeAPIController(std::move(account), Services{})
{
}

// The API key is looked up once here, by account UUID. A key that is not found leaves apiKey
// empty, and exchange then refuses every request; isKeyStoreUnavailable lets it tell a store that
// could not be read from a key that is simply absent.
ForgeAPIController::ForgeAPIController(Account account, Services services)
    : d(std::make_shared<State>())
{
    d->session = services.session ? services.session : &HttpSession::shared();
    d->tracker = services.tracker ? services.tracker : &ForgeAPIRequestTracker::shared();
    d->webhookOperations = services.webhookOperations ? services.webhookOperations : &WebhookOperationsActor::shared();
    d->clock = services.clock ? services.clock : &Clock::system();
    d->sleeper = services.sleeper ? services.sleeper : &Sleeper::system();
    d->baseURL = services.baseURL.value_or(URLConstants::forgeAPIBase());
    d->computerName = services.computerName ? services.computerName : [] { return SystemInfo::computerName(); };
    d->timeOutBudget = std::move(services.timeOutBudget);
    APIKeyManager &keys = services.apiKeys ? *services.apiKeys : APIKeyManager::shared();
    // An account without a UUID makes no lookup at all.
    if (account.uuid) {
        const APIKeyManager::Lookup found = keys.lookup(*account.uuid);
        if (found.status == APIKeyManager::KeyStatus::Found) {
            d->apiKey = found.key;
        }
        d->isKeyStoreUnavailable = found.status == APIKeyManager::KeyStatus::StoreUnavailable;
    }
    d->account = std::move(account);
}

const Account &ForgeAPIController::account() const
{
    return d->account;
}

const std::optional<QString> &ForgeAPIController::apiKey() const
{
    return d->apiKey;
}

QString ForgeAPIController::keyUsername() const
{
    return d->keyUsername;
}

// The key under which the tracker paces and counts requests; State computes it.
QString ForgeAPIController::rateLimitKey() const
{
    return d->rateLimitKey();
}

std::optional<QList<Organization>> ForgeAPIController::cachedOrganizations() const
{
    return d->cachedOrganizations;
}

// --- Request core ------------------------------------------------------------------------------------

QCoro::Task<> ForgeAPIController::requestVoid(QString path, HTTPMethod method, std::optional<AnyEncodable> body)
{
    // Runs on this controller's State; the With form serves tasks that already hold a State.
    return requestVoidWith(d, std::move(path), method, std::move(body));
}

// The answer's body is dropped. No cancellation token is passed, so the request runs to its end,
// and errors from exchange, including a status mapHTTPStatus turns into an error, reach the
// caller.
QCoro::Task<> ForgeAPIController::requestVoidWith(std::shared_ptr<State> state,
                                                  QString path,
                                                  HTTPMethod method,
                                                  std::optional<AnyEncodable> body)
{
    const HttpResponse response = co_await exchange(state, path, method, std::move(body), {});
    // Standard output gets the status only: an answer may echo what was sent, a webhook address say.
    printLine(QStringLiteral("[ForgeAPI] requestVoid: HTTP %1").arg(response.statusCode));
}

QCoro::Task<HttpResponse> ForgeAPIController::exchange(std::shared_ptr<State> state,
                                                       QString path,
                                                       HTTPMethod method,
                                                       std::optional<AnyEncodable> body,
                                                       QPointer<CancellationToken> cancel)
{
    // Fails before any network work: KeychainUnavailable when the key store could not be read,
    // otherwise NoAPIKeyDefined.
    if (!state->apiKey) {
        throw ForgeAPIError(state->isKeyStoreUnavailable ? ForgeAPIError::Case::KeychainUnavailable
                                                         : ForgeAPIError::Case::NoAPIKeyDefined);
    }
    // The path is appended to the base URL as text; a result that fails strict parsing or is still
    // relative throws InvalidURL.
    const QUrl url(state->baseURL + path, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        throw ForgeAPIError(ForgeAPIError::Case::InvalidURL);
    }
    QNetworkRequest request(url);
    // Every request carries the key as a bearer token and declares JSON both ways, even one with
    // no body.
    request.setRawHeader("Authorization", "Bearer " + state->apiKey->toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    // No body sends an empty payload.
    const QByteArray payload = body ? encodeBody(*body) : QByteArray();
    co_return co_await perform(state, request, httpMethodText(method), payload, path, cancel);
}

QCoro::Task<HttpResponse> ForgeAPIController::perform(std::shared_ptr<State> state,
                                                      QNetworkRequest request,
                                                      QByteArray method,
                                                      QByteArray body,
                                                      QString path,
                                                      QPointer<CancellationToken> cancel)
{
    const QString key = state->rateLimitKey();
    double paused = 0;
    // Pacing: ask the tracker how long to wait for this key, wait that long, and ask again, until
    // it says go or the waits reach maxPacingPerRequest; then the request goes anyway and that is
    // logged. Say the cap were 10 s and the tracker answered 6 twice: the pauses are 6 and then 4,
    // paused reaches 10, and the next positive delay sends at once.
    for (;;) {
        double delay = state->tracker->delayBeforeRequest(key, ForgeAPIRequestTracker::Moment::of(*state->clock));
        if (delay <= 0) {
            break;
        }
        if (paused >= maxPacingPerRequest) {
            plimsy::log(QStringLiteral("[ForgeAPI] Rate limit still low after pausing %1s, sending %2")
                            .arg(wholeSeconds(paused), path));
            break;
        }
        // Clipped so the sum of pauses never passes the cap.
        delay = std::min(delay, maxPacingPerRequest - paused);
        plimsy::log(QStringLiteral("[ForgeAPI] Rate limit nearly used up, pausing %1s before %2")
                        .arg(wholeSeconds(delay), path));
        // A cancel during the pause throws Cancelled here, before anything is sent.
        co_await pause(state->sleeper, toDuration(delay), cancel, request.url());
        paused += delay;
    }

    // Only a GET may be retried after a lost connection, and only while there is no time-out
    // budget or the budget allows retries.
    const bool allowRetry = method == "GET" && (!state->timeOutBudget || state->timeOutBudget->retriesLostRequests);
    HttpResponse response = co_await send(state, request, method, body, path, allowRetry, cancel);
    // Any status but 429 goes to mapHTTPStatus, which throws for the statuses it maps to an error;
    // any other response returns as it is.
    if (response.statusCode != 429) {
        mapHTTPStatus(response.statusCode);
        co_return response;
    }

    // A Retry-After header, when present, is handed to the tracker, which picks the wait; without
    // one the tracker decides alone.
    const std::optional<QByteArray> retryAfter =
        response.hasHeader("Retry-After") ? std::optional<QByteArray>(response.header("Retry-After")) : std::nullopt;
    const double delay = state->tracker->retryDelay(retryAfter, key, ForgeAPIRequestTracker::Moment::of(*state->clock));
    plimsy::log(QStringLiteral("[ForgeAPI] HTTP 429 for %1, retrying in %2s").arg(path, wholeSeconds(delay)));
    // Counted as a refresh retry under "429".
    state->tracker->noteRefreshRetry(QStringLiteral("429"));
    co_await pause(state->sleeper, toDuration(delay), cancel, request.url());
    // One retry only: a second 429 goes to mapHTTPStatus like any other status.
    response = co_await send(state, request, method, body, path, allowRetry, cancel);
    mapHTTPStatus(response.statusCode);
    co_return response;
}

QCoro::Task<HttpResponse> ForgeAPIController::send(std::shared_ptr<State> state,
                                                   QNetworkRequest request,
                                                   QByteArray method,
                                                   QByteArray body,
                                                   QString path,
                                                   bool allowRetry,
                                                   QPointer<CancellationToken> cancel)
{
    const QString key = state->rateLimitKey();
    // Traced and counted only when it really goes out: a listing cancelled by a failed sibling never does.
    throwIfCancelled(cancel, request.url());
    // Once a request sharing this budget has timed out, each later one fails here with TimedOut
    // and is never sent.
    if (state->timeOutBudget && state->timeOutBudget->isSpent) {
        throw NetworkError(
            NetworkError::Code::TimedOut, request.url(), QStringLiteral("not sent: an earlier request timed out"));
    }
    ForgeTrace::logRequest(request, method, body, path);
    // Recorded before the answer, so the tracker counts the request even when it then fails.
    state->tracker->recordRequest(key, ForgeAPIRequestTracker::Moment::of(*state->clock));
    std::optional<NetworkError::Code> retryable;
    try {
        HttpResponse response = co_await state->session->send(request, method, body, cancel);
        // A status of zero or less means no HTTP answer arrived at all, and throws NoResponse.
        if (response.statusCode <= 0) {
            logTrace(QStringLiteral("[ForgeAPI] No HTTP response received"));
            throw ForgeAPIError(ForgeAPIError::Case::NoResponse);
        }
        state->tracker->recordResponse(response, key, ForgeAPIRequestTracker::Moment::of(*state->clock));
        ForgeTrace::logResponse(response, path);
        co_return response;
    } catch (const NetworkError &error) {
        if (error.bound() != NetworkError::Bound::None) {
            // Forge answered, past what Plimsy takes: asking again at once would fetch the same answer.
            throw error.withAnswerNamed(QStringLiteral("Forge's answer"));
        }
        // Only a time-out or a lost connection is worth another try; every other network error is
        // rethrown as it is.
        const bool timedOut = error.code() == NetworkError::Code::TimedOut;
        const bool transient = timedOut || error.code() == NetworkError::Code::NetworkConnectionLost;
        if (!allowRetry || !transient) {
            // A time-out that will not be retried spends the budget, which stops every later send
            // that shares it.
            if (timedOut && state->timeOutBudget) {
                state->timeOutBudget->isSpent = true;
            }
            throw;
        }
        // Only the code is kept; the retry happens below, outside the handler.
        retryable = error.code();
    }
    // Not inside the handler: a coroutine cannot suspend there.
    const QString what =
        *retryable == NetworkError::Code::TimedOut ? QStringLiteral("Timed out") : QStringLiteral("Connection lost");
    plimsy::log(QStringLiteral("[ForgeAPI] %1 for %2, retrying in 2s").arg(what, path));
    // Counted as a refresh retry under "connection".
    state->tracker->noteRefreshRetry(QStringLiteral("connection"));
    co_await pause(state->sleeper, ConnectionRetryPause, cancel, request.url());
    // The retry passes allowRetry false, so a request is sent at most twice; a second time-out
    // spends the budget and throws.
    co_return co_await send(state, request, method, body, path, false, cancel);
}

// A status with no mapping passes silently; a mapped one logs its line and throws its error.
void ForgeAPIController::mapHTTPStatus(int statusCode)
{
    if (auto mapping = ForgeAPIError::forHTTPStatus(statusCode)) {
        plimsy::log(mapping->logLine);
        throw mapping->error;
    }
}

// Logs the type and the decoding error's message, then the raw body when ForgeTrace::loggableBody
// gives a form of it for this path, with 2000 passed as its limit.
void ForgeAPIController::reportDecodingFailure(const QString &typeName,
                                               const DecodingError &error,
                                               const QByteArray &data,
                                               const QString &path)
{
    const QString line =
        QStringLiteral("[ForgeAPI] Decoding failed for type ") + typeName + QStringLiteral(": ") + error.userMessage();
    logTrace(line);
    if (const std::optional<QString> shown = ForgeTrace::loggableBody(data, path, 2000)) {
        logTrace(QStringLiteral("[ForgeAPI] Raw response: ") + *shown);
    }
}

// --- Helpers -----------------------------------------------------------------------------------------

std::optional<QString> ForgeAPIController::relativeAPIPath(const std::optional<QString> &link)
{
    if (!link) {
        return std::nullopt;
    }
    const QUrl url(*link, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    // The path stays encoded: decoding it would undo the escaping of a slug that holds "/" or "?".
    const QString path = url.path(QUrl::FullyEncoded);
    const qsizetype api = path.indexOf(QLatin1String("/api/"));
    if (api < 0) {
        return std::nullopt;
    }
    // Plus 5 skips "/api/" itself.
    QString relative = path.mid(api + 5);
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) {
        relative += u'?' + query;
    }
    return relative;
}

// An encoded space "%20" becomes "-" first, then only ASCII letters, digits and "-" are kept:
// "My%20Mac (2)" gives "My-Mac2". A plain space is dropped, and a name of only other characters
// comes back empty.
QString ForgeAPIController::sanitizedSSHKeyName(const QString &name)
{
    QString replaced = name;
    replaced.replace(QLatin1String("%20"), QLatin1String("-"));
    QString kept;
    for (const QChar c : std::as_const(replaced)) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-') {
            kept.append(c);
        }
    }
    return kept;
}

// A name already like "php8" followed by anything stays as it is; otherwise every number character
// is kept and "php" put in front: "8.3" gives "php83". Text with no number at all comes back
// unchanged.
QString ForgeAPIController::normalizedPHPVersion(const QString &version)
{
    static const QRegularExpression named(QStringLiteral("^php[0-9]"));
    if (named.match(version).hasMatch()) {
        return version;
    }
    QString digits;
    for (const QChar c : version) {
        if (c.isNumber()) {
            digits.append(c);
        }
    }
    return digits.isEmpty() ? version : QStringLiteral("php") + digits;
}

// Percent-encodes everything but the unreserved characters, so a "/" or "?" in a slug becomes %2F
// or %3F and stays inside one path segment.
QString ForgeAPIController::pathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Example: server 12 in organization "acme" gives orgs/acme/servers/12.
QString ForgeAPIController::serverPath(qint64 serverId, const QString &organizationSlug)
{
    return QStringLiteral("orgs/") + pathSegment(organizationSlug) + QStringLiteral("/servers/")
           + QString::number(serverId);
}

QString ForgeAPIController::sitePath(qint64 serverId, qint64 siteId, const QString &organizationSlug)
{
    return serverPath(serverId, organizationSlug) + QStringLiteral("/sites/") + QString::number(siteId);
}

// The first webhook whose URL equals the wanted one once whitespace is trimmed from both ends; the
// comparison is otherwise exact, letter case included.
std::optional<Webhook> ForgeAPIController::matchingWebhook(const QList<Webhook> &webhooks, const QString &url)
{
    const QString wanted = url.trimmed();
    for (const Webhook &webhook : webhooks) {
        if (webhook.url.trimmed() == wanted) {
            return webhook;
        }
    }
    return std::nullopt;
}

// --- Site and server texts -------------------------------------------------------------------------

QCoro::Task<QString> ForgeAPIController::fetchContent(std::shared_ptr<State> state, QString path)
{
    const auto response = co_await requestDecoded<JSONAPISingleResponse<ContentAttributes>>(
        state, path, HTTPMethod::GET, std::nullopt, singleTypeName<ContentAttributes>(), {});
    // Every text endpoint answers with one resource whose content attribute is the text.
    co_return response.data.attributes.content;
}

QCoro::Task<QList<JSONAPIResource<DeploymentAttributes>>>
ForgeAPIController::fetchDeployments(qint64 serverId, qint64 siteId, QString organizationSlug)
{
    return fetchDeploymentsWith(d, sitePath(serverId, siteId, organizationSlug));
}

QCoro::Task<QList<JSONAPIResource<DeploymentAttributes>>>
ForgeAPIController::fetchDeploymentsWith(std::shared_ptr<State> state, QString sitePath)
{
    const auto response =
        co_await requestDecoded<JSONAPIResponse<DeploymentAttributes>>(state,
                                                                       sitePath + QStringLiteral("/deployments"),
                                                                       HTTPMethod::GET,
                                                                       std::nullopt,
                                                                       listTypeName<DeploymentAttributes>(),
                                                                       {});
    co_return response.data;
}

QCoro::Task<QString> ForgeAPIController::fetchDeploymentLog(qint64 serverId, qint64 siteId, QString organizationSlug)
{
    return fetchDeploymentLogWith(d, sitePath(serverId, siteId, organizationSlug));
}

QCoro::Task<QString> ForgeAPIController::fetchDeploymentLogWith(std::shared_ptr<State> state, QString sitePath)
{
    // The log is that of the first deployment in the list; a site with no deployment throws
    // NotFound.
    const auto deployments = co_await fetchDeploymentsWith(state, sitePath);
    if (deployments.isEmpty()) {
        throw ForgeAPIError(ForgeAPIError::Case::NotFound);
    }
    // The deployment's id is encoded as a single path segment.
    const QString path =
        sitePath + QStringLiteral("/deployments/") + pathSegment(deployments.first().id) + QStringLiteral("/log");
    const auto response = co_await requestDecoded<JSONAPISingleResponse<DeploymentOutputAttributes>>(
        state, path, HTTPMethod::GET, std::nullopt, singleTypeName<DeploymentOutputAttributes>(), {});
    co_return response.data.attributes.output;
}

QCoro::Task<QString> ForgeAPIController::fetchDeploymentScript(qint64 serverId, qint64 siteId, QString organizationSlug)
{
    return fetchContent(d, sitePath(serverId, siteId, organizationSlug) + QStringLiteral("/deployments/script"));
}

QCoro::Task<QString> ForgeAPIController::fetchEnvironment(qint64 serverId, qint64 siteId, QString organizationSlug)
{
    return fetchContent(d, sitePath(serverId, siteId, organizationSlug) + QStringLiteral("/environment"));
}

QCoro::Task<QString> ForgeAPIController::fetchNginxConfig(qint64 serverId, qint64 siteId, QString organizationSlug)
{
    return fetchContent(d, sitePath(serverId, siteId, organizationSlug) + QStringLiteral("/nginx"));
}

QCoro::Task<QString> ForgeAPIController::fetchSiteLog(qint64 serverId, qint64 siteId, QString organizationSlug)
{
    return fetchContent(d, sitePath(serverId, siteId, organizationSlug) + QStringLiteral("/logs/application"));
}

QCoro::Task<QString> ForgeAPIController::fetchServerLog(qint64 serverId, QString organizationSlug, QString kind)
{
    // The log kind is encoded so it stays one segment of the path.
    return fetchContent(d, serverPath(serverId, organizationSlug) + QStringLiteral("/logs/") + pathSegment(kind));
}

// --- Actions -----------------------------------------------------------------------------------------

QCoro::Task<> ForgeAPIController::deploy(qint64 serverId, qint64 siteId, QString organizationSlug)
{
    // A POST with no body starts a deployment; the answer is not read.
    return requestVoidWith(d,
                           sitePath(serverId, siteId, organizationSlug) + QStringLiteral("/deployments"),
                           HTTPMethod::POST,
                           std::nullopt);
}

QCoro::Task<QList<Webhook>> ForgeAPIController::fetchWebhooks(qint64 serverId, qint64 siteId, QString organizationSlug)
{
    return fetchWebhooksWith(d, sitePath(serverId, siteId, organizationSlug));
}

QCoro::Task<QList<Webhook>> ForgeAPIController::fetchWebhooksWith(std::shared_ptr<State> state, QString sitePath)
{
    const auto response = co_await requestDecoded<JSONAPIResponse<Webhook>>(
        state, sitePath + QStringLiteral("/webhooks"), HTTPMethod::GET, std::nullopt, listTypeName<Webhook>(), {});
    QList<Webhook> webhooks;
    for (const auto &resource : response.data) {
        // A resource whose id parseForgeInteger cannot read is left out; the others take the
        // parsed number as their id.
        if (const std::optional<qint64> id = parseForgeInteger(QStringView(resource.id))) {
            Webhook webhook = resource.attributes;
            webhook.id = *id;
            webhooks.append(std::move(webhook));
        }
    }
    co_return webhooks;
}

QCoro::Task<Webhook>
ForgeAPIController::createWebhook(qint64 serverId, qint64 siteId, QString organizationSlug, QString url)
{
    return createWebhookWith(d, sitePath(serverId, siteId, organizationSlug), siteId, std::move(url));
}

QCoro::Task<Webhook>
ForgeAPIController::createWebhookWith(std::shared_ptr<State> state, QString sitePath, qint64 siteId, QString url)
{
    // Another creation for this site is already running: instead of posting a second one, wait and
    // look for the URL it adds.
    if (!state->webhookOperations->tryBegin(siteId)) {
        co_return co_await awaitOtherWebhookCreation(state, sitePath, url);
    }
    std::optional<Webhook> created;
    std::exception_ptr failure;
    try {
        created = co_await createWebhookBegun(state, sitePath, url);
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on success and failure alike, and the error is rethrown only after it, so a failed
    // creation never leaves the site's slot taken.
    state->webhookOperations->end(siteId);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return *created;
}

QCoro::Task<Webhook> ForgeAPIController::createWebhookBegun(std::shared_ptr<State> state, QString sitePath, QString url)
{
    // A webhook already listed with this URL is returned as it is, so none is created twice.
    if (const auto existing = matchingWebhook(co_await fetchWebhooksWith(state, sitePath), url)) {
        co_return *existing;
    }
    // A named task: g++ 12 destroys the body made inside a co_await expression twice, and the URL with it.
    QCoro::Task<> posting =
        requestVoidWith(state, sitePath + QStringLiteral("/webhooks"), HTTPMethod::POST, WebhookBody{url});
    co_await std::move(posting);
    // The post's answer is not read for the new webhook; after a short wait the list is fetched
    // again to find it.
    co_await state->sleeper->sleep(WebhookListingPause);
    // Trimmed here as in the first check, so a webhook Forge stored without a trailing line break is
    // still recognised instead of being reported as failed and left behind.
    if (const auto listed = matchingWebhook(co_await fetchWebhooksWith(state, sitePath), url)) {
        co_return *listed;
    }
    // Still not listed after posting: the creation counts as failed.
    throw ForgeAPIError(ForgeAPIError::Case::WebhookCreationFailed);
}

QCoro::Task<Webhook>
ForgeAPIController::awaitOtherWebhookCreation(std::shared_ptr<State> state, QString sitePath, QString url)
{
    // Waits a fixed time and lists once; it does not learn when the other creation ends, so a
    // slower one makes this throw WebhookCreationFailed.
    co_await state->sleeper->sleep(ConcurrentWebhookPause);
    if (const auto listed = matchingWebhook(co_await fetchWebhooksWith(state, sitePath), url)) {
        co_return *listed;
    }
    throw ForgeAPIError(ForgeAPIError::Case::WebhookCreationFailed);
}

QCoro::Task<> ForgeAPIController::uploadSSHKey(qint64 serverId, QString organizationSlug, QString publicKey)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\r\\v\\f\\x{85}\\x{2028}\\x{2029}]+"));
    // Trimmed, and every run of line breaks (CR, LF, vertical tab, form feed, NEL, line and
    // paragraph separators) becomes one space, so a key pasted over several lines is sent as one
    // line.
    const QString key = publicKey.trimmed().split(lineBreaks, Qt::SkipEmptyParts).join(u' ');
    QString host = d->computerName();
    if (host.isEmpty()) {
        host = QStringLiteral("Plimsy");
    }
    // A fixed pattern in the POSIX locale: the name must not change with the user's language.
    const QString stamp = QLocale::c().toString(d->clock->now().toLocalTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    // The key's name is the cleaned computer name, "-" and the local time: "My Mac" gives "MyMac-"
    // followed by yyyyMMdd-HHmmss. A host name of only dropped characters leaves the name starting
    // with "-".
    const SSHKeyBody body{sanitizedSSHKeyName(host) + u'-' + stamp, key, d->keyUsername};
    return requestVoidWith(
        d, serverPath(serverId, organizationSlug) + QStringLiteral("/ssh-keys"), HTTPMethod::POST, body);
}

QCoro::Task<> ForgeAPIController::rebootPHP(qint64 serverId, QString organizationSlug, QString phpVersion)
{
    // The version is normalized first: "8.3" goes out as "php83".
    return requestVoidWith(d,
                           serverPath(serverId, organizationSlug) + QStringLiteral("/services/php/actions"),
                           HTTPMethod::POST,
                           PHPActionBody{QStringLiteral("reboot"), normalizedPHPVersion(phpVersion)});
}

QCoro::Task<> ForgeAPIController::rebootWith(std::shared_ptr<State> state, QString path)
{
    // Shared by the server, MySQL, Nginx and Postgres reboots: a POST with action "reboot" to the
    // given actions path.
    return requestVoidWith(
        std::move(state), std::move(path), HTTPMethod::POST, ServerActionBody{QStringLiteral("reboot")});
}

QCoro::Task<> ForgeAPIController::rebootServer(qint64 serverId, QString organizationSlug)
{
    return rebootWith(d, serverPath(serverId, organizationSlug) + QStringLiteral("/actions"));
}

QCoro::Task<> ForgeAPIController::rebootMySQL(qint64 serverId, QString organizationSlug)
{
    return rebootWith(d, serverPath(serverId, organizationSlug) + QStringLiteral("/services/mysql/actions"));
}

QCoro::Task<> ForgeAPIController::rebootNginx(qint64 serverId, QString organizationSlug)
{
    return rebootWith(d, serverPath(serverId, organizationSlug) + QStringLiteral("/services/nginx/actions"));
}

QCoro::Task<> ForgeAPIController::rebootPostgres(qint64 serverId, QString organizationSlug)
{
    return rebootWith(d, serverPath(serverId, organizationSlug) + QStringLiteral("/services/postgres/actions"));
}

} // namespace plimsy
