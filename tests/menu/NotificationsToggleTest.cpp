/*
 * Drives the deploy-notification toggle end to end. A click on a site's "Notify on Deploy" item
 * makes the controller fetch the webhook address from the fake account backend, then create, reuse
 * or delete webhooks on FakeForge. It then stores or forgets the site's WebhookRegistration and
 * sets the item's check state. The fixture signs a user in and builds one organisation, one server
 * and two sites, and each test calls startLoaded before clicking so the site items can be found.
 * toggle pairs a click with waitForToggles, which polls the controller's in-progress set, so
 * assertions see the finished asynchronous work and any alert or notice. Two parameterised tables
 * cover failures that must leave stored state as it was, and clicks the controller must refuse
 * without sending anything.
 */
#include "FakeAccountBackend.h"
#include "StatusMenuFixture.h"
#include "account/ServiceContainer.h"
#include "forge/ForgeAPIError.h"
#include "menu/FavoriteSitesStore.h"
#include "menu/MenuRepresenter.h"
#include "menu/MenuTags.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using namespace plimsy;
using namespace plimsy::test;
using namespace std::chrono_literals;

namespace {

// The real controller and menus against FakeForge, with the device service talking real HTTP to the
// fake account backend under a signed-in user.
class NotificationsToggleTest : public StatusMenuFixture
{
protected:
    void SetUp() override
    {
        StatusMenuFixture::SetUp();
        // The first test checks that the connect request's authorization header carries exactly
        // this token as a bearer.
        backendServices.tokenStore().setAccessToken(backend.issueToken());
        addAccount(QStringLiteral("Main"));
        slug = forge.addOrganization(QStringLiteral("Acme")).slug;
        serverId = forge.addServer(slug, QStringLiteral("web")).id;
        shop = forge.addSite(serverId, QStringLiteral("shop.example")).id;
        blog = forge.addSite(serverId, QStringLiteral("blog.example")).id;
        // Every posted, reused or deleted webhook URL in these tests is compared against this
        // address.
        address = backend.webhookUrl();
    }

    // Starts the controller with the device service and loads the menu.
    void startLoaded()
    {
        // Only the device service is swapped for the one that talks HTTP to backend; push
        // availability and every other service stay as the fixture set them.
        StatusMenuServices withDevice = services();
        withDevice.deviceService = &backendServices.deviceService();
        start(withDevice);
        // networkUp starts the first refresh, and waitUntilIdle returns once it has loaded, so the
        // site items exist for notifyItem.
        networkUp();
        waitUntilIdle();
    }

    QAction *notifyItem(qint64 siteId) const
    {
        // Finds the site's entry by its MenuTag anywhere in the menu tree, then the titled item in
        // that entry's submenu; it returns null when the site is not listed.
        QAction *site = MenuItems::findItem(menu(), MenuTag::site(siteId));
        return site ? itemTitled(MenuItems::submenu(site), QStringLiteral("Notify on Deploy")) : nullptr;
    }

    // Clicks "Notify on Deploy"; the item calls the controller on the next turn of the event loop.
    void click(qint64 siteId)
    {
        notifyItem(siteId)->trigger();
        // The extra turn lets the queued call run, so the site is already in the controller's
        // in-progress set when waitForToggles starts polling.
        QCoreApplication::processEvents();
    }

    // Clicks and waits until the toggle has ended and its alert, if any, is up.
    void toggle(qint64 siteId)
    {
        click(siteId);
        waitForToggles();
    }

