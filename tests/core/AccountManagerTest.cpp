/*
 * Tests the static functions of AccountManager, which keep the account list as JSON text under the
 * plimsyAccounts key of a UserDefaults file. It also tests the one-time migration that turns the
 * oldest single API key into a first account. The plain fixture gives each test a settings file in
 * a fresh temporary folder. The migration fixture passes a FlakyKeychain to both migration steps
 * and an APIKeyManager over the same service to the second step. Either side can then fail, and
 * tests check that the old item and the done flag stay until the account and its key are stored.
 */
#include "core/AccountManager.h"

#include "FlakyKeychain.h"
#include "MemoryKeychain.h"
#include "core/APIKeyManager.h"
#include "core/ForgeAccountStore.h"
#include "core/Logger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

using namespace plimsy;
using plimsy::test::FlakyKeychain;
using plimsy::test::MemoryKeychain;
using Kind = SecretStore::Kind;
using Status = SecretStore::Status;

namespace {

Account named(const QString &name)
{
    Account account;
    account.name = name;
    // Each account gets a fresh random uuid, so two accounts with the same name still differ when
    // looked up by uuid.
    account.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return account;
}

QStringList namesOf(const QList<Account> &accounts)
{
    QStringList names;
    for (const Account &account : accounts) {
        names.append(account.name.value_or("<none>"));
    }
    return names;
}

class AccountManagerTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    // Members are built in the order they are declared, so folder exists before defaults takes a
    // path inside it.
    UserDefaults defaults{folder.filePath("Plimsy.conf")};
};

TEST_F(AccountManagerTest, NothingStoredLoadsAnEmptyListAndWritesNothing)
{
    // Loading from an absent key must not write an empty list back.
    EXPECT_TRUE(AccountManager::loadAccounts(defaults).isEmpty());
    EXPECT_FALSE(defaults.contains("plimsyAccounts"));
}

TEST_F(AccountManagerTest, KeepsEveryFieldThroughSaveAndLoad)
{
    Account full = named("Work");
    full.ignoredServers = QList<qint64>{1, 2};
    full.ignoredMonitoringSites = QList<qint64>{30};
    // A site id above the range a double holds exactly checks that 64-bit ids survive the JSON
    // round trip.
    full.aliasSiteToURL = QMap<qint64, QString>{{30, "https://alias.example"}, {9007199254740993, "big"}};
    full.aliasServerToIP = QList<QMap<qint64, QString>>{{{1, "10.0.0.1"}}, {{2, "10.0.0.2"}, {3, "10.0.0.3"}}};
    full.pathToCustomSSHKey = "/home/me/.ssh/work";
    full.hiddenServers = QList<qint64>{2};
    full.useInternalIpForServers = QList<qint64>{};
    // bare has no name or uuid at all. It checks that a wholly empty account keeps its place
    // between the others.
    const Account bare;

    AccountManager::saveAccounts({full, bare, named("Home")}, defaults);
    const QList<Account> loaded = AccountManager::loadAccounts(defaults);
    ASSERT_EQ(loaded.size(), 3);
    EXPECT_EQ(loaded[0], full);
    EXPECT_EQ(loaded[1], bare);
    EXPECT_EQ(loaded[2].name, "Home");
    // Empty fields are left out, never written as null.
    EXPECT_FALSE(defaults.string("plimsyAccounts").contains("null"));
}

TEST_F(AccountManagerTest, AFieldOfAnotherShapeLeavesOnlyThatFieldEmpty)
{
    // Each field is read on its own. A list with a string, an object with a non-numeric key, a
    // null, a number where a list belongs, and a fractional id each empty only their own field.
    // The array element 3 is not an object and is dropped.
    defaults.setValue("plimsyAccounts", R"([{"name":"Old","uuid":"U1","ignoredServers":[1,"2"],
        "aliasSiteToURL":{"5":"x","six":"y"},"pathToCustomSSHKey":null,"hiddenServers":7,
        "useInternalIpForServers":[1.5],"ignoredMonitoringSites":[4]}, 3])");
    const QList<Account> loaded = AccountManager::loadAccounts(defaults);
    ASSERT_EQ(loaded.size(), 1);
    const Account &old = loaded[0];
    EXPECT_EQ(old.name, "Old");
    EXPECT_EQ(old.uuid, "U1");
    EXPECT_EQ(old.ignoredServers, std::nullopt);
    EXPECT_EQ(old.aliasSiteToURL, std::nullopt);
    EXPECT_EQ(old.pathToCustomSSHKey, std::nullopt);
    EXPECT_EQ(old.hiddenServers, std::nullopt);
    EXPECT_EQ(old.useInternalIpForServers, std::nullopt);
    // ignoredMonitoringSites is well formed, so it survives beside the broken fields.
    EXPECT_EQ(old.ignoredMonitoringSites, QList<qint64>{4});
}

