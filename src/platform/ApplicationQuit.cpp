#include "platform/ApplicationQuit.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <utility>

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
bool s_isQuitting = false;
bool s_isUnattended = false;
QPointer<QTimer> s_unattendedBound;
QStringList s_notes;

// Leaves the event loop; the next run of it (a test's) starts with no quit under way.
void exitNow()
{
    s_isChecking = false;
    delete s_waiting.data();
    delete s_unattendedBound.data();
    s_isQuitting = false;
    s_isUnattended = false;
    QCoreApplication::exit(0);
}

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
    exitNow();
}

} // namespace

void request()
{
    s_isQuitting = true;
    if (!isWaiting()) {
        closeWindows();
    }
}

void requestUnattended()
{
    if (s_isUnattended) {
        return;
    }
    s_isUnattended = true;
    s_isQuitting = true;
    s_unattendedBound = new QTimer(qApp);
    s_unattendedBound->setSingleShot(true);
    QObject::connect(s_unattendedBound, &QTimer::timeout, qApp, &exitNow);
    s_unattendedBound->start(UnattendedBound);
    // A question already open for an attended quit is answered by nobody now: the quit starts over unattended.
    s_isChecking = false;
    delete s_waiting.data();
    closeWindows();
}

void callOff()
{
    if (s_isUnattended) {
        return;
    }
    s_isQuitting = false;
    s_isChecking = false;
    delete s_waiting.data();
}

void now()
{
    exitNow();
}

bool isWaiting()
{
    return !s_waiting.isNull() || s_isChecking;
}

bool isQuitting()
{
    return s_isQuitting;
}

bool isUnattended()
{
    return s_isUnattended;
}

void noteForNextStart(const QString &text)
{
    s_notes.append(text);
}

QStringList takeNotesForNextStart()
{
    return std::exchange(s_notes, {});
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
