#pragma once

#include <QStringView>

namespace plimsy::IdnaDisplay {

// Whether `unicode`, the Punycode decoding of the label `ace`, may be shown in its place. ICU decides, as
// browsers do: UTS #46 must accept the label (nontransitional, STD3 rules, bidi and joiner rules), `ace`
// must be exactly the A-label UTS #46 makes of `unicode` (lower case, nothing that maps away), IDNA2008 must
// allow each of its code points, UTS #39's checks must find no mixed scripts or number systems, no invisible
// or restricted characters, and its confusable skeleton must not be plain ASCII (a whole-script look-alike of
// an ASCII word). Any thread may call it.
bool mayShowDecoded(QStringView ace, QStringView unicode);

// Whether a whole name, with its labels as they would be shown, keeps UTS #46's bidi rule across its labels:
// beside a right-to-left label, one that begins with a digit would be drawn into it.
bool keepsBidiRule(QStringView name);

} // namespace plimsy::IdnaDisplay