TEST_F(AccountManagerTest, AddingToAnAbsentListCreatesItWithoutDuplicateCheck)
{
    defaults.setValue("plimsyAccounts", R"([{"name":"Old","uuid":"U1"}])");
    Account old = AccountManager::loadAccounts(defaults).value(0);
    EXPECT_EQ(old.hiddenServers, std::nullopt);
    // The add helpers create a missing list on first use and append without checking, so adding 7
    // twice gives {7, 7}.
    old.addHiddenServer(7);
    EXPECT_EQ(old.hiddenServers, QList<qint64>{7});
    old.addHiddenServer(7);
    old.addIgnoredMonitoringSite(8);
    old.addInternalIpServer(9);
    EXPECT_EQ(old.hiddenServers, (QList<qint64>{7, 7}));
    EXPECT_EQ(old.ignoredMonitoringSites, QList<qint64>{8});
    EXPECT_EQ(old.useInternalIpForServers, QList<qint64>{9});
}

// Unreadable data is logged and kept: no account is added over it, nor its key stored.
TEST_F(AccountManagerTest, UnreadableDataIsLoggedAndLeftInPlace)
{
    // MemoryKeychain keeps the key store out of the real keyring; only the settings are unreadable
    // here.
    APIKeyManager keys(std::make_unique<MemoryKeychain>());
    // One value is not JSON at all, and the other is valid JSON but not a list; both count as
    // unreadable.
    for (const QString garbage : {"{not json", "42"}) {
        defaults.setValue("plimsyAccounts", garbage);
        EXPECT_TRUE(AccountManager::loadAccounts(defaults).isEmpty());
        // saveAccounts, addAccount and storeNewKey all refuse, so neither the settings text nor
        // the key store changes.
        EXPECT_FALSE(AccountManager::saveAccounts({named("new")}, defaults));
        AccountManager::addAccount(named("new"), keys, defaults);
        EXPECT_FALSE(ForgeAccountStore(keys, defaults).storeNewKey("new", "key-new"));
        EXPECT_TRUE(
            ForgeAccountStore::lastRefusal().startsWith("Plimsy cannot read the Forge accounts in its settings"));
        EXPECT_TRUE(keys.apiKeys().isEmpty());
        EXPECT_EQ(defaults.string("plimsyAccounts"), garbage);
    }

    // Flushing first puts the log lines written above on disk before the files are read.
    Logger::shared().flush();
    const QDir logs(*Logger::shared().logDirectory());
    QString text;
    // Every file that matches the name pattern is read, because the pattern leaves the part after
    // AccountManager_ open.
    for (const QString &name : logs.entryList({"AccountManager_*.log"}, QDir::Files)) {
        QFile file(logs.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        text += QString::fromUtf8(file.readAll());
    }
    EXPECT_TRUE(text.contains("] Failed to unarchive accounts: ")) << text.toStdString();
}

TEST_F(AccountManagerTest, FindAndUpdateWorkOnTheStoredCopyByUuid)
{
    Account first = named("first");
    const Account second = named("second");
    AccountManager::saveAccounts({first, second}, defaults);

    EXPECT_EQ(AccountManager::findAccount(*second.uuid, defaults), second);
    EXPECT_EQ(AccountManager::findAccount("no-such-uuid", defaults), std::nullopt);

    // updateAccount matches by uuid, so the renamed first still replaces its stored copy in place.
    first.name = "renamed";
    first.addHiddenServer(7);
    AccountManager::updateAccount(first, defaults);
    EXPECT_EQ(AccountManager::loadAccounts(defaults), (QList<Account>{first, second}));

    const QString before = defaults.string("plimsyAccounts");
    // A uuid that is not in the list changes nothing, not even the stored text.
    AccountManager::updateAccount(named("stranger"), defaults);
    EXPECT_EQ(defaults.string("plimsyAccounts"), before);
}

// One row of the move table; name becomes the label of the test instance.
struct MoveRow
{
    const char *name;
    qsizetype from;
    qsizetype to;
    QStringList expected;
};

class AccountMoveTest : public ::testing::TestWithParam<MoveRow>
{
};

// A move reorders only between two different indices inside 0..2. The same index, an index past
// the end, or a negative one leaves the list as it was.
TEST_P(AccountMoveTest, MovesOnlyBetweenValidDistinctIndices)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath("Plimsy.conf"));
    AccountManager::saveAccounts({named("first"), named("second"), named("third")}, defaults);
    const QString before = defaults.string("plimsyAccounts");
    AccountManager::moveAccount(GetParam().from, GetParam().to, defaults);
    EXPECT_EQ(namesOf(AccountManager::loadAccounts(defaults)), GetParam().expected);
    // For rows that must not move, the stored text must be unchanged, which shows nothing was
    // rewritten.
    if (GetParam().expected == QStringList{"first", "second", "third"}) {
        EXPECT_EQ(defaults.string("plimsyAccounts"), before);
    }
}

