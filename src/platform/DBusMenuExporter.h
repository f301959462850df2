#pragma once

#include "platform/Clock.h"
#include "platform/DBusMenuItem.h"

#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QAction;
class QDBusServiceWatcher;
class QMenu;

namespace plimsy {

// The tray's menu as a DBusMenu host reads it. Qt's own exporter shows names from data with its mnemonic
// marks half converted, answers a click on an entry a refresh removed as if it had landed, and announces
// each change a submenu's fill makes while the host opens it, one layout reading per item.
// This object stands in for Qt's at the menu's path on the tray's connection and reads the QMenu tree
// itself: an entry keeps its id while its QAction stays in its menu, and changes reach every reader of the
// menu gathered, one announcement per changed submenu per turn of the event loop; a submenu's own fill on
// opening reaches an opener waiting for AboutToShow's answer in the answer. The submenus a host can open
// next (the top level's, those of a menu a reader shows) are filled beforehand, each announced by name,
// and named once to a host that reads the menu holding them (but on GNOME, whose host reads the whole menu
// at each announcement), so a host that reads a submenu only when named holds it whole when the user gets
// there.
class DBusMenuExporter : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    static constexpr char MenuPath[] = "/MenuBar";
    // How long a reader that never says it closed a menu (xfce's panel) is taken to show it after opening
    // it: a person reading a long list or going through its submenus (each opening holds its parents anew)
    // is within it, and what waits for the menu to close waits no longer than that once it has.
    static constexpr std::chrono::seconds UnreportedHoldLimit{90};

    // Takes the place of the menu Qt exported on the tray's connection, or returns null where Qt exported
    // none there.
    static DBusMenuExporter *takeOver(const QString &connectionName, QMenu *menu, QObject *parent);
    ~DBusMenuExporter() override;

    // Exports another menu, after Qt has exported it in its own way again.
    void setMenu(QMenu *menu);
    // Called for a click on an entry disabled since the host read it, which Qt would drop unheard. A
    // callback, not a signal: this object's signals all go out over D-Bus.
    void setDisabledEntryHandler(std::function<void(QAction *)> handler);

    // How many connections it keeps as readers of the menu: only those still on the bus.
    qsizetype readerCount() const { return m_readers.size(); }

    // Whether a reader on the bus may be showing `menu`, or a submenu inside it: one that said it opened it
    // and has not said it closed it (once it has said a menu closed), or one that opened it otherwise (xfce's
    // panel never says a menu closed) less than UnreportedHoldLimit ago. Each reader holds what it opened for
    // itself.
    bool isShown(const QMenu *menu) const;
    // Called with each menu that no reader shows any more. A callback, as the one below.
    void setReleaseHandler(std::function<void(QMenu *)> handler);
    // Called after the answer when the only reader opens a menu: the calls of one reader come in the order
    // it made them, so a click of its own on a menu it closed before has come already. With two readers,
    // another's click may still be on its way: nothing is called.
    void setMovedOnHandler(std::function<void()> handler);
    // The clock unreported openings lapse by.
    void setClock(const Clock &clock, Sleeper &sleeper);

    uint version() const;
    QString textDirection() const;
    QString status() const;
    QStringList iconThemePath() const;

