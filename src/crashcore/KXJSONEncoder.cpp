/*
 * Turns a sequence of begin, add and end calls into JSON text and hands it piece by piece to the
 * caller's add-data callback, without using the heap. beginEncoding must come first and zeroes
 * every field. Each value goes through beginElement, which writes the separating comma, the
 * optional indent and the key. Containers push a level whose object-or-array kind is kept in
 * m_isObject and whose emptiness is tracked in m_containerIsEmpty. Strings pass through
 * addEscapedString in chunks, carrying an unfinished UTF-8 sequence across calls in m_partial
 * until endString closes it.
 */
#include "crashcore/KXJSONEncoder.h"

#include "crashcore/KXUTF8.h"

#include <cmath>
#include <cstring>

namespace kestrix {

namespace {

// appendStringElement feeds at most this many bytes at a time, and escaped text is staged in a
// buffer of the same size.
constexpr size_t StringChunkSize = 512;
// The most one input byte can add: U+FFFD for the broken sequence before it, then its own escape.
constexpr size_t MaxBytesPerInputByte = 9;
// 512 - 9 = 503: flushing once the buffer holds 503 bytes or more leaves room for the worst byte,
// so the buffer never overflows.
constexpr size_t EscapeFlushThreshold = StringChunkSize - MaxBytesPerInputByte;
// U+FFFD, which stands for each broken UTF-8 sequence.
constexpr char Replacement[] = {'\xEF', '\xBF', '\xBD'};

} // namespace

const char *kxjsonStringForError(int error)
{
    switch (error) {
    case KXJSONErrorInvalidCharacter:
        return "Invalid character";
    case KXJSONErrorCannotAddData:
        return "Cannot add data";
    case KXJSONErrorIncomplete:
        return "Incomplete data";
    case KXJSONErrorInvalidData:
        return "Invalid data";
    default:
        return "(unknown error)";
    }
}

void KXJSONEncoder::beginEncoding(bool prettyPrint, KXJSONAddDataFunc addData, void *userData)
{
    // The memset resets the whole object, including the nesting level and any partial UTF-8
    // sequence left from earlier use.
    memset(this, 0, sizeof(*this));
    m_addData = addData;
    m_userData = userData;
    m_prettyPrint = prettyPrint;
    m_containerIsEmpty = true;
}

int KXJSONEncoder::add(const char *data, size_t length)
{
    return m_addData(data, length, m_userData);
}

int KXJSONEncoder::addText(const char *text)
{
    return add(text, strlen(text));
}

int KXJSONEncoder::addIndent()
{
    int result = add("\n", 1);
    // Four spaces for each open container level, stopping at the first callback error.
    for (int i = 0; i < m_containerLevel && result == KXJSONOk; i++) {
        result = add("    ", 4);
    }
    return result;
}

int KXJSONEncoder::beginElement(const char *key)
{
    // Level 0 is the top, where a value takes no key, so m_isObject[0] is never consulted.
    const bool needsKey = m_containerLevel > 0 && m_isObject[m_containerLevel];
    // Check before writing anything: a refused element must leave the document as it was.
    if (needsKey && key == nullptr) {
        return KXJSONErrorInvalidData;
    }
    int result = KXJSONOk;
    // A comma goes before every element except the first; the flag flips on the first element so
    // that the next one gets its comma.
    if (!m_containerIsEmpty) {
        if ((result = add(",", 1)) != KXJSONOk) {
            return result;
        }
    } else {
        m_containerIsEmpty = false;
    }
    // Top-level values are never indented, so a pretty-printed document starts without a leading
    // newline.
    if (m_prettyPrint && m_containerLevel > 0 && (result = addIndent()) != KXJSONOk) {
        return result;
    }
    if (needsKey) {
        // Keys go through the same escaping as values, so control bytes or broken UTF-8 in a key
        // come out escaped or replaced.
        if ((result = addQuotedEscapedString(key, strlen(key))) != KXJSONOk) {
            return result;
        }
        result = m_prettyPrint ? add(": ", 2) : add(":", 1);
    }
    return result;
}

int KXJSONEncoder::beginContainer(const char *key, bool isObject)
{
    // With KXJSONMaxContainerLevel at 200, levels up to 199 can open; the check runs before
    // beginElement, so a refused container writes nothing.
    if (m_containerLevel + 1 >= KXJSONMaxContainerLevel) {
        return KXJSONErrorInvalidData;
    }
    int result = beginElement(key);
    if (result != KXJSONOk) {
        return result;
    }
    // The level is raised only after the key is written, so beginElement looked at the parent's
    // kind; the new container starts empty.
    m_containerLevel++;
    m_isObject[m_containerLevel] = isObject ? 1 : 0;
    m_containerIsEmpty = true;
    return add(isObject ? "{" : "[", 1);
}

int KXJSONEncoder::beginObject(const char *key)
{
    return beginContainer(key, true);
}

int KXJSONEncoder::beginArray(const char *key)
{
    return beginContainer(key, false);
}

int KXJSONEncoder::endContainer()
{
    // Extra calls at the top level do nothing and succeed.
    if (m_containerLevel <= 0) {
        return KXJSONOk;
    }
    const bool isObject = m_isObject[m_containerLevel];
    m_containerLevel--;
    int result = KXJSONOk;
    // An empty container closes on the same line, as {} or [].
    if (m_prettyPrint && !m_containerIsEmpty && (result = addIndent()) != KXJSONOk) {
        return result;
    }
    // The closed container is itself an element of its parent, so the parent's next element needs
    // a comma.
    m_containerIsEmpty = false;
    return add(isObject ? "}" : "]", 1);
}

int KXJSONEncoder::endEncoding()
{
    int result = KXJSONOk;
    // Containers close innermost first; the first error stops the loop and leaves the rest open.
    while (m_containerLevel > 0) {
        if ((result = endContainer()) != KXJSONOk) {
            return result;
        }
    }
    return result;
}

int KXJSONEncoder::addBool(const char *key, bool value)
{
    int result = beginElement(key);
    return result != KXJSONOk ? result : addText(value ? "true" : "false");
}

int KXJSONEncoder::addNull(const char *key)
{
    int result = beginElement(key);
    return result != KXJSONOk ? result : addText("null");
}

int KXJSONEncoder::addDecimal(const char *key, uint64_t magnitude, bool isNegative)
{
    int result = beginElement(key);
    if (result != KXJSONOk) {
        return result;
    }
    // 21 bytes hold the 20 digits of the largest uint64_t plus a minus sign. Digits are written
    // from the end backwards: 205 puts '5', '0', '2' into the last three bytes.
    char buffer[21];
    char *end = buffer + sizeof(buffer);
    char *p = end;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (isNegative) {
        *--p = '-';
    }
    return add(p, static_cast<size_t>(end - p));
}

int KXJSONEncoder::addInteger(const char *key, int64_t value)
{
    // Work on the unsigned magnitude so that INT64_MIN does not overflow.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return addDecimal(key, magnitude, value < 0);
}

int KXJSONEncoder::addUInteger(const char *key, uint64_t value)
{
    return addDecimal(key, value, false);
}

size_t KXJSONEncoder::formatDouble(double value, int significantDigits, char *out)
{
    char *p = out;
    // The digit count is clamped to 1..17, which keeps limit and text[20] within range.
    if (significantDigits < 1) {
        significantDigits = 1;
    } else if (significantDigits > 17) {
        significantDigits = 17;
    }
    // Zero, negative zero included, comes out as "0".
    if (value == 0) {
        *p++ = '0';
        *p = 0;
        return 1;
    }
    if (std::isnan(value)) {
        memcpy(out, "nan", 4);
        return 3;
    }
    if (value < 0) {
        *p++ = '-';
        value = -value;
    }
    if (std::isinf(value)) {
        memcpy(p, "inf", 4);
        return static_cast<size_t>(p - out) + 3;
    }
    // The truncated log10 gives the decimal exponent, but truncation rounds toward zero below 1,
    // so one is subtracted: 0.05 has log10 -1.3, which casts to -1, is corrected to -2, and gives
    // mantissa 5.
    int exponent = static_cast<int>(std::log10(value));
    if (value < 1) {
        exponent--;
    }
    double mantissa = value / std::pow(10.0, exponent);
    // Rounding error in log10 or pow can leave the mantissa just outside 1..10; one step either
    // way brings it back.
    if (mantissa > 9.999999999999998) {
        exponent++;
        mantissa = value / std::pow(10.0, exponent);
    } else if (mantissa < 1) {
        exponent--;
        mantissa = value / std::pow(10.0, exponent);
    }
    uint64_t limit = 1;
    for (int i = 0; i < significantDigits; i++) {
        limit *= 10;
    }
    // Multiplying by limit / 10 gives significantDigits integer digits, rounded half up: 1234.5 at
    // 7 digits has exponent 3, mantissa 1.2345 and scaled 1234500.
    const double scaled = mantissa * static_cast<double>(limit / 10);
    uint64_t digits = static_cast<uint64_t>(scaled);
    if (scaled - static_cast<double>(digits) >= 0.5) {
        digits++;
    }
    // Rounding can carry into an extra digit: 9.9999999 at 7 digits rounds to 10000000, which
    // becomes 1000000 with exponent 1 and prints as 1e+1.
    if (digits >= limit) {
        digits /= 10;
        exponent++;
    }
    char text[20];
    for (int i = significantDigits - 1; i >= 0; i--) {
        text[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    // Trailing zeros are dropped, so 1234500 prints as 1.2345e+3 and a single digit gets no
    // decimal point.
    int last = significantDigits - 1;
    while (last > 0 && text[last] == '0') {
        last--;
    }
    *p++ = text[0];
    if (last > 0) {
        *p++ = '.';
        for (int i = 1; i <= last; i++) {
            *p++ = text[i];
        }
    }
    // Exponent 0 prints nothing; any other exponent always carries a sign, as in e+3 or e-2.
    if (exponent != 0) {
        *p++ = 'e';
        if (exponent > 0) {
            *p++ = '+';
        } else {
            *p++ = '-';
            exponent = -exponent;
        }
        char expText[6];
        int n = 0;
        do {
            expText[n++] = static_cast<char>('0' + exponent % 10);
            exponent /= 10;
        } while (exponent != 0);
        while (n > 0) {
            *p++ = expText[--n];
        }
    }
    *p = 0;
    return static_cast<size_t>(p - out);
}

size_t KXJSONEncoder::formatHex(uint64_t value, int minDigits, char *out)
{
    static const char digits[] = "0123456789abcdef";
    // text holds at most 16 digits, so minDigits is capped at 16. Digits are collected lowest
    // first and then reversed: 0xA with minDigits 4 gives "000a".
    if (minDigits > 16) {
        minDigits = 16;
    }
    char text[16];
    int n = 0;
    do {
        text[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n < minDigits) {
        text[n++] = '0';
    }
    size_t length = 0;
    while (n > 0) {
        out[length++] = text[--n];
    }
    out[length] = 0;
    return length;
}

int KXJSONEncoder::addDouble(const char *key, double value)
{
    // NaN and infinities go to addNull, so formatDouble's "nan" and "inf" never reach the JSON.
    if (!std::isfinite(value)) {
        return addNull(key);
    }
    int result = beginElement(key);
    if (result != KXJSONOk) {
        return result;
    }
    char buffer[32];
    const size_t length = formatDouble(value, 7, buffer);
    return add(buffer, length);
}

int KXJSONEncoder::addEscapedString(const char *value, size_t length)
{
    // When no sequence is pending and every byte is printable ASCII other than backslash and
    // quote, the bytes go to the callback unchanged, without staging.
    bool isPlain = m_partialLength == 0;
    for (size_t i = 0; i < length && isPlain; i++) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        isPlain = c >= 0x20 && c < 0x80 && c != '\\' && c != '"';
    }
    if (isPlain) {
        return add(value, length);
    }
    static const char hex[] = "0123456789ABCDEF";
    char buffer[StringChunkSize];
    size_t used = 0;
    int result = KXJSONOk;
    for (size_t i = 0; i < length; i++) {
        // The flush check runs before each byte, so the at most 9 bytes that byte may add always
        // fit.
        if (used >= EscapeFlushThreshold) {
            if ((result = add(buffer, used)) != KXJSONOk) {
                return result;
            }
            used = 0;
        }
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // A pending multi-byte sequence either takes this byte as its continuation or is replaced
        // by U+FFFD, after which the byte is handled on its own.
        if (m_partialLength > 0) {
            if (kxutf8Continues(m_partial[0], m_partialLength, c)) {
                m_partial[m_partialLength++] = c;
                // A completed sequence is copied through unchanged; until then its bytes are held
                // back, even across calls.
                if (m_partialLength == m_partialNeeded) {
                    memcpy(buffer + used, m_partial, m_partialLength);
                    used += m_partialLength;
                    m_partialLength = 0;
                }
                continue;
            }
            memcpy(buffer + used, Replacement, sizeof(Replacement));
            used += sizeof(Replacement);
            m_partialLength = 0; // and `c` starts afresh
        }
        switch (c) {
        case '\b':
            buffer[used++] = '\\';
            buffer[used++] = 'b';
            break;
        case '\t':
            buffer[used++] = '\\';
            buffer[used++] = 't';
            break;
        case '\n':
            buffer[used++] = '\\';
            buffer[used++] = 'n';
            break;
        case '\f':
            buffer[used++] = '\\';
            buffer[used++] = 'f';
            break;
        case '\r':
            buffer[used++] = '\\';
            buffer[used++] = 'r';
            break;
        case '\\':
        case '"':
            buffer[used++] = '\\';
            buffer[used++] = static_cast<char>(c);
            break;
        default:
            if (c < 0x20) {
                memcpy(buffer + used, "\\u00", 4);
                used += 4;
                buffer[used++] = hex[c >> 4];
                buffer[used++] = hex[c & 0xF];
            } else if (c < 0x80) {
                buffer[used++] = static_cast<char>(c);
            } else if (const size_t needed = kxutf8SequenceLength(c); needed != 0) {
                m_partial[0] = c;
                m_partialLength = 1;
                m_partialNeeded = needed;
            } else {
                memcpy(buffer + used, Replacement, sizeof(Replacement));
                used += sizeof(Replacement);
            }
        }
    }
    return used > 0 ? add(buffer, used) : KXJSONOk;
}

int KXJSONEncoder::finishEscapedString()
{
    if (m_partialLength == 0) {
        return KXJSONOk;
    }
    // The pending sequence is cleared before the callback, so even a failed write leaves none
    // behind.
    m_partialLength = 0;
    return add(Replacement, sizeof(Replacement));
}

int KXJSONEncoder::addQuotedEscapedString(const char *value, size_t length)
{
    int result = add("\"", 1);
    if (result != KXJSONOk) {
        return result;
    }
    if ((result = appendStringElement(value, length)) != KXJSONOk) {
        return result;
    }
    return endString();
}

int KXJSONEncoder::addString(const char *key, const char *value, size_t length)
{
    if (value == nullptr) {
        return addNull(key);
    }
    int result = beginElement(key);
    if (result != KXJSONOk) {
        return result;
    }
    // KXJSONSizeAutomatic is measured with strlen; a null value has already gone to addNull, so
    // strlen never sees null here.
    return addQuotedEscapedString(value, length == KXJSONSizeAutomatic ? strlen(value) : length);
}

int KXJSONEncoder::beginString(const char *key)
{
    int result = beginElement(key);
    return result != KXJSONOk ? result : add("\"", 1);
}

int KXJSONEncoder::appendStringElement(const char *value, size_t length)
{
    if (length == KXJSONSizeAutomatic) {
        length = strlen(value);
    }
    int result = KXJSONOk;
    // Longer strings reach addEscapedString in 512-byte pieces, and a UTF-8 sequence split between
    // pieces is carried in m_partial.
    for (size_t offset = 0; offset < length && result == KXJSONOk; offset += StringChunkSize) {
        const size_t piece = length - offset < StringChunkSize ? length - offset : StringChunkSize;
        result = addEscapedString(value + offset, piece);
    }
    return result;
}

int KXJSONEncoder::endString()
{
    const int result = finishEscapedString();
    return result != KXJSONOk ? result : add("\"", 1);
}

int KXJSONEncoder::addData(const char *key, const char *value, size_t length)
{
    int result = beginData(key);
    if (result == KXJSONOk) {
        result = appendData(value, length);
    }
    return result == KXJSONOk ? endData() : result;
}

int KXJSONEncoder::beginData(const char *key)
{
    return beginString(key);
}

int KXJSONEncoder::appendData(const char *value, size_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    char buffer[StringChunkSize];
    size_t used = 0;
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        buffer[used++] = hex[c >> 4];
        buffer[used++] = hex[c & 0xF];
        // Two hex characters per input byte fill the 512-byte buffer exactly every 256 input
        // bytes, when it is flushed.
        if (used == sizeof(buffer)) {
            int result = add(buffer, used);
            if (result != KXJSONOk) {
                return result;
            }
            used = 0;
        }
    }
    return used > 0 ? add(buffer, used) : KXJSONOk;
}

int KXJSONEncoder::endData()
{
    return endString();
}

bool KXJSONEncoder::isAcceptableRawJSON(const char *value, size_t length)
{
    KXJSONRawValidator validator;
    validator.feed(value, length);
    return validator.finish();
}

int KXJSONEncoder::addRawJSON(const char *key, const char *value, size_t length)
{
    if (value == nullptr) {
        return addNull(key);
    }
    if (length == KXJSONSizeAutomatic) {
        length = strlen(value);
    }
    // An empty or invalid value is refused before beginElement, so nothing, not even a comma, is
    // written.
    if (length == 0 || !isAcceptableRawJSON(value, length)) {
        return KXJSONErrorInvalidData;
    }
    int result = beginElement(key);
    return result != KXJSONOk ? result : add(value, length);
}

} // namespace kestrix
