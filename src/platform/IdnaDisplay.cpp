#include "platform/IdnaDisplay.h"

#include "platform/Idna2008.h"

#include <QString>

#include <unicode/uidna.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <iterator>

namespace plimsy::IdnaDisplay {

namespace {

constexpr uint32_t IdnaOptions = UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_CHECK_CONTEXTO
                                 | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

constexpr int32_t SpoofChecks =
    USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS | USPOOF_HIDDEN_OVERLAY | USPOOF_CHAR_LIMIT;

// Both ICU objects are immutable once set up, which ICU documents as safe to share between threads.
class Judges
{
public:
    Judges()
    {
        UErrorCode status = U_ZERO_ERROR;
        m_idna = uidna_openUTS46(IdnaOptions, &status);
        m_spoof = uspoof_open(&status);
        uspoof_setChecks(m_spoof, SpoofChecks, &status);
        uspoof_setRestrictionLevel(m_spoof, USPOOF_HIGHLY_RESTRICTIVE);
        // Identifier characters recommended for general use, plus the few (hyphen, apostrophe, middle dot...)
        // that identifiers include.
        USet *allowed = uset_openEmpty();
        uset_addAll(allowed, uspoof_getRecommendedSet(&status));
        uset_addAll(allowed, uspoof_getInclusionSet(&status));
        uspoof_setAllowedChars(m_spoof, allowed, &status);
        uset_close(allowed);
        m_ready = U_SUCCESS(status);
    }
    ~Judges()
    {
        uspoof_close(m_spoof);
        uidna_close(m_idna);
    }

    bool isReady() const { return m_ready; }
    const UIDNA *idna() const { return m_idna; }
    const USpoofChecker *spoof() const { return m_spoof; }

private:
    UIDNA *m_idna = nullptr;
    USpoofChecker *m_spoof = nullptr;
    bool m_ready = false;

    Q_DISABLE_COPY_MOVE(Judges)
};

const Judges &judges()
{
    static const Judges instance;
    return instance;
}

const UChar *unitsOf(QStringView text)
{
    return reinterpret_cast<const UChar *>(text.utf16());
}

using Conversion = int32_t (*)(const UIDNA *, const UChar *, int32_t, UChar *, int32_t, UIDNAInfo *, UErrorCode *);

struct Converted
{
    QString text;
    // UTS #46's errors (UIDNA_ERROR_*); every bit set when ICU could not convert at all.
    uint32_t errors = ~0u;
};

Converted convert(Conversion conversion, QStringView input)
{
    QString result(input.size() * 2 + 16, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = conversion(judges().idna(),
                                          unitsOf(input),
                                          int32_t(input.size()),
                                          reinterpret_cast<UChar *>(result.data()),
                                          int32_t(result.size()),
                                          &info,
                                          &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.resize(length);
            continue;
        }
        if (U_FAILURE(status)) {
            return {};
        }
        result.resize(length);
        return {result, info.errors};
    }
    return {};
}

// A label whose confusable skeleton is plain ASCII reads as an ASCII word that it is not: "аррӏе" in Cyrillic.
bool passesForASCII(QStringView unicode)
{
    UErrorCode status = U_ZERO_ERROR;
    UChar skeleton[256];
    const int32_t length = uspoof_getSkeleton(judges().spoof(),
                                              0,
                                              unitsOf(unicode),
                                              int32_t(unicode.size()),
                                              skeleton,
                                              int32_t(std::size(skeleton)),
                                              &status);
    // A skeleton that does not fit (far longer than a label) is not judged: such a label stays in ASCII.
    return U_FAILURE(status) || std::all_of(skeleton, skeleton + length, [](UChar unit) { return unit < 0x80; });
}

} // namespace

bool mayShowDecoded(QStringView ace, QStringView unicode)
{
    if (!judges().isReady() || !Idna2008::allowsEveryCodePoint(unicode) || passesForASCII(unicode)) {
        return false;
    }
    const Converted decoded = convert(uidna_labelToUnicode, ace);
    if (decoded.errors != 0 || decoded.text != unicode) {
        return false;
    }
    const Converted encoded = convert(uidna_labelToASCII, unicode);
    if (encoded.errors != 0 || encoded.text != ace) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    const int32_t flags = uspoof_check2(judges().spoof(), unitsOf(unicode), int32_t(unicode.size()), nullptr, &status);
    return U_SUCCESS(status) && (flags & USPOOF_ALL_CHECKS) == 0;
}

bool keepsBidiRule(QStringView name)
{
    return judges().isReady() && (convert(uidna_nameToUnicode, name).errors & UIDNA_ERROR_BIDI) == 0;
}

} // namespace plimsy::IdnaDisplay
