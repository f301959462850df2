#include "platform/DBusMenuExporter.h"

#include "platform/MenuItems.h"
#include "platform/StatusNotifierIcon.h"
#include "platform/SystemInfo.h"

#include <QAction>
#include <QActionEvent>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLocale>
#include <QLoggingCategory>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <type_traits>
#include <utility>

Q_LOGGING_CATEGORY(lcDBusMenuExporter, "plimsy.statusitem")

namespace plimsy {

namespace {

const QString ClickedEvent = QStringLiteral("clicked");

} // namespace

DBusMenuExporter *DBusMenuExporter::takeOver(const QString &connectionName, QMenu *menu, QObject *parent)
{
    DBusMenuItem::registerTypes();
    QDBusConnection bus(connectionName);
    QObject *qtMenu = bus.isConnected() ? bus.objectRegisteredAt(QLatin1String(MenuPath)) : nullptr;
    if (!qtMenu || qobject_cast<DBusMenuExporter *>(qtMenu)) {
        return nullptr;
    }
    auto *exporter = new DBusMenuExporter(connectionName, parent);
    if (!exporter->claimPath()) {
        bus.registerObject(QLatin1String(MenuPath), qtMenu, QDBusConnection::ExportAdaptors);
        delete exporter;
        return nullptr;
    }
    exporter->setMenu(menu);
    return exporter;
}

DBusMenuExporter::DBusMenuExporter(const QString &connectionName, QObject *parent)
    : QObject(parent)
    , m_connectionName(connectionName)
    , m_readerWatcher(new QDBusServiceWatcher(
          {}, QDBusConnection(connectionName), QDBusServiceWatcher::WatchForUnregistration, this))
{
    connect(m_readerWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &DBusMenuExporter::forgetReader);
}

DBusMenuExporter::~DBusMenuExporter()
{
    QDBusConnection bus(m_connectionName);
    if (bus.objectRegisteredAt(QLatin1String(MenuPath)) == this) {
        bus.unregisterObject(QLatin1String(MenuPath));
    }
}

bool DBusMenuExporter::claimPath()
{
    QDBusConnection bus(m_connectionName);
    if (bus.objectRegisteredAt(QLatin1String(MenuPath)) == this) {
        return true;
    }
    bus.unregisterObject(QLatin1String(MenuPath));
    if (!bus.registerObject(QLatin1String(MenuPath),
                            this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAllProperties)) {
        qCWarning(lcDBusMenuExporter) << "The tray menu could not be exported with its names as they are";
        return false;
    }
    return true;
}

void DBusMenuExporter::setMenu(QMenu *menu)
{
    // Qt puts its own export back when the tray's menu changes.
    claimPath();
    if (menu == m_menu && menu) {
        return;
    }
    for (auto exported = m_menus.cbegin(); exported != m_menus.cend(); ++exported) {
        auto *watched = const_cast<QMenu *>(exported.key());
        watched->removeEventFilter(this);
        disconnect(watched, &QObject::destroyed, this, nullptr);
    }
    m_entries.clear();
    m_ids.clear();
    m_menus.clear();
    m_changedMenus.clear();
    m_changedEntries.clear();
    m_pendingLayouts.clear();
    m_pendingProperties.clear();
    m_pendingRemovals.clear();
    m_lingering.clear();
    m_heldIcons.clear();
    m_holds.clear();
    m_menu = menu;
    if (menu) {
        exportMenu(menu, 0);
    }
    noteLayout(0);
    settleHolds();
}

uint DBusMenuExporter::version() const
{
    // What Qt's exporter answered: hosts see the same menu server as before.
    return 4;
}

QString DBusMenuExporter::textDirection() const
{
    return QLocale().textDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

QString DBusMenuExporter::status() const
{
    return QStringLiteral("normal");
}

QStringList DBusMenuExporter::iconThemePath() const
{
    return {StatusNotifierIcon::themePath()};
}

int DBusMenuExporter::idOf(const QAction *action) const
{
    // A QAction made where a deleted one was is another entry.
    const auto id = m_ids.constFind(action);
    if (id == m_ids.cend()) {
        return 0;
    }
    const auto entry = m_entries.constFind(*id);
    return entry != m_entries.cend() && entry->action.data() == action ? *id : 0;
}

QMenu *DBusMenuExporter::menuOf(int id) const
{
    if (id == 0) {
        return m_menu;
    }
    const auto entry = m_entries.constFind(id);
    return entry != m_entries.cend() && entry->action ? entry->submenu : nullptr;
}

bool DBusMenuExporter::isKnown(int id) const
{
    const auto entry = m_entries.constFind(id);
    return id == 0 || (entry != m_entries.cend() && entry->action && !m_lingering.contains(id));
}

bool DBusMenuExporter::isWithin(int holder, int ancestor) const
{
    if (ancestor == 0) {
        return true;
    }
    for (int at = holder; at != 0; at = m_menus.value(m_entries.value(at).container).holder) {
        if (at == ancestor) {
            return true;
        }
        if (!m_entries.contains(at)) {
            return false;
        }
    }
    return false;
}

QVariantMap DBusMenuExporter::propertiesOf(int id) const
{
    if (id == 0) {
        return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    }
    return m_entries.value(id).properties;
}

DBusMenuLayoutItem DBusMenuExporter::layoutOf(int id, int depth, const QStringList &names)
{
    DBusMenuLayoutItem item{id, DBusMenuItem::only(propertiesOf(id), names), {}};
    const QMenu *menu = menuOf(id);
    if (depth == 0 || !menu) {
        return item;
    }
    const QList<int> entries = m_menus.value(menu).entries;
    item.children.reserve(entries.size());
    for (const int child : entries) {
        if (const auto entry = m_entries.find(child); entry != m_entries.end()) {
            entry->isServed = true;
        }
        item.children.append(layoutOf(child, depth - 1, names));
    }
    return item;
}

void DBusMenuExporter::exportMenu(QMenu *menu, int holder)
{
    m_menus.insert(menu, {holder, {}});
    menu->installEventFilter(this);
    connect(menu, &QObject::destroyed, this, [this, menu] {
        const int holder = m_menus.value(menu).holder;
        forgetMenu(menu);
        if (const auto entry = m_entries.find(holder); entry != m_entries.end() && entry->submenu == menu) {
            entry->submenu = nullptr;
            noteEntry(holder);
        }
        if (holder == 0 || m_entries.contains(holder)) {
            noteLayout(holder);
        }
    });
    QList<int> entries;
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        entries.append(addEntry(action, menu));
    }
    m_menus[menu].entries = entries;
}

void DBusMenuExporter::forgetMenu(const QMenu *menu)
{
    const auto exported = m_menus.constFind(menu);
    if (exported == m_menus.cend()) {
        return;
    }
    const QList<int> entries = exported->entries;
    m_menus.erase(exported);
    auto *watched = const_cast<QMenu *>(menu);
    watched->removeEventFilter(this);
    disconnect(watched, &QObject::destroyed, this, nullptr);
    for (const int id : entries) {
        if (m_entries.value(id).container == menu) {
            dropEntry(id);
        }
    }
}

int DBusMenuExporter::addEntry(QAction *action, const QMenu *container)
{
    const int id = m_nextId++;
    m_entries.insert(id, {action, container, nullptr, DBusMenuItem::properties(action)});
    m_ids.insert(action, id);
    if (QMenu *submenu = action->menu(); submenu && !m_menus.contains(submenu)) {
        m_entries[id].submenu = submenu;
        exportMenu(submenu, id);
    }
    return id;
}

void DBusMenuExporter::dropEntry(int id)
{
    const Entry entry = m_entries.take(id);
    m_changedEntries.remove(id);
    m_pendingLayouts.remove(id);
    m_pendingProperties.remove(id);
    m_pendingRemovals.remove(id);
    m_heldIcons.remove(id);
    m_lingering.remove(id);
    if (const auto known = m_ids.constFind(entry.action.data()); known != m_ids.cend() && *known == id) {
        m_ids.erase(known);
    }
    if (entry.submenu) {
        forgetMenu(entry.submenu);
    }
}

void DBusMenuExporter::noteMenu(const QMenu *menu)
{
    m_changedMenus.insert(menu);
    announceThisTurn();
}

void DBusMenuExporter::noteEntry(int id)
{
    m_changedEntries.insert(id);
    announceThisTurn();
}

void DBusMenuExporter::noteLayout(int holder)
{
    m_pendingLayouts.insert(holder);
    announceThisTurn();
}

void DBusMenuExporter::announceThisTurn()
{
    if (!m_isAnnouncing) {
        m_isAnnouncing = true;
        QTimer::singleShot(0, this, &DBusMenuExporter::announce);
    }
}

bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::ActionAdded || type == QEvent::ActionRemoved) {
        noteMenu(static_cast<const QMenu *>(watched));
    } else if (type == QEvent::ActionChanged) {
        // An item not exported yet is read whole when its menu is looked at.
        if (const int id = idOf(static_cast<QActionEvent *>(event)->action()); id != 0) {
            noteEntry(id);
        }
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::sync()
{
    // A changed item may bring a submenu, and a changed menu new items: until nothing more comes.
    while (!m_changedMenus.isEmpty() || !m_changedEntries.isEmpty()) {
        const QSet<const QMenu *> menus = std::exchange(m_changedMenus, {});
        for (const QMenu *menu : menus) {
            if (m_menus.contains(menu)) {
                relist(menu);
            }
        }
        const QSet<int> entries = std::exchange(m_changedEntries, {});
        for (const int id : entries) {
            restate(id);
        }
    }
}

void DBusMenuExporter::relist(const QMenu *menu)
{
    QList<int> listed;
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        int id = idOf(action);
        if (id != 0 && m_entries[id].container != menu) {
            // Moved here from another exported menu.
            const QMenu *from = std::exchange(m_entries[id].container, menu);
            m_menus[from].entries.removeOne(id);
            noteLayout(m_menus.value(from).holder);
        }
        listed.append(id != 0 ? id : addEntry(action, menu));
    }
    Menu &exported = m_menus[menu];
    if (exported.entries == listed) {
        return;
    }
    const QList<int> before = std::exchange(exported.entries, listed);
    noteLayout(exported.holder);
    if (menu == m_menu && SystemInfo::isGnomeDesktop()) {
        renumberMoved(before, listed);
    }
    for (const int id : listed) {
        if (m_lingering.remove(id)) {
            noteEntry(id); // back: shown as it is
        }
    }
    // GNOME's host puts a new entry at its index among those it shows and never moves one it knows at the
    // top level: an entry removed above kept ones is served once more, hidden, in its place, so that the
    // indexes count what the host still shows. A section made later lands where the layout has it.
    QList<int> served = listed;
    qsizetype nextKept = -1;
    for (qsizetype at = before.size() - 1; at >= 0; --at) {
        const int id = before.at(at);
        if (listed.contains(id)) {
            nextKept = served.indexOf(id);
        } else if (m_entries.value(id).container != menu) {
            continue;
        } else if (nextKept < 0 || !m_entries.value(id).isServed) {
            dropEntry(id);
        } else {
            served.insert(nextKept, id);
            linger(id);
        }
    }
    m_menus[menu].entries = served;
}

