/*
 * Table-driven GoogleTest checks of how KestrixConfiguration reads a settings JSON object, checks
 * its apiKey, picks intake endpoints and decides what may be sent. Each parameterized suite pairs
 * a row struct of inputs and expectations with a TEST_P. The TEST_P builds a configuration through
 * loadConfig or the constructor, runs the row's expectations, and compares everything LogCapture
 * recorded against the one line the row names, or against nothing. IntakeEnvironment sets or
 * clears the two intake environment variables for the length of a scope and restores them
 * afterwards. The plain tests cover endpoint and key interplay, user persistence across instances
 * and copies, and breadcrumb and discard filters.
 */
#include "crashreporter/model/KestrixConfiguration.h"

#include "LogCapture.h"
#include "crashreporter/model/KestrixEvent.h"

#include <QJsonDocument>

#include <functional>

using namespace kestrix;

namespace {

// Thirty-two hex characters in mixed case; the settings suite adds it to every row so the apiKey
// check stays silent and only the row's own keys can produce log lines.
const QString ValidKey = QStringLiteral("0123456789abcdef0123456789ABCDEF");

// QJsonDocument::fromJson gives a null document on malformed text, and object() of that is empty,
// so a typo in a row's raw string becomes an empty settings object rather than a parse failure.
QJsonObject settings(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Sets (or, with empty values, removes) the intake addresses the test main gives every test, and
// puts them back afterwards.
class IntakeEnvironment
{
public:
    // The current values are read in the initializer list, before set() overwrites them, so the
    // destructor has the originals to put back.
    IntakeEnvironment(const QByteArray &notify, const QByteArray &sessions)
        : m_notify(qgetenv("PLIMSY_CRASH_NOTIFY_URL"))
        , m_sessions(qgetenv("PLIMSY_CRASH_SESSIONS_URL"))
    {
        set("PLIMSY_CRASH_NOTIFY_URL", notify);
        set("PLIMSY_CRASH_SESSIONS_URL", sessions);
    }
    // A variable that was unset beforehand reads back as empty from qgetenv, so restoring it
    // unsets it again rather than defining it as an empty string.
    ~IntakeEnvironment()
    {
        set("PLIMSY_CRASH_NOTIFY_URL", m_notify);
        set("PLIMSY_CRASH_SESSIONS_URL", m_sessions);
    }

private:
    // Empty means remove: qputenv with an empty value would leave the variable defined. As a
    // consequence, a variable that was set to an empty string before the test is restored as
    // unset.
    static void set(const char *name, const QByteArray &value)
    {
        if (value.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }

    QByteArray m_notify;
    QByteArray m_sessions;
};

// name becomes the generated test name's suffix, settings is JSON without an apiKey, and check
// runs only after the test has asserted that loading succeeded.
struct SettingsRow
{
    const char *name;
    const char *settings;
    std::function<void(const KestrixConfiguration &)> check;
    const char *log = nullptr; // the one line logged, if any
};

// GoogleTest prints a parameter with operator<< when one is found, otherwise as raw bytes;
// printing only the name keeps failure messages readable.
std::ostream &operator<<(std::ostream &out, const SettingsRow &row)
{
    return out << row.name;
}

// Rows without a log line expect nothing logged at all. Values of the wrong JSON type are dropped
// silently, while in-range-typed but invalid numbers log one ERROR and keep the default. For
// example, maxBreadcrumbs 500 is accepted but 501 falls back to 100. Unknown keys produce one WARN
// line listing them as compact JSON, while the known keys beside them still apply.
const SettingsRow SettingsRows[] = {
    {"booleans",
     R"({"attemptDeliveryOnCrash": true, "autoDetectErrors": false, "autoTrackSessions": false,
         "persistUser": false, "sendLaunchCrashesSynchronously": false, "reportBackgroundAppHangs": true})",
     [](const KestrixConfiguration &config) {
         EXPECT_TRUE(config.attemptDeliveryOnCrash);
         EXPECT_FALSE(config.autoDetectErrors);
         EXPECT_FALSE(config.autoTrackSessions);
         EXPECT_FALSE(config.persistUser());
         EXPECT_FALSE(config.sendLaunchCrashesSynchronously);
         EXPECT_TRUE(config.reportBackgroundAppHangs);
     }},
    {"numbersAreNotBooleans",
     R"({"autoDetectErrors": 0, "attemptDeliveryOnCrash": 1})",
     [](const KestrixConfiguration &config) {
         // Numbers are not taken as booleans, so each key keeps its default: true for
         // autoDetectErrors and false for attemptDeliveryOnCrash, the reverse of what 0 and 1
         // would mean.
         EXPECT_TRUE(config.autoDetectErrors);
         EXPECT_FALSE(config.attemptDeliveryOnCrash);
     }},
    {"numbers",
     R"({"launchDurationMillis": 0, "maxStringValueLength": 20, "maxPersistedEvents": 5,
         "maxPersistedSessions": 7, "maxBreadcrumbs": 0})",
     [](const KestrixConfiguration &config) {
         // Zero is accepted here for launchDurationMillis and maxBreadcrumbs, unlike
         // maxPersistedEvents and maxPersistedSessions, where a zero logs an error and the default
         // 32 or 128 stays.
         EXPECT_EQ(config.launchDurationMillis, 0u);
         EXPECT_EQ(config.maxStringValueLength, 20u);
         EXPECT_EQ(config.maxPersistedEvents(), 5u);
         EXPECT_EQ(config.maxPersistedSessions(), 7u);
         EXPECT_EQ(config.maxBreadcrumbs(), 0u);
     }},
    {"wrongTypesAreDroppedQuietly",
     R"({"maxBreadcrumbs": "50", "launchDurationMillis": -3, "appType": 4, "sendThreads": 1,
         "redactedKeys": "secret", "endpoints": "https://example.com"})",
     [](const KestrixConfiguration &config) {
         // Each value keeps its default: the string "50" leaves 100 breadcrumbs, -3 leaves 5000
         // ms, and a string for redactedKeys leaves the default list, which still matches
         // "password".
         EXPECT_EQ(config.maxBreadcrumbs(), 100u);
         EXPECT_EQ(config.launchDurationMillis, 5000u);
         EXPECT_EQ(config.appType, QStringLiteral("linux"));
         EXPECT_EQ(config.sendThreads, KestrixThreadSendPolicy::Always);
         EXPECT_TRUE(kxMatchesAny(config.redactedKeys, QStringLiteral("password"), true));
     }},
    {"maxBreadcrumbs500",
     R"({"maxBreadcrumbs": 500})",
     [](const KestrixConfiguration &config) { EXPECT_EQ(config.maxBreadcrumbs(), 500u); }},
    {"maxBreadcrumbs501",
     R"({"maxBreadcrumbs": 501})",
     [](const KestrixConfiguration &config) { EXPECT_EQ(config.maxBreadcrumbs(), 100u); },
     "[Kestrix] [ERROR] Invalid configuration value detected. Option maxBreadcrumbs should be an integer between "
     "0-500. Supplied value is 501"},
    {"appHangThreshold250",
     R"({"appHangThresholdMillis": 250})",
     [](const KestrixConfiguration &config) { EXPECT_EQ(config.appHangThresholdMillis(), 250u); }},
    {"appHangThreshold249",
     R"({"appHangThresholdMillis": 249})",
     [](const KestrixConfiguration &config) { EXPECT_EQ(config.appHangThresholdMillis(), 0x7FFFFFFFu); },
     "[Kestrix] [ERROR] Invalid configuration value detected. Option appHangThresholdMillis should be greater than or "
     "equal to 250. Supplied value is 249"},
    {"maxPersistedEventsZero",
     R"({"maxPersistedEvents": 0})",
     [](const KestrixConfiguration &config) { EXPECT_EQ(config.maxPersistedEvents(), 32u); },
     "[Kestrix] [ERROR] Invalid configuration value detected. Option maxPersistedEvents should be a non-zero integer. "
     "Supplied value is 0"},
    {"maxPersistedSessionsZero",
     R"({"maxPersistedSessions": 0})",
     [](const KestrixConfiguration &config) { EXPECT_EQ(config.maxPersistedSessions(), 128u); },
     "[Kestrix] [ERROR] Invalid configuration value detected. Option maxPersistedSessions should be a non-zero "
     "integer. Supplied value is 0"},
    {"sendThreadsInMixedCase",
     R"({"sendThreads": "UnhandledOnly"})",
     [](const KestrixConfiguration &config) { EXPECT_EQ(config.sendThreads, KestrixThreadSendPolicy::UnhandledOnly); }},
    {"sendThreadsNever",
     R"({"sendThreads": "NEVER"})",
     [](const KestrixConfiguration &config) { EXPECT_EQ(config.sendThreads, KestrixThreadSendPolicy::Never); }},
    {"sendThreadsOtherWord",
     R"({"sendThreads": "sometimes"})",
     [](const KestrixConfiguration &config) { EXPECT_EQ(config.sendThreads, KestrixThreadSendPolicy::Always); }},
    {"strings",
     R"({"appType": "tray", "appVersion": "9.1", "bundleVersion": "901", "releaseStage": "beta"})",
     [](const KestrixConfiguration &config) {
         EXPECT_EQ(config.appType, QStringLiteral("tray"));
         EXPECT_EQ(config.appVersion, QStringLiteral("9.1"));
         EXPECT_EQ(config.bundleVersion, QStringLiteral("901"));
         EXPECT_EQ(config.releaseStage, QStringLiteral("beta"));
     }},
    {"lists",
     R"({"redactedKeys": ["secret", "token"], "discardClasses": ["SIGPIPE"], "enabledReleaseStages": []})",
     [](const KestrixConfiguration &config) {
         // A supplied list replaces the default rather than extending it: "TOKEN" matches the
         // given "token" with the flag true, and "password" no longer matches.
         EXPECT_TRUE(kxMatchesAny(config.redactedKeys, QStringLiteral("TOKEN"), true));
         EXPECT_FALSE(kxMatchesAny(config.redactedKeys, QStringLiteral("password"), true));
         // The settings entry is matched exactly here; the breadcrumb test below shows that letter
         // case matters for plain-string entries.
         EXPECT_TRUE(config.shouldDiscardErrorClass(QStringLiteral("SIGPIPE")));
         // An empty list stays an empty list, not nullopt; StageRows show that an empty list still
         // lets reports be sent.
         EXPECT_EQ(config.enabledReleaseStages, QStringList());
     }},
    {"listWithANumber",
     R"({"redactedKeys": ["secret", 5]})",
     [](const KestrixConfiguration &config) {
         // One non-string element rejects the whole list: the default list survives and "secret"
         // is not added.
         EXPECT_TRUE(kxMatchesAny(config.redactedKeys, QStringLiteral("password"), true));
         EXPECT_FALSE(kxMatchesAny(config.redactedKeys, QStringLiteral("secret"), true));
     }},
    {"endpointsAreTakenAsGiven",
     R"({"endpoints": {"notify": "http://127.0.0.1:9/events", "sessions": "not a url"}})",
     [](const KestrixConfiguration &config) {
         // Endpoints from settings are stored as given, without URL checks; isCustom is true once
         // both were supplied.
         EXPECT_EQ(config.endpoints().notify, QStringLiteral("http://127.0.0.1:9/events"));
         EXPECT_EQ(config.endpoints().sessions, QStringLiteral("not a url"));
         EXPECT_TRUE(config.endpoints().isCustom());
     }},
    {"unknownKeys",
     R"({"colour": "blue", "retries": 3, "maxBreadcrumbs": 20})",
     [](const KestrixConfiguration &config) { EXPECT_EQ(config.maxBreadcrumbs(), 20u); },
     R"([Kestrix] [WARN] Ignoring unexpected Info.plist values: {"colour":"blue","retries":3})"},
};

