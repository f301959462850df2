/*
 * Walks a menu exported over D-Bus in the com.canonical.dbusmenu layout, as a tray host does.
 * openEverySubmenu starts at root id 0, sends AboutToShow, fetches one level with GetLayout, lets
 * children turn the reply into flagged ids, and recurses into every submenu. It returns false if
 * any GetLayout reply is missing or malformed.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace plimsy::bench {

// One entry of a com.canonical.dbusmenu layout: its id and whether it leads to a submenu.
struct LayoutEntry
{
    int id = 0;
    bool hasSubmenu = false;
};

// Reads the parent's id, properties and child array; each child is a variant wrapping its own
// structure, of which only the id and properties are read before endStructure skips the rest.
inline QList<LayoutEntry> children(const QDBusArgument &argument)
{
    QList<LayoutEntry> entries;
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        const QDBusArgument entry = child.variant().value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProperties;
        entry.beginStructure();
        entry >> childId >> childProperties;
        entry.endStructure();
        entries.append({childId, childProperties.value(QStringLiteral("children-display")).toString() == "submenu"});
    }
    argument.endArray();
    argument.endStructure();
    return entries;
}

// What a tray host does as the user goes through the whole menu: each submenu is announced with
// "AboutToShow" and then read.
inline bool openEverySubmenu(const QString &item)
{
    // An item such as ":1.42/StatusNotifierItem" gives the service ":1.42"; with no slash, or one
    // at the very start, the whole string is used.
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    const QString service = slash > 0 ? item.left(slash) : item;
    const auto call = [&](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 20'000);
    };
    bool ok = true;
    // Held in a std::function so the lambda can call itself; a failed layout ends only that
    // branch, and the walk goes on with the others.
    const std::function<void(int)> open = [&](int id) {
        call(QStringLiteral("AboutToShow"), {id});
        // Depth 1 returns a single level, so deeper submenus are reached only through the
        // recursion below.
        const QDBusMessage layout = call(QStringLiteral("GetLayout"), {id, 1, QStringList()});
        if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() != 2) {
            ok = false;
            return;
        }
        for (const LayoutEntry &entry : children(layout.arguments().at(1).value<QDBusArgument>())) {
            if (entry.hasSubmenu) {
                open(entry.id);
            }
        }
    };
    open(0);
    return ok;
}

} // namespace plimsy::bench
