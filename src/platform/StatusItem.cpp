#include "platform/StatusItem.h"

#include "platform/DBusMenuExporter.h"
#include "platform/PanelArea.h"
#include "platform/StatusNotifierIcon.h"
#include "platform/TemplateImage.h"
#include "platform/TrayHostMonitor.h"

#include <QActionEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

Q_LOGGING_CATEGORY(lcStatusItem, "plimsy.statusitem")

namespace plimsy {

namespace {

// Qt mirrors a tray's context menu, each submenu and entry, in menus of its own for the exporter it made;
// once ours reads the menu, nothing reads those, and each entry made later would cost one more. The mirror
// made so far stays, unused: Qt's tray item still holds its top.
void dropQtMirror(QMenu *menu)
{
    if (!menu->platformMenu()) {
        return;
    }
    menu->setPlatformMenu(nullptr);
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        if (QMenu *submenu = item->menu()) {
            dropQtMirror(submenu);
        }
    }
}

} // namespace

StatusItem::StatusItem(QObject *parent)
    : QObject(parent)
    , m_hosts(new TrayHostMonitor(this))
{
    connect(m_hosts, &TrayHostMonitor::hostChanged, this, &StatusItem::handleHostChanged);
}

StatusItem::~StatusItem() = default;

void StatusItem::setMenu(QMenu *menu)
{
    if (m_menu) {
        disconnect(m_menu, nullptr, this, nullptr);
    }
    m_menu = menu;
    if (menu) {
        watchPopups(menu);
    }
    // Once our exporter reads the menu, Qt's tray is given none: it would mirror it and export it again.
    if (m_tray && !m_menuExport) {
        m_tray->setContextMenu(menu);
    }
    if (m_menuExport) {
        m_menuExport->setMenu(menu);
        if (menu) {
            dropQtMirror(menu);
        }
    } else if (m_export) {
        exportMenu();
    }
    if (menu) {
        connect(menu, &QMenu::aboutToShow, this, &StatusItem::menuWillOpen);
        connect(menu, &QMenu::aboutToHide, this, &StatusItem::menuDidClose);
    }
}

QMenu *StatusItem::menu() const
{
    return m_menu;
}

void StatusItem::setClock(const Clock &clock, Sleeper &sleeper)
{
    m_clock = &clock;
    m_sleeper = &sleeper;
    if (m_menuExport) {
        m_menuExport->setClock(clock, sleeper);
    }
}

bool StatusItem::isMenuShown(const QMenu *menu) const
{
    // Our own popup shows a submenu only inside its parent's.
    return menu && (menu->isVisible() || (m_menuExport && m_menuExport->isShown(menu)));
}

void StatusItem::watchPopups(QMenu *menu)
{
    menu->installEventFilter(this);
}

bool StatusItem::eventFilter(QObject *watched, QEvent *event)
{
    auto *menu = qobject_cast<QMenu *>(watched);
    if (!menu) {
        return QObject::eventFilter(watched, event);
    }
    // Submenus are made as their parents open or refresh: each is followed from then on.
    if (event->type() == QEvent::Show) {
        keepOffPanels(menu);
        const QList<QAction *> items = menu->actions();
        for (const QAction *item : items) {
            if (item->menu()) {
                watchPopups(item->menu());
            }
        }
    } else if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionChanged) {
        if (QMenu *submenu = static_cast<QActionEvent *>(event)->action()->menu()) {
            watchPopups(submenu);
        }
    } else if (event->type() == QEvent::Hide) {
        releaseUnlessShown(menu);
    }
    return QObject::eventFilter(watched, event);
}

void StatusItem::releaseUnlessShown(QMenu *menu)
{
    if (!isMenuShown(menu)) {
        Q_EMIT menuReleased(menu);
    }
}

void StatusItem::setImage(const QString &imageName)
{
    m_imageName = imageName;
    m_image = TemplateImage::outlinedNamed(imageName);
    if (m_tray) {
        m_tray->setIcon(m_image);
    }
    if (m_export) {
        m_export->setIcon(StatusNotifierIcon::symbolicName(imageName), m_image);
    }
}

QString StatusItem::imageName() const
{
    return m_imageName;
}

QIcon StatusItem::image() const
{
    return m_image;
}

void StatusItem::setAccessibleDescription(const QString &text)
{
    m_accessibleDescription = text;
    if (m_export) {
        m_export->setAccessibleDescription(text);
    }
}

void StatusItem::setToolTip(const QString &text)
{
    m_toolTip = text;
    if (m_tray) {
        m_tray->setToolTip(text);
    }
    if (m_export) {
        m_export->setToolTip(text);
    }
}

void StatusItem::show()
{
    m_isShown = true;
    if (m_tray) {
        m_tray->show();
        exportIcon();
    }
}

bool StatusItem::isVisible() const
{
    return m_tray && m_tray->isVisible();
}

bool StatusItem::hasHost() const
{
    return m_hosts->hasHost();
}

bool StatusItem::isHostKnown() const
{
    return m_hosts->isKnown();
}

void StatusItem::handleHostChanged(bool hasHost)
{
    if (hasHost && !m_tray) {
        makeTray();
    } else if (!hasHost) {
        qCWarning(lcStatusItem) << "No system tray host is running; the Plimsy menu cannot be shown in the tray";
    }
    Q_EMIT hostChanged(hasHost);
}

