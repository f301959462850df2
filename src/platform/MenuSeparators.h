#pragma once

class QMenu;

namespace plimsy::MenuSeparators {

// Hides the menu's own separators that would stand at its top or bottom or right below another, hidden
// items not counting, and shows again those it hid once something stands between them. Separators hidden
// by anyone else stay hidden.
void tidy(QMenu *menu);
// Tidies the menu now and once more at the end of each turn of the event loop in which its items changed.
void keepTidy(QMenu *menu);

} // namespace plimsy::MenuSeparators
