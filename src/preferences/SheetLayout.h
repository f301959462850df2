#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace plimsy {

// The common frame of the Preferences sheets: a vertical layout with a bold title on top. Return presses the
// focused button, else the default one.
QBoxLayout *makeSheetLayout(QDialog *sheet, const QString &title, int minimumWidth);

// Hangs the sheet from the top of the tab that opens it, centred across the window: below the
// toolbar rather than over it, as far as the screen has room for it there.
void placeSheet(QDialog *sheet, const QWidget *tab);

// Whether the sheet is on screen: a finished sheet lingers until its deferred deletion.
inline bool isShowing(const QPointer<QDialog> &sheet)
{
    return sheet && sheet->isVisible();
}

// A push button with its object name, added to `row`; drawn filled while it is the default.
QPushButton *addSheetButton(QBoxLayout *row, const QString &text, const QString &objectName);

} // namespace plimsy
