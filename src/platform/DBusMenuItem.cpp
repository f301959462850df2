/*
 * Converts between the tray menu's Qt objects and the DBusMenu wire format. The QDBusArgument
 * operators stream layout items, property records, removed-key records and events as D-Bus
 * structures, with the layout item recursing through its children. `registerTypes()` registers
 * these types once so QtDBus can marshal them. `properties()` builds an entry's full property map
 * from a QAction, converting Qt mnemonics and shortcuts into the host's forms, and `only()` trims
 * that map to the names a request asks for.
 */
#include "platform/DBusMenuItem.h"

#include "platform/MenuItems.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusMetaType>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>

namespace plimsy {

// Writes the structure as id, properties, then an array of variants, each wrapping a nested layout
// item, so the tree is written depth first through this same operator.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem &child : item.children) {
        argument << QDBusVariant(QVariant::fromValue(child));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayoutItem entry;
        // Each child variant holds a still-encoded QDBusArgument that is decoded into a nested
        // item by this operator, recursively.
        child.variant().value<QDBusArgument>() >> entry;
        item.children.append(entry);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    // The field order here must match the reading operator below and the event structure the host
    // sends.
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace DBusMenuItem {

namespace {

// The pictures Qt sends of an item's icon: what a menu draws beside a label.
constexpr int IconSide = 16;

using Shortcut = QList<QStringList>;

// Each key of the sequence as the names of its modifiers and the key, as Qt sends them.
Shortcut shortcutOf(const QKeySequence &sequence)
{
    // Modifiers come out in a fixed order whatever order they were pressed in: Ctrl+Shift with the
    // plus key gives ["Control", "Shift", "plus"], one such list per key of the sequence.
    Shortcut shortcut;
    for (int at = 0; at < sequence.count(); ++at) {
        const QKeyCombination combination = sequence[at];
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        QStringList tokens;
        if (modifiers & Qt::MetaModifier) {
            tokens << QStringLiteral("Super");
        }
        if (modifiers & Qt::ControlModifier) {
            tokens << QStringLiteral("Control");
        }
        if (modifiers & Qt::AltModifier) {
            tokens << QStringLiteral("Alt");
        }
        if (modifiers & Qt::ShiftModifier) {
            tokens << QStringLiteral("Shift");
        }
        if (modifiers & Qt::KeypadModifier) {
            tokens << QStringLiteral("num");
        }
        const QString key = QKeySequence(combination.key()).toString();
        // The bare "+" and "-" are spelled out as words.
        tokens << (key == QStringLiteral("+")   ? QStringLiteral("plus")
                   : key == QStringLiteral("-") ? QStringLiteral("minus")
                                                : key);
        shortcut << tokens;
    }
    return shortcut;
}

} // namespace

void registerTypes()
{
    // A function-local static runs its initialiser only once, so later calls register nothing
    // again. Shortcut is registered so the "shortcut" property's QList<QStringList> can be
    // marshalled.
    static const bool s_registered = [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        qDBusRegisterMetaType<Shortcut>();
        return true;
    }();
    Q_UNUSED(s_registered)
}

// Turns Qt's '&' mnemonic marks into the host's '_' marks and doubles literal underscores. For
// example, "&Open" becomes "_Open", "A_B" becomes "A__B", and "R&&D" becomes "R&D". A lone '&' at
// the very end has no following letter, so it falls through and is kept as it is.
QString label(const QString &text)
{
    QString converted;
    converted.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c == u'_') {
            converted += QStringLiteral("__");
        } else if (c == u'&' && at + 1 < text.size()) {
            // "&&" is one literal '&'; a single one marks the next letter.
            converted += text.at(at + 1) == u'&' ? u'&' : u'_';
            // Skips the second '&' of a pair. For a mark, the marked letter is copied on the next
            // pass.
            at += text.at(at + 1) == u'&' ? 1 : 0;
        } else {
            converted += c;
        }
    }
    return converted;
}

QVariantMap properties(const QAction *item)
{
    QVariantMap properties;
    // A separator carries only its type and visibility: no label, state or icon.
    if (item->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        properties.insert(QStringLiteral("visible"), item->isVisible());
        return properties;
    }
    properties.insert(QStringLiteral("label"), label(item->text()));
    if (item->menu()) {
        // Tells the host that this entry opens a submenu rather than being activated.
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    }
    properties.insert(QStringLiteral("enabled"), item->isEnabled());
    // A check item is one whether on or off, so a host draws it alike either way.
    if (item->isCheckable() || MenuItems::isCheckItem(item)) {
        // An entry is a radio item only in an exclusive action group; every other check item is a
        // checkmark. Its state is sent as 1 or 0.
        const bool radio = item->actionGroup() && item->actionGroup()->isExclusive();
        properties.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), item->isChecked() ? 1 : 0);
    }
    if (!item->shortcut().isEmpty()) {
        properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(shortcutOf(item->shortcut())));
    }
    // An icon hidden in menus becomes a null icon, so neither icon key is set.
    const QIcon icon = item->isIconVisibleInMenu() ? item->icon() : QIcon();
    // A themed icon is sent by name for the host to look up. Any other icon is rendered at
    // IconSide pixels and sent as PNG bytes.
    if (!icon.name().isEmpty()) {
        properties.insert(QStringLiteral("icon-name"), icon.name());
    } else if (!icon.isNull()) {
        QBuffer png;
        icon.pixmap(IconSide).save(&png, "PNG");
        properties.insert(QStringLiteral("icon-data"), png.data());
    }
    // Visibility is sent for every non-separator entry.
    properties.insert(QStringLiteral("visible"), item->isVisible());
    return properties;
}

QVariantMap only(const QVariantMap &properties, const QStringList &names)
{
    // An empty name list means every property. Otherwise, requested names the map lacks are
    // skipped, so the result may hold fewer keys than asked for.
    if (names.isEmpty()) {
        return properties;
    }
    QVariantMap chosen;
    for (const QString &name : names) {
        if (const auto found = properties.constFind(name); found != properties.cend()) {
            chosen.insert(name, *found);
        }
    }
    return chosen;
}

} // namespace DBusMenuItem

} // namespace plimsy