void DBusMenuExporter::renumberMoved(const QList<int> &before, QList<int> &listed)
{
    // GNOME's host never moves an entry it knows: the longest run of kept entries still in their order
    // stays, and each other one it has read becomes a new entry, put where the layout has it, while the
    // old one lingers hidden where it stood.
    QList<int> kept;
    QList<qsizetype> at;
    for (const int id : std::as_const(listed)) {
        if (const qsizetype was = before.indexOf(id); was >= 0) {
            kept.append(id);
            at.append(was);
        }
    }
    QList<qsizetype> length(kept.size(), 1);
    QList<qsizetype> previous(kept.size(), -1);
    qsizetype last = -1;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        for (qsizetype j = 0; j < i; ++j) {
            if (at.at(j) < at.at(i) && length.at(j) + 1 > length.at(i)) {
                length[i] = length.at(j) + 1;
                previous[i] = j;
            }
        }
        if (last < 0 || length.at(i) > length.at(last)) {
            last = i;
        }
    }
    QSet<int> inOrder;
    for (qsizetype i = last; i >= 0; i = previous.at(i)) {
        inOrder.insert(kept.at(i));
    }
    for (int &id : listed) {
        if (!kept.contains(id) || inOrder.contains(id) || !m_entries.value(id).isServed) {
            continue;
        }
        Entry moved = m_entries.value(id);
        moved.isServed = false;
        const int fresh = m_nextId++;
        m_entries[id].submenu = nullptr;
        if (moved.submenu) {
            m_menus[moved.submenu].holder = fresh;
        }
        m_ids.insert(moved.action.data(), fresh);
        m_entries.insert(fresh, moved);
        id = fresh;
    }
}