    void waitForToggles()
    {
        // Polls for up to 20 seconds until no site has webhook work running; the processEvents
        // that follows delivers what the finished work queued, such as its alert.
        ASSERT_TRUE(QTest::qWaitFor([this] { return controller->webhookOperationsInProgress().isEmpty(); }, 20'000));
        QCoreApplication::processEvents();
    }

    QString webhooksPath(qint64 siteId) const
    {
        // With slug s, server 3 and site 7 this gives /api/orgs/s/servers/3/sites/7/webhooks;
        // creation and listing use it, and a deletion appends /<webhook id>.
        return QStringLiteral("/api/orgs/%1/servers/%2/sites/%3/webhooks").arg(slug).arg(serverId).arg(siteId);
    }

    QStringList deletions() const
    {
        // Collects DELETE paths for every site in the order FakeForge recorded them, which lets
        // tests check the order of deletions.
        QStringList paths;
        for (const RecordedRequest &request : forge.requests()) {
            if (request.method == "DELETE") {
                paths << request.path;
            }
        }
        return paths;
    }

    qsizetype connectRequests() const
    {
        // Each fetch of the webhook address is one POST here, so the count shows whether the
        // address was fetched once and then reused.
        return backend.server().requestCount("POST", QStringLiteral("/v1/forge/connect"));
    }

    QList<qint64> webhookIds(qint64 siteId)
    {
        QList<qint64> ids;
        // forge.site(siteId) is dereferenced, so the site must exist in FakeForge.
        for (const FakeForge::Webhook &webhook : forge.site(siteId)->webhooks) {
            ids << webhook.id;
        }
        return ids;
    }

    void storeRegistration(qint64 siteId, qint64 webhookId)
    {
        // Saves a registration as if an earlier enable had stored it, with a fixed timestamp. The
        // webhook id need not exist on FakeForge, which tests use for stale and foreign entries.
        webhooks.save({siteId, serverId, webhookId, QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC)});
    }

    // The local notice, as this build's notice stand-in records it.
    // Waits for the notice to reach the desktop's (fake) notification server.
    bool noticePosted(const QString &title, const QString &body) const
    {
        // The title is compared with the notice's summary, and both must match exactly, so any
        // isolation marks in the body count.
        return QTest::qWaitFor(
            [&] {
                const auto notices = noticeServer.notices();
                return std::any_of(notices.begin(), notices.end(), [&](const FakeNotificationServer::Notice &notice) {
                    return notice.summary == title && notice.body == body;
                });
            },
            20'000);
    }

    FakeAccountBackend backend;
    HttpSession backendSession;
    // Declaration order matters: the client takes backendSession and backendServices takes
    // backendClient, and members are built in the order they are declared.
    APIClient backendClient{backendSession, [this] { return backend.apiBase(); }};
    // backendServices owns the token store that SetUp fills and the device service that
    // startLoaded plugs into the controller.
    ServiceContainer backendServices{
        backendClient, std::make_shared<KeychainTokenStore>(std::make_unique<MemoryKeychain>()), defaults};

    QString slug;
    // Filled in SetUp. shop and blog are two sites on the same server under the same organisation
    // slug.
    qint64 serverId = 0;
    qint64 shop = 0;
    qint64 blog = 0;
    QString address;
};

TEST_F(NotificationsToggleTest, EnablingCreatesTheWebhookAtTheBackendsAddressAndRemembersIt)
{
    startLoaded();
    ASSERT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::Off);
    // Moving the fake clock first makes the click's time differ from start-up, so the stored
    // timestamp and lastUserActivity prove they were taken at the click.
    clock.advance(std::chrono::minutes(7));
    const QDateTime clicked = clock.now();
    const Clock::Instant clickedAt = clock.monotonic();

    toggle(shop);

    const auto connects = backend.server().requests("POST", QStringLiteral("/v1/forge/connect"));
    ASSERT_EQ(connects.size(), 1);
    EXPECT_EQ(connects.first().header("authorization"),
              "Bearer " + backendServices.tokenStore().accessToken().value_or(QString()).toUtf8());
    const auto posts = forge.http().requests("POST", webhooksPath(shop));
    ASSERT_EQ(posts.size(), 1);
    // The webhook body holds only the fetched address, under the key url.
    EXPECT_EQ(QJsonDocument::fromJson(posts.first().body).object(), (QJsonObject{{"url", address}}));
    ASSERT_EQ(forge.site(shop)->webhooks.size(), 1);
    const auto stored = webhooks.registration(shop);
    ASSERT_TRUE(stored.has_value());
    // The registration pairs site and server with the id FakeForge assigned and the wall-clock
    // time of the click.
    EXPECT_EQ(*stored, (WebhookRegistration{shop, serverId, forge.site(shop)->webhooks.first().id, clicked}));
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::On);
    EXPECT_EQ(controller->lastUserActivity(), clickedAt);
    // Success is a notice, never the error alert.
    EXPECT_TRUE(alerts.shown().isEmpty());
    EXPECT_TRUE(noticePosted("Notifications Enabled", "You'll be notified when shop.example deploys"));
}

// Without push no notice can arrive: nothing is set up and the user is told why, while a webhook made
// earlier can still be removed.
TEST_F(NotificationsToggleTest, WithoutPushEnablingSetsUpNothingAndSaysWhyAndDisablingStillWorks)
{
    // With push unavailable, the test expects enabling to stop before the connect call, any
    // webhook, or any stored state.
    push.available = false;
    startLoaded();
    // Counts the alerts already shown, so only the one this toggle raises is checked.
    const qsizetype alertsBefore = alerts.shown().size();
    toggle(shop);
    EXPECT_EQ(connectRequests(), 0);
    EXPECT_TRUE(webhookIds(shop).isEmpty());
    EXPECT_FALSE(webhooks.registration(shop));
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::Off);
    ASSERT_EQ(alerts.shown().size(), alertsBefore + 1);
    EXPECT_EQ(alerts.shown().last().alert.messageText, QStringLiteral("Deploy notifications are not available"));
    EXPECT_EQ(alerts.shown().last().alert.informativeText,
              QStringLiteral("Push notifications are not available on Linux, so no deploy notice could reach this "
                             "computer. Nothing was set up."));
    EXPECT_TRUE(noticeServer.notices().isEmpty());

