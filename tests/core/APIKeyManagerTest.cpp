/*
 * Tests APIKeyManager, which keeps all API keys in one keychain item named all_api_keys. That item
 * holds a JSON object that maps an account id to its key. The fixture gives each test a random
 * service name, so tests share the keyring without seeing each other's items, and TearDown clears
 * both kinds. storedKeys and storeKeys read and write that item directly through SecretStore, not
 * through the manager, so a test can check what really reached the store. Tests that need failures
 * wrap the same service in FlakyKeychain and flip its readsFail and writesFail flags between
 * calls.
 */
#include "core/APIKeyManager.h"

#include "FlakyKeychain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

using namespace plimsy;
using plimsy::test::FlakyKeychain;
using Kind = SecretStore::Kind;
using Status = SecretStore::Status;

namespace {

using Keys = QMap<QString, QString>;

// Each test owns a service of its own in the shared test keyring.
class APIKeyManagerTest : public ::testing::Test
{
protected:
    const QString service = "com.tindrel.plimsy.test.apikey." + QUuid::createUuid().toString(QUuid::WithoutBraces);

    void TearDown() override
    {
        // Both kinds are cleared because several tests write Legacy items, and a move may leave
        // items in either kind.
        SecretStore::removeAll(service, Kind::Default);
        SecretStore::removeAll(service, Kind::Legacy);
    }

    std::unique_ptr<APIKeyManager> manager() const
    {
        // Each call builds a fresh manager over the same service. Tests use this to model a new
        // start, which must read what an earlier instance stored.
        return std::make_unique<APIKeyManager>(std::make_unique<SimpleKeychain>(service));
    }

    // The keys as the store holds them; none when the item is missing.
    std::optional<Keys> storedKeys(Kind kind = Kind::Default) const
    {
        // This reads the store itself, so the check does not depend on any manager's in-memory
        // copy.
        const auto found = SecretStore::get(service, "all_api_keys", kind);
        // Any status other than Ok, NotFound included, gives nullopt. So
        // EXPECT_FALSE(storedKeys()) means the item is missing or unreadable.
        if (found.status != Status::Ok) {
            return std::nullopt;
        }
        Keys keys;
        // JSON that does not parse gives an empty object here, so a corrupt item reads as an empty
        // map, not nullopt.
        const QJsonObject object = QJsonDocument::fromJson(found.value.toUtf8()).object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            keys.insert(it.key(), it.value().toString());
        }
        return keys;
    }

    void storeKeys(const Keys &keys, Kind kind = Kind::Default) const
    {
        QJsonObject object;
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            object.insert(it.key(), it.value());
        }
        // A failed ASSERT in this void helper ends only the helper; the failure is still recorded
        // against the test.
        ASSERT_EQ(SecretStore::set(service, "all_api_keys", QJsonDocument(object).toJson(), kind), Status::Ok);
    }
};

// Covers the plain lifecycle. An empty first load writes nothing, setting A twice keeps one entry,
// and separate managers read the stored values.
TEST_F(APIKeyManagerTest, AddsReplacesAndRemovesKeysAndAFreshInstanceReadsThem)
{
    auto keys = manager();
    ASSERT_TRUE(keys->loadKeysIfNeeded());
    EXPECT_TRUE(keys->apiKeys().isEmpty());
    // Loading from an empty store must not create the item.
    EXPECT_FALSE(storedKeys());

    ASSERT_TRUE(keys->setAPIKey("A", "key-a"));
    ASSERT_TRUE(keys->setAPIKey("B", "key-b"));
    // Setting A again replaces its key rather than adding an entry, so two keys remain, not three.
    ASSERT_TRUE(keys->setAPIKey("A", "key-a2"));
    EXPECT_EQ(storedKeys(), (Keys{{"A", "key-a2"}, {"B", "key-b"}}));
    // A fresh manager has no shared memory with keys, so this shows the write reached the keyring.
    EXPECT_EQ(manager()->apiKey("A"), "key-a2");
    EXPECT_EQ(manager()->apiKey("C"), std::nullopt);

    ASSERT_TRUE(keys->removeAPIKey("A"));
    EXPECT_EQ(storedKeys(), (Keys{{"B", "key-b"}}));
    // Removing the last key removes the item instead of storing an empty object.
    ASSERT_TRUE(keys->removeAPIKey("B"));
    EXPECT_EQ(SecretStore::get(service, "all_api_keys").status, Status::NotFound);
    // accounts lists every item under the service. An empty list shows that no other item was left
    // behind.
    EXPECT_EQ(SecretStore::accounts(service).accounts, QStringList{});
}