void StatusItem::makeTray()
{
    m_tray = new QSystemTrayIcon(this);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        handleActivated(static_cast<int>(reason));
    });
    m_tray->setContextMenu(m_menu);
    m_tray->setIcon(m_image);
    m_tray->setToolTip(m_toolTip);
    m_tray->setVisible(m_isShown);
    if (m_isShown) {
        exportIcon();
    }
}

void StatusItem::exportIcon()
{
    // Qt exports the item when the tray is first shown, with no icon theme of ours.
    if (m_export) {
        return;
    }
    m_export = StatusNotifierIcon::takeOver(this);
    if (m_export) {
        m_export->setToolTip(m_toolTip);
        m_export->setAccessibleDescription(m_accessibleDescription);
        m_export->setIcon(StatusNotifierIcon::symbolicName(m_imageName), m_image);
        exportMenu();
    }
}

void StatusItem::exportMenu()
{
    // Null where Qt exported no menu, as without one set yet.
    m_menuExport = DBusMenuExporter::takeOver(m_export->busName(), m_menu, this);
    if (m_menuExport) {
        m_menuExport->setDisabledEntryHandler([this](QAction *item) { Q_EMIT disabledEntryChosen(item); });
        m_menuExport->setClock(*m_clock, *m_sleeper);
        m_menuExport->setReleaseHandler([this](QMenu *menu) { releaseUnlessShown(menu); });
        m_menuExport->setMovedOnHandler([this] { Q_EMIT readerMovedOn(); });
        if (m_tray) {
            m_tray->setContextMenu(nullptr);
        }
        if (m_menu) {
            dropQtMirror(m_menu);
        }
    }
}

namespace {

// A host gives its point in X screen pixels, Qt places windows in device-independent ones: scaled by the
// screen that holds the point, whose top-left corner Qt keeps in screen pixels.
QPoint fromScreenPixels(QPoint point)
{
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect geometry = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        if (QRect(geometry.topLeft(), (QSizeF(geometry.size()) * ratio).toSize()).contains(point)) {
            return geometry.topLeft() + (QPointF(point - geometry.topLeft()) / ratio).toPoint();
        }
    }
    return point;
}

} // namespace

void StatusItem::handleActivated(int reason)
{
    // A click on the item opens its menu, as a status-bar item does; the context click is the host's.
    if (reason != QSystemTrayIcon::Trigger || !m_menu || m_menu->isVisible()) {
        return;
    }
    // The host's point, where it gives one: under XWayland the cursor is stale while over a Wayland panel.
    const QPoint given = m_export ? m_export->takeActivationPoint() : QPoint();
    m_menu->popup(menuPosition(given.isNull() ? QCursor::pos() : fromScreenPixels(given)));
}

QRect StatusItem::menuArea(const QScreen *screen) const
{
    // The icon lies on its panel, whatever the panel says of itself: the band from it to the screen's edge
    // is the panel's too.
    const QRect area = panelFreeArea(screen);
    const QRect icon = m_tray ? m_tray->geometry() : QRect();
    return icon.isValid() && area.intersects(icon) ? withoutBand(area, screen->geometry(), icon) : area;
}

QPoint StatusItem::menuPosition(QPoint point) const
{
    // A point on the panel lies outside the area: the menu opens beside the panel, off the icon, as the
    // host's own menus do, on the side where it fits.
    const QScreen *screen = QGuiApplication::screenAt(point);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = menuArea(screen);
    const QSize size = m_menu->sizeHint();
    QPoint at = point;
    if (at.x() + size.width() > area.right() + 1) {
        at.setX(point.x() - size.width());
    }
    if (at.y() + size.height() > area.bottom() + 1) {
        at.setY(point.y() - size.height());
    }
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
    return at;
}

void StatusItem::keepOffPanels(QMenu *menu) const
{
    // Qt keeps our popups inside the available area only, which is the whole screen where the window
    // manager publishes none.
    QRect placed = menu->geometry();
    const QScreen *screen = QGuiApplication::screenAt(placed.center());
    if (!screen) {
        screen = menu->screen();
    }
    const QRect area = menuArea(screen);
    if (area.contains(placed)) {
        return;
    }
    // A submenu that does not fit beside its parent goes to the parent's other side, as Qt turns one.
    const QList<QObject *> holders = menu->menuAction()->associatedObjects();
    const auto parent = std::find_if(holders.cbegin(), holders.cend(), [menu](QObject *holder) {
        auto *popup = qobject_cast<QMenu *>(holder);
        return popup && popup != menu && popup->isVisible();
    });
    if (parent != holders.cend()) {
        const QRect beside = static_cast<QMenu *>(*parent)->geometry();
        if (placed.right() > area.right()) {
            placed.moveRight(beside.left() - 1);
        } else if (placed.left() < area.left()) {
            placed.moveLeft(beside.right() + 1);
        }
    }
    placed.moveRight(std::min(placed.right(), area.right()));
    placed.moveLeft(std::max(placed.left(), area.left()));
    placed.moveBottom(std::min(placed.bottom(), area.bottom()));
    placed.moveTop(std::max(placed.top(), area.top()));
    menu->move(placed.topLeft());
}

} // namespace plimsy
