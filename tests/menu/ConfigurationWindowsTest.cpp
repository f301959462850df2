/*
 * Checks the configuration and log windows that StatusMenuController opens from menu items, using
 * a fake Forge. Each test calls a controller action and waits until the window's load and its
 * editor page are done. It then compares the editor text, the title, the controller's window list
 * and DockVisibilityManager's window count. The fixture puts one account's server and site
 * straight into appState and records each application transform state the dock manager is asked to
 * apply. A window is identified by its uuid, so asking for the same file under the same account
 * reuses the open window, while other tests cover refused opens, a failed load, local log files
 * and a notification click.
 */
#include "RepresentedItem.h"
#include "StatusMenuFixture.h"
#include "editor/ConfigurationEditorViewModel.h"
#include "editor/ConfigurationWindowController.h"
#include "editor/MonacoEditorView.h"
#include "menu/FileMenuRepresenter.h"
#include "menu/MenuAction.h"
#include "menu/MenuRepresenter.h"
#include "notifications/LogWindowDispatcher.h"
#include "platform/DockVisibilityManager.h"

#include <QPushButton>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// The editor page starts a renderer process per window.
constexpr auto WaitLimit = 90'000;

// The controller with one account's server and site loaded as a refresh would leave them; the network
// stays down, so no refresh runs underneath.
class ConfigurationWindowsTest : public StatusMenuFixture
{
protected:
    // baseCount is read before any window opens and the hook is installed before start(), so
    // counts are compared with whatever was already counted and every applied state from start-up
    // on lands in applied.
    void SetUp() override
    {
        StatusMenuFixture::SetUp();
        baseCount = DockVisibilityManager::windowCount();
        DockVisibilityManager::setApplyState([this](ApplicationTransformState state) { applied.append(state); });
        account = addAccount("Main");
        slug = forge.addOrganization("Acme").slug;
        FakeForge::Server &fakeServer = forge.addServer(slug, "web-1");
        FakeForge::Site &fakeSite = forge.addSite(fakeServer.id, "shop.example");
        // The fake's generated ids are copied into the Server and Site records, so menu items
        // built from them resolve to what the fake serves.
        server.id = fakeServer.id;
        server.name = QStringLiteral("web-1");
        server.organizationSlug = slug;
        site.id = fakeSite.id;
        site.name = QStringLiteral("shop.example");
        site.serverId = fakeServer.id;
        // Set before start(), so both records are known from the first moment.
        appState.serverList = {server};
        appState.siteList = {site};
        start();
    }

    void TearDown() override
    {
        // Windows close while the hook is still installed, so states applied as the last one
        // closes are still recorded.
        closeAllWindows();
        // An empty function drops the hook, which captures this fixture, before the fixture is
        // destroyed.
        DockVisibilityManager::setApplyState({});
        StatusMenuFixture::TearDown();
    }

    // A load still under way would finish after the fixture has gone.
    void waitUntilLoaded()
    {
        // Fails the test after WaitLimit, but as an ASSERT inside a helper it only returns from
        // here; the caller goes on.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return std::none_of(controller->configWindows().begin(),
                                    controller->configWindows().end(),
                                    [](const auto &window) { return window->configWindow()->isLoading(); });
            },
            WaitLimit));
    }

    void closeAllWindows()
    {
        waitUntilLoaded();
        // Each close must drop exactly one entry; the ASSERT ends the loop if a window stays
        // listed, rather than spinning forever.
        while (!controller->configWindows().empty()) {
            const auto before = controller->configWindows().size();
            // front() is read anew each pass because the previous close removed the entry it
            // returned.
            controller->configWindows().front()->configWindow()->close();
            ASSERT_EQ(controller->configWindows().size(), before - 1);
        }
        // Closed windows go now: their editor pages must not outlive the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Then handles any events left after the deletions.
        QCoreApplication::processEvents();
    }

    // Builds an action parented to owner that represents the server, the optional site and the
    // account; serverItem passes std::nullopt to get a server-level entry.
    QAction *item(qint64 serverId, std::optional<qint64> siteId)
    {
        return representedItem(&owner, serverId, siteId, account);
    }
    QAction *siteItem() { return item(server.id, site.id); }
    QAction *serverItem() { return item(server.id, std::nullopt); }

    // Defaults to the first window in the controller's list.
    ConfigurationWindowController *window(size_t index = 0) const
    {
        return controller->configWindows().at(index)->configWindow();
    }

    // What the editor page shows once the load is done.
    void waitForText(ConfigurationWindowController *shown, const QString &text)
    {
        // Both the controller's load and the editor page must be done; the content is then read
        // with a second await under the same limit.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !shown->isLoading() && shown->monacoEditor()->isEditorReady(); }, WaitLimit));
        EXPECT_EQ(await(shown->monacoEditor()->content(), std::chrono::milliseconds(WaitLimit)), text);
    }

    QString sitePath(const QString &suffix) const
    {
        // With slug s, server id 3 and site id 4, sitePath("environment") gives
        // /api/orgs/s/servers/3/sites/4/environment, the form requestCount and failNext are
        // matched against.
        return QStringLiteral("/api/orgs/%1/servers/%2/sites/%3/").arg(slug).arg(server.id).arg(site.id) + suffix;
    }

    // Parent of every QAction the tests create through item() or directly, so each is deleted with
    // the fixture.
    QObject owner;
    Account account;
    QString slug;
    Server server;
    Site site;
    // DockVisibilityManager's count is read through a static function and may already be above
    // zero, so tests compare against this value.
    qint64 baseCount = 0;
    // Each state passed to the apply hook, in order.
    QList<ApplicationTransformState> applied;
};

} // namespace

