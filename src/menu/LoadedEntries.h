#pragma once

#include <QList>

class QAction;
class QMenu;

namespace plimsy {

class AppState;
class StatusMenuController;
struct MenuRepresenter;

// During a refresh the loaded records are gone until it lists them again, and an entry acting on one
// would do nothing when chosen. These enable each server and site entry whose server and site are
// loaded and disable the others, at every depth a host may show. A submenu not made yet makes its
// entries from what is loaded when it is made.
namespace LoadedEntries {

void show(QMenu *menu, const AppState &state);
// The items themselves and everything below them.
void show(const QList<QAction *> &items, const AppState &state);
// Whether what an entry acts on is loaded, as the entry's enabled state says it.
bool isLoaded(const MenuRepresenter &acted, const AppState &state);
// A submenu made as it opens: during a refresh, its entries whose records are not loaded again yet.
void showIfRefreshing(QMenu *menu, const StatusMenuController &controller);

} // namespace LoadedEntries

} // namespace plimsy
