/*
 * Tests the breadcrumb store, the notification observer that turns posted notices into
 * breadcrumbs, and the builder that turns a network request into a breadcrumb. The store tests use
 * a fixture that gives each test its own temporary breadcrumbs folder and a configuration with a
 * fixed key. The fixture's file listing waits for the shared file queue first, because the store
 * writes and deletes its files through that queue. The notification tests point the run context at
 * a local struct so the thermal state can be changed between posts.
 */
#include "crashreporter/client/KestrixBreadcrumbs.h"

#include "LogCapture.h"
#include "crashcore/KXRunContextData.h"
#include "crashreporter/client/KXNetworkBreadcrumb.h"
#include "crashreporter/client/KXNotificationBreadcrumbs.h"
#include "crashreporter/support/KXFileSystemQueue.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QWindow>

using namespace kestrix;

namespace {

// Breadcrumbs differ only by message, so order and eviction can be checked through the messages
// alone.
KestrixBreadcrumb breadcrumb(int number)
{
    KestrixBreadcrumb result;
    result.message = QStringLiteral("crumb %1").arg(number);
    return result;
}

// Keeps the store's order, so the first and last entries are the oldest and newest kept.
QStringList messagesOf(const std::vector<KestrixBreadcrumb> &breadcrumbs)
{
    QStringList messages;
    for (const KestrixBreadcrumb &entry : breadcrumbs) {
        messages << entry.message;
    }
    return messages;
}

class KestrixBreadcrumbsTest : public ::testing::Test
{
protected:
    QString path() const { return m_directory.filePath(QStringLiteral("breadcrumbs")); }
    QStringList files() const
    {
        // Files are written on the queue, so listing before it goes idle could miss files that
        // have not landed yet.
        KXFileSystemQueue::shared().waitUntilIdle();
        return QDir(path()).entryList(QDir::Files);
    }

    QTemporaryDir m_directory;
    KestrixConfiguration m_config{QStringLiteral("0123456789abcdef0123456789abcdef")};
};

TEST_F(KestrixBreadcrumbsTest, theHundredAndFirstReplacesTheOldestInMemoryAndOnDisk)
{
    KestrixBreadcrumbs store(m_config, path());
    // Starts both memory and the folder empty, so the counts below come from this loop alone.
    store.removeAllBreadcrumbs();
    // Adds 101 entries, 0 to 100, one more than the store keeps, so crumb 0 must be evicted from
    // memory and its 0.json from disk.
    for (int i = 0; i <= 100; i++) {
        store.addBreadcrumb(breadcrumb(i));
    }
    const QStringList messages = messagesOf(store.breadcrumbs());
    ASSERT_EQ(messages.size(), 100);
    EXPECT_EQ(messages.first(), QStringLiteral("crumb 1"));
    EXPECT_EQ(messages.last(), QStringLiteral("crumb 100"));
    const QStringList written = files();
    EXPECT_EQ(written.size(), 100);
    EXPECT_FALSE(written.contains(QStringLiteral("0.json")));
    EXPECT_TRUE(written.contains(QStringLiteral("100.json")));
    // Masking with the group and other read bits and comparing to no permissions checks that only
    // the owner can read a breadcrumb file.
    EXPECT_EQ(QFile(QDir(path()).filePath(QStringLiteral("100.json"))).permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    // The next launch reads them back in number order, skipping what is not a breadcrumb file.
    QFile stray(QDir(path()).filePath(QStringLiteral(".hidden.json")));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    // A fresh store on the same folder stands for the next launch and must ignore the hidden file.
    const KestrixBreadcrumbs nextLaunch(m_config, path());
    const QStringList cached = messagesOf(nextLaunch.cachedBreadcrumbs());
    ASSERT_EQ(cached.size(), 100);
    EXPECT_EQ(cached.first(), QStringLiteral("crumb 1"));
    // Index 9 holding crumb 10 shows a numeric sort; by name, "10.json" would come second, right
    // after "1.json".
    EXPECT_EQ(cached.at(9), QStringLiteral("crumb 10"));
    EXPECT_EQ(cached.last(), QStringLiteral("crumb 100"));

    store.removeAllBreadcrumbs();
    EXPECT_TRUE(store.breadcrumbs().empty());
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(KestrixBreadcrumbsTest, limitsTypesAndCallbacks)
{
    // With these two error types off, the test expects nothing on disk.
    m_config.enabledErrorTypes.ooms = false;
    m_config.enabledErrorTypes.thermalKills = false;
    // The callback throws on crumb 2, rejects crumb 3 and tags every breadcrumb it returns
    // normally for.
    m_config.addOnBreadcrumb([](KestrixBreadcrumb &entry) -> bool {
        if (entry.message == QLatin1String("crumb 2")) {
            throw std::runtime_error("callback failed");
        }
        entry.metadata.insert(QStringLiteral("seen"), true);
        return entry.message != QLatin1String("crumb 3");
    });
    KestrixBreadcrumbs store(m_config, path());
    store.removeAllBreadcrumbs();
    LogCapture log;
    for (int i = 1; i <= 3; i++) {
        store.addBreadcrumb(breadcrumb(i));
    }
    // Crumb 2 is kept although its callback threw, and crumb 3 is dropped because the callback
    // returned false.
    EXPECT_EQ(messagesOf(store.breadcrumbs()), (QStringList{QStringLiteral("crumb 1"), QStringLiteral("crumb 2")}));
    EXPECT_TRUE(store.breadcrumbs().front().metadata.value(QStringLiteral("seen")).toBool());
    // A throwing callback is logged once with the exception's message.
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("[Kestrix] [ERROR] Error from onBreadcrumb callback: callback failed")});
    EXPECT_TRUE(files().isEmpty());

    KestrixBreadcrumb old = breadcrumb(4);
    // Dated in 2020, this is the only entry before the 2021 cutoff; the earlier crumbs carry their
    // creation time.
    old.setTimestamp(QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc()));
    store.addBreadcrumb(old);
    EXPECT_EQ(messagesOf(store.breadcrumbsBeforeDate(QDateTime(QDate(2021, 1, 1), QTime(0, 0), QTimeZone::utc()))),
              QStringList{QStringLiteral("crumb 4")});

