/*
 * Tests NotificationManager against a fake notice server on the session bus. A fake clock, a
 * recording URL opener, test records and a log folder are injected through the manager's Services.
 * Because each post is an asynchronous bus round trip, the fixture's helper posts a notice and
 * then polls until both the server and the manager have it. The tests cover what is sent (actions,
 * markup escaping, icon, replacement), expiry by the dismissal age and where each click leads.
 * They also cover a server without actions or markup, a failed delivery, and a restarted server
 * that reuses notice ids.
 */
#include "notifications/NotificationManager.h"

#include "FakeClock.h"
#include "FakeNotificationServer.h"
#include "RecordingUrlOpener.h"
#include "TestRecords.h"
#include "TraceLog.h"
#include "core/Logger.h"
#include "core/Server.h"
#include "core/Site.h"
#include "core/URLConstants.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

using namespace plimsy;
using namespace plimsy::test;
using namespace std::chrono_literals;

namespace {

// The limit, in milliseconds, for each poll of asynchronous bus traffic.
constexpr int Limit = 20'000;

class NotificationManagerTest : public ::testing::Test
{
protected:
    // By default the fake server advertises both actions and body markup. A subclass passes a
    // narrower list to test a plain server.
    explicit NotificationManagerTest(QStringList capabilities = {QStringLiteral("actions"),
                                                                 QStringLiteral("body-markup")})
        : server(std::move(capabilities))
    {
    }

    void SetUp() override
    {
        qputenv("PLIMSY_FORGE_WEB_BASE", "https://forge.test/servers/");
        // The manager does not open a log window here; it appends each log file it would show to
        // openedLogs.
        manager.setLogWindowOpener(&context, [this](const QUrl &file) { openedLogs.append(file); });
        // A test that ends before the bus answers would leave the start-up question hanging at exit.
        ASSERT_TRUE(QTest::qWaitFor([this] { return manager.isAuthorized(); }, Limit));
    }
    // Unsetting the variable keeps the test host from leaking into later tests.
    void TearDown() override { qunsetenv("PLIMSY_FORGE_WEB_BASE"); }

    // Posts and waits until the desktop has it.
    FakeNotificationServer::Notice post(const QString &title,
                                        std::optional<QString> identifier = std::nullopt,
                                        QVariantMap payload = {},
                                        std::optional<QString> actionTitle = std::nullopt,
                                        const QString &body = QStringLiteral("Body"))
    {
        // The count is taken before posting because a replacing notice still adds an entry to the
        // fake server's list.
        const qsizetype before = server.notices().size();
        manager.postNotification(title, body, identifier, payload, actionTitle);
        const bool shown = QTest::qWaitFor(
            [&] {
                // Without an identifier, only the server's count is awaited, because the manager
                // picks a UUID of its own.
                return server.notices().size() > before
                       && (!identifier || manager.deliveredNotificationIds().contains(*identifier));
            },
            Limit);
        // EXPECT instead of ASSERT, so the helper can still return a value. If nothing arrived at
        // all, it returns a default-built Notice.
        EXPECT_TRUE(shown);
        return server.notices().isEmpty() ? FakeNotificationServer::Notice{} : server.notices().last();
    }