void DBusMenuExporter::linger(int id)
{
    Entry &entry = m_entries[id];
    if (QMenu *submenu = std::exchange(entry.submenu, nullptr)) {
        forgetMenu(submenu);
    }
    entry.properties.insert(QStringLiteral("visible"), false);
    m_lingering.insert(id);
    m_changedEntries.remove(id);
    m_pendingProperties.remove(id);
    m_pendingRemovals.remove(id);
}

void DBusMenuExporter::dropServedLingering(int parentId)
{
    const QList<int> lingering = m_lingering.values();
    for (const int id : lingering) {
        const QMenu *container = m_entries.value(id).container;
        const int holder = m_menus.value(container).holder;
        if (isWithin(holder, parentId)) {
            m_menus[container].entries.removeOne(id);
            dropEntry(id);
            noteLayout(holder);
        }
    }
}

void DBusMenuExporter::restate(int id)
{
    const auto entry = m_entries.find(id);
    if (entry == m_entries.end() || !entry->action) {
        return; // its menu drops it
    }
    QAction *action = entry->action;
    if (action->menu() != entry->submenu) {
        QMenu *before = std::exchange(entry->submenu, nullptr);
        if (before) {
            forgetMenu(before);
        }
        if (QMenu *submenu = action->menu(); submenu && !m_menus.contains(submenu)) {
            m_entries[id].submenu = submenu;
            exportMenu(submenu, id);
        }
        noteLayout(id);
    }
    Entry &current = m_entries[id];
    const QVariantMap now = DBusMenuItem::properties(action);
    if (now == current.properties) {
        return;
    }
    for (auto property = now.cbegin(); property != now.cend(); ++property) {
        if (current.properties.value(property.key()) != property.value()) {
            m_pendingProperties[id].insert(property.key(), property.value());
            m_pendingRemovals[id].removeAll(property.key());
        }
    }
    for (auto property = current.properties.cbegin(); property != current.properties.cend(); ++property) {
        if (!now.contains(property.key())) {
            m_pendingProperties[id].remove(property.key());
            m_pendingRemovals[id].append(property.key());
        }
    }
    current.properties = now;
}