    // A webhook at the address plus its stored registration makes the next click a disable, which
    // the test expects to run even without push.
    const qint64 earlier = forge.addWebhook(shop, address).id;
    storeRegistration(shop, earlier);
    toggle(shop);
    EXPECT_TRUE(webhookIds(shop).isEmpty());
    EXPECT_FALSE(webhooks.registration(shop));
}

TEST_F(NotificationsToggleTest, TheFetchedAddressServesEveryLaterToggle)
{
    startLoaded();

    // Shop on, blog on, shop off, shop on: three POSTs and one DELETE, all using the address from
    // the single connect call.
    toggle(shop);
    toggle(blog);
    toggle(shop);
    toggle(shop);

    EXPECT_EQ(connectRequests(), 1);
    QList<QJsonObject> posted;
    for (const RecordedRequest &request : forge.requests()) {
        if (request.method == "POST") {
            posted << QJsonDocument::fromJson(request.body).object();
        }
    }
    EXPECT_EQ(posted, QList<QJsonObject>(3, QJsonObject{{"url", address}}));
    EXPECT_EQ(deletions().size(), 1);
    EXPECT_TRUE(alerts.shown().isEmpty());
    ASSERT_EQ(forge.site(shop)->webhooks.size(), 1);
    EXPECT_EQ(webhooks.registration(shop)->webhookId, forge.site(shop)->webhooks.first().id);
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::On);
}

TEST_F(NotificationsToggleTest, AWebhookWithTheSameAddressIsReusedWithoutPosting)
{
    // The URL differs from the address only by a trailing newline; the test expects the controller
    // to treat it as the same address and adopt its id instead of posting.
    const qint64 existing = forge.addWebhook(shop, address + QStringLiteral("\n")).id;
    startLoaded();

    toggle(shop);

    EXPECT_EQ(forge.requestCount("POST", webhooksPath(shop)), 0);
    ASSERT_TRUE(webhooks.registration(shop).has_value());
    EXPECT_EQ(webhooks.registration(shop)->webhookId, existing);
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::On);
}

TEST_F(NotificationsToggleTest, ADoubleClickPostsOnceAndTheNextClickSwitchesOff)
{
    startLoaded();

    // No processEvents follows this trigger, so both queued calls run in the same turn. The test
    // expects the in-progress guard to let only one of them connect and post.
    notifyItem(shop)->trigger();
    click(shop);
    waitForToggles();

    EXPECT_EQ(connectRequests(), 1);
    EXPECT_EQ(forge.requestCount("POST", webhooksPath(shop)), 1);
    EXPECT_EQ(forge.site(shop)->webhooks.size(), 1);
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::On);

    // With nothing in progress any more, the next click acts on the stored state and switches off.
    toggle(shop);
    EXPECT_FALSE(webhooks.registration(shop).has_value());
    EXPECT_TRUE(forge.site(shop)->webhooks.isEmpty());
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::Off);
}

