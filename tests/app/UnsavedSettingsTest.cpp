#include "FakeAlertPresenter.h"
#include "app/EarlierRunKeys.h"
#include "app/UnsavedSettingsAlert.h"
#include "core/APIKeyManager.h"
#include "core/AccountManager.h"
#include "core/SimpleKeychain.h"
#include "menu/FavoriteSitesStore.h"
#include "platform/ApplicationQuit.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// Settings the disk refuses: a file stands where their folder should be, which stops root too.
struct RefusedSettings
{
    RefusedSettings() { isRefusing = QFile(folder).open(QIODevice::WriteOnly); }

    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("com.tindrel.Plimsy"));
    const QString path = QDir(folder).filePath(QStringLiteral("Plimsy.conf"));
    bool isRefusing = false;
};

constexpr int StillRunning = 42;

// Runs `act` in the event loop, as a Quit reaches the running Plimsy: the code the loop ends with, or
// StillRunning when nothing ended it.
int endOfLoop(const std::function<void()> &act)
{
    QObject context;
    QTimer::singleShot(0, &context, [&context, &act] {
        act();
        QTimer::singleShot(0, &context, [] { QCoreApplication::exit(StillRunning); });
    });
    return QCoreApplication::exec();
}

// A disk that refuses the settings while an account is added and a favourite set; Plimsy quits before
// there is room again.
TEST(UnsavedSettingsTest, TheUserIsToldAndTheNextStartHasTheAccountAndItsKey)
{
    const RefusedSettings refused;
    ASSERT_TRUE(refused.isRefusing);
    const QString &folder = refused.folder;
    const QString &path = refused.path;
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
        EXPECT_TRUE(shown.informativeText.contains(
            QStringLiteral("save the account \u201CWork\u201D you added and your favorite sites:")))
            << qPrintable(shown.informativeText);
        EXPECT_TRUE(shown.informativeText.contains(folder)) << "and why";
        EXPECT_EQ(alerts.shown().size(), 2);

        // The quit's question says what is lost, and what is not: the added account.
        EXPECT_EQ(endOfLoop([&] {
                      ApplicationQuit::request();
                      ASSERT_EQ(alerts.open().size(), 1);
                      const QString words = alerts.open().first().alert.informativeText;
                      EXPECT_TRUE(words.contains(QStringLiteral(
                          "these changes are lost, but for the accounts you added: the keyring keeps them, and "
                          "the next start puts them back.")))
                          << qPrintable(words);
                      alerts.answer(alerts.open().first().id, 1);
                  }),
                  StillRunning);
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

// Settings the disk refuses: a quit asks whether to try again, and only what is still unsaved counts.
TEST(QuitWithUnsavedSettingsTest, AQuitAsksUntilTheSettingsAreSavedOrTheUserQuitsAnyway)
{
    const RefusedSettings refused;
    ASSERT_TRUE(refused.isRefusing);
    const QString &folder = refused.folder;
    const QString &path = refused.path;
    UserDefaults defaults(path);
    FakeAlertPresenter alerts;
    UnsavedSettingsAlert told(defaults, alerts);
    const QString question = QStringLiteral("Quit Without Saving Your Settings?");
    const auto asked = [&] {
        const QList<FakeAlertPresenter::Shown> open = alerts.open();
        return open.size() == 1 && open.first().alert.messageText == question ? open.first().id : 0;
    };

    // A change undone is nothing unsaved: no alert stays, and the quit asks nothing.
    defaults.setValue(QStringLiteral("verbose"), true);
    ASSERT_EQ(alerts.open().size(), 1);
    defaults.remove(QStringLiteral("verbose"));
    EXPECT_TRUE(defaults.unsavedKeys().isEmpty());
    EXPECT_TRUE(alerts.open().isEmpty());
    EXPECT_EQ(endOfLoop([] { ApplicationQuit::request(); }), 0);

    defaults.setValue(QStringLiteral("verbose"), true);
    EXPECT_EQ(endOfLoop([&] {
                  ApplicationQuit::request();
                  ASSERT_TRUE(asked()) << "one alert: the question in place of the notice";
                  const Alert shown = alerts.open().first().alert;
                  EXPECT_EQ(shown.buttons, (QStringList{"Try Again", "Cancel", "Quit Anyway"}));
                  EXPECT_TRUE(shown.informativeText.contains(folder)) << qPrintable(shown.informativeText);
                  const qsizetype shownSoFar = alerts.shown().size();
                  ApplicationQuit::request(); // asked again meanwhile: nothing more
                  EXPECT_EQ(alerts.shown().size(), shownSoFar);
                  alerts.answer(asked(), 1);
              }),
              StillRunning);
    EXPECT_FALSE(ApplicationQuit::isWaiting());

    // Trying again on a disk that still refuses asks again; then the user gives the changes up.
    EXPECT_EQ(endOfLoop([&] {
                  ApplicationQuit::request();
                  const auto first = asked();
                  ASSERT_TRUE(first);
                  alerts.answer(first, 0);
                  ASSERT_TRUE(asked());
                  EXPECT_NE(asked(), first);
                  alerts.answer(asked(), 2);
              }),
              0);
    EXPECT_EQ(defaults.unsavedKeys(), QStringList{"verbose"});

    // Nobody is there to answer a signal's quit: it asks nothing, and leaves what is lost for the next start.
    EXPECT_EQ(endOfLoop([] { ApplicationQuit::requestUnattended(); }), 0);
    EXPECT_TRUE(alerts.open().isEmpty());
    const QStringList notes = ApplicationQuit::takeNotesForNextStart();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes.first().startsWith(QStringLiteral("Plimsy could not save your settings: ")))
        << qPrintable(notes.first());
    EXPECT_TRUE(notes.first().endsWith(QStringLiteral("When Plimsy last quit, these changes were lost.")))
        << qPrintable(notes.first());

    // With room again the quit saves them and asks nothing.
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_EQ(endOfLoop([] { ApplicationQuit::request(); }), 0);
    EXPECT_TRUE(alerts.open().isEmpty());
    EXPECT_TRUE(UserDefaults(path).boolValue(QStringLiteral("verbose")));
}

} // namespace
