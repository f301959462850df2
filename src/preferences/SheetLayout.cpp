#include "preferences/SheetLayout.h"

#include "platform/ScreenRoom.h"
#include "preferences/PrimaryButton.h"
#include "preferences/ReturnKey.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace plimsy {

QBoxLayout *makeSheetLayout(QDialog *sheet, const QString &title, int minimumWidth)
{
    // The sheets' buttons are no automatic defaults, which a dialog would let Return press only while focused.
    pressButtonsOnReturn(sheet);
    sheet->setWindowTitle(title);
    sheet->setMinimumWidth(minimumWidth);
    auto *layout = new QVBoxLayout(sheet);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);
    auto *headline = new QLabel(title, sheet);
    headline->setTextFormat(Qt::PlainText);
    QFont font = headline->font();
    font.setBold(true);
    headline->setFont(font);
    layout->addWidget(headline);
    return layout;
}

void placeSheet(QDialog *sheet, const QWidget *tab)
{
    const QWidget *window = tab->window();
    // As showing would size it: a sheet that chose its own size keeps it.
    if (!sheet->testAttribute(Qt::WA_Resized)) {
        sheet->adjustSize();
    }
    sheet->resize(sheet->size().boundedTo(roomOnScreen(sheet)));
    const int top = tab->mapTo(window, QPoint(0, 0)).y();
    QRect framed(window->mapToGlobal(QPoint((window->width() - sheet->width()) / 2, top)),
                 sheet->size().grownBy(windowFrame(sheet)));
    // Whole on the screen, however little room it has below the toolbar.
    if (const QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        framed.moveBottom(std::min(framed.bottom(), area.bottom()));
        framed.moveRight(std::min(framed.right(), area.right()));
        framed.moveTopLeft(QPoint(std::max(framed.left(), area.left()), std::max(framed.top(), area.top())));
    }
    sheet->move(framed.topLeft());
}

QPushButton *addSheetButton(QBoxLayout *row, const QString &text, const QString &objectName)
{
    auto *button = new PrimaryButton(text);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

} // namespace plimsy
