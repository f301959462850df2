#pragma once

#include <QString>

class QAction;
class QMenu;

namespace plimsy {

// Words for a row of a menu a reader shows, which never make the menu wider or narrower under the
// pointer. They fit the room the menu has (its widest other row, at least `least`, or the row's own
// words as shown); shorter words in a menu the row itself makes wide are followed by blanks that keep its
// width. Given and returned as shown, before mnemonic marks are escaped.
QString wordsKeepingWidth(const QMenu *menu, const QAction *row, const QString &words, const QString &least = {});

} // namespace plimsy
