/*
 * Drops revoked servers, counting them into `revoked`, then orders the rest by name ignoring case;
 * an absent name sorts as empty.
 */
#include "core/ServerOrder.h"

namespace plimsy {

QList<Server> activeServersByName(QList<Server> servers, qsizetype &revoked)
{
    revoked = servers.removeIf([](const Server &server) { return server.revoked; });
    stableSortByName<Server>(servers, [](const Server &server) { return server.name.value_or(QString()); });
    return servers;
}

} // namespace plimsy
