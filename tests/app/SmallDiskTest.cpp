#include "SmallDisk.h"

#include "FakeAlertPresenter.h"
#include "PrivateKeyring.h"
#include "app/EarlierRunKeys.h"
#include "app/QuitNotes.h"
#include "app/UnsavedSettingsAlert.h"
#include "core/APIKeyManager.h"
#include "core/AccountManager.h"
#include "core/ForgeAccountStore.h"
#include "core/SimpleKeychain.h"
#include "menu/FavoriteSitesStore.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "preferences/NewForgeAccount.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

using namespace plimsy;
using namespace plimsy::test;

namespace {

constexpr qint64 DiskSize = 8 * 1024 * 1024;

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct FullDiskRow
{
    const char *name;
    qint64 left;
};

void PrintTo(const FullDiskRow &row, std::ostream *out)
{
    *out << row.name;
}

// Settings, as the issue found them, on a disk with a page or two left; the keys in the session's keyring.
class FullSettingsDiskTest : public ::testing::TestWithParam<FullDiskRow>
{
protected:
    void TearDown() override { SimpleKeychain(service).removeAll(KeychainProtocol::Kind::Default); }

    std::unique_ptr<APIKeyManager> keysOfAStart() const
    {
        return std::make_unique<APIKeyManager>(std::make_unique<SimpleKeychain>(service));
    }

    // An account kept with its key "key-<name>", as the add sheet keeps one: its uuid, empty when the key store
    // refused the key.
    static QString addAccount(ForgeAccountStore &store, const QString &name)
    {
        const std::optional<Account> account = store.storeNewKey(name, QStringLiteral("key-") + name);
        if (account) {
            store.keep(*account);
        }
        return account ? *account->uuid : QString();
    }

    // Sixty favourite sites of the account: the settings file then takes more than a page.
    static void addFavourites(FavoriteSitesStore &favorites, const QString &uuid)
    {
        for (qint64 site = 1; site <= 60; ++site) {
            favorites.toggle(uuid, 1, site);
        }
    }