    // A limit of zero means a new store records nothing.
    m_config.setMaxBreadcrumbs(0);
    KestrixBreadcrumbs none(m_config, path());
    none.removeAllBreadcrumbs();
    none.addBreadcrumb(breadcrumb(5));
    EXPECT_TRUE(none.breadcrumbs().empty());
}

// Keeps every breadcrumb handed to it, in order, so the test can check message, metadata and type.
class RecordingSink : public KXBreadcrumbSink
{
public:
    void leaveBreadcrumb(const QString &message, const QJsonObject &metadata, KestrixBreadcrumbType type) override
    {
        left.push_back({message, metadata, type});
    }

    struct Left
    {
        QString message;
        QJsonObject metadata;
        KestrixBreadcrumbType type;
    };
    std::vector<Left> left;
};

TEST(KXNotificationBreadcrumbsTest, noticesBecomeBreadcrumbs)
{
    // Zeroed, the thermal state reads as nominal until set below.
    KXRunContextData context = {};
    kxrunContextSet(&context);
    KestrixConfiguration config(std::nullopt);
    plimsy::NotificationCenter center;
    RecordingSink sink;
    KXNotificationBreadcrumbs breadcrumbs(config, &sink, center);
    breadcrumbs.start();
    breadcrumbs.startListeningForStateChangeNotification(QStringLiteral("PlimsyRefreshNotificationDidEndNotification"));

    QWindow window;
    window.setObjectName(QStringLiteral("preferencesWindow"));
    window.setTitle(QStringLiteral("Preferences"));
    center.post(QStringLiteral("NSWindowDidBecomeKeyNotification"), &window);
    center.post(QStringLiteral("NSMenuWillSendActionNotification"),
                nullptr,
                {{QStringLiteral("MenuItem"), QStringLiteral("Refresh")}});
    // Posted with no sender and no user info, so only the listener registered above reacts.
    center.post(QStringLiteral("PlimsyRefreshNotificationDidEndNotification"));
    center.post(QStringLiteral("NSProcessInfoThermalStateDidChangeNotification")); // still nominal
    // Nominal to 2 gives one "Thermal State Changed" from nominal to serious; the posts before and
    // after this change carry no change, so they add nothing.
    context.thermalState = 2;
    center.post(QStringLiteral("NSProcessInfoThermalStateDidChangeNotification"));
    center.post(QStringLiteral("NSProcessInfoThermalStateDidChangeNotification"));
    // Cleared before the assertions so the client never reads the stack-local context after this
    // test.
    kxrunContextSet(nullptr);

    ASSERT_EQ(sink.left.size(), 4u);
    EXPECT_EQ(sink.left[0].message, QStringLiteral("Window Became Key"));
    EXPECT_EQ(sink.left[0].metadata,
              (QJsonObject{{QStringLiteral("description"), QStringLiteral("QWindow(preferencesWindow)")},
                           {QStringLiteral("title"), QStringLiteral("Preferences")}}));
    EXPECT_EQ(sink.left[1].metadata, (QJsonObject{{QStringLiteral("action"), QStringLiteral("Refresh")}}));
    EXPECT_EQ(sink.left[2].message, QStringLiteral("PlimsyRefreshDidEnd"));
    EXPECT_EQ(sink.left[2].type, KestrixBreadcrumbType::State);
    EXPECT_EQ(sink.left[3].message, QStringLiteral("Thermal State Changed"));
    EXPECT_EQ(sink.left[3].metadata,
              (QJsonObject{{QStringLiteral("from"), QStringLiteral("nominal")},
                           {QStringLiteral("to"), QStringLiteral("serious")}}));

    // Only the types the configuration records are observed.
    config.enabledBreadcrumbTypes = 0x04; // user
    // This observer records only user-type breadcrumbs, so of the next two posts it sees only the
    // text edit.
    RecordingSink userOnly;
    KXNotificationBreadcrumbs limited(config, &userOnly, center);
    limited.start();
    sink.left.clear();
    center.post(QStringLiteral("NSApplicationDidBecomeActiveNotification"));
    center.post(QStringLiteral("NSControlTextDidBeginEditingNotification"));
    ASSERT_EQ(userOnly.left.size(), 1u);
    EXPECT_EQ(userOnly.left[0].message, QStringLiteral("Control Text Began Edit"));
    EXPECT_EQ(userOnly.left[0].type, KestrixBreadcrumbType::User);
    // The first observer, which records all types, still hears both posts.
    EXPECT_EQ(sink.left.size(), 2u);
}