class KestrixConfigurationSettingsTest : public ::testing::TestWithParam<SettingsRow>
{
};

TEST_P(KestrixConfigurationSettingsTest, readsEachKeyOrLeavesTheDefault)
{
    const SettingsRow &row = GetParam();
    // The test main sets both variables for every test, and loadConfig would let them replace
    // endpoints given in a row, so they are removed for this scope.
    const IntakeEnvironment none({}, {});
    // Created before loadConfig so that messages logged while loading are captured.
    LogCapture log;
    QJsonObject object = settings(row.settings);
    object.insert(QStringLiteral("apiKey"), ValidKey);
    const auto config = KestrixConfiguration::loadConfig(object);
    ASSERT_TRUE(config.has_value());
    row.check(*config);
    const QStringList lines = log.lines();
    if (row.log == nullptr) {
        // The joined lines are streamed into the failure message so that unexpected output can be
        // seen.
        EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    } else {
        EXPECT_EQ(lines, QStringList{QString::fromUtf8(row.log)});
    }
}

INSTANTIATE_TEST_SUITE_P(Keys,
                         KestrixConfigurationSettingsTest,
                         ::testing::ValuesIn(SettingsRows),
                         [](const auto &info) { return std::string(info.param.name); });

// loads is whether loadConfig returns a value, validates is what validate() returns, and an
// Undefined key means apiKey is left out of the object.
struct ApiKeyRow
{
    const char *name;
    QJsonValue key;
    bool loads;
    bool validates;
    const char *log;
};