TEST_F(NotificationsToggleTest, DisablingDeletesEveryWebhookWithTheAddressInOrderAndForgetsOnlyThatSite)
{
    // Whitespace around the URL still counts as the address, so this webhook is deleted too, while
    // foreign keeps its other URL.
    const qint64 first = forge.addWebhook(shop, QStringLiteral(" ") + address + QStringLiteral("\n")).id;
    const qint64 foreign = forge.addWebhook(shop, QStringLiteral("https://elsewhere.example/hook")).id;
    const qint64 second = forge.addWebhook(shop, address).id;
    // blog's registration and one for an id matching no site (serverId + 77) must survive; only
    // shop's entry is forgotten.
    storeRegistration(blog, 5);
    storeRegistration(shop, second);
    storeRegistration(serverId + 77, 6);
    startLoaded();
    ASSERT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::On);

    toggle(shop);

    // Both matching webhooks are deleted, in the order they were created, and the foreign one
    // between them is skipped.
    EXPECT_EQ(deletions(),
              (QStringList{webhooksPath(shop) + QStringLiteral("/%1").arg(first),
                           webhooksPath(shop) + QStringLiteral("/%1").arg(second)}));
    EXPECT_EQ(webhookIds(shop), QList<qint64>{foreign});
    QList<qint64> remaining;
    for (const WebhookRegistration &registration : webhooks.loadRegistrations()) {
        remaining << registration.siteId;
    }
    EXPECT_EQ(remaining, (QList<qint64>{blog, serverId + 77}));
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::Off);
    EXPECT_TRUE(alerts.shown().isEmpty());
    EXPECT_TRUE(noticePosted("Notifications Disabled", "You won't receive deploy notifications for shop.example"));
}

TEST_F(NotificationsToggleTest, WithoutTheBackendDisablingDeletesTheRecordedWebhookOnce)
{
    // A 500 from connect leaves no address to match against, so disabling relies on the stored
    // webhook id and deletes only that one.
    backend.server().route("POST", QStringLiteral("/v1/forge/connect"), FakeResponse::json("{}", 500));
    const qint64 recorded = forge.addWebhook(shop, address).id;
    storeRegistration(shop, recorded);
    startLoaded();

    toggle(shop);

    EXPECT_EQ(deletions(), QStringList{webhooksPath(shop) + QStringLiteral("/%1").arg(recorded)});
    EXPECT_FALSE(webhooks.registration(shop).has_value());
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::Off);
}

TEST_F(NotificationsToggleTest, AWebhookAlreadyGoneFromForgeCountsAsDeleted)
{
    backend.server().route("POST", QStringLiteral("/v1/forge/connect"), FakeResponse::json("{}", 500));
    // No webhook 4242 exists on FakeForge, so its DELETE fails; the test expects the entry to be
    // forgotten without an alert.
    storeRegistration(shop, 4242); // deleted on Forge's site meanwhile
    startLoaded();

    toggle(shop);

    EXPECT_EQ(deletions().size(), 1);
    EXPECT_FALSE(webhooks.registration(shop).has_value());
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::Off);
    EXPECT_TRUE(alerts.shown().isEmpty());
}

// The webhook's answer is lost: what Forge lists afterwards decides, and where it cannot tell, "may have".
TEST_F(NotificationsToggleTest, AWebhookWhoseAnswerWasLostIsLookedForAgain)
{
    // Forge made it: the entry is switched on as if the answer had come.
    forge.transformNext("POST", webhooksPath(shop), [](FakeResponse made) { return made.truncatedAfter(4); });
    // truncatedAfter(4) cuts the creation answer short after FakeForge has made the webhook. The
    // controller must then list the webhooks and adopt the one it finds.
    startLoaded();
    toggle(shop);
    ASSERT_EQ(webhookIds(shop).size(), 1);
    ASSERT_TRUE(webhooks.registration(shop));
    EXPECT_EQ(webhooks.registration(shop)->webhookId, webhookIds(shop).first());
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::On);
    EXPECT_TRUE(alerts.shown().isEmpty());

    // Neither the answer nor a second listing comes.
    forge.failNext("POST", webhooksPath(blog), FakeResponse::json(R"({"webhook":{}})", 200).truncatedAfter(4));
    // Counts blog's listings: the first one passes, and every later one within the next 100 is
    // reset, so the look-up after the lost answer fails too.
    auto listings = std::make_shared<int>(0);
    forge.transformNext(
        "GET",
        webhooksPath(blog),
        [listings](FakeResponse listed) { return ++*listings == 1 ? listed : FakeResponse::reset(); },
        100);
    toggle(blog);
    // Unable to tell whether the webhook exists, the controller stores nothing and leaves the item
    // off; the alert says the webhook may have been made.
    EXPECT_FALSE(webhooks.registration(blog));
    EXPECT_EQ(MenuItems::state(notifyItem(blog)), MenuItemState::Off);
    ASSERT_EQ(alerts.shown().size(), 1);
    EXPECT_EQ(alerts.shown().last().alert.messageText,
              QStringLiteral("Forge may have set up deploy notifications for blog.example"));
    EXPECT_EQ(alerts.shown().last().alert.informativeText,
              QStringLiteral("Plimsy asked Forge for the site's webhook, but Forge's answer was lost on the way. "
                             "Choose Notify on Deploy again: a webhook Forge made is found and used, not made "
                             "twice.\nAccount: Main"));
}

