/*
 * Decides, one code point at a time, whether a label may stand in an IDNA2008 label, deriving each
 * point's RFC 5892 class from ICU's Unicode properties. isAllowed tests in a fixed order: the
 * exception lists first, so they override every later test, then unassigned points, then ASCII
 * letters, digits, hyphen and the joiners, then the stability and property refusals, the refused
 * blocks and conjoining jamo, and last the general category. allowsEveryCodePoint feeds it each
 * code point of the label and stops at the first one refused.
 */
#include "platform/Idna2008.h"

#include <QList>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>

namespace plimsy::Idna2008 {

namespace {

// RFC 5892's exceptions (category F): what they allow, then what they refuse.
bool isAllowedException(char32_t c)
{
    switch (c) {
    case 0x00DF: // PVALID
    case 0x03C2:
    case 0x06FD:
    case 0x06FE:
    case 0x0F0B:
    case 0x3007:
    case 0x00B7: // CONTEXTO
    case 0x0375:
    case 0x05F3:
    case 0x05F4:
    case 0x30FB:
        return true;
    default:
        return (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9);
    }
}

bool isRefusedException(char32_t c)
{
    return c == 0x0640 || c == 0x07FA || c == 0x302E || c == 0x302F || (c >= 0x3031 && c <= 0x3035) || c == 0x303B;
}

// Category B: NFKC(casefold(NFKC(c))) is c itself. NFKC_Casefold differs from it only by dropping the default
// ignorables, which category C refuses anyway.
bool isStable(char32_t c)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *nfkcCasefold = unorm2_getNFKCCasefoldInstance(&status);
    UChar units[2];
    int32_t length = 0;
    // A code point above U+FFFF takes two UTF-16 units, which is why the buffer holds two.
    U16_APPEND_UNSAFE(units, length, c);
    const UBool normalized = unorm2_isNormalized(nfkcCasefold, units, length, &status);
    // When ICU cannot give the normalizer, the code point counts as not stable and is refused.
    return U_SUCCESS(status) && normalized;
}

bool isAllowed(char32_t c)
{
    if (isAllowedException(c)) {
        return true;
    }
    if (isRefusedException(c)) {
        return false;
    }
    const auto codePoint = UChar32(c);
    const int8_t category = u_charType(codePoint);
    if (category == U_UNASSIGNED) {
        return false;
    }
    // The joiners are CONTEXTJ: they are let through here, before the test below refuses them as
    // default ignorables, and their context rule is left to UTS #46.
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-'
        || u_hasBinaryProperty(codePoint, UCHAR_JOIN_CONTROL)) {
        return true;
    }
    // Case folding changes a capital that has a lower-case form, so the stability test refuses it
    // and U_UPPERCASE_LETTER below passes only capitals that fold to themselves.
    if (!isStable(c) || u_hasBinaryProperty(codePoint, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)
        || u_hasBinaryProperty(codePoint, UCHAR_WHITE_SPACE)
        || u_hasBinaryProperty(codePoint, UCHAR_NONCHARACTER_CODE_POINT)) {
        return false;
    }
    const UBlockCode block = ublock_getCode(codePoint);
    if (block == UBLOCK_COMBINING_MARKS_FOR_SYMBOLS || block == UBLOCK_MUSICAL_SYMBOLS
        || block == UBLOCK_ANCIENT_GREEK_MUSICAL_NOTATION) {
        return false;
    }
    const int32_t jamo = u_getIntPropertyValue(codePoint, UCHAR_HANGUL_SYLLABLE_TYPE);
    if (jamo == U_HST_LEADING_JAMO || jamo == U_HST_VOWEL_JAMO || jamo == U_HST_TRAILING_JAMO) {
        return false;
    }
    switch (category) {
    case U_LOWERCASE_LETTER:
    case U_UPPERCASE_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_MODIFIER_LETTER:
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
        return true;
    default:
        return false;
    }
}

} // namespace

bool allowsEveryCodePoint(QStringView label)
{
    const QList<uint> codePoints = label.toUcs4();
    // An empty label has no code points, so it is allowed.
    return std::all_of(codePoints.begin(), codePoints.end(), [](uint c) { return isAllowed(char32_t(c)); });
}

} // namespace plimsy::Idna2008
