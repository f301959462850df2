#pragma once

#include "platform/MenuItems.h"

namespace plimsy::MenuTags {

// Sections of the status menu, found again by these tags.
// A long account's servers, a run of them under their first and last names.
inline const MenuTag ServerGroup = MenuTag::section(9988);
// Below a server's entry that has no submenu: its sites could not be listed.
inline const MenuTag SitesFailure = MenuTag::section(9989);
// The row on top that says how the last refresh stands, and its separator: always there.
inline const MenuTag StatusRow = MenuTag::section(9991);
inline const MenuTag AccountFailure = MenuTag::section(9992); // what failed, in an account's submenu
inline const MenuTag AccountItem = MenuTag::section(9993);
inline const MenuTag FavoritesSeparator = MenuTag::section(9994);
inline const MenuTag Favorites = MenuTag::section(9995);
inline const MenuTag CustomServersSeparator = MenuTag::section(9996);
inline const MenuTag CustomServers = MenuTag::section(9997);
inline const MenuTag ServerAreaEnd = MenuTag::section(9998);

// Server and site items are tagged with their Forge ids.
// Where the servers begin in the fixed layout, below the status row.
inline const qint64 ServerItemsStart = 4;

// A server's entry, or what stands below it for it.
inline bool isServerEntry(MenuTag tag)
{
    return tag.kind == MenuTagKind::Server || tag == SitesFailure || tag == ServerGroup;
}

} // namespace plimsy::MenuTags
