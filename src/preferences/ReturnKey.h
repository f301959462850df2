#pragma once

class QPushButton;
class QWidget;

namespace plimsy {

// The default button shown in `area` (Return's button when no button has the focus), not one of an alert
// over its window.
QPushButton *shownDefaultButton(const QWidget *area);

// Return and Enter in `window`, a window that is not a dialog, press the push button that has the focus, and
// the shown default button (while enabled) when no push button has it, as a dialog does. The default is looked
// up at each press, so it follows whatever screen the window shows. Owned by the window.
void pressButtonsOnReturn(QWidget *window);

} // namespace plimsy
