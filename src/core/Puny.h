#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <optional>

namespace plimsy {

// Punycode (Bootstring with the Punycode parameters) and a label-by-label IDNA layer that adds or
// removes the "xn--" prefix. No normalisation or mapping: only what host names shown to users need.
// Holds only constants, so any thread may use its own instance. Every failure is an absent result.
class Puny
{
public:
    // 0-25 give "a"-"z", 26-35 give "0"-"9", anything else none.
    std::optional<QChar> characterForDigit(qint64 digit) const;

    // Bare Punycode (no prefix) to Unicode; none on bad digits, truncation, invalid code points or
    // arithmetic overflow.
    std::optional<QString> decodePunycode(QStringView input) const;
    // Unicode to bare Punycode; none only on arithmetic overflow.
    std::optional<QString> encodePunycode(QStringView input) const;

    // Dotted host names; empty labels vanish. The prefix and the digits of encoded labels are read
    // in either case.
    std::optional<QString> encodeIDNA(QStringView input) const;
    // Each label as it may be shown, judged alone. An "xn--" label is shown decoded only when ICU judges its
    // Unicode form safe to show (IdnaDisplay::mayShowDecoded): no invalid, invisible, mixed-script or look-alike
    // label passes for another. A label that arrives in Unicode ("xn--" or not) is judged the same way, and shown
    // in its "xn--" form when it fails. A label that cannot be decoded keeps its ASCII form. A name whose decoded
    // labels would break the bidi rule across labels keeps them all in ASCII.
    QString decodeIDNAForDisplay(QStringView input) const;

private:
    qint64 adapt(qint64 delta, qint64 numPoints, bool firstTime) const;
    // An ASCII label as it is; any other as "xn--" and its Punycode, or as code points when it has none.
    QString asciiFormOf(QStringView label) const;

    const qint64 base = 36;
    const qint64 tMin = 1;
    const qint64 tMax = 26;
    const qint64 skew = 38;
    const qint64 damp = 700;
    const qint64 initialBias = 72;
    const qint64 initialN = 128;
    const char32_t delimiter = U'-';
    const QString ace = QStringLiteral("xn--");
};

// A host name as it may be shown and sorted: its labels decoded where decodeIDNAForDisplay allows, the others
// in ASCII.
QString decodeIDNADomain(const QString &domain);
std::optional<QString> encodeIDNADomain(const QString &domain);

// A host name (a site's name) as every place shows it: decodeIDNADomain's form, with no character acting on
// the text around it (DisplayName::visible).
QString shownHostName(const QString &name);
// The same, set apart for a sentence, a title or a row (DisplayName::isolated).
QString isolatedHostName(const QString &name);

} // namespace plimsy
