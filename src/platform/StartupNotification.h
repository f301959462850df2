#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace plimsy {

// The start-up sequence a tray host begins for a click (GNOME's shell shows a busy cursor until it ends).
// On X11 the host's activation token is the sequence's id: the next top-level window shown carries it, as a
// window of a program started with it would, which lets it take the focus, and ends the sequence. A click
// that opens no window ends it after a short patience. GUI thread.
class StartupNotification : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds WindowPatience{2};

    explicit StartupNotification(QObject *parent = nullptr);
    ~StartupNotification() override;

    // Takes the id for the next window; false where Qt does not run on X11, which has no use for it.
    bool adopt(const QByteArray &id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Puts the id on the window (none: XCB_WINDOW_NONE) and tells the desktop the sequence has ended.
    void end(quint32 window);

    QByteArray m_id;
    QTimer m_patience;

    Q_DISABLE_COPY_MOVE(StartupNotification)
};

} // namespace plimsy
