/*
 * Tests HTTPDeviceService against the fake account backend. It covers push-token registration and
 * removal, the webhook address from connectForge, how each HTTP status and each transfer failure
 * maps to DeviceError, what the trace log leaves out, and how the cached webhook address follows
 * the current token. The fixture signs in by putting a freshly issued token in a memory store that
 * the API client and the service share. lastBody parses the latest request's JSON body, and
 * deviceErrorOf collects the DeviceError an operation throws.
 */
#include "account/HTTPDeviceService.h"

#include "AccountTestSupport.h"
#include "Await.h"
#include "FakeAccountBackend.h"
#include "TraceLog.h"
#include "account/APIClient.h"
#include "account/DeviceError.h"
#include "account/DeviceInfo.h"
#include "platform/NetworkError.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// A fixed 64-character token; the trace test checks that its first eight characters never appear
// in the log.
const QString PushToken = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90");

class HTTPDeviceServiceTest : public ::testing::Test
{
protected:
    FakeAccountBackend backend;
    HttpSession session;
    // The API base is read through the lambda on each request, so it follows the fake backend's
    // address.
    APIClient client{session, [this] { return backend.apiBase(); }};
    std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
    HTTPDeviceService service{client, store};

    void SetUp() override
    {
        // The client and the service share one store, so clearing or replacing its token in a test
        // affects both.
        client.setTokenStore(store);
        // Every test starts signed in with a token the backend accepts.
        store->token = backend.issueToken();
    }

    QJsonObject lastBody() const
    {
        return QJsonDocument::fromJson(backend.server().requests().constLast().body).object();
    }

    template <typename F> DeviceError deviceErrorOf(F &&operation)
    {
        return errorOf(std::forward<F>(operation), DeviceError::serverError(-1));
    }
};

TEST_F(HTTPDeviceServiceTest, RegistersTheTokenWithOnlyTheKeysItHas)
{
    // With push enabled unknown, the body has no push_enabled key; with true, the key is sent.
    await(service.registerPushToken(PushToken, std::nullopt));
    EXPECT_EQ(backend.server().requests().constLast().path, "/v1/devices/register-push");
    EXPECT_EQ(lastBody(), QJsonObject({{"apns_token", PushToken}, {"device_identifier", hardwareUUID()}}));

    await(service.registerPushToken(PushToken, true));
    EXPECT_EQ(lastBody(),
              QJsonObject({{"apns_token", PushToken}, {"device_identifier", hardwareUUID()}, {"push_enabled", true}}));
    // The backend recorded the registration under this device's hardware UUID.
    ASSERT_TRUE(backend.pushRegistration(hardwareUUID()).has_value());
    EXPECT_EQ(backend.pushRegistration(hardwareUUID())->token, PushToken);
}

TEST_F(HTTPDeviceServiceTest, TracesProgressWithoutTheTokenOrTheDeviceIdentifier)
{
    const TraceLog traces;
    // The calls cover an unknown push setting, a false one and a removal, so each trace line
    // checked below is produced.
    await(service.registerPushToken(PushToken, std::nullopt));
    await(service.registerPushToken("short", false));
    await(service.unregisterPushToken());
    const QString printed = traces.text();

    EXPECT_TRUE(printed.contains("[HTTPDeviceService] registerPushToken:\n")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("  - pushEnabled: nil (preserve)\n")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("  - pushEnabled: false\n")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("[HTTPDeviceService] registerPushToken: Success ✓\n")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("[HTTPDeviceService] unregisterPushToken: DELETE " + backend.apiBase()
                                 + "/devices/push-token\n"))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("[HTTPDeviceService] unregisterPushToken: Success ✓\n")) << printed.toStdString();
    // Neither the long token, nor the short one, nor the device identifier may reach the log; the
    // first eight characters are enough to catch a partial leak.
    EXPECT_FALSE(printed.contains(PushToken.left(8))) << printed.toStdString();
    EXPECT_FALSE(printed.contains("short")) << printed.toStdString();
    EXPECT_FALSE(printed.contains(hardwareUUID().left(8))) << printed.toStdString();
}