// The lambda names each instance after its row, for example firstToLast.
INSTANTIATE_TEST_SUITE_P(Moves,
                         AccountMoveTest,
                         ::testing::Values(MoveRow{"firstToLast", 0, 2, {"second", "third", "first"}},
                                           MoveRow{"lastToFirst", 2, 0, {"third", "first", "second"}},
                                           MoveRow{"same", 1, 1, {"first", "second", "third"}},
                                           MoveRow{"pastTheEnd", 1, 3, {"first", "second", "third"}},
                                           MoveRow{"negative", -1, 0, {"first", "second", "third"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The one-time move of the oldest single key, against the real store.
class AccountMigrationTest : public ::testing::Test
{
protected:
    // A random service per test keeps the real keyring items of different runs apart.
    const QString service = "com.tindrel.plimsy.test.migrate." + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath("Plimsy.conf")};
    FlakyKeychain keychain{service};
    // keychain and keys share the service name, so a key stored through keys is visible to
    // keychain and to direct SecretStore checks.
    APIKeyManager keys{std::make_unique<SimpleKeychain>(service)};

    void TearDown() override
    {
        SecretStore::removeAll(service, Kind::Default);
        SecretStore::removeAll(service, Kind::Legacy);
    }

    void runMigration()
    {
        // The second step runs only when the first step returns an old key. With no key, the first
        // step alone marks the migration done.
        if (const auto key = AccountManager::migrateToMultiAccountIfNeeded(keychain, defaults)) {
            AccountManager::migrateLegacyAPIKey(*key, keychain, keys, defaults);
        }
    }
};

TEST_F(AccountMigrationTest, WithoutAnOldKeyOnlyMarksItselfDone)
{
    runMigration();
    EXPECT_TRUE(defaults.boolValue("migratedKeysToMultiAccount"));
    EXPECT_TRUE(AccountManager::loadAccounts(defaults).isEmpty());
}

TEST_F(AccountMigrationTest, TurnsTheOldKeyIntoOneMainAccount)
{
    // The old key is stored only in the Legacy kind. The checks below show it ends up in
    // all_api_keys and is gone from both kinds.
    ASSERT_EQ(SecretStore::set(service, "apikey", "old-key", Kind::Legacy), Status::Ok);
    runMigration();

    const QList<Account> accounts = AccountManager::loadAccounts(defaults);
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts[0].name, "Main");
    ASSERT_TRUE(accounts[0].uuid);
    // The uuid must be upper case and must parse as a valid uuid.
    EXPECT_EQ(*accounts[0].uuid, accounts[0].uuid->toUpper());
    EXPECT_FALSE(QUuid::fromString(*accounts[0].uuid).isNull());
    EXPECT_EQ(APIKeyManager(std::make_unique<SimpleKeychain>(service)).apiKey(*accounts[0].uuid), "old-key");
    EXPECT_EQ(SecretStore::get(service, "apikey").status, Status::NotFound);
    EXPECT_EQ(SecretStore::get(service, "apikey", Kind::Legacy).status, Status::NotFound);
    EXPECT_TRUE(defaults.boolValue("migratedKeysToMultiAccount"));

    // With the done flag set, a second run adds no account.
    runMigration();
    EXPECT_EQ(AccountManager::loadAccounts(defaults).size(), 1);
}

// A run that stopped after saving the account but before marking itself done runs again at the next
// start: it must find its own account instead of adding a second "Main".
TEST_F(AccountMigrationTest, ARerunAfterAnInterruptionAddsNoSecondMain)
{
    ASSERT_EQ(SecretStore::set(service, "apikey", "old-key"), Status::Ok);
    runMigration();
    // Recreating apikey and clearing the flag reproduce a run that stopped after saving its
    // account.
    ASSERT_EQ(SecretStore::set(service, "apikey", "old-key"), Status::Ok);
    defaults.remove("migratedKeysToMultiAccount");

    runMigration();
    const QList<Account> accounts = AccountManager::loadAccounts(defaults);
    EXPECT_EQ(namesOf(accounts), QStringList{"Main"});
    // There is only one key, so the rerun reused the existing Main's uuid instead of storing a key
    // under a new one.
    EXPECT_EQ(keys.apiKeys().size(), 1);
    EXPECT_EQ(SecretStore::get(service, "apikey").status, Status::NotFound);
    EXPECT_TRUE(defaults.boolValue("migratedKeysToMultiAccount"));
}

TEST_F(AccountMigrationTest, AnUnreadableStoreLeavesTheMigrationForTheNextStart)
{
    ASSERT_EQ(SecretStore::set(service, "apikey", "old-key"), Status::Ok);
    // With reads failing the old key cannot be seen, so both the flag and the item stay and the
    // next run can retry.
    keychain.readsFail = true;
    runMigration();
    EXPECT_FALSE(defaults.contains("migratedKeysToMultiAccount"));
    EXPECT_EQ(SecretStore::get(service, "apikey").value, "old-key");

    keychain.readsFail = false;
    runMigration();
    EXPECT_EQ(namesOf(AccountManager::loadAccounts(defaults)), QStringList{"Main"});
}

TEST_F(AccountMigrationTest, AKeyThatCannotBeStoredKeepsTheOldItem)
{
    ASSERT_EQ(SecretStore::set(service, "apikey", "old-key"), Status::Ok);
    FlakyKeychain failingKeys(service);
    failingKeys.writesFail = true;
    // make_unique copies failingKeys, writesFail included, so the manager's own store refuses
    // writes.
    APIKeyManager unwritable(std::make_unique<FlakyKeychain>(failingKeys));

    const auto key = AccountManager::migrateToMultiAccountIfNeeded(keychain, defaults);
    ASSERT_EQ(key, "old-key");
    // The key cannot be stored, so no account is saved either. The old item and the unset flag
    // leave the migration to run again.
    EXPECT_FALSE(AccountManager::migrateLegacyAPIKey(*key, keychain, unwritable, defaults));
    EXPECT_TRUE(AccountManager::loadAccounts(defaults).isEmpty());
    EXPECT_EQ(SecretStore::get(service, "apikey").value, "old-key");
    EXPECT_FALSE(defaults.contains("migratedKeysToMultiAccount"));
}

// The disk refuses the new account (a file stands where the settings folder should be): the old item stays
// and the migration is not marked done until the account is on disk, so no start finds neither.
TEST_F(AccountMigrationTest, AnAccountTheDiskRefusesKeepsTheOldItemUntilItIsSaved)
{
    ASSERT_EQ(SecretStore::set(service, "apikey", "old-key"), Status::Ok);
    const QString blocked = folder.filePath("blocked");
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A plain file named blocked stands where the settings folder should be, so settings under it
    // cannot be written.
    UserDefaults refusing(QDir(blocked).filePath("Plimsy.conf"));

    const auto key = AccountManager::migrateToMultiAccountIfNeeded(keychain, refusing);
    ASSERT_EQ(key, "old-key");
    EXPECT_FALSE(AccountManager::migrateLegacyAPIKey(*key, keychain, keys, refusing));
    EXPECT_EQ(SecretStore::get(service, "apikey").value, "old-key");
    EXPECT_FALSE(refusing.contains("migratedKeysToMultiAccount"));

    ASSERT_TRUE(QFile::remove(blocked));
    // With the blocker removed, saveUnsaved writes the pending changes, and the migration can then
    // finish and remove the old item.
    ASSERT_TRUE(refusing.saveUnsaved());
    EXPECT_TRUE(AccountManager::migrateLegacyAPIKey(
        *AccountManager::migrateToMultiAccountIfNeeded(keychain, refusing), keychain, keys, refusing));
    EXPECT_EQ(namesOf(AccountManager::loadAccounts(refusing)), QStringList{"Main"});
    EXPECT_EQ(SecretStore::get(service, "apikey").status, Status::NotFound);
}

} // namespace