    SmallDisk disk{DiskSize};
    const QString path = QDir(disk.path()).filePath(QStringLiteral("config/com.tindrel.Plimsy/Plimsy.conf"));
    const QString service = QStringLiteral("com.tindrel.plimsy.test.keys-") + QUuid::createUuid().toString();
};

// Each write leaves the whole file, or the one before it untouched; what the disk refused is told, kept in
// memory and beside the keys, and the next start has every account and key.
TEST_P(FullSettingsDiskTest, AWriteLandsWholeOrNotAtAllAndTheNextStartHasEveryAccountAndKey)
{
    ASSERT_TRUE(disk.isMounted()) << qPrintable(disk.problem());
    QStringList added;
    {
        UserDefaults defaults(path);
        FakeAlertPresenter alerts;
        UnsavedSettingsAlert told(defaults, alerts);
        const auto keys = keysOfAStart();
        ForgeAccountStore store(*keys, defaults);
        const auto add = [&](const QString &name) {
            const QString uuid = addAccount(store, name);
            ASSERT_FALSE(uuid.isEmpty());
            added.append(uuid);
        };
        add(QStringLiteral("Work"));
        FavoriteSitesStore favorites(defaults);
        addFavourites(favorites, added.first());
        ASSERT_TRUE(defaults.unsavedKeys().isEmpty());
        ASSERT_TRUE(disk.fillLeaving(GetParam().left)) << disk.freeBytes();

        const QStringList watched{QLatin1String(AccountManager::AccountsKey), QLatin1String(FavoriteSitesStore::Key)};
        const auto expectWholeOrUnchanged = [&](const std::function<void()> &write) {
            const QByteArray before = contentsOf(path);
            write();
            if (!defaults.unsavedKeys().isEmpty()) {
                EXPECT_EQ(contentsOf(path), before) << "a refused write leaves the file as it was";
                return;
            }
            const UserDefaults reread(path);
            for (const QString &key : watched) {
                EXPECT_EQ(reread.string(key), defaults.string(key))
                    << "a write that landed is whole: " << qPrintable(key);
            }
        };
        expectWholeOrUnchanged([&] { add(QStringLiteral("Home")); });
        expectWholeOrUnchanged([&] { favorites.toggle(added.last(), 2, 99); });
        expectWholeOrUnchanged([&] { favorites.toggle(added.first(), 1, 1); });
        ASSERT_FALSE(defaults.unsavedKeys().isEmpty()) << "the disk took everything: no full disk was tested";
        ASSERT_EQ(alerts.open().size(), 1);
        EXPECT_TRUE(alerts.open().first().alert.informativeText.contains(QStringLiteral("is full")))
            << qPrintable(alerts.open().first().alert.informativeText);
        EXPECT_FALSE(defaults.saveUnsaved()) << "nothing is said to be saved while the disk is full";
        EXPECT_EQ(alerts.open().size(), 1);
    }

    // Plimsy quit with the disk full; the next start finds it as full.
    const auto listed = [](UserDefaults &defaults) {
        QStringList uuids;
        for (const Account &account : AccountManager::loadAccounts(defaults)) {
            uuids.append(account.uuid.value_or(QString()));
        }
        return uuids;
    };
    UserDefaults nextStart(path);
    const auto keys = keysOfAStart();
    EarlierRunKeys(nextStart, *keys).settle([] { return false; });
    EXPECT_EQ(listed(nextStart), added);
    for (const QString &uuid : std::as_const(added)) {
        EXPECT_TRUE(keysOfAStart()->apiKey(uuid)) << qPrintable(uuid);
    }

    // With room again the account put back reaches the disk, and is put back only once.
    ASSERT_TRUE(disk.makeRoom());
    EXPECT_TRUE(nextStart.saveUnsaved());
    UserDefaults thirdStart(path);
    EXPECT_EQ(listed(thirdStart), added);
    EXPECT_TRUE(AccountManager::restoreUnsavedAccounts(*keysOfAStart(), thirdStart).isEmpty());
}

// With a page left, the accounts are reordered (the disk refuses the list) and one is removed; Plimsy quits
// without the unsaved list. The next start, with room again, has each account with its key, and none without.
TEST_P(FullSettingsDiskTest, ARemovedAccountLeavesWithItsKeyOrNotAtAll)
{
    ASSERT_TRUE(disk.isMounted()) << qPrintable(disk.problem());
    QStringList uuids;
    {
        UserDefaults defaults(path);
        FakeAlertPresenter alerts;
        UnsavedSettingsAlert told(defaults, alerts);
        const auto keys = keysOfAStart();
        ForgeAccountStore store(*keys, defaults);
        for (const QString &name : {QStringLiteral("Acme"), QStringLiteral("Home")}) {
            uuids.append(addAccount(store, name));
            ASSERT_FALSE(uuids.last().isEmpty());
        }
        FavoriteSitesStore favorites(defaults);
        addFavourites(favorites, uuids.first());
        ASSERT_TRUE(defaults.unsavedKeys().isEmpty());
        ASSERT_TRUE(disk.fillLeaving(GetParam().left)) << disk.freeBytes();
        AccountManager::moveAccount(0, 1, defaults);
        ASSERT_FALSE(defaults.unsavedKeys().isEmpty()) << "the disk took the new order: no full disk was tested";
        ASSERT_EQ(alerts.open().size(), 1);
        alerts.close(alerts.open().first().id);

        const std::optional<QString> refusal = store.remove(uuids.first());
        EXPECT_TRUE(refusal && refusal->contains(QStringLiteral("is full")))
            << "a removal the disk refuses is said as such: " << qPrintable(refusal.value_or(QString()));
        EXPECT_EQ(keys->apiKey(uuids.first()), QStringLiteral("key-Acme"));
    }

    ASSERT_TRUE(disk.makeRoom());
    UserDefaults nextStart(path);
    const auto keys = keysOfAStart();
    EarlierRunKeys(nextStart, *keys).settle([] { return false; });
    for (const Account &account : AccountManager::loadAccounts(nextStart)) {
        EXPECT_TRUE(keysOfAStart()->apiKey(account.uuid.value_or(QString())))
            << "an account without its key: " << qPrintable(account.name.value_or(QString()));
    }
    for (const QString &uuid : std::as_const(uuids)) {
        EXPECT_EQ(AccountManager::findAccount(uuid, nextStart).has_value(), keysOfAStart()->apiKey(uuid).has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(SmallDisk,
                         FullSettingsDiskTest,
                         ::testing::Values(FullDiskRow{"OnePageLeft", 4096}, FullDiskRow{"TwoPagesLeft", 8192}),
                         [](const ::testing::TestParamInfo<FullDiskRow> &row) { return std::string(row.param.name); });

// The keyring's own files on the full disk: adding an account says so, not that the keyring is locked.
TEST(FullKeyringDiskTest, AnAddTheKeyringRefusesNamesTheFullDisk)
{
    SmallDisk disk(DiskSize);
    ASSERT_TRUE(disk.isMounted()) << qPrintable(disk.problem());
    // The keyring keeps its files in a folder of the temporary folder, and the data folder it is looked for
    // in is under the home in the tests' mode of QStandardPaths.
    qputenv("TMPDIR", QFile::encodeName(disk.path()));
    qputenv("HOME", QFile::encodeName(disk.path()));
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.isRunning());
    UserDefaults defaults(QDir(disk.path()).filePath(QStringLiteral("config/Plimsy.conf")));
    APIKeyManager keys(std::make_unique<SimpleKeychain>(QStringLiteral("com.tindrel.plimsy.test.full")));
    ASSERT_TRUE(keys.loadKeysIfNeeded());
    ASSERT_TRUE(disk.fillLeaving(0));

    EXPECT_FALSE(ForgeAccountStore(keys, defaults).storeNewKey(QStringLiteral("Robin"), QStringLiteral("key")));
    FakeAlertPresenter alerts;
    showKeyNotStored(alerts, nullptr);
    ASSERT_EQ(alerts.open().size(), 1);
    EXPECT_EQ(alerts.open().first().alert.informativeText,
              QStringLiteral("The keyring did not accept the key, so the account was not added: the disk that holds "
                             "the keyring is full. Free some space on that disk, then try again."));
}

// What the disk refuses is named by what the user changed: the account renamed, one removed, the hot key.
TEST(FullSettingsAlertTest, TheAlertNamesEachChange)
{
    SmallDisk disk(DiskSize);
    ASSERT_TRUE(disk.isMounted()) << qPrintable(disk.problem());
    UserDefaults defaults(QDir(disk.path()).filePath(QStringLiteral("config/Plimsy.conf")));
    FakeAlertPresenter alerts;
    UnsavedSettingsAlert told(defaults, alerts);
    Account main;
    main.name = QStringLiteral("Main");
    main.uuid = QStringLiteral("6C0D1B2A-3948-4576-8E9D-0C1B2A394857");
    Account old;
    // A name from outside is shown by the display rule: its controls as code points, set apart.
    old.name = QStringLiteral("Old\u202E");
    old.uuid = QStringLiteral("5B9C0A19-2837-4465-7D8C-9B0A19283746");
    ASSERT_TRUE(AccountManager::saveAccounts({main, old}, defaults));
    ASSERT_TRUE(disk.fillLeaving(0));

    Account work = main;
    work.name = QStringLiteral("Work");
    EXPECT_FALSE(AccountManager::saveAccounts({work}, defaults));
    EXPECT_FALSE(defaults.setValue(QStringLiteral("actionBarHotkey"), 2));
    ASSERT_EQ(alerts.open().size(), 1);
    EXPECT_TRUE(alerts.open().first().alert.informativeText.startsWith(
        QStringLiteral("Plimsy could not save the account renamed \u201CWork\u201D, the removal of the account "
                       "\u201C\u2068Old<U+202E>\u2069\u201D and the Action Bar shortcut: ")))
        << qPrintable(alerts.open().first().alert.informativeText);
}

// What a quit could not keep reaches the next start even when the disk filled up while Plimsy ran: the room
// for the words was made at the start. They are told once.
TEST(FullQuitNotesDiskTest, TheWordsOfAQuitOnAFullDiskReachTheNextStartOnce)
{
    SmallDisk disk(DiskSize);
    ASSERT_TRUE(disk.isMounted()) << qPrintable(disk.problem());
    const QString settings = QDir(disk.path()).filePath(QStringLiteral("Plimsy.conf"));
    EXPECT_TRUE(QuitNotes(settings).takeAndPrepare().isEmpty());
    ASSERT_TRUE(disk.fillLeaving(0));
    const QString words = QStringLiteral("Plimsy could not save your favorite sites: No space left on device.");
    EXPECT_TRUE(QuitNotes(settings).write(words));

    ASSERT_TRUE(disk.makeRoom());
    EXPECT_EQ(QuitNotes(settings).takeAndPrepare(), words);
    EXPECT_TRUE(QuitNotes(settings).takeAndPrepare().isEmpty()) << "told once";
}

} // namespace