void DBusMenuExporter::askToReread()
{
    noteLayout(0);
}

void DBusMenuExporter::noteReader(const QString &reader)
{
    if (reader.isEmpty() || m_readers.contains(reader)) {
        return;
    }
    m_readers.insert(reader);
    m_readerWatcher->addWatchedService(reader);
    // The watcher hears only of departures after its watch is in place: a reader gone before is asked
    // about, after the watch, so one of the two answers tells.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("NameHasOwner"));
    ask << reader;
    auto *answer = new QDBusPendingCallWatcher(QDBusConnection(m_connectionName).asyncCall(ask), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, reader](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<bool> owned = *call;
        if (owned.isValid() && !owned.value()) {
            forgetReader(reader);
        }
    });
}

void DBusMenuExporter::forgetReader(const QString &reader)
{
    m_readers.remove(reader);
    m_readerWatcher->removeWatchedService(reader);
    m_told.remove(reader);
    m_untold.remove(reader);
    m_closingReaders.remove(reader);
    if (m_holds.remove(reader)) {
        settleHolds();
    }
}

bool DBusMenuExporter::isShown(const QMenu *menu) const
{
    return menu && shownMenus().contains(menu);
}

void DBusMenuExporter::setReleaseHandler(std::function<void(QMenu *)> handler)
{
    m_releaseHandler = std::move(handler);
}

void DBusMenuExporter::setMovedOnHandler(std::function<void()> handler)
{
    m_movedOnHandler = std::move(handler);
}

void DBusMenuExporter::noteOpening(const QString &reader)
{
    const bool isOnlyReader = m_readers.isEmpty() || (m_readers.size() == 1 && m_readers.contains(reader));
    if (m_movedOnHandler && isOnlyReader) {
        QMetaObject::invokeMethod(this, [this] { m_movedOnHandler(); }, Qt::QueuedConnection);
    }
}

void DBusMenuExporter::setClock(const Clock &clock, Sleeper &sleeper)
{
    m_clock = &clock;
    m_sleeper = &sleeper;
}

void DBusMenuExporter::hold(const QString &reader, int id, bool isReported)
{
    QMenu *menu = menuOf(id);
    if (reader.isEmpty() || !menu) {
        return;
    }
    noteReader(reader);
    Hold &held = m_holds[reader][id];
    held.menu = menu;
    // xfce's panel says a submenu opened and never that it closed: a reader's `opened` holds until
    // `closed` once it has said a menu closed, and lapses as any opening before that.
    if (isReported && m_closingReaders.contains(reader)) {
        held.isReported = true;
    } else {
        held.lapsesAt = m_clock->monotonic() + UnreportedHoldLimit;
        if (!m_isWatchingLapses) {
            m_isWatchingLapses = true;
            (void)watchLapses();
        }
    }
    settleHolds();
}