TEST_F(APIKeyManagerTest, MovesALegacyItemIntoTheDefaultStore)
{
    storeKeys({{"A", "key-a"}}, Kind::Legacy);
    auto keys = manager();
    // The first apiKey call triggers the load, so the move happens without an explicit
    // loadKeysIfNeeded.
    EXPECT_EQ(keys->apiKey("A"), "key-a");
    EXPECT_EQ(storedKeys(), (Keys{{"A", "key-a"}}));
    EXPECT_EQ(SecretStore::get(service, "all_api_keys", Kind::Legacy).status, Status::NotFound);
}

// Per-account items, one item per uuid in either kind, are merged into all_api_keys and then
// deleted. The single apikey item is not one of them and is left in place.
TEST_F(APIKeyManagerTest, MergesPerAccountItemsOfBothStoresAndLeavesTheOldSingleKey)
{
    ASSERT_EQ(SecretStore::set(service, "uuid-a", "key-a"), Status::Ok);
    ASSERT_EQ(SecretStore::set(service, "uuid-b", "key-b", Kind::Legacy), Status::Ok);
    ASSERT_EQ(SecretStore::set(service, "apikey", "single"), Status::Ok);

    auto keys = manager();
    ASSERT_TRUE(keys->loadKeysIfNeeded());
    EXPECT_EQ(keys->apiKeys(), (Keys{{"uuid-a", "key-a"}, {"uuid-b", "key-b"}}));
    EXPECT_EQ(storedKeys(), (Keys{{"uuid-a", "key-a"}, {"uuid-b", "key-b"}}));
    QStringList left = SecretStore::accounts(service).accounts;
    // Sorting makes the comparison independent of the order in which accounts returns items.
    left.sort();
    EXPECT_EQ(left, (QStringList{"all_api_keys", "apikey"}));
    EXPECT_TRUE(SecretStore::accounts(service, Kind::Legacy).accounts.isEmpty());
}

// After a successful load, even one that found nothing, loadKeysIfNeeded does not touch the store
// again, so calls stays the same.
TEST_F(APIKeyManagerTest, LoadsOnlyOnceEvenWhenNothingWasFound)
{
    auto flaky = std::make_unique<FlakyKeychain>(service);
    FlakyKeychain *store = flaky.get();
    APIKeyManager keys(std::move(flaky));
    ASSERT_TRUE(keys.loadKeysIfNeeded());
    const int calls = store->calls;
    EXPECT_GT(calls, 0);
    // The item is written behind the manager's back, which shows that the second load skipped
    // reading.
    storeKeys({{"A", "key-a"}});
    EXPECT_TRUE(keys.loadKeysIfNeeded());
    EXPECT_EQ(store->calls, calls);
    // A key it does not know is looked for again: the item may have come back since.
    EXPECT_EQ(keys.apiKey("A"), "key-a");
}