// --- Failures: the stored state stays as it was and the user is told ----------------------------

struct FailureRow
{
    const char *name;
    // When true, the test first plants a matching webhook and its registration, which makes the
    // click a disable.
    bool enabledBefore;
    // Scripts the failure, given the site's webhook listing path and the path of its stored webhook.
    std::function<void(FakeAccountBackend &backend, FakeForge &forge, const QString &list, const QString &hook)> script;
    // The expected informative text, before the account line that the test appends.
    QString detail;
};

// Gives gtest the row's name in its output instead of a byte dump of the struct.
void PrintTo(const FailureRow &row, std::ostream *out)
{
    *out << row.name;
}

class NotificationsToggleFailureTest : public NotificationsToggleTest, public ::testing::WithParamInterface<FailureRow>
{
};

void backendFails(FakeAccountBackend &backend)
{
    // Every connect POST answers 500 until a later route replaces this one, as the failure test
    // does before its retry.
    backend.server().route("POST", QStringLiteral("/v1/forge/connect"), FakeResponse::json("{}", 500));
}

QString forgeText(ForgeAPIError::Case errorCase)
{
    // The expected detail comes from ForgeAPIError itself, so the rows follow its wording.
    return ForgeAPIError(errorCase).errorDescription();
}

// Each row fails a different step: fetching the address, creating the webhook, deleting it,
// listing before a delete, or deleting by stored id when no address could be fetched.
const FailureRow FailureRows[] = {
    {"EnablingWhenTheBackendFails",
     false,
     [](FakeAccountBackend &backend, FakeForge &, const QString &, const QString &) { backendFails(backend); },
     QStringLiteral("Server error (500)")},
    {"EnablingWhenForgeRefusesTheWebhook",
     false,
     [](FakeAccountBackend &, FakeForge &forge, const QString &list, const QString &) {
         forge.failNext("POST", list, forge.errorResponse(422));
     },
     forgeText(ForgeAPIError::Case::UnprocessableEntity)},
    {"DisablingWhenTheDeletionFails",
     true,
     [](FakeAccountBackend &, FakeForge &forge, const QString &, const QString &hook) {
         forge.failNext("DELETE", hook, forge.errorResponse(500));
     },
     forgeText(ForgeAPIError::Case::InternalServerError)},
    {"DisablingWhenTheWebhooksCannotBeListed",
     true,
     [](FakeAccountBackend &, FakeForge &forge, const QString &list, const QString &) {
         forge.failNext("GET", list, forge.errorResponse(500));
     },
     forgeText(ForgeAPIError::Case::InternalServerError)},
    {"DisablingWithoutBackendWhenTheRecordedDeletionFails",
     true,
     [](FakeAccountBackend &backend, FakeForge &forge, const QString &, const QString &hook) {
         backendFails(backend);
         // With connect failing, disabling falls back to the stored id, so failing that DELETE is
         // the only path left to fail.
         forge.failNext("DELETE", hook, forge.errorResponse(500));
     },
     forgeText(ForgeAPIError::Case::InternalServerError)},
};