TEST_F(ConfigurationWindowsTest, OneWindowPerFileAndTheCountReturnsToZeroWhenAllClose)
{
    controller->editEnv(siteItem());
    ConfigurationWindowController *env = window();
    // The env window must show exactly the environment text the fake holds for the site.
    waitForText(env, forge.site(site.id)->environment);
    EXPECT_EQ(env->windowTitle(), QStringLiteral(".env for shop.example"));
    EXPECT_TRUE(env->isVisible());
    EXPECT_TRUE(env->findChild<QPushButton *>(QStringLiteral("saveButton"))->isVisibleTo(env));
    EXPECT_EQ(DockVisibilityManager::windowCount(), baseCount + 1);

    // Asking again for the same file returns the open window: one entry, the same pointer, the
    // same count and still a single GET of the environment.
    controller->editEnv(siteItem());
    EXPECT_EQ(controller->configWindows().size(), 1u);
    EXPECT_EQ(window(), env);
    EXPECT_EQ(DockVisibilityManager::windowCount(), baseCount + 1);
    EXPECT_EQ(forge.requestCount("GET", sitePath("environment")), 1);

    // A site's nginx config and the server's access log are two more files, so three windows are
    // open.
    controller->editNginx(siteItem());
    controller->nginxAccessLogs(serverItem());
    ASSERT_EQ(controller->configWindows().size(), 3u);
    EXPECT_EQ(DockVisibilityManager::windowCount(), baseCount + 3);
    // A server-level file has no site, so 0 takes the site id's place in the uuid, followed by the
    // account's uuid and a trailing number.
    EXPECT_EQ(controller->configWindows()[2]->uuid(), QStringLiteral("%1_0_%2_5").arg(server.id).arg(*account.uuid));

    // Closing the middle one forgets exactly that one.
    waitUntilLoaded();
    // Read before closing, because removing index 1 moves the last window to index 1.
    const QString last = controller->configWindows()[2]->uuid();
    window(1)->close();
    ASSERT_EQ(controller->configWindows().size(), 2u);
    EXPECT_EQ(controller->configWindows()[1]->uuid(), last);
    closeAllWindows();
    EXPECT_EQ(DockVisibilityManager::windowCount(), baseCount);
    // Only when no window was counted at the start must the first applied state be Foreground and
    // the last UIElement.
    if (baseCount == 0) {
        EXPECT_EQ(applied.first(), ApplicationTransformState::Foreground);
        EXPECT_EQ(applied.last(), ApplicationTransformState::UIElement);
    }
}

TEST_F(ConfigurationWindowsTest, TheSameFileUnderAnotherAccountOpensItsOwnWindow)
{
    Account other = addAccount("Other");
    controller->showSiteLog(siteItem());
    QAction *otherItem = representedItem(&owner, server.id, site.id, other);
    // Same server, site and kind, but the uuid includes the account, so the second account gets a
    // window of its own.
    controller->showSiteLog(otherItem);
    ASSERT_EQ(controller->configWindows().size(), 2u);
    EXPECT_NE(controller->configWindows()[0]->uuid(), controller->configWindows()[1]->uuid());
    EXPECT_EQ(controller->configWindows()[0]->uuid(),
              QStringLiteral("%1_%2_%3_7").arg(server.id).arg(site.id).arg(*account.uuid));
}