    // Writes one error line into a file in the log folder that the manager searches when a plain
    // notice is clicked.
    void writeLog(const QString &name)
    {
        QFile file(logs.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[2026-12-08 12:00:00] ERROR: shop.example: HTTP 500\n");
    }

    // Members are built in declaration order. So the server exists before the centre takes its
    // service name, the folder exists before defaults uses it, and the manager comes after every
    // service it points to.
    FakeNotificationServer server;
    QTemporaryDir folder;
    QTemporaryDir logs;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.conf"))};
    FakeClock clock;
    RecordingUrlOpener browser;
    TestRecords records;
    UserNotificationCenter center{server.service(), &clock};
    // Services order: centre, defaults, clock, URL opener, records, log folder path.
    NotificationManager manager{{&center, &defaults, &clock, &browser, &records, logs.path()}};
    QObject context;
    QList<QUrl> openedLogs;
};

TEST_F(NotificationManagerTest, PostsTheNoticeWithItsButtonAndKeepsItsIdentifierOnce)
{
    // The icon installed in a data folder of the desktop's, then in none but the build's own.
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    // One folder gets the icon at the hicolor path where a desktop looks it up by name. The other
    // stays empty, so the lookup fails.
    QTemporaryDir installed;
    QTemporaryDir nothingInstalled;
    const QString icon = installed.filePath(QStringLiteral("icons/hicolor/scalable/apps/com.tindrel.Plimsy.svg"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(icon).path()) && QFile(icon).open(QIODevice::WriteOnly));
    qputenv("XDG_DATA_DIRS", installed.path().toUtf8());
    // The trace log captures the manager's log lines from here on.
    const TraceLog traces;
    const auto first =
        post(QStringLiteral("Add Laravel Forge API Key"),
             QStringLiteral("accountsChanged"),
             {{QStringLiteral("action"), QStringLiteral("needAPIKeyNotice")}, {QStringLiteral("count"), 3}},
             QStringLiteral("Help…"),
             QStringLiteral("Sites <b> & more"));
    EXPECT_EQ(first.appName, QStringLiteral("Plimsy"));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("Add Laravel Forge API Key"));
    // The server advertised body markup, so the body's <, > and & are sent as entities.
    EXPECT_EQ(first.body, QStringLiteral("Sites &lt;b&gt; &amp; more"));
    // Actions come in key/label pairs: "default" for a click on the notice, "ACTION" carrying the
    // given button title.
    EXPECT_EQ(first.actions, QStringList({"default", "Open", "ACTION", "Help…"}));
    EXPECT_TRUE(first.hints.contains(QStringLiteral("sound-name")));
    // What the desktop attributes and groups the notice by: the installed icon and desktop entry.
    EXPECT_EQ(first.appIcon, QStringLiteral("com.tindrel.Plimsy"));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.tindrel.Plimsy"));
    // A timeout of -1 leaves expiry to the server.
    EXPECT_EQ(first.expireTimeout, -1);
    ASSERT_EQ(center.deliveredNotifications().size(), 1);
    // Payload values are kept as strings, so the integer 3 comes back as "3".
    EXPECT_EQ(center.deliveredNotifications().first().userInfo.value(QStringLiteral("count")),
              QVariant(QStringLiteral("3")));

    // The same identifier replaces the notice on the desktop and stays one entry here.
    qputenv("XDG_DATA_DIRS", nothingInstalled.path().toUtf8());
    const auto again = post(QStringLiteral("Add Laravel Forge API Key"), QStringLiteral("accountsChanged"));
    // Restores the desktop's own data folders for the rest of the run.
    qputenv("XDG_DATA_DIRS", dataDirs);
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.notices().size() == 2; }, Limit));
    // The notice server does not search the build's share folder: it gets the file itself.
    const QUrl builtIcon(server.notices().last().appIcon);
    EXPECT_TRUE(builtIcon.isLocalFile() && builtIcon.fileName() == QStringLiteral("com.tindrel.Plimsy.svg")
                && QFile::exists(builtIcon.toLocalFile()))
        << qPrintable(builtIcon.toString());
    // The second post reuses the first notice's server id, so the desktop shows one notice instead
    // of two.
    EXPECT_EQ(server.notices().last().replacesId, first.id);
    EXPECT_EQ(manager.deliveredNotificationIds(), QSet<QString>({"accountsChanged"}));
    EXPECT_TRUE(server.notices().last().actions.mid(2).isEmpty()); // no button without a title

    // Without an identifier a new UUID names the notice.
    manager.postNotification(
        QStringLiteral("Deployed"), QStringLiteral("shop.example"), std::nullopt, {}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([this] { return manager.deliveredNotificationIds().size() == 2; }, Limit));
    EXPECT_TRUE(traces.text().contains(QLatin1String("[Notifications] Delivered: accountsChanged")));
    // Each kept identifier is either the one passed in or a parseable UUID.
    for (const QString &identifier : manager.deliveredNotificationIds()) {
        EXPECT_TRUE(identifier == QStringLiteral("accountsChanged") || !QUuid(identifier).isNull());
    }
}