TEST(KXNetworkBreadcrumbTest, describesTheRequestWithoutItsQuery)
{
    KXNetworkRequestInfo request;
    request.method = QStringLiteral("GET");
    // The repeated page parameter, the valueless verbose and the fragment check how the URL is
    // split below.
    request.url = QUrl(QStringLiteral("https://forge.example/api/servers?page=1&page=2&verbose#top"));
    request.bodyLength = 12;
    request.statusCode = 404;
    request.bytesReceived = 321;
    // Five billion does not fit in 32 bits, so an exact value in the metadata shows the duration
    // is not truncated.
    request.durationMilliseconds = 5'000'000'000; // past 32 bits
    const KestrixBreadcrumb breadcrumb = kxNetworkRequestBreadcrumb(request);
    EXPECT_EQ(breadcrumb.type, KestrixBreadcrumbType::Request);
    EXPECT_EQ(breadcrumb.message, QStringLiteral("NSURLSession request failed"));
    // The query is removed from the URL and kept as urlParams; a repeated key becomes an array and
    // a key with no value becomes null.
    EXPECT_EQ(breadcrumb.metadata,
              QJsonDocument::fromJson(
                  R"({"duration": 5000000000, "method": "GET", "url": "https://forge.example/api/servers#top",
                                          "urlParams": {"page": ["1", "2"], "verbose": null},
                                          "requestContentLength": 12, "responseContentLength": 321, "status": 404})")
                  .object());

    // Without a status code the request counts as an error rather than a failure.
    request.statusCode.reset();
    EXPECT_EQ(kxNetworkRequestBreadcrumb(request).message, QStringLiteral("NSURLSession request error"));
    // A 2xx status counts as success.
    request.statusCode = 204;
    EXPECT_EQ(kxNetworkRequestBreadcrumb(request).message, QStringLiteral("NSURLSession request succeeded"));
}

} // namespace
