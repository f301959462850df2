/*
 * Builds the D-Bus calls to KDE's global shortcut store and reads its answers. Every call is made
 * by storeCall, which first registers the KeyChord marshalling, so that lists of chords can be put
 * into messages and cast from replies, and marks the message so the bus does not start the store.
 * The call functions return pending calls at once; componentNames and describeKeys read the
 * finished replies and give empty results for errors or empty answers.
 */
#include "platform/KdeShortcutStore.h"

#include "platform/GlobalShortcut.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QKeySequence>

namespace plimsy::KdeShortcutStore {

namespace {

const QString Service = QStringLiteral("org.kde.kglobalaccel");
const QString Path = QStringLiteral("/kglobalaccel");
const QString Interface = QStringLiteral("org.kde.KGlobalAccel");

// Qt's code of the combination: letters by their capital, the rest of Latin-1 as the keysym itself.
int qtKey(quint32 keysym, quint32 modifiers)
{
    // Example: keysym 'a' (0x61) becomes 0x41, the code of Qt::Key_A; Control then ORs in
    // Qt::ControlModifier.
    int key = int(keysym >= 'a' && keysym <= 'z' ? keysym - 0x20 : keysym);
    if (modifiers & ShortcutModifier::Super) {
        key |= Qt::MetaModifier;
    }
    if (modifiers & ShortcutModifier::Shift) {
        key |= Qt::ShiftModifier;
    }
    if (modifiers & ShortcutModifier::Alt) {
        key |= Qt::AltModifier;
    }
    if (modifiers & ShortcutModifier::Control) {
        key |= Qt::ControlModifier;
    }
    return key;
}

QDBusMessage storeCall(const QString &method)
{
    // Registration comes before any KeyChord list is put into a message or cast from a reply.
    registerTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, method);
    // Elsewhere than KDE the store may be installed without running: asking it must not start it.
    call.setAutoStartService(false);
    return call;
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const KeyChord &chord)
{
    argument.beginStructure();
    argument << chord.keys;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, KeyChord &chord)
{
    argument.beginStructure();
    argument >> chord.keys;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    // A function-local static is initialized once, even with several threads, so the types are
    // registered once.
    static const bool s_registered = [] {
        qDBusRegisterMetaType<KeyChord>();
        qDBusRegisterMetaType<QList<KeyChord>>();
        return true;
    }();
    Q_UNUSED(s_registered)
}

QStringList actionId(const QString &component, const QString &action, const QString &description)
{
    // The store expects four strings in this order; the component's own name is also its name for
    // people, and the description is the action's.
    return {component, action, component, description};
}

QDBusPendingCall assign(QDBusConnection bus, const QStringList &actionId, quint32 keysym, quint32 modifiers)
{
    QDBusMessage call = storeCall(QStringLiteral("setForeignShortcutKeys"));
    // One chord: the combination as its first key, the other three 0, wrapped in a QVariant so it
    // goes out as the registered list type.
    call << actionId << QVariant::fromValue(QList<KeyChord>{{{qtKey(keysym, modifiers), 0, 0, 0}}});
    return bus.asyncCall(call);
}

QDBusPendingCall keys(QDBusConnection bus, const QStringList &actionId)
{
    QDBusMessage call = storeCall(QStringLiteral("shortcutKeys"));
    call << actionId;
    return bus.asyncCall(call);
}

QDBusPendingCall components(QDBusConnection bus)
{
    return bus.asyncCall(storeCall(QStringLiteral("allComponents")));
}

QStringList componentNames(const QDBusMessage &reply)
{
    QStringList names;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return names;
    }
    // Each component's object is "/component/<name>", its name with characters outside D-Bus paths replaced.
    for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().constFirst())) {
        // The last segment of the path: "/component/foo" gives "foo".
        names.append(path.path().section(QLatin1Char('/'), -1));
    }
    return names;
}

QDBusPendingCall forget(QDBusConnection bus, const QString &component, const QString &action)
{
    QDBusMessage call = storeCall(QStringLiteral("unregister"));
    call << component << action;
    return bus.asyncCall(call);
}

QString describeKeys(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    const auto chords = qdbus_cast<QList<KeyChord>>(reply.arguments().constFirst());
    // A first key of 0 means the store binds no key; each of these cases gives the empty string.
    if (chords.isEmpty() || chords.constFirst().keys.isEmpty() || chords.constFirst().keys.constFirst() == 0) {
        return {};
    }
    const QList<int> &keys = chords.constFirst().keys;
    QKeyCombination parts[4] = {};
    // Only the first four keys are read; unused slots stay empty combinations.
    for (qsizetype at = 0; at < std::min<qsizetype>(keys.size(), 4); ++at) {
        parts[at] = QKeyCombination::fromCombined(keys.at(at));
    }
    // PortableText names the keys in English whatever the locale.
    return QKeySequence(parts[0], parts[1], parts[2], parts[3]).toString(QKeySequence::PortableText);
}

} // namespace plimsy::KdeShortcutStore
