/*
 * Drives refreshes and deploys through the real HTTP client against a fake Forge scripted to
 * misbehave, then checks what the menu, the alerts and the retry state show. Each FaultRow scripts
 * one fault and says whether it hits a deploy or the refresh. It also lists the requests the fake
 * must see, the error marker, the servers with their sites, the alert text and whether a retry is
 * pending. The fixture sets up one account with two servers and three sites and shortens the
 * shared session's idle timeout so stalls end quickly. Afterwards rows that retry must recover to
 * the healthy menu, and the rest must send nothing more; a separate test runs a ForgeAction with
 * its own texts against an endless answer.
 */
#include "StatusMenuFixture.h"
#include "core/RunDetached.h"
#include "menu/ForgeAction.h"
#include "menu/MenuTags.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <functional>

using namespace plimsy;
using namespace plimsy::test;
using namespace std::chrono_literals;

namespace {

// One fault of a Forge that misbehaves, met by a refresh or a deploy through the real HTTP client.
struct FaultRow
{
    // Test name suffix, and all that PrintTo prints.
    const char *name;
    // Scripts the fake before the action runs.
    std::function<void(FakeForge &)> script;
    // true brings the menu up first and aims the fault at a deploy of shop.example; false aims it
    // at the first refresh.
    bool deploys = false;
    // "METHOD path" of each request the fake saw, the refresh's or the deploy's.
    QStringList requests;
    // The error marker at the top of the menu, none when empty; the servers with their sites.
    QString marker;
    QStringList shown;
    QString alert; // the alert's informative text, none when empty
    // Whether a retry must be pending once the fault is met.
    bool retries = false;
};

void PrintTo(const FaultRow &row, std::ostream *out)
{
    *out << row.name;
}

const QString Servers = QStringLiteral("/api/orgs/acme/servers");
const QString Sites = QStringLiteral("/api/orgs/acme/sites");
// Server 1001 and site 10001 are the ids SetUp gives web-1 and shop.example.
const QString Deployments = QStringLiteral("/api/orgs/acme/servers/1001/sites/10001/deployments");
// The menu as shownServers renders it when every listing succeeds.
const QStringList Healthy{"web-1: blog.example, shop.example", "web-2: docs.example"};

// Parses the body as a JSON object, lets edit change it and writes it back compact.
QByteArray edited(const QByteArray &body, const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject document = QJsonDocument::fromJson(body).object();
    edit(document);
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// The first resource of the page once more at its end.
FakeResponse repeatingFirst(FakeResponse page)
{
    // Appending the first element again gives the page a repeated id.
    page.body = edited(page.body, [](QJsonObject &document) {
        QJsonArray data = document.value(QStringLiteral("data")).toArray();
        data.append(data.first());
        document.insert(QStringLiteral("data"), data);
    });
    return page;
}

// Forge takes the deploy and its answer is lost: the deployment may have started, and the text says so.
FaultRow lostDeployRow(const char *name, FakeResponse lost)
{
    // Each lost-answer row expects only the POST, no marker, the healthy menu and no retry; only
    // the way the answer is lost differs. transformNext lets the fake take the deploy, which the
    // test checks, and then sends lost in its place.
    return {
        name,
        [lost](FakeForge &forge) { forge.transformNext("POST", Deployments, [lost](FakeResponse) { return lost; }); },
        true,
        {"POST " + Deployments},
        {},
        Healthy,
        "Plimsy sent it, but Forge's answer was lost on the way. Look at the site's deployments in Forge before "
        "deploying again.\nSite: shop.example\nAccount: Acme",
        false};
}

// Forge takes the deploy and answers it without end, faster than Plimsy reads.
void floodDeployAnswer(FakeForge &forge)
{
    // The flood starts from a zero timer, after this response is handed back, and
    // holdWhileFlooding keeps the thread busy while up to 200 << 20 bytes, 200 MiB, are streamed.
    forge.transformNext("POST", Deployments, [&forge](FakeResponse) {
        QTimer::singleShot(0, &forge, [&forge] { forge.http().holdWhileFlooding(200 << 20); });
        // 64 KiB chunks of '[' sent without end, with the status 202 an accepted deploy would
        // have.
        FakeResponse endless = FakeResponse::endless(QByteArray(64 * 1024, '['));
        endless.status = 202;
        return endless;
    });
}

class ForgeFaultsTest : public StatusMenuFixture, public ::testing::WithParamInterface<FaultRow>
{
protected:
    void SetUp() override
    {
        StatusMenuFixture::SetUp();
        addAccount(QStringLiteral("Acme"));
        forge.addOrganization(QStringLiteral("Acme"), QStringLiteral("acme"));
        // Fixed ids, which the path constants and deploy() rely on.
        const qint64 web1 = forge.addServer(QStringLiteral("acme"), QStringLiteral("web-1"), 1001).id;
        const qint64 web2 = forge.addServer(QStringLiteral("acme"), QStringLiteral("web-2"), 1002).id;
        forge.addSite(web1, QStringLiteral("shop.example"), 10001);
        forge.addSite(web1, QStringLiteral("blog.example"), 10002);
        forge.addSite(web2, QStringLiteral("docs.example"), 10003);
        // A stall ends in "timed out" after this, not after a minute.
        previousIdleTimeout = HttpSession::shared().idleTimeout();
        // Restored in TearDown from the value saved here.
        HttpSession::shared().setIdleTimeout(2s);
    }

    void TearDown() override
    {
        HttpSession::shared().setIdleTimeout(previousIdleTimeout);
        StatusMenuFixture::TearDown();
    }

    // Requests from index from onwards, as "METHOD path" lines comparable with FaultRow::requests.
    QStringList seen(qsizetype from) const
    {
        QStringList lines;
        for (const RecordedRequest &request : forge.requests().mid(from)) {
            lines << QString::fromLatin1(request.method) + u' ' + request.path;
        }
        return lines;
    }

    // Only entries tagged Server count, and only their Site-tagged children; a server with no
    // sites gives "web-1: ".
    QStringList shownServers() const
    {
        QStringList shown;
        for (QAction *server : MenuItems::items(menu())) {
            if (MenuItems::tag(server).kind != MenuTagKind::Server) {
                continue;
            }
            QStringList sites;
            for (QAction *site : MenuItems::items(server->menu())) {
                if (MenuItems::tag(site).kind == MenuTagKind::Site) {
                    sites << site->text();
                }
            }
            shown << server->text() + QStringLiteral(": ") + sites.join(QStringLiteral(", "));
        }
        return shown;
    }

    void deploy()
    {
        // Looks the server up by tag and then the site by title; the first item of the site's
        // submenu is the deploy action.
        QAction *server = controller->serverMenuItem(MenuTag::server(1001), menu());
        ASSERT_NE(server, nullptr);
        QAction *site = itemTitled(server->menu(), QStringLiteral("shop.example"));
        ASSERT_NE(site, nullptr);
        const qsizetype before = alerts.shown().size();
        controller->deploySite(MenuItems::items(site->menu()).first());
        // The deploy first asks for confirmation, answered here with index 0.
        ASSERT_EQ(alerts.open().size(), 1);
        alerts.answer(alerts.open().last().id, 0);
        // The confirmation is one shown alert, so more than before + 1 means the result has been
        // shown too.
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.shown().size() > before + 1; }, 20'000));
    }

    // The session is the process's: later tests get its own time-out back.
    std::chrono::milliseconds previousIdleTimeout{};
};

using ForgeActionBoundTest = ForgeFaultsTest;

} // namespace

