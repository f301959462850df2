/*
 * Fits a row's new words to the width its menu already has, measured in the menu's font. The words
 * are elided to the widest of the other visible rows, `least` and the row's current text. They are
 * padded only when the row alone sets that width.
 */
#include "menu/RowWidth.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>

#include <algorithm>

namespace plimsy {

QString wordsKeepingWidth(const QMenu *menu, const QAction *row, const QString &words, const QString &least)
{
    const QFontMetrics metrics(menu->font());
    const auto shownWidth = [&metrics](const QString &text) {
        // Escaped ampersands show as one, so "a&&b" is measured as "a&b".
        return metrics.horizontalAdvance(QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")));
    };
    int others = metrics.horizontalAdvance(least);
    const QList<QAction *> items = menu->actions();
    for (const QAction *item : items) {
        if (item->isSeparator() || !item->isVisible() || item == row) {
            continue;
        }
        others = std::max(others, shownWidth(item->text()));
    }
    const int current = shownWidth(row->text());
    QString fitted = metrics.elidedText(words, Qt::ElideRight, std::max(others, current));
    if (current > others) {
        // Wide blanks, then hair-wide ones for the last pixels.
        for (const QChar blank : {QChar(0x00A0), QChar(0x200A)}) {
            // Each blank is added only while the total stays within `current`, so the padded row
            // never grows past its present width.
            while (metrics.horizontalAdvance(fitted + blank) <= current) {
                fitted += blank;
            }
        }
    }
    return fitted;
}

} // namespace plimsy