TEST_F(NotificationManagerTest, ExpiredNoticesGoAfterTheDismissalAge)
{
    // "old" is posted at clock time t and "new" at t + 2 s.
    post(QStringLiteral("Old"), QStringLiteral("old"));
    clock.advance(2s);
    post(QStringLiteral("New"), QStringLiteral("new"));
    const uint oldId = server.notices().first().id;

    // A dismissal age of 0 turns expiry off: at 61 s and 59 s, both notices stay.
    defaults.setValue(QStringLiteral("dismissNotificationsSeconds"), 0);
    clock.advance(59s);
    manager.removeExpiredNotifications();
    EXPECT_EQ(manager.deliveredNotificationIds().size(), 2);

    defaults.setValue(QStringLiteral("dismissNotificationsSeconds"), 60);
    manager.removeExpiredNotifications(); // "old" is 61 s old, "new" 59 s
    EXPECT_EQ(manager.deliveredNotificationIds(), QSet<QString>({"new"}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !server.closed().isEmpty(); }, Limit));
    // Only "old" is closed on the server. The manager's set shrinks at once, while the close
    // reaches the bus later.
    EXPECT_EQ(server.closed(), QList<uint>({oldId}));

    manager.removeAllDelivered();
    EXPECT_TRUE(manager.deliveredNotificationIds().isEmpty());
    EXPECT_TRUE(center.deliveredNotifications().isEmpty());
    // Removing all also closes "new", which makes two closes on the server.
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.closed().size() == 2; }, Limit));
}

TEST_F(NotificationManagerTest, AClickLeadsWhereTheNoticeSays)
{
    // Two logs are written. The plain notice's click opens the second one, whose name also sorts
    // last.
    writeLog(QStringLiteral("SiteMonitor_2026_12_01.log"));
    writeLog(QStringLiteral("SiteMonitor_2026_12_08.log"));
    const uint keyNotice = post(QStringLiteral("Add Laravel Forge API Key"),
                                QStringLiteral("accountsChanged"),
                                {{QStringLiteral("action"), QStringLiteral("needAPIKeyNotice")}},
                                QStringLiteral("Help…"))
                               .id;
    const uint plainNotice = post(QStringLiteral("Site down"), QStringLiteral("plain")).id;

    // A stranger's notice and a dismissal do nothing; the click after them shows they were handled.
    server.click(keyNotice + plainNotice + 100, QStringLiteral("default"));
    // "other" is not a key that was sent, so it is ignored.
    server.click(keyNotice, QStringLiteral("other"));
    // The button and a plain click both lead to the API-key help page named by the payload's
    // "action".
    server.click(keyNotice, QStringLiteral("ACTION"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !browser.opened.isEmpty(); }, Limit));
    server.click(keyNotice, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return browser.opened.size() == 2; }, Limit));
    EXPECT_EQ(browser.opened, QList<QUrl>(2, QUrl(apiKeyHelpURL())));

    // A notice without an action payload opens the newest log through the log opener, not the
    // browser.
    server.click(plainNotice, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !openedLogs.isEmpty(); }, Limit));
    EXPECT_EQ(openedLogs,
              QList<QUrl>({QUrl::fromLocalFile(logs.filePath(QStringLiteral("SiteMonitor_2026_12_08.log")))}));
    EXPECT_EQ(browser.opened.size(), 2);
}

