#pragma once

#include <QString>

namespace plimsy::DisplayName {

// A name from Forge or the user as it may appear on screen: a bidi control, a control or line-breaking
// character, a format character, or an invisible one (zero width, fillers, soft hyphen) shows as its code point,
// "<U+202E>", instead of acting on the text around it. Joiners and variation selectors stay where they follow a visible
// non-ASCII character, as scripts and emoji need them. Right-to-left letters are left as they are.
QString visible(const QString &name);

// visible(name) set apart from the text it is put into (a first-strong isolate), so that neither reorders
// the other: for a name inside a sentence, a title or a row. A name of printable ASCII needs no isolate.
QString isolated(const QString &name);

} // namespace plimsy::DisplayName
