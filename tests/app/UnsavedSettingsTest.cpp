#include "FakeAlertPresenter.h"
#include "app/EarlierRunKeys.h"
#include "app/UnsavedSettingsAlert.h"
#include "core/APIKeyManager.h"
#include "core/AccountManager.h"
#include "core/SimpleKeychain.h"
#include "menu/FavoriteSitesStore.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// A disk that refuses the settings (a file stands where their folder should be, which stops root too)
// while an account is added and a favourite set; Plimsy quits before there is room again.
TEST(UnsavedSettingsTest, TheUserIsToldAndTheNextStartHasTheAccountAndItsKey)
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("com.tindrel.Plimsy"));
    const QString path = QDir(folder).filePath(QStringLiteral("Plimsy.conf"));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The keys of this test's own, in the session's keyring, which outlives a start.
    const QString service = QStringLiteral("com.tindrel.plimsy.test.keys-") + QUuid::createUuid().toString();
    const auto keysOfAStart = [&service] {
        return std::make_unique<APIKeyManager>(std::make_unique<SimpleKeychain>(service));
    };
    Account account;
    account.name = QStringLiteral("Work");
    account.uuid = QStringLiteral("7D1E2C3B-4A59-4687-9F0E-1D2C3B4A5968");
    {
        UserDefaults defaults(path);
        FakeAlertPresenter alerts;
        UnsavedSettingsAlert told(defaults, alerts);
        const auto keys = keysOfAStart();
        ASSERT_TRUE(keys->setAPIKey(*account.uuid, QStringLiteral("work-key")));
        AccountManager::addAccount(account, *keys, defaults);
        FavoriteSitesStore(defaults).toggle(*account.uuid, 1, 2);
        EXPECT_EQ(AccountManager::loadAccounts(defaults), QList<Account>{account}) << "shown while it runs";

        ASSERT_EQ(alerts.open().size(), 1) << "one alert names all that is unsaved";
        const Alert shown = alerts.open().first().alert;
        EXPECT_EQ(shown.messageText, QStringLiteral("Settings Not Saved"));
        EXPECT_TRUE(shown.informativeText.contains(QStringLiteral("your Forge accounts and your favorite sites")))
            << qPrintable(shown.informativeText);
        EXPECT_TRUE(shown.informativeText.contains(folder)) << "and why";
        EXPECT_EQ(alerts.shown().size(), 2);
    }

    // The next start, with room again: the account is put back, and its key stays.
    ASSERT_TRUE(QFile::remove(folder));
    UserDefaults nextStart(path);
    EXPECT_TRUE(AccountManager::loadAccounts(nextStart).isEmpty());
    const auto keys = keysOfAStart();
    EarlierRunKeys(nextStart, *keys).settle([] { return false; });
    EXPECT_EQ(AccountManager::loadAccounts(nextStart), QList<Account>{account});
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains(account.uuid->toUtf8())) << "on disk";
    EXPECT_EQ(keysOfAStart()->apiKey(*account.uuid), QStringLiteral("work-key"));
    EXPECT_TRUE(AccountManager::restoreUnsavedAccounts(*keys, nextStart).isEmpty()) << "restored once";
    SimpleKeychain(service).removeAll(KeychainProtocol::Kind::Default);
}

} // namespace
