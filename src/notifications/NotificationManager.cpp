/*
 * Implements NotificationManager, which posts notices and answers clicks on them. Posting turns
 * payload values into text and hands a request to the desktop notification center asynchronously,
 * recording the identifier only after the center accepts it. Identifiers leave that set when the
 * center reports them forgotten, when they pass the dismissal age, or all at once. A click goes to
 * handleResponse, which tries an "action" value, then a Forge deployments address built from
 * loaded records, then the newest log through an opener the status menu installs. The coroutines
 * hold a QPointer because the manager may be gone when the desktop answers.
 */
#include "notifications/NotificationManager.h"

#include "core/LoadedRecords.h"
#include "core/Logger.h"
#include "core/RunDetached.h"
#include "core/Server.h"
#include "core/Site.h"
#include "core/URLConstants.h"
#include "notifications/LoadLogFiles.h"
#include "platform/Clock.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>

#include <cmath>

namespace plimsy {

namespace {

void print(const QString &line)
{
    printLine(QStringLiteral("[Notifications] ") + line);
}

// The text a payload value is kept as: numbers and texts as themselves, maps and lists as JSON.
QString textOf(const QVariant &value)
{
    // For example, a map becomes `{"id":5}`, a list `[1,2]`, and anything else goes through
    // toString, so a bool becomes "true".
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isObject()) {
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    }
    if (json.isArray()) {
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    }
    return value.toString();
}

std::optional<qint64> integerOf(const QVariant &value)
{
    // Whole numbers pass: 42.0 gives 42, but 42.5 and the string "42" give nullopt.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        // Numbers decoded from JSON may arrive as doubles; only whole ones are identifiers.
        const double number = value.toDouble();
        return std::trunc(number) == number ? std::optional<qint64>(static_cast<qint64>(number)) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QVariantMap> mapOf(const QVariant &value)
{
    // Only a true QVariantMap counts; a QVariantHash or a JSON object variant gives nullopt.
    return value.typeId() == QMetaType::QVariantMap ? std::optional<QVariantMap>(value.toMap()) : std::nullopt;
}

QString pathSegment(const QString &text)
{
    // Everything but unreserved characters is percent-encoded, so "/" becomes "%2F" and a space
    // "%20".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

NotificationManager &NotificationManager::shared()
{
    // The instance is created once on first call and not deleted here, so returned references stay
    // valid until exit.
    static auto *s_manager = new NotificationManager;
    return *s_manager;
}

NotificationManager::NotificationManager(QObject *parent)
    : NotificationManager(Services{}, parent)
{
}

// Each member below reads m_services, which must stay declared before them. A null service falls
// back to its process-wide default.
NotificationManager::NotificationManager(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_center(m_services.center ? *m_services.center : UserNotificationCenter::current())
    , m_defaults(m_services.defaults ? *m_services.defaults : UserDefaults::standard())
    , m_clock(m_services.clock ? *m_services.clock : Clock::system())
    , m_urlOpener(m_services.urlOpener ? *m_services.urlOpener : UrlOpener::system())
{
    connect(&m_center,
            &UserNotificationCenter::didReceiveResponse,
            this,
            [this](const QString &, const QString &actionIdentifier, const QVariantMap &payload) {
                handleResponse(payload, actionIdentifier);
            });
    // Keeps the identifier set in step with what the center has dropped.
    connect(&m_center, &UserNotificationCenter::noticesForgotten, this, [this](const QStringList &identifiers) {
        for (const QString &identifier : identifiers) {
            m_deliveredNotificationIds.remove(identifier);
        }
    });
    // m_isAuthorized stays false until the center answers.
    runDetached(requestAuthorization());
}

QCoro::Task<> NotificationManager::requestAuthorization()
{
    // Guards every member access after the await, since the manager may be destroyed while the
    // desktop is answering.
    QPointer self(this);
    QCoro::Task<UserNotificationCenter::Authorization> asking = m_center.requestAuthorization();
    const UserNotificationCenter::Authorization answer = co_await std::move(asking);
    if (!self) {
        co_return;
    }
    m_isAuthorized = answer.granted;
    if (answer.error) {
        print(QStringLiteral("Authorization error: ") + *answer.error);
    } else {
        print(QStringLiteral("Authorization granted: ")
              + (answer.granted ? QStringLiteral("true") : QStringLiteral("false")));
    }
}

void NotificationManager::postNotification(const QString &title,
                                           const QString &body,
                                           const std::optional<QString> &identifier,
                                           const QVariantMap &userInfo,
                                           const std::optional<QString> &actionTitle)
{
    QVariantMap payload;
    for (auto entry = userInfo.cbegin(); entry != userInfo.cend(); ++entry) {
        payload.insert(entry.key(), textOf(entry.value()));
    }
    // An absent identifier becomes a fresh uppercase UUID without braces; a given one, even an
    // empty one, is used as is.
    const QString requestIdentifier = identifier.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    runDetached(deliver(requestIdentifier, title, body, payload, actionTitle));
}

QCoro::Task<> NotificationManager::deliver(
    QString identifier, QString title, QString body, QVariantMap userInfo, std::optional<QString> actionTitle)
{
    QPointer self(this);
    NoticeRequest request{identifier, std::move(title), std::move(body), std::move(userInfo), std::move(actionTitle)};
    QCoro::Task<std::optional<QString>> adding = m_center.add(std::move(request));
    const std::optional<QString> failure = co_await std::move(adding);
    // A failure is logged even if the manager is gone, because logging touches no member.
    if (failure) {
        log(QStringLiteral("[Notifications] Failed to deliver: ") + *failure);
        co_return;
    }
    print(QStringLiteral("Delivered: ") + identifier);
    // Only a manager that still lives records the identifier and emits.
    if (self) {
        m_deliveredNotificationIds.insert(identifier);
        Q_EMIT noticeDelivered();
    }
}

bool NotificationManager::hasDeliveredNotices() const
{
    // Asks the center rather than the identifier set, so notices the center no longer shows do not
    // count.
    return !m_center.deliveredNotifications().isEmpty();
}

void NotificationManager::removeExpiredNotifications()
{
    const double seconds = m_defaults.doubleValue(QStringLiteral("dismissNotificationsSeconds"));
    // This rejects 0, negatives and NaN alike, so expiry is off unless the setting is positive.
    if (!(seconds > 0)) {
        return;
    }
    const Clock::Instant now = m_clock.monotonic();
    const std::chrono::duration<double> age{seconds};
    QStringList expired;
    for (const DeliveredNotice &notice : m_center.deliveredNotifications()) {
        // With 30 seconds and a notice delivered at 100 s, the notice expires at now = 131 s but
        // not at exactly 130 s, since the test is strict. The cast truncates, so 1.9999 s counts
        // as 1999 ms.
        if (notice.deliveredAt + std::chrono::duration_cast<std::chrono::milliseconds>(age) < now) {
            expired.append(notice.identifier);
        }
    }
    if (expired.isEmpty()) {
        return;
    }
    // Removes all expired notices in one call, then mirrors that in the set.
    m_center.removeDeliveredNotifications(expired);
    for (const QString &identifier : std::as_const(expired)) {
        m_deliveredNotificationIds.remove(identifier);
    }
}

void NotificationManager::removeAllDelivered()
{
    m_center.removeAllDeliveredNotifications();
    m_deliveredNotificationIds.clear();
}

void NotificationManager::handleResponse(const QVariantMap &payload, const QString &actionIdentifier)
{
    // Only the notice's own click or its button goes on; any other response ends here.
    if (actionIdentifier != QLatin1String(UserNotificationCenter::ButtonActionIdentifier)
        && actionIdentifier != QLatin1String(UserNotificationCenter::DefaultActionIdentifier)) {
        return;
    }
    // A string "action" takes precedence. An unknown action does nothing and does not fall back to
    // the page or the log.
    if (const QVariant action = payload.value(QStringLiteral("action")); action.typeId() == QMetaType::QString) {
        handleAction(action.toString());
        return;
    }
    if (const std::optional<QUrl> page = forgePageURL(payload)) {
        m_urlOpener.openUrl(*page);
        return;
    }
    openNewestLog();
}

void NotificationManager::handleAction(const QString &action)
{
    // Only the API-key notice has an action; any other value is ignored.
    if (action == QLatin1String(NeedAPIKeyNotice)) {
        m_urlOpener.openUrl(QUrl(apiKeyHelpURL()));
    }
}

void NotificationManager::openNewestLog()
{
    const QList<QUrl> files =
        m_services.logDirectory ? LoadLogFiles(m_services.logDirectory).load() : LoadLogFiles().load();
    // The first file load returns is treated as the newest. With no files, no opener or a
    // destroyed context, the click does nothing.
    if (files.isEmpty() || !m_logWindowContext || !m_openLogWindow) {
        return;
    }
    // The zero-delay timer runs after the current click handling and is dropped if the context
    // dies first. The opener and URL are captured as copies, so a later setLogWindowOpener does
    // not change this call.
    QTimer::singleShot(
        0, m_logWindowContext.data(), [open = m_openLogWindow, newest = files.first()] { open(newest); });
}

void NotificationManager::setLogWindowOpener(QObject *context, std::function<void(const QUrl &)> open)
{
    m_logWindowContext = context;
    m_openLogWindow = std::move(open);
}

std::optional<QUrl> NotificationManager::forgePageURL(const QVariantMap &payload) const
{
    const std::optional<QVariantMap> site = mapOf(payload.value(QStringLiteral("site")));
    const std::optional<qint64> maybeSiteId = site ? integerOf(site->value(QStringLiteral("id"))) : std::nullopt;
    const std::optional<QVariantMap> server = mapOf(payload.value(QStringLiteral("server")));
    // Needs a site map with a whole-number id and a server map whose name is a string.
    if (!maybeSiteId || !server || server->value(QStringLiteral("name")).typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    const qint64 siteId = *maybeSiteId;
    const QString serverName = server->value(QStringLiteral("name")).toString();

    // With neither injected nor current records, no slug is found and the result is nullopt.
    const LoadedRecords *records = m_services.records ? m_services.records : LoadedRecords::current();
    std::optional<QString> slug;
    // The site's slug is preferred. The server is only consulted when the site is not loaded, so a
    // loaded site with an empty slug gives nullopt.
    if (const auto loadedSite = records ? Site::find(siteId, records->sites()) : std::nullopt) {
        slug = loadedSite->organizationSlug;
    } else if (const auto serverId = integerOf(server->value(QStringLiteral("id")))) {
        if (const auto loadedServer = records ? Server::find(*serverId, records->servers()) : std::nullopt) {
            slug = loadedServer->organizationSlug;
        }
    }
    if (!slug || slug->isEmpty()) {
        return std::nullopt;
    }
    // Each part is one path segment: a "/", "?", "#" or space in a name must not change the page.
    const QString origin =
        QUrl(URLConstants::forgeWebBase())
            .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString(QUrl::FullyEncoded);
    // For example, slug "my team", server "web/1" and site 42 give origin +
    // "/my%20team/web%2F1/42/deployments".
    const QString text = origin + QLatin1Char('/') + pathSegment(*slug) + QLatin1Char('/') + pathSegment(serverName)
                         + QLatin1Char('/') + QString::number(siteId) + QStringLiteral("/deployments");
    // Strict parsing rejects a malformed result, and an invalid URL gives nullopt.
    const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

} // namespace plimsy
