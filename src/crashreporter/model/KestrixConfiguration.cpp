/*
 * Holds the reporter's settings and their validation. The key constructor fills in bundle
 * versions, the persisted user and default endpoints. The setters check limits and endpoints, and
 * when they refuse a value they log it and keep the old one. copy() rebuilds a configuration
 * through those setters. The dictionary form round-trips only the app and release-stage fields,
 * starting from the Bare constructor. User identity is mirrored to user defaults only while
 * persistence is on. The metadata, feature-flag and callback methods forward to the stores held in
 * the configuration.
 */
#include "crashreporter/model/KestrixConfiguration.h"

#include "crashreporter/model/KXJSONFields.h"
#include "crashreporter/support/KXLogger.h"
#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>

#include <algorithm>

namespace kestrix {

namespace {

const QString UserIdKey = QStringLiteral("KestrixUserUserId");
const QString UserNameKey = QStringLiteral("KestrixUserName");
const QString UserEmailKey = QStringLiteral("KestrixUserEmailAddress");
// Inclusive upper bound for maxBreadcrumbs.
constexpr uint64_t MaxBreadcrumbsLimit = 500;

std::optional<QString> storedString(const QString &key)
{
    // An absent key gives no value; a stored empty string stays distinct from absent.
    const QVariant value = plimsy::UserDefaults::standard().object(key);
    return value.isValid() ? std::optional(value.toString()) : std::nullopt;
}

KestrixUser loadPersistedUser()
{
    // Field order is id, name, email, the same order setUser builds.
    return {storedString(UserIdKey), storedString(UserNameKey), storedString(UserEmailKey)};
}

void storeString(const QString &key, const std::optional<QString> &value)
{
    // Each write syncs the defaults file to disk; copies and launches mostly store what is there.
    if (storedString(key) == value) {
        return;
    }
    auto &defaults = plimsy::UserDefaults::standard();
    // No value removes the key instead of storing an empty string.
    if (value) {
        defaults.setValue(key, *value);
    } else {
        defaults.remove(key);
    }
}

void persistUserIdentity(const std::optional<KestrixUser> &user)
{
    // No user clears all three keys. A user with some fields absent removes only those keys.
    storeString(UserIdKey, user ? user->id : std::nullopt);
    storeString(UserNameKey, user ? user->name : std::nullopt);
    storeString(UserEmailKey, user ? user->email : std::nullopt);
}

bool isAcceptedURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

std::optional<QUrl> urlOf(const QString &text)
{
    // Does no validation; setEndpoints has already refused malformed addresses.
    return text.isEmpty() ? std::nullopt : std::optional(QUrl(text));
}

// "Option <option> should be ..." with the rejected value.
void logInvalidValue(const QString &rule, uint64_t value)
{
    kxLogError(
        QStringLiteral("Invalid configuration value detected. Option %1. Supplied value is %2").arg(rule).arg(value));
}

void setNonZero(uint64_t &option, uint64_t value, const char *name)
{
    // Zero is refused and the option keeps its previous value.
    if (value == 0) {
        logInvalidValue(QStringLiteral("%1 should be a non-zero integer").arg(QLatin1String(name)), value);
        return;
    }
    option = value;
}

std::optional<QString> bundleString(const char *value)
{
    // The argument must point to a terminated string; an empty one gives no value.
    return *value != 0 ? std::optional(QString::fromUtf8(value)) : std::nullopt;
}

} // namespace

// Leaves every field empty, zero or off so a configuration read from a dictionary carries only
// what it holds. Unlike the key constructor, it calls neither bundleString nor loadPersistedUser.
KestrixConfiguration::KestrixConfiguration(Bare)
    : releaseStage(std::nullopt)
    , redactedKeys()
    , appType(std::nullopt)
    , launchDurationMillis(0)
    , enabledBreadcrumbTypes(0)
    , maxStringValueLength(0)
    , telemetry(0)
    , m_appHangThresholdMillis(0)
    , m_maxPersistedEvents(0)
    , m_maxPersistedSessions(0)
    , m_maxBreadcrumbs(0)
    , m_persistUser(false)
{
    autoDetectErrors = false;
    autoTrackSessions = false;
    sendLaunchCrashesSynchronously = false;
    // All eight error types off.
    enabledErrorTypes = {false, false, false, false, false, false, false, false};
}

KestrixConfiguration::KestrixConfiguration(const std::optional<QString> &apiKey)
    : appVersion(bundleString(plimsy::BundleInfo::ShortVersion))
    , bundleVersion(bundleString(plimsy::BundleInfo::BuildNumber))
    , m_endpoints(KestrixEndpointConfiguration::defaultForApiKey(apiKey.value_or(QString())))
    , m_user(loadPersistedUser())
{
    // Without a key, the endpoints stay the defaults built from an empty key. With one, setApiKey
    // rebuilds them from the same key.
    if (apiKey) {
        setApiKey(apiKey);
    }
}

KestrixConfiguration KestrixConfiguration::copy() const
{
    // Starts from the key constructor, so the persisted user, bundle versions and default
    // endpoints are loaded before being overwritten. The limits pass through their setters, so a
    // value a setter refuses leaves the copy's own value.
    KestrixConfiguration copy(m_apiKey);
    copy.setAppHangThresholdMillis(m_appHangThresholdMillis);
    copy.reportBackgroundAppHangs = reportBackgroundAppHangs;
    copy.appType = appType;
    copy.appVersion = appVersion;
    copy.autoDetectErrors = autoDetectErrors;
    copy.autoTrackSessions = autoTrackSessions;
    copy.bundleVersion = bundleVersion;
    copy.context = context;
    copy.enabledBreadcrumbTypes = enabledBreadcrumbTypes;
    copy.enabledErrorTypes = enabledErrorTypes;
    copy.enabledReleaseStages = enabledReleaseStages;
    copy.discardClasses = discardClasses;
    copy.redactedKeys = redactedKeys;
    copy.launchDurationMillis = launchDurationMillis;
    copy.sendLaunchCrashesSynchronously = sendLaunchCrashesSynchronously;
    copy.attemptDeliveryOnCrash = attemptDeliveryOnCrash;
    copy.setMaxPersistedEvents(m_maxPersistedEvents);
    copy.setMaxPersistedSessions(m_maxPersistedSessions);
    copy.maxStringValueLength = maxStringValueLength;
    copy.setMaxBreadcrumbs(m_maxBreadcrumbs);
    copy.notifier = notifier;
    copy.featureFlagStore = featureFlagStore;
    copy.metadata = metadata;
    copy.setEndpoints(m_endpoints);
    copy.onCrashHandler = onCrashHandler;
    // Set before setUser below, so a copy of a persisting configuration writes the user too.
    // storeString skips keys that already match.
    copy.m_persistUser = m_persistUser;
    copy.plugins = plugins;
    copy.releaseStage = releaseStage;
    copy.sendThreads = sendThreads;
    copy.setUser(m_user.id, m_user.email, m_user.name);
    copy.onBreadcrumbBlocks = onBreadcrumbBlocks;
    copy.onSendBlocks = onSendBlocks;
    copy.onSessionBlocks = onSessionBlocks;
    copy.telemetry = telemetry;
    return copy;
}

QJsonObject KestrixConfiguration::dictionaryRepresentation() const
{
    QJsonObject json;
    kxInsert(json, "appType", appType);
    kxInsert(json, "appVersion", appVersion);
    kxInsert(json, "bundleVersion", bundleVersion);
    kxInsert(json, "context", context);
    // Written only when set; an empty list is still written as an empty array.
    if (enabledReleaseStages) {
        json.insert(QStringLiteral("enabledReleaseStages"), QJsonArray::fromStringList(*enabledReleaseStages));
    }
    kxInsert(json, "releaseStage", releaseStage);
    return json;
}

KestrixConfiguration KestrixConfiguration::fromDictionaryRepresentation(const QJsonObject &dictionary)
{
    KestrixConfiguration config{Bare{}};
    config.appType = kxString(dictionary, "appType");
    config.appVersion = kxString(dictionary, "appVersion");
    config.bundleVersion = kxString(dictionary, "bundleVersion");
    config.context = kxString(dictionary, "context");
    config.releaseStage = kxString(dictionary, "releaseStage");
    const QJsonValue stages = dictionary.value(QStringLiteral("enabledReleaseStages"));
    // A value that is not an array leaves the stages unset. Non-string entries are dropped, so [1,
    // "beta"] gives ["beta"].
    if (stages.isArray()) {
        QStringList list;
        for (const QJsonValue &stage : stages.toArray()) {
            if (stage.isString()) {
                list << stage.toString();
            }
        }
        config.enabledReleaseStages = list;
    }
    return config;
}

void KestrixConfiguration::setApiKey(const std::optional<QString> &apiKey)
{
    m_apiKey = apiKey;
    // Custom endpoints survive a key change; only default endpoints follow the key.
    if (!m_endpoints.isCustom()) {
        m_endpoints = KestrixEndpointConfiguration::defaultForApiKey(apiKey.value_or(QString()));
    }
}

void KestrixConfiguration::setEndpoints(const KestrixEndpointConfiguration &endpoints)
{
    // A refused notify address becomes empty, which leaves notifyURL without a value and hasIntake
    // false.
    m_endpoints.notify = isAcceptedURL(endpoints.notify) ? endpoints.notify : QString();
    if (isAcceptedURL(endpoints.sessions)) {
        m_endpoints.sessions = endpoints.sessions;
        return;
    }
    m_endpoints.sessions.clear();
    // No address is a build without an intake, which is said once where the client starts.
    if (!endpoints.sessions.isEmpty()) {
        kxLogError(QStringLiteral("Invalid URL supplied for session endpoint"));
    }
}

void KestrixConfiguration::setAppHangThresholdMillis(uint64_t millis)
{
    // 250 is the lowest accepted value. 249 is logged and the previous threshold stays.
    if (millis < 250) {
        logInvalidValue(QStringLiteral("appHangThresholdMillis should be greater than or equal to 250"), millis);
        return;
    }
    m_appHangThresholdMillis = millis;
}

void KestrixConfiguration::setMaxPersistedEvents(uint64_t count)
{
    setNonZero(m_maxPersistedEvents, count, "maxPersistedEvents");
}

void KestrixConfiguration::setMaxPersistedSessions(uint64_t count)
{
    setNonZero(m_maxPersistedSessions, count, "maxPersistedSessions");
}

void KestrixConfiguration::setMaxBreadcrumbs(uint64_t count)
{
    // 0 to 500 are accepted; 501 is logged and the previous limit stays.
    if (count > MaxBreadcrumbsLimit) {
        logInvalidValue(QStringLiteral("maxBreadcrumbs should be an integer between 0-%1").arg(MaxBreadcrumbsLimit),
                        count);
        return;
    }
    m_maxBreadcrumbs = count;
}

void KestrixConfiguration::setPersistUser(bool persist)
{
    m_persistUser = persist;
    // Turning persistence on writes the current user; turning it off removes the stored keys.
    persistUserIdentity(persist ? std::optional(m_user) : std::nullopt);
}

void KestrixConfiguration::setUser(const std::optional<QString> &id,
                                   const std::optional<QString> &email,
                                   const std::optional<QString> &name)
{
    // The parameters come as id, email, name, but the user is built as id, name, email.
    m_user = KestrixUser{id, name, email};
    if (m_persistUser) {
        persistUserIdentity(m_user);
    }
}

std::optional<QUrl> KestrixConfiguration::notifyURL() const
{
    return urlOf(m_endpoints.notify);
}

std::optional<QUrl> KestrixConfiguration::sessionURL() const
{
    return urlOf(m_endpoints.sessions);
}

bool KestrixConfiguration::isReleaseStageEnabled(const std::optional<QStringList> &enabledStages,
                                                 const std::optional<QString> &stage)
{
    // Unset or empty stages enable every stage. A missing stage is compared as an empty string.
    return !enabledStages || enabledStages->isEmpty() || enabledStages->contains(stage.value_or(QString()));
}

bool KestrixConfiguration::shouldSendReports() const
{
    return isReleaseStageEnabled(enabledReleaseStages, releaseStage);
}

bool KestrixConfiguration::hasIntake() const
{
    // Needs a non-empty key and a non-empty notify endpoint; the sessions endpoint is not
    // consulted.
    return m_apiKey && !m_apiKey->isEmpty() && notifyURL();
}

bool KestrixConfiguration::shouldDiscardErrorClass(const QString &errorClass) const
{
    return kxMatchesAny(discardClasses, errorClass, false);
}

bool KestrixConfiguration::shouldRecordBreadcrumbType(KestrixBreadcrumbType type) const
{
    // Indexed by the type's enum value.
    static constexpr uint64_t Bits[] = {0, 0x80, 0x08, 0x10, 0x40, 0x20, 0x02, 0x04};
    const auto index = static_cast<uint64_t>(type);
    if (type == KestrixBreadcrumbType::Manual) {
        return true;
    }
    // A zero mask turns off every type but Manual, and a type past the table is never recorded.
    if (enabledBreadcrumbTypes == 0 || index >= std::size(Bits)) {
        return false;
    }
    return (enabledBreadcrumbTypes & Bits[index]) != 0;
}

bool KestrixConfiguration::isValidApiKey(const QString &apiKey)
{
    // Exactly 32 characters, each a hexadecimal digit in either case.
    if (apiKey.size() != 32) {
        return false;
    }
    return std::all_of(apiKey.begin(), apiKey.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
               || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
}

bool KestrixConfiguration::validate() const
{
    // Only a missing or empty key fails. A malformed key is warned about and still passes.
    if (!m_apiKey || m_apiKey->isEmpty()) {
        kxLogError(QStringLiteral("No Kestrix API key has been provided"));
        return false;
    }
    if (!isValidApiKey(*m_apiKey)) {
        // The key itself stays out of the log.
        kxLogWarning(QStringLiteral("Invalid apiKey: expected a 32-character hexademical string, got \"<HIDDEN, %1 "
                                    "characters>\"")
                         .arg(m_apiKey->size()));
    }
    return true;
}

KestrixCallbackToken KestrixConfiguration::addOnSendError(std::function<KestrixOnSendError> callback)
{
    return onSendBlocks->add(std::move(callback));
}

void KestrixConfiguration::removeOnSendError(KestrixCallbackToken token)
{
    onSendBlocks->remove(token);
}

KestrixCallbackToken KestrixConfiguration::addOnSession(std::function<KestrixOnSession> callback)
{
    return onSessionBlocks->add(std::move(callback));
}

void KestrixConfiguration::removeOnSession(KestrixCallbackToken token)
{
    onSessionBlocks->remove(token);
}

KestrixCallbackToken KestrixConfiguration::addOnBreadcrumb(std::function<KestrixOnBreadcrumb> callback)
{
    return onBreadcrumbBlocks->add(std::move(callback));
}

void KestrixConfiguration::removeOnBreadcrumb(KestrixCallbackToken token)
{
    onBreadcrumbBlocks->remove(token);
}

void KestrixConfiguration::addPlugin(std::shared_ptr<KestrixPlugin> plugin)
{
    // Plugins are compared by pointer, so the same object is added once.
    if (std::find(plugins.begin(), plugins.end(), plugin) == plugins.end()) {
        plugins.push_back(std::move(plugin));
    }
}

void KestrixConfiguration::addFeatureFlag(const QString &name, const std::optional<QString> &variant)
{
    featureFlagStore->addFeatureFlag(name, variant);
}

void KestrixConfiguration::addFeatureFlags(const KestrixFeatureFlags &flags)
{
    featureFlagStore->addFeatureFlags(flags);
}

void KestrixConfiguration::clearFeatureFlag(const QString &name)
{
    featureFlagStore->clear(name);
}

void KestrixConfiguration::clearFeatureFlags()
{
    featureFlagStore->clear();
}

void KestrixConfiguration::addMetadata(const QJsonObject &values, const QString &section)
{
    metadata->addMetadata(values, section);
}

void KestrixConfiguration::addMetadata(const QJsonValue &value, const QString &key, const QString &section)
{
    metadata->addMetadata(value, key, section);
}

std::optional<QJsonObject> KestrixConfiguration::getMetadataFromSection(const QString &section) const
{
    return metadata->getMetadataFromSection(section);
}

QJsonValue KestrixConfiguration::getMetadataFromSection(const QString &section, const QString &key) const
{
    return metadata->getMetadataFromSection(section, key);
}

void KestrixConfiguration::clearMetadataFromSection(const QString &section)
{
    metadata->clearMetadataFromSection(section);
}

void KestrixConfiguration::clearMetadataFromSection(const QString &section, const QString &key)
{
    metadata->clearMetadataFromSection(section, key);
}

} // namespace kestrix
