/*
 * Tests the keychain token store against a test keychain service. Each test seeds or reads the
 * single JSON item under KeychainTokenStore::Account directly through SecretStore's static get and
 * set. It then builds a store over a SimpleKeychain or a FlakyLookupKeychain and checks both what
 * the store answers and what text it leaves stored. The cases cover partial members, unreadable
 * items, caching of a found item, clearing, moving a legacy item, and lookups or stores that fail.
 */
#include "account/KeychainTokenStore.h"

#include "AccountTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace plimsy;
using namespace plimsy::test;
using Kind = SecretStore::Kind;
using Status = SecretStore::Status;

namespace {

class KeychainTokenStoreTest : public ::testing::Test
{
protected:
    TestKeychainService service;
    const QString account = QString::fromLatin1(KeychainTokenStore::Account);

    // Each call builds a new store, so what it answers shows what a fresh launch reads from the
    // keychain, not what an earlier store has cached.
    KeychainTokenStore makeStore() const { return KeychainTokenStore(std::make_unique<SimpleKeychain>(service.name)); }

    // A failed ASSERT_EQ in this void helper returns only from put; the calling test goes on
    // running.
    void put(const QString &text, Kind kind = Kind::Default) const
    {
        ASSERT_EQ(SecretStore::set(service.name, account, text, kind), Status::Ok);
    }

    SecretStore::Lookup stored(Kind kind = Kind::Default) const
    {
        return SecretStore::get(service.name, account, kind);
    }

