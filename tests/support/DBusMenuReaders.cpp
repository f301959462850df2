/*
 * Reads a tray item's exported DBusMenu over the session bus the way three desktop panels do, for
 * tests. Each DBusMenuReader opens its own named connection and subscribes to LayoutUpdated and
 * ItemsPropertiesUpdated. It collects what those signals name until takeAnnounced or takeChanged
 * empties them, and every answered call turns the event loop until the reply arrives. PlasmaReader
 * keeps a copy per submenu, read at depth 1 and refreshed only on an announcement or a stale
 * AboutToShow answer. XfceReader rereads the whole tree on any announcement, and both open methods
 * return the rows held before the open was reported.
 */
#include "DBusMenuReaders.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTest>
#include <QUuid>

#include <utility>

namespace plimsy::test {

namespace {

const QString MenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString MenuPath = QStringLiteral("/MenuBar");

// The two overloads let readChangedNames treat both signal arrays alike: an updated entry yields
// its map's keys, a removed entry its list of names.
QStringList namesIn(const QVariantMap &properties)
{
    return properties.keys();
}

QStringList namesIn(const QStringList &names)
{
    return names;
}

// Each entry's id with the names of the properties it lists (a(ia{sv}) updated values, a(ias) removed names).
template <typename Listed> void readChangedNames(const QVariant &argument, QMultiHash<int, QString> &changed)
{
    // The slot takes a raw QDBusMessage, so each array arrives as a QDBusArgument and is read
    // struct by struct as id, then list; a name repeated for one id is kept twice, since
    // QMultiHash::insert adds duplicates.
    const QDBusArgument entries = argument.value<QDBusArgument>();
    entries.beginArray();
    while (!entries.atEnd()) {
        int id = 0;
        Listed listed;
        entries.beginStructure();
        entries >> id >> listed;
        entries.endStructure();
        for (const QString &name : namesIn(listed)) {
            changed.insert(id, name);
        }
    }
    entries.endArray();
}

// Pre-order depth-first search: returns the first row with that id, the root included, or null
// when no row has it.
const MenuRow *withId(const MenuRow &row, int id)
{
    if (row.id == id) {
        return &row;
    }
    for (const MenuRow &child : row.children) {
        if (const MenuRow *found = withId(child, id)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

// GetLayout's (ia{sv}av) puts each child inside a variant, so it is unwrapped and read recursively
// with this same operator.
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuRow &row)
{
    argument.beginStructure();
    argument >> row.id >> row.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        MenuRow entry;
        child.variant().value<QDBusArgument>() >> entry;
        row.children << entry;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QString MenuRow::label() const
{
    return properties.value(QStringLiteral("label")).toString();
}

bool MenuRow::isSubmenu() const
{
    return properties.value(QStringLiteral("children-display")).toString() == QStringLiteral("submenu");
}

bool MenuRow::isVisible() const
{
    // A row without a "visible" property counts as visible.
    return properties.value(QStringLiteral("visible"), true).toBool();
}

const MenuRow *MenuRow::find(const QString &wanted) const
{
    if (label() == wanted) {
        return this;
    }
    for (const MenuRow &child : children) {
        if (const MenuRow *found = child.find(wanted)) {
            return found;
        }
    }
    return nullptr;
}

QStringList labelsOf(const QList<MenuRow> &rows)
{
    QStringList labels;
    for (const MenuRow &row : rows) {
        if (row.isVisible()) {
            // A visible separator shows as "-" whatever its label.
            labels << (row.properties.value(QStringLiteral("type")) == QStringLiteral("separator") ? QStringLiteral("-")
                                                                                                   : row.label());
        }
    }
    return labels;
}

DBusMenuReader::DBusMenuReader(QString item, QObject *parent)
    : QObject(parent)
    , m_item(std::move(item))
    , m_connection(QStringLiteral("menu-reader-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // The UUID makes the connection name unique, so each reader is its own bus client and
    // disconnecting it leaves other readers and the application's connection alone.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connection);
    bus.connect(m_item, MenuPath, MenuInterface, QStringLiteral("LayoutUpdated"), this, SLOT(heard(uint, int)));
    bus.connect(m_item,
                MenuPath,
                MenuInterface,
                QStringLiteral("ItemsPropertiesUpdated"),
                this,
                SLOT(heardProperties(QDBusMessage)));
    settle(); // the match is in place once a later call is answered
}

DBusMenuReader::~DBusMenuReader()
{
    QDBusConnection::disconnectFromBus(m_connection);
}

QDBusMessage DBusMenuReader::call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_item, MenuPath, MenuInterface, method);
    message.setArguments(arguments);
    QDBusPendingCallWatcher pending(QDBusConnection(m_connection).asyncCall(message));
    // On a timeout after 20 seconds or an error, the failure is only logged and the watcher's
    // reply is still returned; callers then find no arguments, so layout gives an empty root and
    // aboutToShow gives false.
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 20'000) || pending.isError()) {
        qWarning() << "A menu reader's" << method << "failed:" << pending.error().message();
    }
    return pending.reply();
}

MenuRow DBusMenuReader::layout(int parent, int depth)
{
    const QDBusMessage reply = call(QStringLiteral("GetLayout"), {parent, depth, QStringList()});
    MenuRow root;
    // GetLayout answers (revision, layout); any other reply leaves the root with id 0 and no
    // children.
    if (reply.arguments().size() == 2) {
        reply.arguments().at(1).value<QDBusArgument>() >> root;
    }
    return root;
}

bool DBusMenuReader::aboutToShow(int id)
{
    // With no usable reply, value(0) is an invalid QVariant and the result is false.
    return call(QStringLiteral("AboutToShow"), {id}).arguments().value(0).toBool();
}

void DBusMenuReader::aboutToShowGroup(const QList<int> &ids)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(m_item, MenuPath, MenuInterface, QStringLiteral("AboutToShowGroup"));
    message << QVariant::fromValue(ids);
    // The message is sent without waiting and without starting the service; only a later settle
    // shows it was handled.
    message.setAutoStartService(false);
    QDBusConnection(m_connection).send(message);
}

void DBusMenuReader::event(int id, const QString &eventId)
{
    // Event's arguments are (id, event id, data as a variant, timestamp); data and timestamp are
    // both 0 here.
    call(QStringLiteral("Event"), {id, eventId, QVariant::fromValue(QDBusVariant(0)), 0u});
}

void DBusMenuReader::settle()
{
    // The menu announces at the end of the turn that handled a call: the second answer comes after it.
    for (int i = 0; i < 2; ++i) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            m_item, MenuPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << MenuInterface << QStringLiteral("Version");
        QDBusPendingCallWatcher pending(QDBusConnection(m_connection).asyncCall(get));
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 20'000);
    }
}

void DBusMenuReader::leave()
{
    QDBusConnection::disconnectFromBus(m_connection);
}

QList<int> DBusMenuReader::takeAnnounced()
{
    // Hands back what was collected and leaves the list empty, so each announcement is taken once.
    return std::exchange(m_announced, {});
}

QMultiHash<int, QString> DBusMenuReader::takeChanged()
{
    return std::exchange(m_changed, {});
}

void DBusMenuReader::heardProperties(const QDBusMessage &signal)
{
    // (a(ia{sv}) updated, a(ias) removed)
    const QList<QVariant> arguments = signal.arguments();
    // A signal with any other number of arguments is ignored.
    if (arguments.size() != 2) {
        return;
    }
    readChangedNames<QVariantMap>(arguments.at(0), m_changed);
    readChangedNames<QStringList>(arguments.at(1), m_changed);
}

void DBusMenuReader::heard(uint revision, int parent)
{
    Q_UNUSED(revision)
    m_announced << parent;
}

void PlasmaReader::start()
{
    read(0);
}

void PlasmaReader::read(int id)
{
    // Depth 1 returns the entry's direct children without their own children, so submenus are read
    // one level at a time.
    const QList<MenuRow> rows = layout(id, 1).children;
    m_copy.insert(id, rows);
    for (const MenuRow &row : rows) {
        if (row.isSubmenu() && !m_copy.contains(row.id)) {
            m_copy.insert(row.id, {}); // an empty submenu until read
        }
    }
}

void PlasmaReader::readAnnounced()
{
    const QList<int> announced = takeAnnounced();
    for (const int id : announced) {
        // Only submenus already known to the copy are reread; an announced id it has never listed
        // is dropped.
        if (m_copy.contains(id)) {
            read(id);
        }
    }
}

QList<MenuRow> PlasmaReader::open(int id)
{
    // The time the user takes to get there: what was announced has been read.
    settle();
    readAnnounced();
    // The rows are captured before AboutToShow, so a stale answer refreshes the copy only for the
    // next open: open once with isStale true, and the old rows are returned while read(id)
    // replaces them.
    const QList<MenuRow> shown = m_copy.value(id);
    const bool isStale = aboutToShow(id);
    event(id, QStringLiteral("opened"));
    // A submenu whose copy is empty, such as one never read, is read after its first open.
    if (isStale || shown.isEmpty()) {
        read(id);
    }
    return shown;
}

void PlasmaReader::close(int id)
{
    event(id, QStringLiteral("closed"));
}

void XfceReader::start()
{
    // Depth -1 asks for the whole tree in one call.
    m_copy = layout(0, -1);
}

void XfceReader::readAnnounced()
{
    // Any announcement, whatever id it names, rereads the whole tree.
    if (!takeAnnounced().isEmpty()) {
        m_copy = layout(0, -1);
    }
}

QList<MenuRow> XfceReader::open(int id)
{
    settle();
    readAnnounced();
    const MenuRow *row = withId(m_copy, id);
    const QList<MenuRow> shown = row ? row->children : QList<MenuRow>();
    aboutToShowGroup({id});
    // Opening the root menu (id 0) sends no "opened" event.
    if (id != 0) {
        event(id, QStringLiteral("opened"));
    }
    return shown;
}

void WaybarReader::close(int id)
{
    // Closing the root menu (id 0) sends no "closed" event.
    if (id != 0) {
        event(id, QStringLiteral("closed"));
    }
}

} // namespace plimsy::test