TEST_P(NotificationsToggleFailureTest, KeepsTheStoredStateAndShowsTheFailure)
{
    const FailureRow &row = GetParam();
    std::optional<WebhookRegistration> before;
    QString hook;
    // hook is the planted webhook's delete path; it stays empty for the enable rows, whose scripts
    // ignore it.
    if (row.enabledBefore) {
        const qint64 id = forge.addWebhook(shop, address).id;
        storeRegistration(shop, id);
        before = webhooks.registration(shop);
        hook = webhooksPath(shop) + QStringLiteral("/%1").arg(id);
    }
    // The script runs before startLoaded, so the faults are in place before the menu loads and
    // before the toggle runs.
    row.script(backend, forge, webhooksPath(shop), hook);
    startLoaded();
    // Counted after the load, so only changes made by the toggle show up.
    const qsizetype webhooksBefore = forge.site(shop)->webhooks.size();

    toggle(shop);

    EXPECT_EQ(webhooks.registration(shop), before);
    EXPECT_EQ(forge.site(shop)->webhooks.size(), webhooksBefore);
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), row.enabledBefore ? MenuItemState::On : MenuItemState::Off);
    // alerts.open lists alerts still showing; exactly one must be up, as a warning.
    ASSERT_EQ(alerts.open().size(), 1);
    const Alert shown = alerts.open().first().alert;
    EXPECT_EQ(shown.messageText,
              row.enabledBefore ? QStringLiteral("Could not disable notifications")
                                : QStringLiteral("Could not enable notifications"));
    EXPECT_EQ(shown.informativeText, row.detail + QStringLiteral("\nAccount: Main"));
    EXPECT_EQ(shown.style, Alert::Style::Warning);

    // The guard is released: the next click tries again, and this time it goes through.
    backend.server().route("POST", QStringLiteral("/v1/forge/connect"), [this](const RecordedRequest &) {
        // The new route answers connect with the address, so the retry can either enable or
        // disable.
        return FakeResponse::json(QJsonDocument(QJsonObject{{"webhook_url", address}}).toJson());
    });
    // This toggle goes through only if the failed one released the site's in-progress mark.
    toggle(shop);
    EXPECT_EQ(webhooks.registration(shop).has_value(), !row.enabledBefore);
}

// Each row's name becomes the instance suffix, for example
// KeepsTheStoredStateAndShowsTheFailure/EnablingWhenTheBackendFails.
INSTANTIATE_TEST_SUITE_P(Rows,
                         NotificationsToggleFailureTest,
                         ::testing::ValuesIn(FailureRows),
                         [](const ::testing::TestParamInfo<FailureRow> &info) { return std::string(info.param.name); });

TEST_F(NotificationsToggleTest, TogglesOfDifferentSitesAtOnceLoseNoUpdate)
{
    const qint64 third = forge.addSite(serverId, QStringLiteral("third.example")).id;
    // blog starts enabled, so its click is a disable while shop and third are enabled in the same
    // turn.
    storeRegistration(blog, forge.addWebhook(blog, address).id);
    startLoaded();

    // Three toggles for three sites are queued in one turn. Each writes the registration store,
    // and the check is that no write overwrites another.
    notifyItem(shop)->trigger();
    notifyItem(blog)->trigger();
    click(third);
    waitForToggles();

    QList<qint64> stored;
    for (const WebhookRegistration &registration : webhooks.loadRegistrations()) {
        stored << registration.siteId;
    }
    // The store's order is not what is tested here, so the ids are sorted before comparing.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (QList<qint64>{shop, third}));
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::On);
    EXPECT_EQ(MenuItems::state(notifyItem(blog)), MenuItemState::Off);
    EXPECT_EQ(MenuItems::state(notifyItem(third)), MenuItemState::On);
}

TEST_F(NotificationsToggleTest, ASiteMissingFromTheLoadedListIsNamedSite)
{
    startLoaded();
    // Removing the site from the loaded list leaves its menu item in place; the test expects the
    // notice to name it simply "site".
    appState.siteList.removeIf([this](const Site &site) { return site.id == shop; });

    toggle(shop);

    EXPECT_TRUE(webhooks.registration(shop).has_value());
    EXPECT_TRUE(noticePosted("Notifications Enabled", "You'll be notified when site deploys"));
}