std::ostream &operator<<(std::ostream &out, const ApiKeyRow &row)
{
    return out << row.name;
}

// Missing or empty keys load but fail validation with an ERROR, and a non-string key does not
// load. A wrong length or a non-hex letter still validates but warns, showing only the length.
const ApiKeyRow ApiKeyRows[] = {
    {"missing", QJsonValue::Undefined, true, false, "[Kestrix] [ERROR] No Kestrix API key has been provided"},
    {"empty", QString(), true, false, "[Kestrix] [ERROR] No Kestrix API key has been provided"},
    {"notAString", 12345, false, false, "[Kestrix] [ERROR] Kestrix apiKey must be a string"},
    {"lowerCase32", QStringLiteral("0123456789abcdef0123456789abcdef"), true, true, nullptr},
    {"digits31",
     QStringLiteral("0123456789abcdef0123456789abcde"),
     true,
     true,
     "[Kestrix] [WARN] Invalid apiKey: expected a 32-character hexademical string, got \"<HIDDEN, 31 characters>\""},
    {"digits33",
     QStringLiteral("0123456789abcdef0123456789abcdef0"),
     true,
     true,
     "[Kestrix] [WARN] Invalid apiKey: expected a 32-character hexademical string, got \"<HIDDEN, 33 characters>\""},
    {"letterOutsideHex",
     QStringLiteral("0123456789abcdef0123456789abcdeg"),
     true,
     true,
     "[Kestrix] [WARN] Invalid apiKey: expected a 32-character hexademical string, got \"<HIDDEN, 32 characters>\""},
};