    // QtDBus exports only what it finds the types of by the names written: lists are spelled out.
public Q_SLOTS:
    uint
    GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, plimsy::DBusMenuLayoutItem &layout);
    QList<plimsy::DBusMenuItemProperties> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const QList<plimsy::DBusMenuEvent> &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<plimsy::DBusMenuItemProperties> &updatedProps,
                                const QList<plimsy::DBusMenuItemKeys> &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // An exported QAction. `container` and `submenu` are exported menus (keys of m_menus) or null.
    struct Entry
    {
        QPointer<QAction> action;
        const QMenu *container = nullptr;
        QMenu *submenu = nullptr;
        QVariantMap properties;
        // Whether a host has read it: only such an entry has a place to keep.
        bool isServed = false;
    };
    // An exported QMenu: the id of the entry holding it (0 for the menu itself) and its entries in order.
    struct Menu
    {
        int holder = 0;
        QList<int> entries;
    };

    DBusMenuExporter(const QString &connectionName, QObject *parent);
    bool claimPath();

    int idOf(const QAction *action) const;
    QMenu *menuOf(int id) const;
    bool isKnown(int id) const;
    // Whether the submenu held by `holder` lies in the one held by `ancestor`, or is it.
    bool isWithin(int holder, int ancestor) const;
    QVariantMap propertiesOf(int id) const;
    // Marks what it gives as served.
    DBusMenuLayoutItem layoutOf(int id, int depth, const QStringList &names);

    void exportMenu(QMenu *menu, int holder);
    void forgetMenu(const QMenu *menu);
    int addEntry(QAction *action, const QMenu *container);
    void dropEntry(int id);

    void noteMenu(const QMenu *menu);
    void noteEntry(int id);
    void noteLayout(int holder);
    // The noted changes reach the host once the event loop turns, gathered.
    void announceThisTurn();
    // Brings the exported tree up to date with the menus; what changed waits in the pending sets.
    void sync();
    void relist(const QMenu *menu);
    // Gives the entries of the top level that moved among the kept ones (in `listed`, laid out before in
    // `before`) new ids, for GNOME's host.
    void renumberMoved(const QList<int> &before, QList<int> &listed);
    // Keeps a removed entry, hidden, until a host has read it so.
    void linger(int id);
    void dropServedLingering(int parentId);
    void restate(int id);
    // Tells the host its view is stale, for a request about an entry that is gone.
    void askToReread();
    // Keeps the connection of a layout reading as a reader while it is on the bus.
    void noteReader(const QString &reader);
    void forgetReader(const QString &reader);
    // Runs what opening the submenu runs. What that changes is announced at the end of the turn, or, for
    // an `opener` named, told at once to every other reader; true then when it changed.
    // The submenus of its entries are filled too, so a host meets each of them whole at its first opening.
    bool open(int id, const QString &opener);
    void fillSubmenus(const QMenu *menu);
    void announce();
    // Keeps the image changes of the entries of a shown menu for when no reader shows it.
    void holdBackIcons();
    // Fills the unmade submenus a host can open next; what that changes waits in the pending sets.
    void fillReachable();
    // A LayoutUpdated naming the submenu held by `holder`, to that reader alone.
    void tell(const QString &reader, int holder);
    // Names the submenus of the menus in m_untold to their readers, except those `announced`.
    void tellSubmenus(const QList<int> &announced);

    // What one reader opened: the entry holding the menu, and the menu as it was then.
    struct Hold
    {
        QPointer<QMenu> menu;
        // An opening no report follows ends on the clock; `opened` holds until `closed`.
        std::optional<Clock::Instant> lapsesAt;
        bool isReported = false;
    };
    void hold(const QString &reader, int id, bool isReported);
    // Drops what the reader holds of the submenu `id` and inside it; `lapsingOnly` keeps reported holds.
    // What that releases is told at the next settleHolds().
    void dropHolds(const QString &reader, int id, bool lapsingOnly);
    // Drops the lapsing holds of the reader on menus other than those holding the submenu `id`, which it opens.
    // What that releases is told at the next settleHolds(), as with dropHolds.
    void dropHoldsBeside(const QString &reader, int id);
    bool isHeld(const Hold &hold) const;
    // The menus held now, each with the menus holding it.
    QList<QMenu *> shownMenus() const;
    // Tells of the menus shown before and no more.
    void settleHolds();
    void noteOpening(const QString &reader);
    QCoro::Task<> watchLapses();

    QString m_connectionName;
    // The connections that have read the layout, while they are on the bus.
    QSet<QString> m_readers;
    QDBusServiceWatcher *m_readerWatcher;
    QPointer<QMenu> m_menu;
    QHash<int, Entry> m_entries;
    QHash<const QAction *, int> m_ids;
    QHash<const QMenu *, Menu> m_menus;
    QSet<const QMenu *> m_changedMenus;
    QSet<int> m_changedEntries;
    // What the next announcement tells: submenus (by holder) to read again, and properties by entry.
    QSet<int> m_pendingLayouts;
    QHash<int, QVariantMap> m_pendingProperties;
    QHash<int, QStringList> m_pendingRemovals;
    // Removed entries still served, hidden, in their places.
    QSet<int> m_lingering;
    uint m_revision = 1;
    int m_nextId = 1;
    bool m_isAnnouncing = false;
    std::function<void(QAction *)> m_disabledEntryHandler;
    std::function<void(QMenu *)> m_releaseHandler;
    std::function<void()> m_movedOnHandler;
    // By reader, by the id of the submenu.
    QHash<QString, QHash<int, Hold>> m_holds;
    // Entries whose image changed while a reader showed their menu.
    QSet<int> m_heldIcons;
    // Readers that have said a menu closed.
    QSet<QString> m_closingReaders;
    QList<QPointer<QMenu>> m_shown;
    // By reader, the menus (by holder) whose entries' submenus are to be named to it, and those named.
    QHash<QString, QSet<int>> m_untold;
    QHash<QString, QSet<int>> m_told;
    const Clock *m_clock = &Clock::system();
    Sleeper *m_sleeper = &Sleeper::system();
    bool m_isWatchingLapses = false;

    Q_DISABLE_COPY_MOVE(DBusMenuExporter)
};

} // namespace plimsy
