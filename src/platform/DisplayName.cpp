#include "platform/DisplayName.h"

#include <QList>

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

// Shape a visible character before them and only then: ZWNJ and ZWJ, variation selectors.
bool isShapingMark(char32_t c)
{
    return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool mustShowAsCodePoint(char32_t c, char32_t previous, bool previousShown)
{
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
    return !(isShapingMark(c) && previous >= 0x80 && !previousShown);
}

} // namespace

QString visible(const QString &name)
{
    if (std::all_of(name.begin(), name.end(), isPrintableASCII)) {
        return name;
    }
    QString shown;
    shown.reserve(name.size());
    char32_t previous = 0;
    bool previousShown = false;
    for (const char32_t c : name.toUcs4()) {
        const bool asCodePoint = mustShowAsCodePoint(c, previous, previousShown);
        if (asCodePoint) {
            shown += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        } else {
            shown += QString::fromUcs4(&c, 1);
        }
        // A shaping mark after another kept one (an emoji sequence) is judged by the character before both.
        if (!(isShapingMark(c) && !asCodePoint)) {
            previous = c;
            previousShown = asCodePoint;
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

} // namespace plimsy::DisplayName