void DBusMenuExporter::dropHolds(const QString &reader, int id, bool lapsingOnly)
{
    const auto holds = m_holds.find(reader);
    if (holds == m_holds.end()) {
        return;
    }
    // A menu closed shows none of its submenus.
    holds->removeIf([&](const auto &held) {
        return (held.key() == id || isWithin(held.key(), id)) && !(lapsingOnly && held.value().isReported);
    });
    if (holds->isEmpty()) {
        m_holds.erase(holds);
    }
}

void DBusMenuExporter::dropHoldsBeside(const QString &reader, int id)
{
    const auto holds = m_holds.find(reader);
    if (holds == m_holds.end() || m_closingReaders.contains(reader)) {
        return;
    }
    // A menu shows one submenu at a time: a reader that never says one closed has closed all it opened but
    // the menus holding this one.
    holds->removeIf([&](const auto &held) { return !held.value().isReported && !isWithin(id, held.key()); });
    if (holds->isEmpty()) {
        m_holds.erase(holds);
    }
}

bool DBusMenuExporter::isHeld(const Hold &hold) const
{
    return hold.isReported || (hold.lapsesAt && m_clock->monotonic() < *hold.lapsesAt);
}

QList<QMenu *> DBusMenuExporter::shownMenus() const
{
    QList<QMenu *> shown;
    bool isSubmenuShown = false;
    for (const QHash<int, Hold> &holds : m_holds) {
        for (auto held = holds.cbegin(); held != holds.cend(); ++held) {
            if (!isHeld(held.value())) {
                continue;
            }
            isSubmenuShown = isSubmenuShown || held.key() != 0;
            // By its entry while that holds a menu; a menu put in another entry's place is still the one shown.
            QMenu *menu = menuOf(held.key());
            if (!menu && m_menus.contains(held->menu.data())) {
                menu = held->menu;
            }
            // A host shows the menus holding an open one.
            while (menu && !shown.contains(menu)) {
                shown.append(menu);
                const int holder = m_menus.value(menu).holder;
                menu = holder == 0 ? nullptr : const_cast<QMenu *>(m_entries.value(holder).container);
            }
        }
    }
    // GNOME's host shows a submenu inside the menu, and collapses it when rows of any other change: while
    // it shows one, it shows them all.
    if (isSubmenuShown && SystemInfo::isGnomeDesktop()) {
        for (auto exported = m_menus.cbegin(); exported != m_menus.cend(); ++exported) {
            if (auto *menu = const_cast<QMenu *>(exported.key()); !shown.contains(menu)) {
                shown.append(menu);
            }
        }
    }
    return shown;
}

void DBusMenuExporter::settleHolds()
{
    // A hold of a menu no longer exported holds nothing a reader can name again.
    for (auto holds = m_holds.begin(); holds != m_holds.end();) {
        holds->removeIf(
            [&](const auto &held) { return !menuOf(held.key()) && !m_menus.contains(held.value().menu.data()); });
        holds = holds->isEmpty() ? m_holds.erase(holds) : std::next(holds);
    }
    const QList<QMenu *> shown = shownMenus();
    const QList<QPointer<QMenu>> before = std::exchange(m_shown, {});
    for (QMenu *menu : shown) {
        m_shown.append(menu);
    }
    for (const QPointer<QMenu> &menu : before) {
        if (menu && !shown.contains(menu)) {
            if (!m_heldIcons.isEmpty()) {
                announceThisTurn();
            }
            if (m_releaseHandler) {
                m_releaseHandler(menu);
            }
        }
    }
}

QCoro::Task<> DBusMenuExporter::watchLapses()
{
    QPointer self(this);
    Sleeper *sleeper = m_sleeper;
    for (;;) {
        std::optional<Clock::Instant> next;
        for (const QHash<int, Hold> &holds : std::as_const(m_holds)) {
            for (const Hold &held : holds) {
                if (!held.isReported && held.lapsesAt && (!next || *held.lapsesAt < *next)) {
                    next = held.lapsesAt;
                }
            }
        }
        if (!next) {
            m_isWatchingLapses = false;
            co_return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - m_clock->monotonic());
        co_await sleeper->sleep(std::max(left, std::chrono::milliseconds(0)));
        if (!self) {
            co_return;
        }
        const Clock::Instant now = m_clock->monotonic();
        for (QHash<int, Hold> &holds : m_holds) {
            holds.removeIf([&](const auto &held) {
                return !held.value().isReported && held.value().lapsesAt && *held.value().lapsesAt <= now;
            });
        }
        settleHolds();
    }
}