    // An item that is not a JSON object reads as an empty QJsonObject, so a comparison with a
    // non-empty expected object fails instead of crashing.
    QJsonObject storedJson() const { return QJsonDocument::fromJson(stored().value.toUtf8()).object(); }
};

TEST_F(KeychainTokenStoreTest, WritesOnlyTheMembersItHasAndKeepsTheOtherField)
{
    KeychainTokenStore store = makeStore();
    store.setAccessToken("tok-1");
    // Only members that have been set are written; the unset deviceId gets no null member.
    EXPECT_EQ(storedJson(), QJsonObject({{"accessToken", "tok-1"}}));

    store.setDeviceId("dev-1");
    EXPECT_EQ(storedJson(), QJsonObject({{"accessToken", "tok-1"}, {"deviceId", "dev-1"}}));

    // Setting nullopt removes the member rather than writing null, and deviceId stays.
    store.setAccessToken(std::nullopt);
    EXPECT_EQ(storedJson(), QJsonObject({{"deviceId", "dev-1"}}));
    EXPECT_EQ(makeStore().deviceId(), "dev-1");
    EXPECT_EQ(makeStore().accessToken(), std::nullopt);
}

TEST_F(KeychainTokenStoreTest, ReadsTheStoredFormsAndIgnoresAnUnreadableOne)
{
    put(R"({"deviceId":"dev-only"})");
    KeychainTokenStore deviceOnly = makeStore();
    EXPECT_EQ(deviceOnly.accessToken(), std::nullopt);
    EXPECT_EQ(deviceOnly.deviceId(), "dev-only");

    // A null deviceId next to a valid string accessToken still lets the token be read.
    put(R"({"accessToken":"tok","deviceId":null})");
    EXPECT_EQ(makeStore().accessToken(), "tok");

    // Text that is not JSON, a JSON array, and a non-string accessToken each read as no token.
    for (const char *broken : {"not json", R"(["tok"])", R"({"accessToken":5})"}) {
        put(QString::fromLatin1(broken));
        KeychainTokenStore store = makeStore();
        EXPECT_EQ(store.accessToken(), std::nullopt) << broken;
        EXPECT_EQ(stored().value, QString::fromLatin1(broken)) << "the unreadable item stays until replaced";
    }
}

// A secret service that answers but holds nothing may be a keyring started on another folder: once the
// user's own is back, the sign-in is found without a restart. A found item is read once.
TEST_F(KeychainTokenStoreTest, AnAbsentItemIsLookedForAgainAFoundOneReadOnce)
{
    KeychainTokenStore store = makeStore();
    EXPECT_EQ(store.accessToken(), std::nullopt);
    EXPECT_FALSE(store.isUnavailable());
    // Written after the first lookup found nothing, yet the same store sees it, so an absent
    // result is not cached.
    put(R"({"accessToken":"tok","deviceId":"dev"})");
    EXPECT_EQ(store.accessToken(), "tok");
    // Once an item is found it is cached: a later write by another writer is not seen by this
    // store.
    put(R"({"accessToken":"written-by-another-process"})");
    EXPECT_EQ(store.accessToken(), "tok");
    EXPECT_EQ(store.deviceId(), "dev");
}

TEST_F(KeychainTokenStoreTest, ClearRemovesEveryItemOfTheServiceAndLaterWritesStoreAnew)
{
    put(R"({"accessToken":"tok"})");
    put(R"({"accessToken":"old"})", Kind::Legacy);
    // This item sits under another account of the same service and shows that clear reaches beyond
    // the store's own account.
    ASSERT_EQ(SecretStore::set(service.name, "other", "x"), Status::Ok);
    KeychainTokenStore store = makeStore();
    ASSERT_EQ(store.accessToken(), "tok");

    store.clear();
    EXPECT_EQ(store.accessToken(), std::nullopt);
    EXPECT_EQ(store.deviceId(), std::nullopt);
    EXPECT_EQ(stored().status, Status::NotFound);
    EXPECT_EQ(stored(Kind::Legacy).status, Status::NotFound);
    EXPECT_EQ(SecretStore::get(service.name, "other").status, Status::NotFound);

    // After clear the write starts from an empty object, so nothing that was cleared comes back.
    store.setAccessToken("new");
    EXPECT_EQ(storedJson(), QJsonObject({{"accessToken", "new"}}));
}

TEST_F(KeychainTokenStoreTest, MovesALegacyItemOnlyOnceTheNewCopyHoldsIt)
{
    put(R"({"accessToken":"legacy-tok"})", Kind::Legacy);
    KeychainTokenStore store = makeStore();
    EXPECT_EQ(store.accessToken(), "legacy-tok");
    // The new item holds the legacy text unchanged, and the legacy item is gone only after that.
    EXPECT_EQ(stored().value, R"({"accessToken":"legacy-tok"})");
    EXPECT_EQ(stored(Kind::Legacy).status, Status::NotFound);
}

TEST_F(KeychainTokenStoreTest, KeepsTheLegacyItemWhenItsCopyCannotBeWritten)
{
    put(R"({"accessToken":"legacy-tok"})", Kind::Legacy);
    auto keychain = std::make_unique<FlakyLookupKeychain>(service.name);
    // The first store call fails, so the copy is never written and the legacy item must stay.
    keychain->failingStores = 1;
    KeychainTokenStore store(std::move(keychain));

    EXPECT_EQ(store.accessToken(), "legacy-tok");
    EXPECT_EQ(stored().status, Status::NotFound);
    EXPECT_EQ(stored(Kind::Legacy).value, R"({"accessToken":"legacy-tok"})");
    // The next line checks that this new store, over a SimpleKeychain, then removes the legacy
    // item.
    EXPECT_EQ(makeStore().accessToken(), "legacy-tok") << "the next launch moves it";
    EXPECT_EQ(stored(Kind::Legacy).status, Status::NotFound);
}

// Each read looks at a store that cannot be read once (a locked keyring asks the user each time); until
// one succeeds the user is not signed out for good, and nothing stored is touched.
TEST_F(KeychainTokenStoreTest, AStoreThatCannotBeReadIsAskedOncePerReadAndNeverOverwritten)
{
    put(R"({"accessToken":"tok","deviceId":"dev"})");
    put(R"({"accessToken":"legacy"})", Kind::Legacy);
    auto keychain = std::make_unique<FlakyLookupKeychain>(service.name);
    // The first two lookups fail; the third, made by the last accessToken call, answers.
    keychain->failingLookups = 2;
    // This reference reads the counters after ownership has moved into store, and stays valid
    // while store lives.
    FlakyLookupKeychain &flaky = *keychain;
    KeychainTokenStore store(std::move(keychain));

    // Each failed lookup is tried again on the next read (lookups go 1, then 2), so a failure is
    // never cached.
    EXPECT_EQ(store.accessToken(), std::nullopt);
    EXPECT_EQ(flaky.lookups, 1);
    EXPECT_TRUE(store.isUnavailable()) << "not known to be signed out";
    EXPECT_EQ(store.accessToken(), std::nullopt);
    EXPECT_EQ(flaky.lookups, 2);
    EXPECT_EQ(flaky.writes, 0) << "a failed read must not look like an absent item and touch the legacy copy";
    EXPECT_EQ(stored(Kind::Legacy).value, R"({"accessToken":"legacy"})");

    EXPECT_EQ(store.accessToken(), "tok") << "the store answers again, so the user is still signed in";
    EXPECT_FALSE(store.isUnavailable());
    EXPECT_EQ(store.deviceId(), "dev");
}

TEST_F(KeychainTokenStoreTest, AWriteWhileTheItemCannotBeReadIsKeptForTheRunUntilTheStoreIsBack)
{
    put(R"({"accessToken":"tok","deviceId":"dev"})");
    auto keychain = std::make_unique<FlakyLookupKeychain>(service.name);
    // Lookups fail twice, so the early writes cannot learn what the item holds and store nothing;
    // once lookups answer, the write merges with the item.
    keychain->failingLookups = 2;
    FlakyLookupKeychain &flaky = *keychain;
    KeychainTokenStore store(std::move(keychain));

    // A false result means the token is held only in memory.
    EXPECT_FALSE(store.setAccessToken("fresh")) << "the sign-in holds for this run only, and says so";
    EXPECT_EQ(store.accessToken(), "fresh") << "the running process keeps what it was given";
    EXPECT_FALSE(store.isUnavailable());
    EXPECT_FALSE(store.setAccessToken("fresher"));
    EXPECT_EQ(flaky.writes, 0);
    // The seeded item is untouched.
    EXPECT_EQ(stored().value, R"({"accessToken":"tok","deviceId":"dev"})");

    // The store is back: the next write goes over what it holds, keeping what this run did not change.
    EXPECT_TRUE(store.setAccessToken("newest"));
    // deviceId "dev" comes from the item read once the store answered, not from anything set in
    // this run.
    EXPECT_EQ(QJsonDocument::fromJson(stored().value.toUtf8()).object(),
              (QJsonObject{{"accessToken", "newest"}, {"deviceId", "dev"}}));
}

} // namespace
