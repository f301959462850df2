#include "platform/DisplayName.h"

#include <QList>
#include <QTextDocument>

#include <unicode/uchar.h>

#include <algorithm>

namespace plimsy::DisplayName {

namespace {

constexpr char16_t FirstStrongIsolate = 0x2068;
constexpr char16_t PopDirectionalIsolate = 0x2069;

bool isPrintableASCII(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() < 0x7F;
}

bool isJoiner(char32_t c)
{
    return c == 0x200C || c == 0x200D;
}

bool isVariationSelector(char32_t c)
{
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

int joiningType(char32_t c)
{
    return u_getIntPropertyValue(UChar32(c), UCHAR_JOINING_TYPE);
}

bool isVirama(char32_t c)
{
    return u_getCombiningClass(UChar32(c)) == 9;
}

// IDNA2008's CONTEXTJ rules: ZWJ and ZWNJ right after a virama; ZWNJ also between a letter that joins to its
// left and one that joins to its right, transparent marks aside.
bool joinerHasItsContext(const QList<uint> &text, qsizetype at)
{
    if (at > 0 && isVirama(text[at - 1])) {
        return true;
    }
    if (text[at] != 0x200C) {
        return false;
    }
    qsizetype before = at - 1;
    while (before >= 0 && joiningType(text[before]) == U_JT_TRANSPARENT) {
        --before;
    }
    qsizetype after = at + 1;
    while (after < text.size() && joiningType(text[after]) == U_JT_TRANSPARENT) {
        ++after;
    }
    if (before < 0 || after >= text.size()) {
        return false;
    }
    const int left = joiningType(text[before]);
    const int right = joiningType(text[after]);
    return (left == U_JT_LEFT_JOINING || left == U_JT_DUAL_JOINING)
           && (right == U_JT_RIGHT_JOINING || right == U_JT_DUAL_JOINING);
}

// Text presentation or emoji presentation, right after an emoji that is not plain ASCII.
bool selectsAnEmojisPresentation(const QList<uint> &text, qsizetype at)
{
    return (text[at] == 0xFE0E || text[at] == 0xFE0F) && at > 0 && text[at - 1] >= 0x80
           && u_hasBinaryProperty(UChar32(text[at - 1]), UCHAR_EMOJI);
}

bool mustShowAsCodePoint(const QList<uint> &text, qsizetype at)
{
    const char32_t c = text[at];
    if (u_hasBinaryProperty(UChar32(c), UCHAR_BIDI_CONTROL)) {
        return true;
    }
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        break;
    }
    // Format characters outside the default ignorables (U+FFF9, U+0600, U+13430...) are as invisible.
    if (!u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)
        && QChar::category(c) != QChar::Other_Format) {
        return false;
    }
    if (isJoiner(c)) {
        return !joinerHasItsContext(text, at);
    }
    return !(isVariationSelector(c) && selectsAnEmojisPresentation(text, at));
}

} // namespace

QString visible(const QString &name)
{
    if (std::all_of(name.begin(), name.end(), isPrintableASCII)) {
        return name;
    }
    QString shown;
    shown.reserve(name.size());
    const QList<uint> text = name.toUcs4();
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char32_t c = text[at];
        if (mustShowAsCodePoint(text, at)) {
            shown += codePoint(c);
        } else {
            shown += QString::fromUcs4(&c, 1);
        }
    }
    return shown;
}

QString isolated(const QString &name)
{
    // Printable ASCII has no direction of its own to impose on the text around it, nor the reverse.
    if (std::all_of(name.begin(), name.end(), isPrintableASCII)) {
        return name;
    }
    return QChar(FirstStrongIsolate) + visible(name) + QChar(PopDirectionalIsolate);
}

QString cutInMiddle(const QString &text, qsizetype longest, qsizetype head)
{
    if (text.size() <= longest) {
        return text;
    }
    qsizetype tail = text.size() - (longest - head - 1);
    // Never half a surrogate pair on either side of the cut.
    if (text.at(head - 1).isHighSurrogate()) {
        --head;
    }
    if (text.at(tail).isLowSurrogate()) {
        ++tail;
    }
    return text.left(head) + QChar(0x2026) + text.mid(tail);
}

QString quoted(const QString &value)
{
    return QLatin1Char('"') + isolated(cutInMiddle(value, 65, 48)) + QLatin1Char('"');
}

QString bounded(const QString &name)
{
    // Longer than any real server, site or account name; the end gets the larger part, where a domain
    // differs from its neighbours.
    return cutInMiddle(name, 64, 20);
}

QString codePoint(char32_t c)
{
    return QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

QString plainToolTip(const QString &text)
{
    return shownAsToolTip(visible(text));
}

QString shownAsToolTip(const QString &shown)
{
    return Qt::mightBeRichText(shown) ? Qt::convertFromPlainText(shown, Qt::WhiteSpaceNoWrap) : shown;
}

} // namespace plimsy::DisplayName
