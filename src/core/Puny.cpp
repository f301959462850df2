/*
 * Implements Punycode encoding and decoding, with every step of its 64-bit arithmetic checked for
 * overflow, and a dot-by-dot IDNA layer over it. decodeIDNADomain sends plain ASCII names straight
 * back and hands the rest to Puny::decodeIDNAForDisplay. That method decodes each "xn--" label,
 * lets IdnaDisplay decide whether the Unicode form may be shown, and otherwise falls back to the
 * label's ASCII form from asciiFormOf. encodeIDNADomain goes the other way, encoding only labels
 * holding characters a URL host does not allow. The free functions build a new Puny for each call.
 */
#include "core/Puny.h"

#include "platform/DisplayName.h"
#include "platform/IdnaDisplay.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace plimsy {

namespace {

// False when the sum overflows qint64; every caller then gives up on the whole conversion, so the
// wrapped value left behind is never used.
bool add(qint64 &value, qint64 by)
{
    return !__builtin_add_overflow(value, by, &value);
}

bool multiply(qint64 &value, qint64 by)
{
    return !__builtin_mul_overflow(value, by, &value);
}

// Either case of a letter gives the same digit, so "A" and "a" are both 0, while "0" gives 26.
std::optional<qint64> digitValue(char32_t c)
{
    if (c >= U'a' && c <= U'z') {
        return c - U'a';
    }
    if (c >= U'A' && c <= U'Z') {
        return c - U'A';
    }
    if (c >= U'0' && c <= U'9') {
        return c - U'0' + 26;
    }
    return std::nullopt;
}

// RFC 3986 unreserved and sub-delimiter characters, letters, digits, ":", "[" and "]".
bool isURLHostAllowed(QChar c)
{
    // Works on UTF-16 units, so any non-ASCII character, surrogate halves included, fails and
    // sends its label to Punycode.
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
        return true;
    }
    return u < 0x80 && QStringView(u"-._~!$&'()*+,;=:[]").contains(c);
}

bool isASCII(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Empty parts are skipped, so "a..b." gives the labels "a" and "b", and a rejoined name loses the
// extra dots.
QList<QStringView> labelsOf(QStringView input)
{
    QList<QStringView> labels;
    for (QStringView label : input.tokenize(u'.', Qt::SkipEmptyParts)) {
        labels.append(label);
    }
    return labels;
}

} // namespace

std::optional<QChar> Puny::characterForDigit(qint64 digit) const
{
    if (digit < 0 || digit > 35) {
        return std::nullopt;
    }
    return digit < 26 ? QChar(char16_t(u'a' + digit)) : QChar(char16_t(u'0' + digit - 26));
}

// Example: the first delta 700 with one point gives 700/700 = 1, then 1 + 1/1 = 2; 2 is not above
// 35*26/2 = 455, so the result is 36*2/(2+38) = 1.
qint64 Puny::adapt(qint64 delta, qint64 numPoints, bool firstTime) const
{
    delta = firstTime ? delta / damp : delta / 2;
    delta += delta / numPoints;
    qint64 k = 0;
    while (delta > ((base - tMin) * tMax) / 2) {
        delta /= base - tMin;
        k += base;
    }
    return k + (base - tMin + 1) * delta / (delta + skew);
}

std::optional<QString> Puny::decodePunycode(QStringView input) const
{
    const QList<uint> scalars = input.toUcs4();
    QList<char32_t> output;
    qsizetype position = 0;
    // A delimiter at index 0 does not count as one: position stays 0 and "-" is then refused as a
    // digit.
    const qsizetype last = scalars.lastIndexOf(delimiter);
    if (last > 0) {
        for (qsizetype j = 0; j < last; ++j) {
            output.append(scalars[j]);
        }
        position = last + 1;
    }

    qint64 n = initialN;
    qint64 i = 0;
    qint64 bias = initialBias;
    // Each pass reads one variable-length number, adding digit times weight into i, and places one
    // code point.
    while (position < scalars.size()) {
        const qint64 oldi = i;
        qint64 w = 1;
        for (qint64 k = base;; k += base) {
            if (position >= scalars.size()) {
                return std::nullopt;
            }
            const auto digit = digitValue(scalars[position++]);
            if (!digit) {
                return std::nullopt;
            }
            qint64 step = *digit;
            if (!multiply(step, w) || !add(i, step)) {
                return std::nullopt;
            }
            // The threshold is k - bias clamped to 1..26; with the starting bias 72, every k up to
            // 72 gives 1.
            const qint64 t = k <= bias ? tMin : (k >= bias + tMax ? tMax : k - bias);
            if (*digit < t) {
                break;
            }
            if (!multiply(w, base - t)) {
                return std::nullopt;
            }
        }
        // There are output.size() + 1 places to insert at; i counts through code point and place
        // together. Example: two characters so far and i = 7 give n += 2 and a place of 1.
        const qint64 length = output.size() + 1;
        bias = adapt(i - oldi, length, oldi == 0);
        if (!add(n, i / length)) {
            return std::nullopt;
        }
        i %= length;
        // Refuses values below 128, surrogates and anything past U+10FFFF.
        if (n < initialN || (n >= 0xD800 && n <= 0xDFFF) || n >= 0x110000) {
            return std::nullopt;
        }
        output.insert(i, char32_t(n));
        // The next number is counted from just after the character inserted.
        ++i;
    }
    return QString::fromUcs4(output.constData(), output.size());
}