class KestrixConfigurationApiKeyTest : public ::testing::TestWithParam<ApiKeyRow>
{
};

TEST_P(KestrixConfigurationApiKeyTest, neverThrowsAndKeepsTheKeyOutOfTheLog)
{
    const ApiKeyRow &row = GetParam();
    LogCapture log;
    QJsonObject object;
    if (!row.key.isUndefined()) {
        object.insert(QStringLiteral("apiKey"), row.key);
    }
    const auto config = KestrixConfiguration::loadConfig(object);
    ASSERT_EQ(config.has_value(), row.loads);
    if (config) {
        EXPECT_EQ(config->validate(), row.validates);
    }
    const QStringList lines = log.lines();
    EXPECT_EQ(lines, row.log == nullptr ? QStringList() : QStringList{QString::fromUtf8(row.log)});
    // Only string keys longer than four characters are searched for in the joined log; 12345 is a
    // number and the empty key is skipped, so the 31 to 33 character keys are the ones checked.
    if (row.key.isString() && row.key.toString().size() > 4) {
        EXPECT_FALSE(lines.join(QString()).contains(row.key.toString()));
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KestrixConfigurationApiKeyTest, ::testing::ValuesIn(ApiKeyRows), [](const auto &info) {
    return std::string(info.param.name);
});

// No address of the service's own: a key alone is no intake, and given addresses stay when the key changes.
TEST(KestrixConfigurationTest, anIntakeNeedsAKeyAndGivenAddresses)
{
    // With a key but no endpoints there is no notify URL and no intake, because no default address
    // exists.
    KestrixConfiguration config(QStringLiteral("00000abcdef0123456789abcdef01234"));
    EXPECT_EQ(config.notifyURL(), std::nullopt);
    EXPECT_FALSE(config.hasIntake());
    config.setApiKey(ValidKey);
    EXPECT_EQ(config.notifyURL(), std::nullopt);
    EXPECT_FALSE(config.hasIntake());
    {
        // Starting makes a copy: no address is no intake, not an invalid one.
        LogCapture quiet;
        // The inner LogCapture scope ends before `log` is created, so the later expectation sees
        // only what setEndpoints logs.
        EXPECT_FALSE(config.copy().hasIntake());
        EXPECT_EQ(quiet.lines(), QStringList{});
    }

    LogCapture log;
    // A bad session address logs one ERROR and leaves sessionURL empty. The valid notify address
    // with a key is still enough for hasIntake.
    config.setEndpoints({QStringLiteral("http://127.0.0.1:8080/notify"), QStringLiteral("no scheme")});
    EXPECT_EQ(config.notifyURL(), QUrl(QStringLiteral("http://127.0.0.1:8080/notify")));
    EXPECT_EQ(config.sessionURL(), std::nullopt);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[Kestrix] [ERROR] Invalid URL supplied for session endpoint")});
    EXPECT_TRUE(config.hasIntake());
    // Changing the key keeps the given endpoints, while an empty key takes the intake away.
    config.setApiKey(QStringLiteral("00000abcdef0123456789abcdef01234"));
    EXPECT_EQ(config.endpoints().notify, QStringLiteral("http://127.0.0.1:8080/notify"));
    config.setApiKey(QString());
    EXPECT_FALSE(config.hasIntake());
}

TEST(KestrixConfigurationTest, theEnvironmentReplacesTheEndpointsAfterLoading)
{
    // The lambda confines IntakeEnvironment to the load, so the variables are restored before the
    // assertions. The result shows that the environment values replace the addresses given in
    // settings.
    const auto config = [] {
        const IntakeEnvironment intake("http://127.0.0.1:4001/notify", "http://127.0.0.1:4001/sessions");
        return KestrixConfiguration::loadConfig(settings(
            R"({"apiKey": "0123456789abcdef0123456789abcdef", "endpoints": {"notify": "https://a.example", "sessions": "https://b.example"}})"));
    }();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->endpoints().notify, QStringLiteral("http://127.0.0.1:4001/notify"));
    EXPECT_EQ(config->endpoints().sessions, QStringLiteral("http://127.0.0.1:4001/sessions"));
}

// A nullopt enabled list means no restriction, and a nullopt stage means no stage is named.
struct StageRow
{
    const char *name;
    std::optional<QStringList> enabled;
    std::optional<QString> stage;
    bool sent;
};

std::ostream &operator<<(std::ostream &out, const StageRow &row)
{
    return out << row.name;
}

// Reports are sent when the list is nullopt or empty, or when it contains the stage. A list with
// no stage named blocks sending.
const StageRow StageRows[] = {
    {"noStages", std::nullopt, QStringLiteral("production"), true},
    {"emptyList", QStringList(), QStringLiteral("production"), true},
    {"matching", QStringList{QStringLiteral("beta"), QStringLiteral("production")}, QStringLiteral("production"), true},
    {"other", QStringList{QStringLiteral("beta")}, QStringLiteral("production"), false},
    {"noStageNamed", QStringList{QStringLiteral("beta")}, std::nullopt, false},
};

class KestrixReleaseStageTest : public ::testing::TestWithParam<StageRow>
{
};

// Reports and events follow one rule; an empty list once disabled sessions but not events.
TEST_P(KestrixReleaseStageTest, configurationAndEventAgree)
{
    const StageRow &row = GetParam();
    KestrixConfiguration config(ValidKey);
    config.enabledReleaseStages = row.enabled;
    config.releaseStage = row.stage;
    EXPECT_EQ(config.shouldSendReports(), row.sent);

    // The event starts from empty JSON and only its two stage fields are set, so its defaults take
    // no part in the comparison.
    KestrixEvent event = KestrixEvent::fromJson({});
    event.enabledReleaseStages = row.enabled;
    event.releaseStage = row.stage;
    EXPECT_EQ(event.shouldBeSent(), row.sent);
}

INSTANTIATE_TEST_SUITE_P(Stages, KestrixReleaseStageTest, ::testing::ValuesIn(StageRows), [](const auto &info) {
    return std::string(info.param.name);
});

TEST(KestrixConfigurationTest, theUserPersistsAcrossConfigurationsAndCopies)
{
    KestrixConfiguration first(ValidKey);
    // The email is passed second to setUser but expected in the third KestrixUser field. A
    // configuration built afterwards with no key still reads the stored user back.
    first.setUser(QStringLiteral("u-1"), QStringLiteral("ann@example.com"), std::nullopt);
    EXPECT_EQ(KestrixConfiguration(std::nullopt).user(),
              (KestrixUser{QStringLiteral("u-1"), std::nullopt, QStringLiteral("ann@example.com")}));

    first.context = QStringLiteral("Menu");
    first.setMaxBreadcrumbs(12);
    // The copy keeps context, the breadcrumb limit, metadata and onSendBlocks equal to the source.
    const KestrixConfiguration copy = first.copy();
    EXPECT_EQ(copy.context, QStringLiteral("Menu"));
    EXPECT_EQ(copy.maxBreadcrumbs(), 12u);
    EXPECT_EQ(copy.metadata, first.metadata);
    EXPECT_EQ(copy.onSendBlocks, first.onSendBlocks);

    // Turning persistence off clears the stored user, so a fresh configuration sees a
    // default-constructed KestrixUser.
    first.setPersistUser(false);
    EXPECT_EQ(KestrixConfiguration(std::nullopt).user(), KestrixUser());
}

TEST(KestrixConfigurationTest, breadcrumbTypesAndDiscardPatterns)
{
    KestrixConfiguration config(ValidKey);
    config.enabledBreadcrumbTypes = 0x20 | 0x04; // request and user
    EXPECT_TRUE(config.shouldRecordBreadcrumbType(KestrixBreadcrumbType::Request));
    EXPECT_TRUE(config.shouldRecordBreadcrumbType(KestrixBreadcrumbType::User));
    EXPECT_FALSE(config.shouldRecordBreadcrumbType(KestrixBreadcrumbType::State));
    // Manual is expected to be recorded even though no bit for it is set in the mask.
    EXPECT_TRUE(config.shouldRecordBreadcrumbType(KestrixBreadcrumbType::Manual));
    // A value outside the named types is not recorded with this mask.
    EXPECT_FALSE(config.shouldRecordBreadcrumbType(static_cast<KestrixBreadcrumbType>(9)));
    // With a zero mask, even Request is no longer recorded.
    config.enabledBreadcrumbTypes = 0;
    EXPECT_FALSE(config.shouldRecordBreadcrumbType(KestrixBreadcrumbType::Request));

    // Plain strings and regular expressions can be mixed. The expression is matched against the
    // class name, while the plain string needs the exact case, so "sigpipe" is kept.
    config.discardClasses = {QStringLiteral("SIGPIPE"), QRegularExpression(QStringLiteral("^std::"))};
    EXPECT_TRUE(config.shouldDiscardErrorClass(QStringLiteral("std::bad_alloc")));
    EXPECT_FALSE(config.shouldDiscardErrorClass(QStringLiteral("sigpipe")));
}

} // namespace
