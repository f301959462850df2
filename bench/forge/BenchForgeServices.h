#pragma once

#include "MemoryKeychain.h"
#include "core/APIKeyManager.h"
#include "forge/ForgeAPIController.h"
#include "forge/ForgeAPIRequestTracker.h"
#include "platform/HttpSession.h"

#include <memory>

namespace plimsy::bench {

// What a benchmark's Forge client needs: one account's key, kept in memory and never in the user's
// keyring, a request tracker and a session of its own.
struct BenchForgeServices
{
    BenchForgeServices(const QString &accountId, const QString &key) { keys.setAPIKey(accountId, key); }

    // For a Forge API root ending in "/api/".
    ForgeAPIController::Services services(const QString &baseURL)
    {
        ForgeAPIController::Services services;
        services.session = &session;
        services.tracker = &tracker;
        services.apiKeys = &keys;
        services.baseURL = baseURL;
        return services;
    }

    APIKeyManager keys{std::make_unique<test::MemoryKeychain>()};
    ForgeAPIRequestTracker tracker;
    HttpSession session;
};

} // namespace plimsy::bench