TEST_F(HTTPDeviceServiceTest, UnregisteringAnUnknownDeviceSaysSo)
{
    await(service.registerPushToken(PushToken, true));
    // Removal is a DELETE whose body holds only the device identifier.
    await(service.unregisterPushToken());
    EXPECT_EQ(backend.server().requests().constLast().method, "DELETE");
    EXPECT_EQ(lastBody(), QJsonObject({{"device_identifier", hardwareUUID()}}));
    EXPECT_FALSE(backend.pushRegistration(hardwareUUID()).has_value());

    // The second removal finds nothing registered, and the backend's 404 becomes DeviceNotFound.
    const DeviceError error = deviceErrorOf([this] { await(service.unregisterPushToken()); });
    EXPECT_EQ(error.errorCase(), DeviceError::Case::DeviceNotFound);
    EXPECT_EQ(error.userMessage(), "Device not found");
}

struct MappingRow
{
    const char *name;
    int status;
    DeviceError::Case expected;
    // The code DeviceError must carry: the HTTP status for ServerError, 0 for the cases that name
    // the status themselves.
    int code;
};

void PrintTo(const MappingRow &row, std::ostream *out)
{
    *out << row.name;
}

class HTTPDeviceServiceMappingTest : public HTTPDeviceServiceTest, public ::testing::WithParamInterface<MappingRow>
{
};