TEST_F(NotificationManagerTest, ARemoteNoticeOpensTheSitesDeploymentsPage)
{
    // Site 12 is loaded and carries the "acme" slug. Site 99 is never loaded.
    Site site;
    site.id = 12;
    site.organizationSlug = QStringLiteral("acme");
    records.siteList = {site};
    // The server's slug holds a space and a slash, to test encoding.
    Server byId;
    byId.id = 5;
    byId.organizationSlug = QStringLiteral("north wind/eu");
    records.serverList = {byId};
    // Builds the nested site and server maps of a remote notice. The server id defaults to an
    // empty variant.
    const auto payload = [](qint64 siteId, QVariant serverName, QVariant serverId = {}) {
        return QVariantMap{{QStringLiteral("site"), QVariantMap{{QStringLiteral("id"), siteId}}},
                           {QStringLiteral("server"),
                            QVariantMap{{QStringLiteral("name"), serverName}, {QStringLiteral("id"), serverId}}}};
    };

    // With the site loaded, the URL is site slug / server name / site id / deployments.
    EXPECT_EQ(manager.forgePageURL(payload(12, QStringLiteral("web-1"))),
              QUrl(QStringLiteral("https://forge.test/acme/web-1/12/deployments")));
    // Not loaded: the server's slug. Each name stays one path segment.
    EXPECT_EQ(manager.forgePageURL(payload(99, QStringLiteral("web/1?x#y z"), 5))->toString(QUrl::FullyEncoded),
              QStringLiteral("https://forge.test/north%20wind%2Feu/web%2F1%3Fx%23y%20z/99/deployments"));
    // Site 99 is not loaded and no server id is given, so no slug can be found and there is no
    // URL.
    EXPECT_EQ(manager.forgePageURL(payload(99, QStringLiteral("web-1"))), std::nullopt);
    // A server name that is not a string gives no URL either.
    EXPECT_EQ(manager.forgePageURL(payload(12, 7)), std::nullopt);
    EXPECT_EQ(manager.forgePageURL({}), std::nullopt);

    manager.handleResponse(payload(12, QStringLiteral("web-1")), QStringLiteral("default"));
    // Only "default" opens the page; the "dismiss" response adds nothing to the browser list.
    manager.handleResponse(payload(12, QStringLiteral("web-1")), QStringLiteral("dismiss"));
    EXPECT_EQ(browser.opened, QList<QUrl>({QUrl(QStringLiteral("https://forge.test/acme/web-1/12/deployments"))}));
}

class PlainNotificationServerTest : public NotificationManagerTest
{
protected:
    // This server advertises only plain bodies, with no actions and no markup.
    PlainNotificationServerTest()
        : NotificationManagerTest({QStringLiteral("body")})
    {
    }
};

TEST_F(PlainNotificationServerTest, AServerWithoutActionsOrMarkupGetsNeither)
{
    const auto notice = post(QStringLiteral("Add Laravel Forge API Key"),
                             QStringLiteral("accountsChanged"),
                             {},
                             QStringLiteral("Help…"),
                             QStringLiteral("a < b & c"));
    // Without the actions capability, no pairs are sent, even though a button title was given.
    EXPECT_TRUE(notice.actions.isEmpty());
    // Without body markup, the body goes out as typed, unescaped.
    EXPECT_EQ(notice.body, QStringLiteral("a < b & c"));
}

TEST(NotificationManagerWithoutServerTest, AFailedDeliveryIsLoggedOnceAndNotKept)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    // No process owns this bus name, so every delivery fails.
    UserNotificationCenter center(QStringLiteral("org.plimsy.test.NoNotificationServer"));
    NotificationManager::Services services;
    services.center = &center;
    services.defaults = &defaults;
    // The bus may have answered the authorization request before the constructor returns.
    const TraceLog traces;
    NotificationManager manager(services);
    manager.postNotification(QStringLiteral("Hello"), QStringLiteral("Body"), QStringLiteral("lost"), {}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString logged = traces.text();
            // Exactly one failure line is required, along with the refused authorization, so a
            // retried or repeated report would fail.
            return logged.count(QLatin1String("[Notifications] Failed to deliver: ")) == 1
                   && logged.contains(QLatin1String("Authorization granted: false"));
        },
        Limit));
    EXPECT_FALSE(manager.isAuthorized());
    // A failed notice never enters the delivered set.
    EXPECT_TRUE(manager.deliveredNotificationIds().isEmpty());
}

} // namespace