// Whatever an action says it sent and where to look, an answer past its bound is said as such between them.
TEST_F(ForgeActionBoundTest, AnActionsOwnWordsFrameTheBoundItsAnswerPassed)
{
    start();
    networkUp();
    waitUntilIdle();
    floodDeployAnswer(forge);
    ForgeAction action;
    // Deploys the same site the fault rows use, so floodDeployAnswer hits this request.
    action.send = [](ForgeAPIController &api) { return api.deploy(1001, 10001, QStringLiteral("acme")); };
    action.failureTitle = QStringLiteral("Could not start it");
    action.lostAnswerTitle = QStringLiteral("It may have started");
    action.lostAnswerSent = QStringLiteral("Plimsy asked for it");
    action.lostAnswerWhereToLook = QStringLiteral("Look in Forge.");
    const qsizetype before = alerts.shown().size();
    // Started without waiting on it; the test polls for its alert instead.
    runDetached(runForgeAction(controller.get(), AccountManager::loadAccounts(defaults).first(), std::move(action)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.shown().size() > before; }, 20'000));

    EXPECT_EQ(alerts.shown().last().alert.messageText, QStringLiteral("It may have started"));
    // The action's sent text and where-to-look text frame the bound's wording, and the account
    // ends it.
    EXPECT_EQ(alerts.shown().last().alert.informativeText,
              QStringLiteral("Plimsy asked for it, but Forge's answer was larger than 32 MB, more than Plimsy "
                             "accepts. Look in Forge.\nAccount: Acme"));
    // Waits until the fake stops streaming, so no flood is still running when the next test
    // starts.
    ASSERT_TRUE(QTest::qWaitFor([this] { return forge.http().floodsRunning() == 0; }, 20'000));
}

TEST_P(ForgeFaultsTest, TheFakeSeesEachRequestOnceAndTheMenuTellsWhatHappened)
{
    const FaultRow &row = GetParam();
    start();
    // A deploy row needs the menu up before the fault is scripted, so its refresh runs clean.
    if (row.deploys) {
        networkUp();
        waitUntilIdle();
    }
    row.script(forge);
    // Baselines are taken after scripting, so seen(from) and the deployment check cover only the
    // fault's action.
    const qsizetype from = forge.requests().size();
    const qsizetype deployments = forge.site(10001)->deployments.size();
    if (row.deploys) {
        deploy();
        // The deployment exists even though its answer was lost.
        EXPECT_EQ(forge.site(10001)->deployments.size(), deployments + 1);
    } else {
        networkUp();
        waitUntilIdle();
    }
    // Handles events queued by the last answer before the menu is read.
    QCoreApplication::processEvents();

    EXPECT_EQ(seen(from), row.requests);
    const QString first = titles(menu()).value(0);
    if (row.marker.isEmpty()) {
        // With no marker expected, the top entry must not be an error line.
        EXPECT_FALSE(first.startsWith(QStringLiteral("An error occured"))) << first.toStdString();
    } else {
        EXPECT_TRUE(saysOnTop(row.marker)) << first.toStdString();
    }
    EXPECT_EQ(shownServers(), row.shown);
    const auto shown = alerts.shown();
    // Compares the last alert's detail, or an empty string when none was shown.
    EXPECT_EQ(shown.isEmpty() ? QString() : shown.last().alert.informativeText, row.alert);
    if (row.deploys) {
        // Every deploy row's alert carries this title.
        EXPECT_EQ(shown.last().alert.messageText, QStringLiteral("The deployment may have started"));
    }
    EXPECT_EQ(controller->isRetryPending(), row.retries);

    // What streams without end stops when Plimsy closes the connection, at its bound, not at the memory's.
    ASSERT_TRUE(QTest::qWaitFor([this] { return forge.http().floodsRunning() == 0; }, 20'000));
    EXPECT_LT(forge.http().floodedBytes(), 200 << 20);

    if (row.retries) {
        // The retry brings the menu back on its own once Forge answers again.
        advanceClock(StatusMenuController::RetryInterval);
        waitUntilIdle();
        EXPECT_EQ(shownServers(), Healthy);
    } else {
        // Two retry intervals pass with no retry due; the requests must be the same as before.
        advanceClock(2 * StatusMenuController::RetryInterval);
        waitUntilIdle();
        EXPECT_EQ(seen(from), row.requests) << "asked again within a minute";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    ForgeFaultsTest,
    ::testing::Values(
        lostDeployRow("ResetAfterTheDeployWasTaken", FakeResponse::reset()),
        lostDeployRow("DroppedAfterTheDeployWasTaken", FakeResponse::drop()),
        lostDeployRow("StalledAfterTheDeployWasTaken", FakeResponse::stall()),
        lostDeployRow("ShorterThanAnnouncedAfterTheDeployWasTaken",
                      FakeResponse::raw("HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\n"
                                        "Content-Length: -5\r\n\r\n{\"data\":[")),
        FaultRow{"ADeploysAnswerWithoutEndAtLoopbackSpeed",
                 floodDeployAnswer,
                 true,
                 {"POST " + Deployments},
                 {},
                 Healthy,
                 "Plimsy sent it, but Forge's answer was larger than 32 MB, more than Plimsy accepts. Look at the "
                 "site's deployments in Forge before deploying again.\nSite: shop.example\nAccount: Acme",
                 false},
        FaultRow{"AServersListingWithoutEndAtLoopbackSpeed",
                 [](FakeForge &forge) {
                     // Scripts the first servers listing to stream without end.
                     forge.transformNext("GET", Servers, [&forge](FakeResponse) {
                         // Plimsy's thread busy a while, as on a loaded machine: its network layer must
                         // not read on meanwhile.
                         QTimer::singleShot(0, &forge, [&forge] { forge.http().holdWhileFlooding(200 << 20); });
                         return FakeResponse::endless(QByteArray(64 * 1024, '['));
                     });
                 },
                 false,
                 {"GET /api/orgs", "GET " + Servers},
                 "An error occured (Forge's answer was larger than 32 MB, more than Plimsy accepts)",
                 {},
                 {},
                 false},
        FaultRow{"AnHtmlPageWithStatus200",
                 [](FakeForge &forge) {
                     // An HTML page with status 200 is not a usable listing: the marker gives the
                     // error as unknown and a retry is scheduled.
                     forge.failNext("GET", Servers, FakeResponse::html("<html><body>Welcome</body></html>", 200));
                 },
                 false,
                 {"GET /api/orgs", "GET " + Servers},
                 "An error occured (unknown)",
                 {},
                 {},
                 true},
        FaultRow{"APagingLoop",
                 [](FakeForge &forge) {
                     // One server a page; the second page's "next" names the second page again.
                     forge.setMaxPageSize(1);
                     // Shared so every copy of the lambda sees one slot: the first page's next
                     // link is kept, and later pages get it as their own next.
                     auto second = std::make_shared<std::optional<QJsonValue>>();
                     forge.transformNext(
                         "GET",
                         Servers,
                         [second](FakeResponse page) {
                             page.body = edited(page.body, [&second](QJsonObject &document) {
                                 QJsonObject links = document.value(QStringLiteral("links")).toObject();
                                 // On the first page this records the link to the second page;
                                 // from then on the second page names itself, and the client
                                 // fetches it only once, as the two server GETs show.
                                 if (!*second) {
                                     *second = links.value(QStringLiteral("next"));
                                 } else {
                                     links.insert(QStringLiteral("next"), **second);
                                     document.insert(QStringLiteral("links"), links);
                                 }
                             });
                             return page;
                         },
                         20);
                 },
                 false,
                 {"GET /api/orgs", "GET " + Servers, "GET " + Servers, "GET " + Sites, "GET " + Sites, "GET " + Sites},
                 {},
                 Healthy,
                 {},
                 false},
        FaultRow{"RepeatedIds",
                 [](FakeForge &forge) {
                     // Both listings repeat their first entry; the menu must still show each
                     // server and site once.
                     forge.transformNext("GET", Servers, repeatingFirst);
                     forge.transformNext("GET", Sites, repeatingFirst);
                 },
                 false,
                 {"GET /api/orgs", "GET " + Servers, "GET " + Sites},
                 {},
                 Healthy,
                 {},
                 false},
        FaultRow{"StalledSiteListings",
                 [](FakeForge &forge) {
                     // The organisation's site listing stalls on both requests the fake sees for
                     // it; the per-server listings scripted below are never asked for, and the
                     // servers show without sites while a retry waits.
                     forge.failNext("GET", Sites, FakeResponse::stall(), 2);
                     forge.failNext("GET", Servers + "/1001/sites", FakeResponse::stall(), 2);
                     forge.failNext("GET", Servers + "/1002/sites", FakeResponse::stall(), 2);
                 },
                 false,
                 {"GET /api/orgs", "GET " + Servers, "GET " + Sites, "GET " + Sites},
                 {},
                 {"web-1: ", "web-2: "},
                 {},
                 true}),
    [](const ::testing::TestParamInfo<FaultRow> &info) { return std::string(info.param.name); });