std::optional<QString> Puny::encodePunycode(QStringView input) const
{
    const QList<uint> scalars = input.toUcs4();
    QString output;
    for (const uint c : scalars) {
        if (c < 0x80) {
            output.append(QChar(char16_t(c)));
        }
    }
    const qint64 b = output.size();
    qint64 h = b;
    // The delimiter is appended only when at least one ASCII character was copied.
    if (b >= 1) {
        output.append(QChar(char16_t(delimiter)));
    }

    qint64 n = initialN;
    qint64 delta = 0;
    qint64 bias = initialBias;
    while (h < scalars.size()) {
        // Some code point at or above n is still unhandled while h < size, so m always ends on a
        // real one.
        qint64 m = 0x10FFFF;
        for (const uint c : scalars) {
            if (c >= n && c < m) {
                m = c;
            }
        }
        // Each of the h + 1 places is passed over once for each value from n up to m.
        qint64 grow = m - n;
        if (!multiply(grow, h + 1) || !add(delta, grow)) {
            return std::nullopt;
        }
        n = m;
        // Smaller code points count one step each; each occurrence of m writes the count so far as
        // digits.
        for (const uint c : scalars) {
            if (c < n && !add(delta, 1)) {
                return std::nullopt;
            }
            if (c != n) {
                continue;
            }
            qint64 q = delta;
            for (qint64 k = base;; k += base) {
                const qint64 t = k <= bias ? tMin : (k >= bias + tMax ? tMax : k - bias);
                if (q < t) {
                    break;
                }
                // Writes the digit t + (q - t) mod (36 - t) and carries the rest on into q.
                const auto digit = characterForDigit(t + (q - t) % (base - t));
                if (!digit) {
                    return std::nullopt;
                }
                output.append(*digit);
                q = (q - t) / (base - t);
            }
            const auto digit = characterForDigit(q);
            if (!digit) {
                return std::nullopt;
            }
            output.append(*digit);
            // firstTime holds only for the first non-ASCII character, when h still equals b.
            bias = adapt(delta, h + 1, h == b);
            delta = 0;
            ++h;
        }
        if (!add(delta, 1)) {
            return std::nullopt;
        }
        ++n;
    }
    return output;
}

std::optional<QString> Puny::encodeIDNA(QStringView input) const
{
    QString result;
    for (QStringView label : labelsOf(input)) {
        if (!result.isEmpty()) {
            result.append(QLatin1Char('.'));
        }
        // A label made only of host-allowed characters, "xn--" ones included, is kept unchanged
        // and not lowercased.
        if (std::all_of(label.begin(), label.end(), isURLHostAllowed)) {
            result.append(label);
            continue;
        }
        const auto encoded = encodePunycode(label.toString().toLower());
        if (!encoded) {
            return std::nullopt;
        }
        result.append(ace + *encoded);
    }
    return result;
}

QString Puny::decodeIDNAForDisplay(QStringView input) const
{
    QStringList shownLabels;
    QStringList asciiLabels;
    bool anyDecoded = false;
    for (QStringView label : labelsOf(input)) {
        // The ASCII form is both the fallback and what mayShowDecoded compares the Unicode form
        // with.
        const QString asciiLabel = asciiFormOf(label);
        // Only an ASCII label can be Punycode; one with any other character is Unicode, "xn--" or not.
        std::optional<QString> unicode;
        if (!isASCII(label)) {
            unicode = label.toString().toLower();
        } else if (label.startsWith(ace, Qt::CaseInsensitive)) {
            unicode = decodePunycode(label.mid(ace.size()));
        }
        // Each label is judged alone: one that cannot be decoded keeps its ASCII form, and so do the others
        // that fail, whatever their neighbours are.
        const bool shown = unicode && IdnaDisplay::mayShowDecoded(asciiLabel, *unicode);
        anyDecoded = anyDecoded || shown;
        shownLabels.append(shown ? *unicode : asciiLabel);
        asciiLabels.append(asciiLabel);
    }
    const QString shown = shownLabels.join(QLatin1Char('.'));
    // The bidi test only runs once a label was decoded; an all-ASCII result is kept as it stands.
    if (anyDecoded && !IdnaDisplay::keepsBidiRule(shown)) {
        return asciiLabels.join(QLatin1Char('.'));
    }
    return shown;
}

QString Puny::asciiFormOf(QStringView label) const
{
    // An ASCII label comes back unchanged, even an "xn--" one whose digits do not decode.
    if (isASCII(label)) {
        return label.toString();
    }
    if (const auto punycode = encodePunycode(label.toString().toLower())) {
        return ace + *punycode;
    }
    // Too long to encode: its characters as code points, so that none of them reaches the screen.
    QString codePoints;
    for (const char32_t c : label.toUcs4()) {
        codePoints += c < 0x80 ? QString(QChar(char16_t(c))) : DisplayName::codePoint(c);
    }
    return codePoints;
}

QString decodeIDNADomain(const QString &domain)
{
    // Most names are plain ASCII with no encoded label and no empty one: they come back as they are, without a
    // copy (every site's menu title goes through here).
    const bool plain = isASCII(domain) && !domain.contains(u"xn--", Qt::CaseInsensitive) && !domain.startsWith(u'.')
                       && !domain.endsWith(u'.') && !domain.contains(u"..");
    // Here each label is ASCII without the prefix, so it keeps its form, and no empty label gets
    // dropped: decodeIDNAForDisplay would give back this same text.
    if (plain) {
        return domain;
    }
    return Puny().decodeIDNAForDisplay(domain);
}

std::optional<QString> encodeIDNADomain(const QString &domain)
{
    // Absent as soon as one label overflows while it is encoded.
    return Puny().encodeIDNA(domain);
}

QString shownHostName(const QString &name)
{
    return DisplayName::visible(decodeIDNADomain(name));
}

QString isolatedHostName(const QString &name)
{
    return DisplayName::isolated(decodeIDNADomain(name));
}

} // namespace plimsy
