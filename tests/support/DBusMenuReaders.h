#pragma once

#include <QDBusArgument>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace plimsy::test {

// An entry of a DBusMenu layout, with the entries of its submenu where they were read.
struct MenuRow
{
    int id = 0;
    QVariantMap properties;
    QList<MenuRow> children;

    QString label() const;
    bool isSubmenu() const;
    bool isVisible() const;
    // This entry or the first inside it with that label, or null.
    const MenuRow *find(const QString &label) const;
};

// The labels of the visible rows, "-" for a separator.
QStringList labelsOf(const QList<MenuRow> &rows);

// Reads a layout as GetLayout answers it.
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuRow &row);

// One reader of a tray item's exported menu (a panel, a dock, a screen reader), on a bus connection of its
// own, in this thread: each call waits for its answer while the event loop turns.
class DBusMenuReader : public QObject
{
    Q_OBJECT

public:
    // `item`: the bus name the item registered with the watcher.
    explicit DBusMenuReader(QString item, QObject *parent = nullptr);
    ~DBusMenuReader() override;

    MenuRow layout(int parent, int depth);
    // Answered: whether the opened submenu should be read again.
    bool aboutToShow(int id);
    // Sent expecting no reply, as libdbusmenu-gtk does.
    void aboutToShowGroup(const QList<int> &ids);
    // "opened", "closed", "clicked"..., answered.
    void event(int id, const QString &eventId);
    // Returns once all it sent is handled and what the menu announced meanwhile has arrived.
    void settle();
    // Leaves the bus without a word, as a panel that crashes.
    void leave();
    // The submenus LayoutUpdated named since the last call.
    QList<int> takeAnnounced();
    // The properties ItemsPropertiesUpdated changed or removed since the last call, by entry.
    QMultiHash<int, QString> takeChanged();

private Q_SLOTS:
    void heard(uint revision, int parent);
    void heardProperties(const QDBusMessage &signal);

private:
    QDBusMessage call(const QString &method, const QVariantList &arguments);

    QString m_item;
    QString m_connection;
    QList<int> m_announced;
    QMultiHash<int, QString> m_changed;
};

// Plasma's tray: reads the top level once at depth 1, a submenu only when LayoutUpdated names it or after
// the answer to opening it, and shows a submenu with the rows its copy holds before that answer.
class PlasmaReader : public DBusMenuReader
{
    Q_OBJECT

public:
    using DBusMenuReader::DBusMenuReader;

    // As the item appears.
    void start();
    // Opens the submenu of entry `id` (0: the menu), reporting it; returns the rows it showed.
    QList<MenuRow> open(int id);
    void close(int id);

private:
    void read(int id);
    void readAnnounced();

    QHash<int, QList<MenuRow>> m_copy;
};

// xfce's tray (libdbusmenu-gtk): reads the whole menu at the start and at each announcement, opens with
// AboutToShowGroup expecting no reply, says a submenu opened but never that a menu closed, and shows a
// submenu on a timer with the rows its copy held when it was opened.
class XfceReader : public DBusMenuReader
{
    Q_OBJECT

public:
    using DBusMenuReader::DBusMenuReader;

    void start();
    // Opens the submenu of entry `id` (0: the menu); returns the rows it showed.
    QList<MenuRow> open(int id);

private:
    void readAnnounced();

    MenuRow m_copy;
};

// waybar's tray (libdbusmenu-gtk as xfce's): says a submenu opened and closed, never the menu itself.
class WaybarReader : public XfceReader
{
    Q_OBJECT

public:
    using XfceReader::XfceReader;

    // Closes the submenu of entry `id`; closing the menu (0) goes unsaid.
    void close(int id);
};

} // namespace plimsy::test
