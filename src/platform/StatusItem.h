#pragma once

#include "platform/Clock.h"

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QScreen;
class QSystemTrayIcon;

namespace plimsy {

class DBusMenuExporter;
class StatusNotifierIcon;
class TrayHostMonitor;

// The application's item in the desktop's tray, with its menu. Where no tray host runs the item stays
// hidden (one warning says so) and its menu still works, so the rest of the application does not care;
// a host that starts later shows the item then.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    explicit StatusItem(QObject *parent = nullptr);
    ~StatusItem() override;

    // The menu is not owned; it may be rebuilt while it is open.
    void setMenu(QMenu *menu);
    QMenu *menu() const;
    // The clock by which a host that never says it closed the menu is taken to have closed it.
    void setClock(const Clock &clock, Sleeper &sleeper);

    // Whether any reader of the tray menu may be showing `menu` now: Plimsy's own popup, or a tray host over D-Bus.
    bool isMenuShown(const QMenu *menu) const;

    // The item's glyph by its image name ("terminal_outlined"): hosts that draw icons by name get the
    // symbolic icon of that name from our theme and colour it for their panel; the others get pixmaps
    // drawn to read on any panel.
    void setImage(const QString &imageName);
    QString imageName() const;
    // The pixmaps of the glyph, as an XEmbed tray or a host without our theme draws them.
    QIcon image() const;
    // The words a screen reader gives the icon, read with the next image set.
    void setAccessibleDescription(const QString &text);

    void setToolTip(const QString &text);

    // Shows the item in the tray when a tray host is there, else as soon as one appears.
    void show();
    bool isVisible() const;

    // Whether a tray host shows the item; false until the desktop has answered.
    bool hasHost() const;
    bool isHostKnown() const;

Q_SIGNALS:
    void menuWillOpen();
    void menuDidClose();
    // `menu` is shown by no reader any more (the last one closed it, left the bus, or its hold lapsed).
    void menuReleased(QMenu *menu);
    // The only reader opened a menu: no click of its own on a menu released before can come any more.
    void readerMovedOn();
    // When a tray host appears or goes away, and once when the first answer is in.
    void hostChanged(bool hasHost);
    // A host's click on an entry disabled after the host read it: it did not run.
    void disabledEntryChosen(QAction *item);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void handleActivated(int reason);
    // Follows the own popup of `menu`'s submenus as well.
    void watchPopups(QMenu *menu);
    void releaseUnlessShown(QMenu *menu);
    // Where our own popups may lie on `screen`: off its panels and the icon's.
    QRect menuArea(const QScreen *screen) const;
    // Where the menu opens for a click at `point`: inside that area.
    QPoint menuPosition(QPoint point) const;
    // Moves an own popup of the menu or a submenu, as it shows, into that area.
    void keepOffPanels(QMenu *menu) const;
    void handleHostChanged(bool hasHost);
    void makeTray();
    void exportIcon();
    // Exports the menu for the hosts, where Qt exported one.
    void exportMenu();

    TrayHostMonitor *m_hosts;
    // Made once a host is there: the platform picks the tray's kind when it is made, for good.
    QSystemTrayIcon *m_tray = nullptr;
    // What a StatusNotifier host reads, once the tray is exported over D-Bus.
    StatusNotifierIcon *m_export = nullptr;
    // What a host reads of the menu, once Qt has exported it.
    DBusMenuExporter *m_menuExport = nullptr;
    QString m_imageName;
    QPointer<QMenu> m_menu;
    QIcon m_image;
    QString m_toolTip;
    QString m_accessibleDescription;
    bool m_isShown = false;
    const Clock *m_clock = &Clock::system();
    Sleeper *m_sleeper = &Sleeper::system();

    Q_DISABLE_COPY_MOVE(StatusItem)
};

} // namespace plimsy
