#pragma once

#include "FakeForge.h"
#include "FakeHttpServer.h"
#include "account/KeychainTokenStore.h"
#include "core/APIKeyManager.h"
#include "core/Account.h"
#include "core/AccountManager.h"
#include "platform/UserDefaults.h"

#include <QProcessEnvironment>

#include <cstdio>

namespace plimsy::bench {

// One Forge account and a sign-in, stored in this session's defaults and keyring (a private session's:
// never the user's), as plimsy finds them at start. False when the keyring refused them.
inline bool signInOneAccount()
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    defaults.setValue(QStringLiteral("migratedKeysToMultiAccount"), true);
    Account account;
    account.name = QStringLiteral("Benchmark");
    account.uuid = QStringLiteral("0B6E6C2A-5F1D-4C3B-9A8E-7D6C5B4A3F21");
    AccountManager::saveAccounts({account}, defaults);
    KeychainTokenStore tokens;
    tokens.setAccessToken(QStringLiteral("bench-token"));
    if (!APIKeyManager::shared().setAPIKey(*account.uuid, QStringLiteral("bench-key")) || !tokens.accessToken()) {
        std::fputs("the private keyring refused the key or the token\n", stderr);
        return false;
    }
    return true;
}

// This process's environment with every remote address of plimsy's pointed at the fakes.
inline QProcessEnvironment fakeServicesEnvironment(const test::FakeForge &forge, const test::FakeHttpServer &backend)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PLIMSY_TEST_HARNESS"));
    environment.insert(QStringLiteral("PLIMSY_FORGE_API_BASE"), forge.apiBase().toString());
    const QString base = backend.url(QStringLiteral("/")).toString().chopped(1);
    environment.insert(QStringLiteral("PLIMSY_STATS_URL"), base + QStringLiteral("/api/v1/stats"));
    environment.insert(QStringLiteral("PLIMSY_API_BASE"), base + QStringLiteral("/v1"));
    environment.insert(QStringLiteral("PLIMSY_UPDATE_FEED_URL"), base + QStringLiteral("/appcast.xml"));
    return environment;
}

} // namespace plimsy::bench