namespace {

// One case of the kinds suite: the controller action, whether it takes the server item or the site
// item, the expected title, and the setup of the fake.
struct KindRow
{
    const char *name;
    // A StatusMenuController member function pointer, invoked with ->* below.
    MenuAction action;
    bool onServer;
    QString title;
    // Sets the text Forge serves; returns what the window must show.
    std::function<QString(FakeForge &, qint64 serverId, qint64 siteId)> prepare;
};

// Lets GoogleTest print only the row's name for a failing parameter instead of its bytes.
void PrintTo(const KindRow &row, std::ostream *os)
{
    *os << row.name;
}

class ConfigurationWindowKindsTest : public ConfigurationWindowsTest, public ::testing::WithParamInterface<KindRow>
{
};

} // namespace

TEST_P(ConfigurationWindowKindsTest, ShowsWhatForgeServesUnderItsTitle)
{
    const KindRow &row = GetParam();
    const QString expected = row.prepare(forge, server.id, site.id);
    (controller.get()->*row.action)(row.onServer ? serverItem() : siteItem());
    ASSERT_EQ(controller->configWindows().size(), 1u);
    waitForText(window(), expected);
    EXPECT_EQ(window()->windowTitle(), row.title);
    // No row may raise an alert, the empty and not-JSON ones included.
    EXPECT_TRUE(alerts.shown().isEmpty());
}

using C = StatusMenuController;
INSTANTIATE_TEST_SUITE_P(
    Kinds,
    ConfigurationWindowKindsTest,
    ::testing::Values(
        KindRow{"Nginx",
                &C::editNginx,
                false,
                "Nginx config shop.example",
                [](FakeForge &f, qint64, qint64 site) { return f.site(site)->nginxConfig = "server { listen 80; }"; }},
        KindRow{"DeploymentScript",
                &C::editDeploymentScript,
                false,
                "Deployment script for shop.example",
                [](FakeForge &f, qint64, qint64 site) { return f.site(site)->deploymentScript = "git pull"; }},
        KindRow{"EmptyEnvironmentStaysEmpty",
                &C::editEnv,
                false,
                ".env for shop.example",
                [](FakeForge &f, qint64, qint64 site) { return f.site(site)->environment = QString(); }},
        KindRow{"LatestDeploymentLog",
                &C::showDeploymentLog,
                false,
                "Deployment log for shop.example",
                [](FakeForge &f, qint64, qint64 site) {
                    // Two deployments are added in order; the window must show the output of the
                    // one added last, not the older one.
                    FakeForge::Deployment older;
                    older.output = "old run";
                    f.addDeployment(site, older);
                    FakeForge::Deployment newest;
                    newest.output = "Deploying...\ndone";
                    f.addDeployment(site, newest);
                    return QStringLiteral("Deploying...\ndone");
                }},
        KindRow{"NeverDeployed",
                &C::showDeploymentLog,
                false,
                "Deployment log for shop.example",
                [](FakeForge &, qint64, qint64) { return QStringLiteral("No deployment has been run yet."); }},
        KindRow{"SiteLogInJson",
                &C::showSiteLog,
                false,
                "Site log for shop.example",
                [](FakeForge &f, qint64, qint64 site) {
                    // A JSON body is unwrapped to its content field with newlines kept;
                    // PlainSiteLog's body, which does not parse, is shown as it stands.
                    f.site(site)->applicationLog = R"({"content":"line one\nline two"})";
                    return QStringLiteral("line one\nline two");
                }},
        KindRow{"PlainSiteLog",
                &C::showSiteLog,
                false,
                "Site log for shop.example",
                [](FakeForge &f, qint64, qint64 site) { return f.site(site)->applicationLog = "{not json"; }},
        KindRow{"EmptySiteLog",
                &C::showSiteLog,
                false,
                "Site log for shop.example",
                [](FakeForge &f, qint64, qint64 site) {
                    // An empty content field shows a sentence instead of an empty editor.
                    f.site(site)->applicationLog = R"({"content":""})";
                    return QStringLiteral("Site log is empty.");
                }},
        KindRow{"NginxAccessLog",
                &C::nginxAccessLogs,
                true,
                "Logfile",
                [](FakeForge &f, qint64 server, qint64) { return f.server(server)->nginxAccessLog = "GET / 200"; }},
        KindRow{"EmptyNginxErrorLog",
                &C::nginxErrorLogs,
                true,
                "Logfile",
                [](FakeForge &f, qint64 server, qint64) {
                    // An empty server log likewise gets its own sentence.
                    f.server(server)->nginxErrorLog = QString();
                    return QStringLiteral("Log file is empty.");
                }}),
    [](const ::testing::TestParamInfo<KindRow> &info) { return std::string(info.param.name); });

