#pragma once

#include <QString>

namespace plimsy::DisplayName {

// A name from Forge or the user as it may appear on screen: a bidi control, a control or line-breaking
// character, a format character, or an invisible one (zero width, fillers, soft hyphen) shows as its code point,
// "<U+202E>", instead of acting on the text around it. Joiners stay only where IDNA2008's CONTEXTJ rules allow them
// (after a virama, or a ZWNJ between joining letters), and U+FE0E/U+FE0F only right after an emoji: elsewhere two
// names would look the same. Right-to-left letters are left as they are.
QString visible(const QString &name);

// visible(name) set apart from the text it is put into (a first-strong isolate), so that neither reorders
// the other: for a name inside a sentence, a title or a row. A name of printable ASCII needs no isolate.
QString isolated(const QString &name);

// visible(text) as a tooltip shows it, character for character: a tooltip that looks like markup is drawn as
// markup otherwise.
QString plainToolTip(const QString &text);

// Text already shown by the rules above (names through visible() or isolated()) as a tooltip shows it,
// character for character.
QString shownAsToolTip(const QString &shown);

// `text` cut to `longest` characters where it is longer, its middle giving way to "…": its first `head` characters
// and its end stay.
QString cutInMiddle(const QString &text, qsizetype longest, qsizetype head);

// The name cut to a length a row or a title can show, its middle giving way: its start and its end (where a
// domain tells itself apart) stay.
QString bounded(const QString &name);

// A value from a record as a message shows it: isolated, in double quotes, and a long one by its two ends.
QString quoted(const QString &value);

// A character as it shows where it may not show itself: "<U+202E>".
QString codePoint(char32_t c);

} // namespace plimsy::DisplayName