// The store cannot be read: the manager stays unloaded and refuses every change, so the keys of the
// other accounts survive; once the store is back, the next call loads them.
TEST_F(APIKeyManagerTest, AFailedReadNeverCountsAsNoKeys)
{
    // Two keys are stored so the test can show that a refused change did not wipe the other
    // account's key.
    storeKeys({{"A", "key-a"}, {"B", "key-b"}});
    auto flaky = std::make_unique<FlakyKeychain>(service);
    FlakyKeychain *store = flaky.get();
    APIKeyManager keys(std::move(flaky));
    store->readsFail = true;

    // With reads failing, the load returns false and the manager stays unloaded. Lookups then give
    // nullopt instead of treating the store as empty.
    EXPECT_FALSE(keys.loadKeysIfNeeded());
    EXPECT_FALSE(keys.hasLoadedFromKeychain());
    EXPECT_EQ(keys.apiKey("A"), std::nullopt);
    // Changes are refused while the manager is unloaded, so the stored A and B stay as they were.
    EXPECT_FALSE(keys.setAPIKey("C", "key-c"));
    EXPECT_FALSE(keys.removeAPIKey("A"));
    EXPECT_EQ(storedKeys(), (Keys{{"A", "key-a"}, {"B", "key-b"}}));

    store->readsFail = false;
    // There is no explicit reload: the next lookup retries the load on its own.
    EXPECT_EQ(keys.apiKey("A"), "key-a");
    ASSERT_TRUE(keys.setAPIKey("C", "key-c"));
    EXPECT_EQ(storedKeys(), (Keys{{"A", "key-a"}, {"B", "key-b"}, {"C", "key-c"}}));
}

// The store goes away after loading: a change that cannot be written is reported and undone in memory.
TEST_F(APIKeyManagerTest, AStoreLostMidWayKeepsEveryKey)
{
    storeKeys({{"A", "key-a"}, {"B", "key-b"}});
    auto flaky = std::make_unique<FlakyKeychain>(service);
    FlakyKeychain *store = flaky.get();
    APIKeyManager keys(std::move(flaky));
    ASSERT_EQ(keys.apiKey("A"), "key-a");

    // Both flags are set, so neither a re-read nor a write can succeed for the changes below.
    store->writesFail = true;
    store->readsFail = true;
    EXPECT_FALSE(keys.setAPIKey("A", "replaced"));
    EXPECT_FALSE(keys.setAPIKey("C", "key-c"));
    EXPECT_FALSE(keys.removeAPIKey("B"));
    // Memory still holds the old values. Each failed change was rolled back, including the
    // replacement of A.
    EXPECT_EQ(keys.apiKeys(), (Keys{{"A", "key-a"}, {"B", "key-b"}}));
    EXPECT_EQ(storedKeys(), (Keys{{"A", "key-a"}, {"B", "key-b"}}));

    store->writesFail = false;
    store->readsFail = false;
    // Once the store works, the same removal that failed before goes through.
    ASSERT_TRUE(keys.removeAPIKey("B"));
    EXPECT_EQ(storedKeys(), (Keys{{"A", "key-a"}}));
}

// A Legacy item that cannot be copied into Default stays where it is, and its key is still served.
TEST_F(APIKeyManagerTest, ALegacyItemIsKeptWhenItCannotBeMoved)
{
    storeKeys({{"A", "key-a"}}, Kind::Legacy);
    auto flaky = std::make_unique<FlakyKeychain>(service);
    FlakyKeychain *store = flaky.get();
    APIKeyManager keys(std::move(flaky));
    store->writesFail = true;
    EXPECT_EQ(keys.apiKey("A"), "key-a");
    EXPECT_EQ(storedKeys(Kind::Legacy), (Keys{{"A", "key-a"}}));
    // The Legacy item is not deleted while the Default write fails, so the key is always in one of
    // the two places.
    EXPECT_FALSE(storedKeys(Kind::Default));
}

// Per-account items are deleted only after the merged item has been written. A failed write leaves
// them all in place, and the merge is repeated later.
TEST_F(APIKeyManagerTest, PerAccountItemsStayUntilTheMergedItemIsStored)
{
    ASSERT_EQ(SecretStore::set(service, "uuid-a", "key-a"), Status::Ok);
    ASSERT_EQ(SecretStore::set(service, "uuid-b", "key-b"), Status::Ok);
    auto flaky = std::make_unique<FlakyKeychain>(service);
    FlakyKeychain *store = flaky.get();
    APIKeyManager keys(std::move(flaky));
    store->writesFail = true;

    // With writes failing, the merge cannot be stored. The load reports failure, and setAPIKey is
    // refused as it would be when unloaded.
    EXPECT_FALSE(keys.loadKeysIfNeeded());
    EXPECT_FALSE(keys.setAPIKey("C", "key-c"));
    EXPECT_EQ(SecretStore::get(service, "uuid-a").value, "key-a");
    EXPECT_EQ(SecretStore::get(service, "uuid-b").value, "key-b");

    store->writesFail = false;
    // The retried load merges again and stores all_api_keys; only then does uuid-a go.
    EXPECT_EQ(keys.apiKey("uuid-b"), "key-b");
    EXPECT_EQ(storedKeys(), (Keys{{"uuid-a", "key-a"}, {"uuid-b", "key-b"}}));
    EXPECT_EQ(SecretStore::get(service, "uuid-a").status, Status::NotFound);
}