TEST_F(ConfigurationWindowsTest, NothingOpensWhileLoadingOrWhenItsRecordsAreGone)
{
    // arrange edits appState, act calls one action, and isTold says whether the loading alert must
    // appear.
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        std::function<void()> act;
        // Held up by a refresh, which the user is told of.
        bool isTold = false;
    };
    // Copies taken once, so each case starts from the fixture's records even after an earlier case
    // cleared or edited them.
    const QList<Site> sites = appState.siteList;
    const QList<Server> servers = appState.serverList;
    const QList<Case> cases{
        // A refresh that has not listed them again yet: their entries wait, disabled.
        {"loading, site not listed yet",
         [&] {
             // With loadingData set and the site missing, the controller tells the user instead of
             // opening anything.
             appState.loadingData = true;
             appState.siteList.clear();
         },
         [&] { controller->editEnv(siteItem()); },
         true},
        {"server log while loading, server not listed yet",
         [&] {
             appState.loadingData = true;
             appState.serverList.clear();
         },
         [&] { controller->nginxErrorLogs(serverItem()); },
         true},
        {"site gone", [&] { appState.siteList.clear(); }, [&] { controller->showSiteLog(siteItem()); }},
        {"site's server gone", [&] { appState.serverList.clear(); }, [&] { controller->editNginx(siteItem()); }},
        {"site without server id",
         [&] { appState.siteList[0].serverId.reset(); },
         [&] { controller->editEnv(siteItem()); }},
        {"server item", [] {}, [&] { controller->editEnv(serverItem()); }},
        {"no representer", [] {}, [&] { controller->editEnv(new QAction(&owner)); }},
        {"no item", [] {}, [&] { controller->showDeploymentLog(nullptr); }},
        {"server log of unknown server", [] {}, [&] { controller->nginxAccessLogs(item(999, std::nullopt)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appState.siteList = sites;
        appState.serverList = servers;
        appState.loadingData = false;
        c.arrange();
        c.act();
        // Lets an alert raised through a queued call appear before it is counted.
        QCoreApplication::processEvents();
        // As an ASSERT this ends the whole test, so no later case runs after a wrong alert count.
        ASSERT_EQ(alerts.open().size(), c.isTold ? 1 : 0);
        if (c.isTold) {
            EXPECT_EQ(alerts.open().first().alert.messageText,
                      QStringLiteral("Plimsy is loading its servers and sites"));
            // Answering closes the alert, so the next case starts with none open.
            alerts.answer(alerts.open().first().id, 0);
        }
        EXPECT_TRUE(controller->configWindows().empty());
        EXPECT_EQ(DockVisibilityManager::windowCount(), baseCount);
    }
    // Checked once after all cases: not one of them sent a request to the fake.
    EXPECT_TRUE(forge.requests().isEmpty());
}

TEST_F(ConfigurationWindowsTest, AServerWithoutOrganisationOpensNothingAndIsNotLeftCounted)
{
    // A server record without an organization slug.
    appState.serverList[0].organizationSlug.reset();
    controller->nginxAccessLogs(serverItem());
    // Waited for, since the window may leave the list only after the event loop runs.
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->configWindows().empty(); }, WaitLimit));
    EXPECT_EQ(DockVisibilityManager::windowCount(), baseCount);
    EXPECT_TRUE(forge.requests().isEmpty());
}

TEST_F(ConfigurationWindowsTest, AFailedLoadIsShownAndDismissingItClosesTheWindow)
{
    // Only the next GET of the site's nginx path answers 500; the window opens and stays listed
    // while the alert is shown.
    forge.failNext("GET", sitePath("nginx"), forge.errorResponse(500));
    controller->editNginx(siteItem());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !alerts.open().isEmpty(); }, WaitLimit));
    const auto shown = alerts.open().first();
    EXPECT_EQ(shown.alert.messageText, QStringLiteral("Failed to load"));
    // The alert's detail is ForgeAPIError's user message for an internal server error.
    EXPECT_EQ(shown.alert.informativeText, ForgeAPIError(ForgeAPIError::Case::InternalServerError).userMessage());
    ASSERT_EQ(controller->configWindows().size(), 1u);

    // Answering with index 0 dismisses the alert, which closes the window.
    alerts.answer(shown.id, 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->configWindows().empty(); }, WaitLimit));
    EXPECT_EQ(DockVisibilityManager::windowCount(), baseCount);
}

