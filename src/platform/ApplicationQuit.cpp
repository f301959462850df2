#include "platform/ApplicationQuit.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace plimsy::ApplicationQuit {

namespace {

void closeWindows();

// Hears the refusing window close; a window hidden or deleted has closed as well.
class WaitingQuit final : public QObject
{
public:
    explicit WaitingQuit(QWidget *window)
        : m_window(window)
    {
        window->installEventFilter(this);
        connect(window, &QObject::destroyed, this, &WaitingQuit::goOn);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Hide) {
            goOn();
        }
        return false;
    }

private:
    void goOn()
    {
        if (m_window) {
            m_window->removeEventFilter(this);
        }
        deleteLater();
        // Once its own close has run to its end.
        QTimer::singleShot(0, qApp, &closeWindows);
    }

    QPointer<QWidget> m_window;
};

QPointer<WaitingQuit> s_waiting;
std::function<bool()> s_lastCheck;
// The last check holds the quit while it asks.
bool s_isChecking = false;

// The window a close was refused by, or none when every window closed.
QWidget *firstRefusing()
{
    // Questions first, as Qt's own quit does: a window cannot close under its open dialog.
    while (QWidget *modal = QApplication::activeModalWidget()) {
        if (!modal->isVisible() || !modal->close()) {
            break;
        }
    }
    QList<QPointer<QWidget>> windows;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        windows.append(window);
    }
    for (const QPointer<QWidget> &window : windows) {
        if (window && window->isVisible() && window->windowType() != Qt::Desktop && !window->close()) {
            return window;
        }
    }
    return nullptr;
}

void closeWindows()
{
    if (QWidget *refusing = firstRefusing()) {
        s_waiting = new WaitingQuit(refusing);
        return;
    }
    if (s_lastCheck && !s_lastCheck()) {
        s_isChecking = true;
        return;
    }
    QCoreApplication::exit(0);
}

} // namespace

void request()
{
    if (!isWaiting()) {
        closeWindows();
    }
}

void callOff()
{
    s_isChecking = false;
    delete s_waiting.data();
}

void now()
{
    callOff();
    QCoreApplication::exit(0);
}

bool isWaiting()
{
    return !s_waiting.isNull() || s_isChecking;
}

bool isAsking()
{
    // The last check's question may have no window to be modal on.
    return s_isChecking || (s_waiting && QApplication::activeModalWidget());
}

void setLastCheck(std::function<bool()> check)
{
    s_lastCheck = std::move(check);
}

void goOn()
{
    if (s_isChecking) {
        s_isChecking = false;
        closeWindows();
    }
}

} // namespace plimsy::ApplicationQuit