void DBusMenuExporter::announce()
{
    m_isAnnouncing = false;
    sync();
    if (!SystemInfo::isGnomeDesktop()) {
        fillReachable();
    }
    holdBackIcons();
    if (!m_pendingProperties.isEmpty() || !m_pendingRemovals.isEmpty()) {
        DBusMenuItemPropertiesList updated;
        for (auto entry = m_pendingProperties.cbegin(); entry != m_pendingProperties.cend(); ++entry) {
            if (!entry->isEmpty()) {
                updated.append({entry.key(), *entry});
            }
        }
        DBusMenuItemKeysList removed;
        for (auto entry = m_pendingRemovals.cbegin(); entry != m_pendingRemovals.cend(); ++entry) {
            if (!entry->isEmpty()) {
                removed.append({entry.key(), *entry});
            }
        }
        m_pendingProperties.clear();
        m_pendingRemovals.clear();
        if (!updated.isEmpty() || !removed.isEmpty()) {
            Q_EMIT ItemsPropertiesUpdated(updated, removed);
        }
    }
    QList<int> holders = std::exchange(m_pendingLayouts, {}).values();
    std::sort(holders.begin(), holders.end());
    if (!holders.isEmpty()) {
        // A host reads the layout again when the revision is newer than the one it read last.
        ++m_revision;
        for (const int holder : std::as_const(holders)) {
            Q_EMIT LayoutUpdated(m_revision, holder);
        }
    }
    tellSubmenus(holders);
}

void DBusMenuExporter::tell(const QString &reader, int holder)
{
    QDBusMessage told = QDBusMessage::createTargetedSignal(
        reader, QLatin1String(MenuPath), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("LayoutUpdated"));
    told << m_revision << holder;
    QDBusConnection(m_connectionName).send(told);
}

void DBusMenuExporter::holdBackIcons()
{
    // Plasma's panel grows a menu it shows to its whole length, past the screen and its scroll arrows,
    // when an entry of it changes: the images of the entries of a shown menu (the states sites checks
    // bring) reach the hosts once no reader shows it. The room of an image is kept meanwhile.
    static const QStringList Icons{QStringLiteral("icon-data"), QStringLiteral("icon-name")};
    const QList<QMenu *> shown = shownMenus();
    for (auto held = m_heldIcons.begin(); held != m_heldIcons.end();) {
        const auto entry = m_entries.constFind(*held);
        if (entry != m_entries.cend() && shown.contains(entry->container)) {
            ++held;
            continue;
        }
        if (entry != m_entries.cend()) {
            for (const QString &icon : Icons) {
                if (entry->properties.contains(icon)) {
                    m_pendingProperties[*held].insert(icon, entry->properties.value(icon));
                } else {
                    m_pendingRemovals[*held].append(icon);
                }
            }
        }
        held = m_heldIcons.erase(held);
    }
    if (shown.isEmpty()) {
        return;
    }
    const auto holdBack = [&](auto &pending) {
        for (auto changed = pending.begin(); changed != pending.end(); ++changed) {
            if (!shown.contains(m_entries.value(changed.key()).container)) {
                continue;
            }
            for (const QString &icon : Icons) {
                bool isTaken = false;
                if constexpr (std::is_same_v<std::decay_t<decltype(*changed)>, QVariantMap>) {
                    isTaken = changed->remove(icon) > 0;
                } else {
                    isTaken = changed->removeAll(icon) > 0;
                }
                if (isTaken) {
                    m_heldIcons.insert(changed.key());
                }
            }
        }
    };
    holdBack(m_pendingProperties);
    holdBack(m_pendingRemovals);
}

void DBusMenuExporter::fillReachable()
{
    // What a host can open next is filled before it gets there: the submenus of the top level, of a menu
    // a reader shows, whenever either changes, and of those to be named. Each submenu filled is announced
    // by its name.
    QList<const QMenu *> reachable;
    if (m_pendingLayouts.contains(0)) {
        reachable.append(m_menu);
    }
    for (const QSet<int> &holders : std::as_const(m_untold)) {
        for (const int holder : holders) {
            reachable.append(menuOf(holder));
        }
    }
    const QList<QMenu *> shown = shownMenus();
    for (const int holder : std::as_const(m_pendingLayouts)) {
        if (const QMenu *menu = menuOf(holder); holder != 0 && shown.contains(menu)) {
            reachable.append(menu);
        }
    }
    for (const QMenu *menu : std::as_const(reachable)) {
        if (!menu) {
            continue;
        }
        const QList<int> entries = m_menus.value(menu).entries;
        for (const int entry : entries) {
            if (QMenu *submenu = m_entries.value(entry).submenu; submenu && !MenuItems::isBuilt(submenu)) {
                Q_EMIT submenu->aboutToShow();
            }
        }
    }
    sync();
}

