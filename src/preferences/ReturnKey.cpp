#include "preferences/ReturnKey.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace plimsy {

namespace {

// Sees the keys that nothing in the window took: a focused default button presses itself, any other push
// button ignores Return unless it is an automatic default, which only dialogs have.
class ReturnKeyPresser final : public QObject
{
public:
    explicit ReturnKeyPresser(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return QObject::eventFilter(watched, event);
        }
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) {
            return QObject::eventFilter(watched, event);
        }
        auto *focused = qobject_cast<QPushButton *>(m_window->focusWidget());
        if (!focused || focused->window() != m_window || !focused->isVisible()) {
            focused = nullptr;
        }
        QPushButton *button = focused ? focused : shownDefaultButton(m_window);
        if (button && button->isEnabled()) {
            button->click();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
};

} // namespace

QPushButton *shownDefaultButton(const QWidget *area)
{
    const auto buttons = area->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->isDefault() && button->window() == area->window() && button->isVisibleTo(area)) {
            return button;
        }
    }
    return nullptr;
}

void pressButtonsOnReturn(QWidget *window)
{
    new ReturnKeyPresser(window);
}

} // namespace plimsy