TEST_F(ConfigurationWindowsTest, ALocalLogOpensOnceReadOnlyAndClosingPostsItsUrl)
{
    const QString path = folder.filePath(QStringLiteral("SiteMonitor_2026-12-09.log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ERROR: shop.example: HTTP 500\n");
    file.close();
    const QUrl url = QUrl::fromLocalFile(path);
    auto *fileItem = new QAction(&owner);
    // The action carries the file URL the way a file menu entry does.
    MenuItems::setRepresentedObject(fileItem, QVariant::fromValue(FileMenuRepresenter<QUrl>{url}));

    // Opening by menu item and then by URL must give one window, since both name the same file.
    controller->showSiteMonitorFile(fileItem);
    controller->openLogWindow(url);
    ASSERT_EQ(controller->configWindows().size(), 1u);
    EXPECT_EQ(DockVisibilityManager::windowCount(), baseCount + 1);
    waitForText(window(), QStringLiteral("ERROR: shop.example: HTTP 500\n"));
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Site monitor log"));
    EXPECT_EQ(window()->configType(), ConfigurationType::ReadOnly);

    QStringList posted;
    QObject observer;
    // The observer is added just before close, so only this window's windowClosed is recorded.
    NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("windowClosed"), &observer, [&](const Notification &n) {
            posted << n.userInfo.value(QStringLiteral("uuid")).toString();
        });
    window()->close();
    // A file window's uuid is its URL, fully encoded.
    EXPECT_EQ(posted, QStringList{url.toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(controller->configWindows().empty());
    EXPECT_EQ(DockVisibilityManager::windowCount(), baseCount);
}

TEST_F(ConfigurationWindowsTest, ALogFileIsReadOnlyAsUtf8)
{
    // EXPECT, not ASSERT, because ASSERT cannot be used in a lambda that returns a value; the
    // QFile closes as it leaves scope, so its bytes are written before readTextFile runs.
    const auto write = [this](const char *name, const QByteArray &bytes) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // Valid UTF-8 is decoded, the two-byte sequence giving the é.
    EXPECT_EQ(await(LogWindowDispatcher::readTextFile(write("good.log", "caf\xc3\xa9\n"))), QStringLiteral("café\n"));
    // Bytes that are not valid UTF-8 give std::nullopt, as does a file that does not exist.
    EXPECT_EQ(await(LogWindowDispatcher::readTextFile(write("bad.log", "\xff\xfe broken"))), std::nullopt);
    EXPECT_EQ(await(LogWindowDispatcher::readTextFile(folder.filePath(QStringLiteral("missing.log")))), std::nullopt);
}

TEST_F(ConfigurationWindowsTest, AClickOnANoticeWithoutTargetOpensTheNewestSiteMonitorLog)
{
    // Each file holds its own name, so the text shown tells which file the click opened.
    for (const char *name : {"SiteMonitor_2026_12_01.log", "SiteMonitor_2026_12_08.log"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    // Posted without a target, so a click has no site or URL to go to.
    notifications.postNotification(
        QStringLiteral("Site down"), QStringLiteral("shop.example"), QStringLiteral("down"), {}, std::nullopt);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return notifications.deliveredNotificationIds().contains("down"); }, WaitLimit));
    // A default-action click on the last notice the notice server recorded.
    noticeServer.click(noticeServer.notices().last().id, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->configWindows().size() == 1; }, WaitLimit));
    // The second of the two files is the one opened.
    waitForText(window(), QStringLiteral("SiteMonitor_2026_12_08.log"));
}

TEST_F(ConfigurationWindowsTest, AnUnreadableLogEndsLoadingAndSaysSo)
{
    const QString path = folder.filePath(QStringLiteral("SiteMonitor_2026_12_09.log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Not valid UTF-8, so readTextFile cannot return text for it.
    file.write("\xff\xfe not text");
    file.close();
    controller->openLogWindow(QUrl::fromLocalFile(path));
    // The window still ends its load and the editor becomes ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window()->isLoading() && window()->monacoEditor()->isEditorReady(); },
                                WaitLimit));
    // value_or turns a failed read into an empty string, so the checks below fail with a message
    // instead of stopping the test.
    const QString text =
        await(window()->monacoEditor()->content(), std::chrono::milliseconds(WaitLimit)).value_or(QString());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Could not read this log file.")));
    EXPECT_TRUE(text.endsWith(path)) << text.toStdString();
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Site monitor log"));
}
