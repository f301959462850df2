#pragma once

#include <QStringView>

namespace plimsy::Idna2008 {

// Whether every code point of the label may stand in an IDNA2008 label: PVALID, or CONTEXTJ and CONTEXTO,
// whose context rules UTS #46 checks, as RFC 5892 derives them from ICU's Unicode properties. UTS #46 lets
// through some that IDNA2008 disallows, punctuation that passes for ASCII among them (U+2010 hyphen, U+2019
// apostrophe, U+2027 hyphenation point), and symbols. Any thread.
bool allowsEveryCodePoint(QStringView label);

} // namespace plimsy::Idna2008
