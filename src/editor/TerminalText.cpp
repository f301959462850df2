#include "editor/TerminalText.h"

namespace plimsy {

namespace {

constexpr char16_t Escape = 0x1b;
constexpr char16_t Bell = 0x07;
// The 8-bit forms of ESC [, ESC ], ESC P, ESC X, ESC ^, ESC _ and the string terminator.
constexpr char16_t C1Csi = 0x9b;
constexpr char16_t C1Osc = 0x9d;
constexpr char16_t C1StringTerminator = 0x9c;

bool isC1String(char16_t c)
{
    return c == 0x90 || c == 0x98 || c == C1Osc || c == 0x9e || c == 0x9f;
}

// ESC followed by these opens a string that runs to the string terminator (or BEL for OSC).
bool opensString(char16_t c)
{
    return c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_';
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// From the first character after ESC [ (or CSI): parameters, intermediates, one final byte.
qsizetype skipCsi(const QString &text, qsizetype i)
{
    while (i < text.size() && text.at(i).unicode() >= 0x20 && text.at(i).unicode() <= 0x3f) {
        ++i;
    }
    while (i < text.size() && text.at(i).unicode() >= 0x20 && text.at(i).unicode() <= 0x2f) {
        ++i;
    }
    return i < text.size() && text.at(i).unicode() >= 0x40 && text.at(i).unicode() <= 0x7e ? i + 1 : i;
}

// From the first character of a string's body: past its terminator (ST, ESC \, or BEL), or to the end.
qsizetype skipString(const QString &text, qsizetype i)
{
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        if (c == Bell || c == C1StringTerminator) {
            return i + 1;
        }
        if (c == Escape) {
            return i + 1 < text.size() && text.at(i + 1) == u'\\' ? i + 2 : i + 1;
        }
        ++i;
    }
    return i;
}

} // namespace

QString withoutTerminalCodes(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        if (c == Escape && i + 1 < text.size()) {
            const char16_t next = text.at(i + 1).unicode();
            if (next == u'[') {
                i = skipCsi(text, i + 2);
            } else if (opensString(next)) {
                i = skipString(text, i + 2);
            } else {
                // Two-character and character-set codes: intermediates, then one final character.
                i += 1;
                while (i < text.size() && text.at(i).unicode() >= 0x20 && text.at(i).unicode() <= 0x2f) {
                    ++i;
                }
                if (i < text.size() && text.at(i).unicode() >= 0x30 && text.at(i).unicode() <= 0x7e) {
                    ++i;
                }
            }
            continue;
        }
        if (c == C1Csi) {
            i = skipCsi(text, i + 1);
            continue;
        }
        if (isC1String(c)) {
            i = skipString(text, i + 1);
            continue;
        }
        if (c == u'\r') {
            // A line ending of its own when no newline follows: each record keeps its line.
            if (i + 1 == text.size() || text.at(i + 1) != u'\n') {
                shown.append(u'\n');
            }
        } else if (c == u'\t' || c == u'\n' || !isControl(c)) {
            shown.append(text.at(i));
        }
        ++i;
    }
    return shown;
}

} // namespace plimsy