void DBusMenuExporter::tellSubmenus(const QList<int> &announced)
{
    // Each named once to a reader, after the answer that showed it the entry holding it: a submenu the
    // announcement named is told already.
    const QHash<QString, QSet<int>> untold = std::exchange(m_untold, {});
    for (auto reader = untold.cbegin(); reader != untold.cend(); ++reader) {
        QSet<int> &told = m_told[reader.key()];
        for (const int holder : reader.value()) {
            const QList<int> entries = m_menus.value(menuOf(holder)).entries;
            for (const int entry : entries) {
                if (!m_entries.value(entry).submenu || announced.contains(entry) || told.contains(entry)) {
                    continue;
                }
                told.insert(entry);
                tell(reader.key(), entry);
            }
        }
    }
}

uint DBusMenuExporter::GetLayout(int parentId,
                                 int recursionDepth,
                                 const QStringList &propertyNames,
                                 DBusMenuLayoutItem &layout)
{
    sync();
    if (!isKnown(parentId)) {
        askToReread();
    }
    if (calledFromDBus()) {
        noteReader(message().service());
        // Plasma's panel reads the top level at depth 1 and a submenu only when it is named to it: each
        // submenu of the top level is named to it once, after this answer.
        if (parentId == 0 && recursionDepth == 1 && !SystemInfo::isGnomeDesktop()) {
            m_untold[message().service()].insert(0);
            announceThisTurn();
        }
    }
    layout = layoutOf(parentId, recursionDepth, propertyNames);
    const uint revision = m_revision;
    if (recursionDepth != 0) {
        // Read once hidden: the next reading no longer holds them.
        dropServedLingering(parentId);
    }
    return revision;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    sync();
    QList<int> wanted = ids;
    if (wanted.isEmpty()) {
        wanted = m_entries.keys();
        std::sort(wanted.begin(), wanted.end());
    }
    DBusMenuItemPropertiesList found;
    for (const int id : std::as_const(wanted)) {
        if (isKnown(id)) {
            found.append({id, DBusMenuItem::only(propertiesOf(id), propertyNames)});
        }
    }
    return found;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    sync();
    const QVariantMap properties = propertiesOf(id);
    if (!isKnown(id) || !properties.contains(name)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No property %1 on menu item %2").arg(name).arg(id));
        return {};
    }
    return QDBusVariant(properties.value(name));
}

void DBusMenuExporter::setDisabledEntryHandler(std::function<void(QAction *)> handler)
{
    m_disabledEntryHandler = std::move(handler);
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp)
{
    Q_UNUSED(data)
    Q_UNUSED(timestamp)
    sync();
    const QString reader = calledFromDBus() ? message().service() : QString();
    if (eventId == QStringLiteral("closed")) {
        if (!reader.isEmpty()) {
            m_closingReaders.insert(reader);
        }
        dropHolds(reader, id, false);
        settleHolds();
    }
    if (!isKnown(id)) {
        if (eventId == ClickedEvent) {
            qCWarning(lcDBusMenuExporter) << "The tray host clicked a menu item that is no longer there;"
                                          << "it is asked to read the menu again";
            askToReread();
        }
        return;
    }
    QAction *action = id == 0 ? nullptr : m_entries.value(id).action.data();
    if (eventId == ClickedEvent && action) {
        MenuItems::noteClickOnItsWay(action);
        // After the answer, as Qt does: an action may open a dialog of its own.
        QMetaObject::invokeMethod(
            action,
            [self = QPointer(this), action] {
                if (action->isEnabled()) {
                    action->trigger();
                } else if (self && self->m_disabledEntryHandler) {
                    self->m_disabledEntryHandler(action);
                }
            },
            Qt::QueuedConnection);
    } else if (eventId == QStringLiteral("hovered") && action) {
        QMetaObject::invokeMethod(action, &QAction::hover, Qt::QueuedConnection);
    } else if (eventId == QStringLiteral("opened")) {
        hold(reader, id, true);
        noteOpening(reader);
    } else if (eventId == QStringLiteral("closed")) {
        // DBusMenu has no call for a menu that closes; QMenu's signal says so to whoever tracks it.
        if (QMenu *menu = menuOf(id)) {
            Q_EMIT menu->aboutToHide();
        }
    }
}