// One name shows the same way in the menu and the notice: decoded where it is safe, else in its ASCII form,
// whichever form Forge sent.
TEST_F(NotificationsToggleTest, TheNoticeNamesTheSiteAsTheMenuDoes)
{
    // Sent in ASCII form; the menu and the notice both show the decoded name that the expectations
    // spell out.
    const qint64 munich = forge.addSite(serverId, QStringLiteral("xn--mnchen-3ya.example")).id;
    // A name in non-Latin letters that the test expects to appear only in ASCII form, in the menu
    // and in the notice alike.
    const qint64 lookAlike = forge.addSite(serverId, QStringLiteral("\u0430\u0440\u0440\u04CF\u0435.example")).id;
    startLoaded();

    EXPECT_EQ(MenuItems::findItem(menu(), MenuTag::site(munich))->text(), QStringLiteral("m\u00FCnchen.example"));
    EXPECT_EQ(MenuItems::findItem(menu(), MenuTag::site(lookAlike))->text(), QStringLiteral("xn--80ak6aa92e.example"));
    toggle(munich);
    toggle(lookAlike);
    // In the body, the decoded name sits between U+2068 and U+2069 isolation marks; the ASCII name
    // below has none.
    EXPECT_TRUE(noticePosted("Notifications Enabled",
                             QStringLiteral("You'll be notified when \u2068m\u00FCnchen.example\u2069 deploys")));
    EXPECT_TRUE(noticePosted("Notifications Enabled", "You'll be notified when xn--80ak6aa92e.example deploys"));
}

