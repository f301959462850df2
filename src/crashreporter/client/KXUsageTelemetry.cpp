/*
 * Builds the usage telemetry object from two parts: callbacks, which counts registered hooks, and
 * config, which lists only the settings that differ from a default-built configuration. An
 * untouched setup therefore yields two empty objects. Nothing is built unless the usage bit is set
 * in the configuration's telemetry flags. Helpers turn bit sets, error-type flags and the thread
 * policy into comma-joined names, and the static-link check inspects the loaded binary images once
 * per process.
 */
#include "crashreporter/client/KXUsageTelemetry.h"

#include "crashcore/KXBinaryImages.h"
#include "crashreporter/model/KestrixConfiguration.h"

#include <QStringList>

#include <algorithm>

namespace kestrix {

namespace {

// Bit of configuration.telemetry that enables this report; the client tests bit 1 separately for
// internal error reporting.
constexpr uint64_t UsageBit = 2;

// Adds the key only when the value differs from the default. T must convert to QJsonValue, so
// callers pass qint64 explicitly for unsigned or size values.
template <typename T> void insertIfChanged(QJsonObject &object, const char *key, T value, T defaultValue)
{
    if (value != defaultValue) {
        object.insert(QLatin1String(key), QJsonValue(value));
    }
}

// Zero counts are omitted, so unused features add no keys. The count is cast to qint64 because
// QJsonValue has no size_t constructor.
void insertCount(QJsonObject &object, const char *key, size_t count)
{
    if (count != 0) {
        object.insert(QLatin1String(key), static_cast<qint64>(count));
    }
}

// Names the set bits in this table's order, which is alphabetical by name; bits outside the table
// are ignored. E.g. 0x06 gives "state,user" and 0x82 gives "error,state".
QString breadcrumbTypeNames(uint64_t bits)
{
    static const std::pair<uint64_t, const char *> Names[] = {
        {0x80, "error"},
        {0x08, "log"},
        {0x10, "navigation"},
        {0x40, "process"},
        {0x20, "request"},
        {0x02, "state"},
        {0x04, "user"},
    };
    QStringList names;
    for (const auto &[bit, name] : Names) {
        if ((bits & bit) != 0) {
            names << QLatin1String(name);
        }
    }
    return names.join(QLatin1Char(','));
}

// Collects the names of enabled error types and sorts them, so the output is alphabetical whatever
// the table order; e.g. signals and ooms enabled gives "ooms,signals".
QString errorTypeNames(const KestrixErrorTypes &types)
{
    QStringList names;
    const std::pair<bool, const char *> all[] = {
        {types.appHangs, "appHangs"},
        {types.machExceptions, "machExceptions"},
        {types.ooms, "ooms"},
        {types.signals, "signals"},
        {types.thermalKills, "thermalKills"},
        {types.cppExceptions, "cppExceptions"},
        {types.unhandledExceptions, "unhandledExceptions"},
        {types.unhandledRejections, "unhandledRejections"},
    };
    for (const auto &[enabled, name] : all) {
        if (enabled) {
            names << QLatin1String(name);
        }
    }
    names.sort();
    return names.join(QLatin1Char(','));
}

// Never, and any value outside the enum, falls through to the return after the switch and gives
// "never".
QString sendThreadsName(KestrixThreadSendPolicy policy)
{
    switch (policy) {
    case KestrixThreadSendPolicy::Always:
        return QStringLiteral("always");
    case KestrixThreadSendPolicy::UnhandledOnly:
        return QStringLiteral("unhandledOnly");
    case KestrixThreadSendPolicy::Never:
        break;
    }
    return QStringLiteral("never");
}

// Whether the crash reporter lives in the executable itself rather than in a library of its own.
bool isStaticallyLinked()
{
    // Computed on first call and cached for the process: it refreshes the image list, then counts
    // the build as static when the main image is the first one listed. Images loaded later do not
    // change the cached result.
    static const bool linked = [] {
        kximagesRefresh();
        const KXBinaryImage *main = kximagesMain();
        const KXBinaryImageList &images = kximagesList();
        return main != nullptr && images.count > 0 && main == images.images[0];
    }();
    return linked;
}

} // namespace

// Returns nothing when the usage bit is off. Otherwise each setting is compared with a static
// configuration constructed from std::nullopt, built once, whose values serve as the defaults.
std::optional<QJsonObject> kxUsageTelemetry(const KestrixConfiguration &configuration)
{
    if ((configuration.telemetry & UsageBit) == 0) {
        return std::nullopt;
    }
    static const KestrixConfiguration defaults(std::nullopt);
    QJsonObject callbacks;
    // Each callback list is reached through ->, so it must be set. The single crash handler counts
    // as 1 when present and is omitted when absent.
    insertCount(callbacks, "onBreadcrumb", configuration.onBreadcrumbBlocks->size());
    insertCount(callbacks, "onCrashHandler", configuration.onCrashHandler != nullptr ? 1 : 0);
    insertCount(callbacks, "onSendError", configuration.onSendBlocks->size());
    insertCount(callbacks, "onSession", configuration.onSessionBlocks->size());

    QJsonObject config;
    insertIfChanged<qint64>(config,
                            "appHangThresholdMillis",
                            static_cast<qint64>(configuration.appHangThresholdMillis()),
                            static_cast<qint64>(defaults.appHangThresholdMillis()));
    insertIfChanged(
        config, "reportBackgroundAppHangs", configuration.reportBackgroundAppHangs, defaults.reportBackgroundAppHangs);
    insertIfChanged(
        config, "attemptDeliveryOnCrash", configuration.attemptDeliveryOnCrash, defaults.attemptDeliveryOnCrash);
    insertIfChanged(config, "autoDetectErrors", configuration.autoDetectErrors, defaults.autoDetectErrors);
    insertIfChanged(config, "autoTrackSessions", configuration.autoTrackSessions, defaults.autoTrackSessions);
    // Only counts are sent for discard classes and plugins, not their contents, and a zero count
    // is left out.
    insertCount(config, "discardClassesCount", configuration.discardClasses.size());
    insertIfChanged<qint64>(config,
                            "launchDurationMillis",
                            static_cast<qint64>(configuration.launchDurationMillis),
                            static_cast<qint64>(defaults.launchDurationMillis));
    insertIfChanged<qint64>(config,
                            "maxBreadcrumbs",
                            static_cast<qint64>(configuration.maxBreadcrumbs()),
                            static_cast<qint64>(defaults.maxBreadcrumbs()));
    insertIfChanged<qint64>(config,
                            "maxPersistedEvents",
                            static_cast<qint64>(configuration.maxPersistedEvents()),
                            static_cast<qint64>(defaults.maxPersistedEvents()));
    insertIfChanged<qint64>(config,
                            "maxPersistedSessions",
                            static_cast<qint64>(configuration.maxPersistedSessions()),
                            static_cast<qint64>(defaults.maxPersistedSessions()));
    insertIfChanged(config, "persistUser", configuration.persistUser(), defaults.persistUser());
    insertCount(config, "pluginCount", configuration.plugins.size());
    // Added only when true, since an absent key already stands for false.
    if (isStaticallyLinked()) {
        config.insert(QStringLiteral("staticallyLinked"), true);
    }
    // Bit sets, error types and the thread policy are compared as a whole. When they differ, the
    // full current set is named, not just the changed entries; e.g. enabling only state and user
    // gives "state,user".
    if (configuration.enabledBreadcrumbTypes != defaults.enabledBreadcrumbTypes) {
        config.insert(QStringLiteral("enabledBreadcrumbTypes"),
                      breadcrumbTypeNames(configuration.enabledBreadcrumbTypes));
    }
    if (configuration.enabledErrorTypes != defaults.enabledErrorTypes) {
        config.insert(QStringLiteral("enabledErrorTypes"), errorTypeNames(configuration.enabledErrorTypes));
    }
    if (configuration.sendThreads != defaults.sendThreads) {
        config.insert(QStringLiteral("sendThreads"), sendThreadsName(configuration.sendThreads));
    }
    // Both parts are always present, even when empty.
    return QJsonObject{{QStringLiteral("callbacks"), callbacks}, {QStringLiteral("config"), config}};
}

} // namespace kestrix