QList<int> DBusMenuExporter::EventGroup(const QList<DBusMenuEvent> &events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent &event : events) {
        if (!isKnown(event.id)) {
            idErrors.append(event.id);
        }
        Event(event.id, event.eventId, event.data, event.timestamp);
    }
    return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    // An opener that waits for the answer reads the fill before it shows the submenu (libdbusmenu-qt
    // places and selects by what it read), so it is told by the answer alone: told by an announcement as
    // well, GNOME's host would read the whole menu twice. One that sends no reply hears the announcement.
    // The submenus of its entries are filled as well: Plasma's panel places a submenu by the layout it
    // holds when it opens it, before the answer to that opening comes.
    const QString reader = calledFromDBus() ? message().service() : QString();
    const bool waits = calledFromDBus() && message().isReplyRequired();
    // A reader opening a menu again has closed what it showed of it, whether it said so or not: what it
    // held then holds nothing now. What waited for it may change the menu before an opener that waits
    // reads it; one that shows its copy at once would see it change as it opens, so that menu stays held.
    dropHolds(reader, id, true);
    dropHoldsBeside(reader, id);
    if (waits) {
        settleHolds();
    }
    const bool isFilled = open(id, waits ? reader : QString());
    hold(reader, id, false);
    settleHolds();
    // The submenus of what it opens are named to it, those made before as well, so that a host that reads
    // only what it is named (Plasma's panel) holds them when the user gets there.
    if (!reader.isEmpty() && menuOf(id) && !SystemInfo::isGnomeDesktop()) {
        m_untold[reader].insert(id);
        announceThisTurn();
    }
    noteOpening(reader);
    return isFilled;
}

bool DBusMenuExporter::open(int id, const QString &opener)
{
    sync();
    QMenu *menu = menuOf(id);
    if (!menu) {
        if (!isKnown(id)) {
            askToReread();
        }
        return false;
    }
    const QSet<int> before = m_pendingLayouts;
    Q_EMIT menu->aboutToShow();
    sync();
    fillSubmenus(menu);
    // GNOME's host reads the whole layout again at each announcement: there what the fill changed inside
    // the opened submenu is announced as one change of it. Other hosts read a submenu when it is named
    // (Plasma's panel reads no other): each submenu filled is announced by its name at the end of the turn.
    const bool isGnome = SystemInfo::isGnomeDesktop();
    bool isFilled = false;
    for (auto holder = m_pendingLayouts.begin(); holder != m_pendingLayouts.end();) {
        if (!before.contains(*holder) && (isGnome ? isWithin(*holder, id) : *holder == id)) {
            holder = m_pendingLayouts.erase(holder);
            isFilled = true;
        } else {
            ++holder;
        }
    }
    if (!isFilled) {
        return false;
    }
    if (opener.isEmpty()) {
        noteLayout(id);
        return false;
    }
    ++m_revision;
    for (const QString &reader : std::as_const(m_readers)) {
        if (reader != opener) {
            tell(reader, id);
        }
    }
    return true;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    idErrors.clear();
    // One group may name a menu and a submenu of it: what the reader held before goes first. libdbusmenu-gtk
    // (xfce's panel, waybar) shows its copy as it sends this: what it opens again stays held throughout, so
    // nothing that waited for it lands under it as it opens.
    const QString reader = calledFromDBus() ? message().service() : QString();
    for (const int id : ids) {
        dropHolds(reader, id, true);
    }
    for (const int id : ids) {
        if (!isKnown(id)) {
            idErrors.append(id);
        }
        // libdbusmenu-gtk (xfce's panel) shows a submenu on a timer, whether its fill has come or not, and
        // places it by the size it has then: the submenus of what it opens are filled before they are reached.
        open(id, {});
    }
    for (const int id : ids) {
        hold(reader, id, false);
    }
    settleHolds();
    noteOpening(reader);
    return {};
}

void DBusMenuExporter::fillSubmenus(const QMenu *menu)
{
    const QList<int> entries = m_menus.value(menu).entries;
    for (const int entry : entries) {
        if (QMenu *submenu = m_entries.value(entry).submenu) {
            Q_EMIT submenu->aboutToShow();
        }
    }
    sync();
}

} // namespace plimsy