TEST_F(NotificationsToggleTest, AWebhookCreatedAfterTheMenuWentAwayIsStillRemembered)
{
    startLoaded();
    click(shop);
    // Right after the click the site is in progress, so resetting the controller destroys it
    // mid-operation.
    ASSERT_EQ(controller->webhookOperationsInProgress(), QSet<qint64>{shop});
    controller.reset();

    // The test expects the running operation to finish and save the registration with FakeForge's
    // id after the controller is gone.
    ASSERT_TRUE(QTest::qWaitFor([this] { return webhooks.registration(shop).has_value(); }, 20'000));
    EXPECT_EQ(webhooks.registration(shop)->webhookId, forge.site(shop)->webhooks.first().id);
}

// --- Clicks that do nothing ----------------------------------------------------------------------

struct RefusalRow
{
    // Used as the gtest instance suffix and in PrintTo.
    const char *name;
    // Returns the item to click, given the site's real item, after changing what the row needs.
    std::function<QAction *(AppState &state, QAction *siteItem, QMenu *scratch)> prepare;
};

void PrintTo(const RefusalRow &row, std::ostream *out)
{
    *out << row.name;
}

class NotificationsToggleRefusalTest : public NotificationsToggleTest, public ::testing::WithParamInterface<RefusalRow>
{
};

QAction *itemFor(QMenu *scratch, const std::optional<MenuRepresenter> &representer)
{
    // The item belongs to scratch and dies with it. It carries the representer only when one is
    // given, so it can lack the payload entirely.
    QAction *item = MenuItems::makeItem(scratch, QStringLiteral("Notify on Deploy"));
    if (representer) {
        MenuItems::setRepresentedObject(item, QVariant::fromValue(*representer));
    }
    return item;
}

// Each row breaks one thing the controller checks before acting: the represented object, a refresh
// that has not yet relisted the server, the site id, the server, or its organisation slug.
const RefusalRow RefusalRows[] = {
    {"WithoutRepresentedObject", [](AppState &, QAction *, QMenu *scratch) { return itemFor(scratch, std::nullopt); }},
    {"WhileARefreshHasNotListedTheServerAgain",
     [](AppState &state, QAction *siteItem, QMenu *) {
         // Loading with an empty server list is the state of a refresh that has not listed the
         // server again yet.
         state.loadingData = true;
         state.serverList.clear();
         return siteItem;
     }},
    {"WithoutSiteId",
     [](AppState &, QAction *siteItem, QMenu *scratch) {
         MenuRepresenter payload = *MenuItems::representedObject<MenuRepresenter>(siteItem);
         payload.siteId.reset();
         return itemFor(scratch, payload);
     }},
    {"WhenTheServerIsGone",
     [](AppState &state, QAction *siteItem, QMenu *) {
         state.serverList.clear();
         return siteItem;
     }},
    {"WhenTheServerHasNoOrganization",
     [](AppState &state, QAction *siteItem, QMenu *) {
         // Removes the slug of the server that webhook paths are built from.
         state.serverList.first().organizationSlug.reset();
         return siteItem;
     }},
};

TEST_P(NotificationsToggleRefusalTest, SendsAndStoresNothing)
{
    startLoaded();
    QMenu scratch;
    QAction *item = GetParam().prepare(appState, notifyItem(shop), &scratch);
    // Advancing first shows that even a refused click records user activity at its own time.
    clock.advance(60s);
    const Clock::Instant clicked = clock.monotonic();
    // Drops the requests from loading, so any request the refusal sends would be counted.
    forge.http().clearRequests();

    // Called directly instead of through trigger, so the prepared item, which may sit outside the
    // menu, is exactly what the controller receives.
    controller->toggleSiteNotifications(item);
    QCoreApplication::processEvents();

    EXPECT_TRUE(controller->webhookOperationsInProgress().isEmpty());
    EXPECT_EQ(backend.server().requestCount(), 0);
    EXPECT_EQ(forge.http().requestCount(), 0);
    EXPECT_TRUE(webhooks.loadRegistrations().isEmpty());
    EXPECT_EQ(MenuItems::state(notifyItem(shop)), MenuItemState::Off);
    EXPECT_TRUE(alerts.shown().isEmpty());
    EXPECT_EQ(controller->lastUserActivity(), clicked);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         NotificationsToggleRefusalTest,
                         ::testing::ValuesIn(RefusalRows),
                         [](const ::testing::TestParamInfo<RefusalRow> &info) { return std::string(info.param.name); });

} // namespace

// A favourite site's submenu is in the menu twice: a switch in either copy shows in both, so no copy's
// check mark ever says the opposite of what a click on it would do.
TEST_F(NotificationsToggleTest, EveryCopyOfASiteFollowsWhatIsStored)
{
    // Marks shop a favourite of the first stored account, so a second copy of its submenu appears
    // in the favourites section.
    FavoriteSitesStore(defaults).save({{*AccountManager::loadAccounts(defaults).first().uuid, serverId, shop}});
    startLoaded();
    // Looks up the favourite copy fresh on each call by its top-level title; it returns null when
    // that entry or its submenu is missing.
    const auto favoriteCopy = [this](const QString &title) -> QAction * {
        QAction *favorite = itemTitled(menu(), QStringLiteral("shop.example"));
        return favorite && favorite->menu() ? itemTitled(favorite->menu(), title) : nullptr;
    };
    const auto serverCopy = [this](const QString &title) {
        return itemTitled(MenuItems::submenu(MenuItems::findItem(menu(), MenuTag::site(shop))), title);
    };
    ASSERT_NE(favoriteCopy("Notify on Deploy"), nullptr);
    // The two copies must be distinct QActions, or the checks below would say nothing about
    // keeping them in step.
    ASSERT_NE(favoriteCopy("Notify on Deploy"), serverCopy("Notify on Deploy"));

    const auto choose = [](QAction *item) {
        item->trigger();
        QCoreApplication::processEvents();
    };
    // Enabling from the favourite copy must check the server copy too.
    choose(favoriteCopy("Notify on Deploy"));
    waitForToggles();
    ASSERT_TRUE(webhooks.registration(shop).has_value());
    EXPECT_EQ(MenuItems::state(serverCopy("Notify on Deploy")), MenuItemState::On);
    choose(serverCopy("Notify on Deploy"));
    waitForToggles();
    EXPECT_FALSE(webhooks.registration(shop).has_value()) << "the click on the other copy switches off";
    EXPECT_EQ(MenuItems::state(favoriteCopy("Notify on Deploy")), MenuItemState::Off);

    // The Favorite switch keeps both copies in step in the same way: unfavouriting from one copy
    // empties the store and unchecks the other.
    choose(favoriteCopy("Favorite"));
    EXPECT_TRUE(FavoriteSitesStore(defaults).load().isEmpty());
    EXPECT_EQ(MenuItems::state(serverCopy("Favorite")), MenuItemState::Off);
    choose(serverCopy("Favorite"));
    // Gives the menu another turn before the favourite copy is looked up again.
    QCoreApplication::processEvents();
    EXPECT_EQ(FavoriteSitesStore(defaults).load().size(), 1);
    ASSERT_NE(favoriteCopy("Favorite"), nullptr);
    EXPECT_EQ(MenuItems::state(favoriteCopy("Favorite")), MenuItemState::On);
    EXPECT_EQ(MenuItems::state(serverCopy("Favorite")), MenuItemState::On);
}