TEST_P(HTTPDeviceServiceMappingTest, MapsTheBackendsAnswerForEveryCall)
{
    const MappingRow row = GetParam();
    // One answer is routed for any method on all three paths, so every call sees the same status.
    const FakeResponse answer = FakeResponse::json(R"({"message":"no"})", row.status);
    backend.server().route("*", "/v1/devices/register-push", answer);
    backend.server().route("*", "/v1/devices/push-token", answer);
    backend.server().route("*", "/v1/forge/connect", answer);

    const std::function<void()> calls[] = {[this] { await(service.registerPushToken(PushToken, true)); },
                                           [this] { await(service.unregisterPushToken()); },
                                           [this] { await(service.connectForge()); }};
    for (const auto &call : calls) {
        const DeviceError error = deviceErrorOf(call);
        EXPECT_EQ(error.errorCase(), row.expected);
        EXPECT_EQ(error.code(), row.code);
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses,
                         HTTPDeviceServiceMappingTest,
                         ::testing::Values(MappingRow{"Unauthorized", 401, DeviceError::Case::NotAuthenticated, 0},
                                           MappingRow{"Forbidden", 403, DeviceError::Case::ServerError, 403},
                                           MappingRow{"NotFound", 404, DeviceError::Case::DeviceNotFound, 0},
                                           MappingRow{"Conflict", 409, DeviceError::Case::ServerError, 409},
                                           MappingRow{"Validation", 422, DeviceError::Case::ServerError, 422},
                                           MappingRow{"Teapot", 418, DeviceError::Case::ServerError, 418},
                                           MappingRow{"Server", 500, DeviceError::Case::ServerError, 500}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HTTPDeviceServiceTest, TransferFailuresKeepTheirShapePerCall)
{
    backend.server().route("*", "/v1/devices/register-push", FakeResponse::drop());
    backend.server().route("*", "/v1/devices/push-token", FakeResponse::drop());
    backend.server().route("*", "/v1/forge/connect", FakeResponse::drop());

    // Registration lets the raw NetworkError through, while the other two calls wrap it in a
    // DeviceError.
    EXPECT_THROW(await(service.registerPushToken(PushToken, true)), NetworkError);
    for (const std::function<void()> &call : {std::function<void()>([this] { await(service.unregisterPushToken()); }),
                                              std::function<void()>([this] { await(service.connectForge()); })}) {
        const DeviceError error = deviceErrorOf(call);
        EXPECT_EQ(error.errorCase(), DeviceError::Case::NetworkError);
        // The wrapped error keeps the NetworkError as its cause, and its message starts with
        // "Network error: ".
        EXPECT_NE(error.cause().as<NetworkError>(), nullptr);
        EXPECT_TRUE(error.userMessage().startsWith("Network error: ")) << error.userMessage().toStdString();
    }
}

TEST_F(HTTPDeviceServiceTest, TheWebhookAddressIsFetchedOncePerSession)
{
    EXPECT_EQ(await(service.connectForge()), backend.webhookUrl());
    EXPECT_EQ(await(service.connectForge()), backend.webhookUrl());
    // The second call is answered from the cache, so the backend saw a single POST, and that POST
    // had an empty body.
    EXPECT_EQ(backend.server().requestCount("POST", "/v1/forge/connect"), 1);
    EXPECT_TRUE(backend.server().requests().value(0).body.isEmpty());
}

TEST_F(HTTPDeviceServiceTest, SigningOutDropsTheWebhookAddress)
{
    await(service.connectForge());
    store->clear();
    // The auth-state notification after clearing the token drops the cached address, so the next
    // call fetches again.
    NotificationCenter::defaultCenter().post(NotificationNames::authStateChanged);
    store->token = backend.issueToken();

    backend.setWebhookUrl(QStringLiteral("http://127.0.0.1/hooks/after"));
    EXPECT_EQ(await(service.connectForge()), "http://127.0.0.1/hooks/after");
    EXPECT_EQ(backend.server().requestCount("POST", "/v1/forge/connect"), 2);
}

TEST_F(HTTPDeviceServiceTest, AnotherAccountNeverGetsTheEarlierAddress)
{
    await(service.connectForge());
    // Only the token changes here, with no notification, yet the cached address is not reused: the
    // cache is tied to the token it was fetched with.
    store->token = backend.issueToken(); // a new sign-in, without a sign-out before it
    backend.setWebhookUrl(QStringLiteral("http://127.0.0.1/hooks/other-account"));
    EXPECT_EQ(await(service.connectForge()), "http://127.0.0.1/hooks/other-account");

    store->token.reset();
    // With no token, the call fails as NotAuthenticated rather than returning the cached address.
    const DeviceError error = deviceErrorOf([this] { await(service.connectForge()); });
    EXPECT_EQ(error.errorCase(), DeviceError::Case::NotAuthenticated);
    EXPECT_EQ(error.userMessage(), "Please sign in to continue");
}

// An answer that arrives after a sign-out belongs to the user who left: dropped, never cached for the
// next user's sites.
TEST_F(HTTPDeviceServiceTest, AnAnswerFetchedWithATokenNoLongerCurrentIsDropped)
{
    using namespace std::chrono_literals;
    // The 200 ms delay keeps the first answer in flight while the token changes below; the second
    // answer serves the later call.
    backend.server().routeSequence(
        "POST",
        "/v1/forge/connect",
        {FakeResponse::json(R"({"webhook_url":"http://127.0.0.1/hooks/earlier-user"})").withDelay(200ms),
         FakeResponse::json(R"({"webhook_url":"http://127.0.0.1/hooks/next-user"})")});
    QCoro::Task<QString> pending = service.connectForge();
    store->clear();
    store->token = backend.issueToken();

    // The late answer, fetched with a token that is no longer current, gives NotAuthenticated and
    // is not cached.
    const DeviceError error = deviceErrorOf([&pending] { await(std::move(pending)); });
    EXPECT_EQ(error.errorCase(), DeviceError::Case::NotAuthenticated);
    EXPECT_EQ(await(service.connectForge()), "http://127.0.0.1/hooks/next-user");
}

TEST_F(HTTPDeviceServiceTest, AFailedFetchIsNotCached)
{
    // The first answer lacks webhook_url, which is a ServerError with code 0, and it is not
    // cached, so the next call fetches the second answer.
    backend.server().routeSequence(
        "POST",
        "/v1/forge/connect",
        {FakeResponse::json(R"({"url":"x"})"), FakeResponse::json(R"({"webhook_url":"http://127.0.0.1/hooks/ok"})")});
    const DeviceError error = deviceErrorOf([this] { await(service.connectForge()); });
    EXPECT_EQ(error.errorCase(), DeviceError::Case::ServerError);
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(await(service.connectForge()), "http://127.0.0.1/hooks/ok");
}

} // namespace