// Two profiles on one keyring, each with its own manager loaded once: each change lands on what the other
// stored meanwhile, so no key is lost and none that was removed comes back.
TEST_F(APIKeyManagerTest, TwoStoresChangingOneItemInTurnLoseNothingAndReviveNothing)
{
    storeKeys({{"shared", "key-s"}});
    auto first = manager();
    auto second = manager();
    ASSERT_TRUE(first->loadKeysIfNeeded());
    // Both managers load the same item before either one changes it, so each holds a copy the
    // other then makes stale.
    ASSERT_TRUE(second->loadKeysIfNeeded());

    ASSERT_TRUE(second->setAPIKey("B1", "key-b1"));
    // first writes onto the item as it is now stored, so A1 lands beside second's B1 instead of
    // overwriting it.
    ASSERT_TRUE(first->setAPIKey("A1", "key-a1"));
    EXPECT_EQ(storedKeys(), (Keys{{"shared", "key-s"}, {"A1", "key-a1"}, {"B1", "key-b1"}}));

    // Removals work the same way: shared, removed by second, must not come back when first later
    // writes from its older copy.
    ASSERT_TRUE(second->removeAPIKey("shared"));
    ASSERT_TRUE(first->removeAPIKey("A1"));
    ASSERT_TRUE(second->setAPIKey("B2", "key-b2"));
    ASSERT_TRUE(first->setAPIKey("A2", "key-a2"));
    const Keys expected{{"A2", "key-a2"}, {"B1", "key-b1"}, {"B2", "key-b2"}};
    EXPECT_EQ(storedKeys(), expected);
    const auto nextStart = manager();
    // A new manager shows the result is on the keyring, and first's memory has caught up with it.
    ASSERT_TRUE(nextStart->loadKeysIfNeeded());
    EXPECT_EQ(nextStart->apiKeys(), expected);
    EXPECT_EQ(first->apiKeys(), expected);

    // The item goes from the keyring, as by hand: each change follows it, and brings back nothing it held.
    ASSERT_EQ(SecretStore::remove(service, "all_api_keys"), Status::Ok);
    // The item was deleted by hand. Removing B1 leaves no item at all, rather than writing back
    // the keys first remembered.
    EXPECT_TRUE(first->removeAPIKey("B1"));
    EXPECT_EQ(SecretStore::get(service, "all_api_keys").status, Status::NotFound);
    ASSERT_TRUE(first->setAPIKey("A3", "key-a3"));
    EXPECT_EQ(storedKeys(), (Keys{{"A3", "key-a3"}}));
    // The next set started from the empty keyring, so B2 from first's memory is gone as well.
    EXPECT_EQ(first->apiKey("B2"), std::nullopt);
    ASSERT_TRUE(second->setAPIKey("B3", "key-b3"));
    EXPECT_EQ(storedKeys(), (Keys{{"A3", "key-a3"}, {"B3", "key-b3"}}));
}

// Four threads each set five distinct keys on one manager. All 20 keys must reach the store and
// match memory, so no write may overwrite another.
TEST_F(APIKeyManagerTest, ConcurrentChangesFromManyThreadsAllLand)
{
    auto keys = manager();
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&keys, worker] {
            for (int i = 0; i < 5; ++i) {
                const QString uuid = QStringLiteral("w%1-%2").arg(worker).arg(i);
                // The return value is ignored here; the final count is the check.
                keys->setAPIKey(uuid, "key-" + uuid);
            }
        });
    }
    for (auto &thread : workers) {
        thread.join();
    }
    const std::optional<Keys> stored = storedKeys();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 20);
    EXPECT_EQ(*stored, keys->apiKeys());
}

} // namespace