namespace {

// A restarted notification server counts its ids from 1 again: the id of a notice of ours from before
// names another application's notice now, which Plimsy neither closes nor answers.
TEST(NotificationServerRestartTest, OtherApplicationsNoticesAreNeitherClosedNorActedOn)
{
    // A fresh UUID in the bus name keeps this run from meeting any other server.
    const QString name = QStringLiteral("org.plimsy.test.Notices.n") + QUuid::createUuid().toString(QUuid::Id128);
    auto first = std::make_unique<FakeNotificationServer>();
    ASSERT_TRUE(first->claim(name));
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    // A 5 s dismissal age means the 60 s step below makes every tracked notice old enough to
    // close.
    defaults.setValue(QStringLiteral("dismissNotificationsSeconds"), 5);
    FakeClock clock;
    RecordingUrlOpener browser;
    TestRecords records;
    UserNotificationCenter center(name, &clock);
    NotificationManager manager({&center, &defaults, &clock, &browser, &records, folder.path()});
    QObject context;
    QList<QUrl> openedLogs;
    manager.setLogWindowOpener(&context, [&openedLogs](const QUrl &file) { openedLogs.append(file); });
    QFile log(folder.filePath(QStringLiteral("SiteMonitor_2026_12_08.log")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    const auto deliver = [&](FakeNotificationServer &server, const QVariantMap &payload) {
        const qsizetype before = server.notices().size();
        manager.postNotification(QStringLiteral("Notice"), QStringLiteral("Body"), QStringLiteral("ours"), payload, {});
        return QTest::qWaitFor(
            [&] { return server.notices().size() > before && manager.deliveredNotificationIds().contains("ours"); },
            Limit);
    };
    // Answered, this notice would open the API-key help page.
    ASSERT_TRUE(deliver(*first, {{QStringLiteral("action"), QStringLiteral("needAPIKeyNotice")}}));
    // The first server numbers its notices from 1.
    ASSERT_EQ(first->notices().last().id, 1u);

    // Destroying the server releases the name. The centre must notice that the server is gone and
    // clear its delivered notices.
    first.reset();
    FakeNotificationServer second;
    ASSERT_TRUE(second.claim(name));
    ASSERT_TRUE(QTest::qWaitFor([&] { return center.deliveredNotifications().isEmpty(); }, Limit));
    EXPECT_TRUE(manager.deliveredNotificationIds().isEmpty());
    // The other application's notice gets id 1, the same id as our earlier notice.
    const uint mail = second.showOthers(QStringLiteral("Mail from Bob"));
    ASSERT_EQ(mail, 1u);
    // If the manager still mapped id 1 to our payload, this click would open the help page.
    second.click(mail, QStringLiteral("default"));
    clock.advance(60s);
    // If id 1 were still tracked, this expiry pass would close the mail.
    manager.removeExpiredNotifications();

    // Ours again under the same identifier: a notice of its own, not the mail replaced. Its click arrives
    // after the mail's, so once it is answered the mail's click has been seen too.
    ASSERT_TRUE(deliver(second, {}));
    // The old entry is gone, so the new notice replaces nothing.
    EXPECT_EQ(second.notices().last().replacesId, 0u);
    second.click(second.notices().last().id, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !openedLogs.isEmpty(); }, Limit));
    // No help page was opened, so the mail's click was ignored.
    EXPECT_TRUE(browser.opened.isEmpty());
    // Nothing was closed, so the mail survived the expiry pass.
    EXPECT_TRUE(second.closed().isEmpty());
}

} // namespace
