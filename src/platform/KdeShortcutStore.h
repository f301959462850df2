#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QList>
#include <QMetaType>
#include <QStringList>

class QDBusMessage;

// KDE's store of global shortcuts (kglobalaccel), as far as the portal road needs it. KDE's portal backend
// files a session's shortcuts under the session's token and, when the token comes back, restores the key it
// kept over the one asked for; only the store itself can then change it. The calls never start the store.
namespace plimsy::KdeShortcutStore {

// One shortcut as the store passes it: up to four key combinations of Qt key codes.
struct KeyChord
{
    QList<int> keys;
};

QDBusArgument &operator<<(QDBusArgument &argument, const KeyChord &chord);
const QDBusArgument &operator>>(const QDBusArgument &argument, KeyChord &chord);

// Makes the store's key lists known to QtDBus; safe to call more than once.
void registerTypes();
// The store's name of an action: its component and action, each with a name for people.
QStringList actionId(const QString &component, const QString &action, const QString &description);
// Binds the combination (an X keysym and ShortcutModifier bits) to the action; the store tells the action's
// owner, which for a portal session makes the portal emit ShortcutsChanged.
QDBusPendingCall assign(QDBusConnection bus, const QStringList &actionId, quint32 keysym, quint32 modifiers);
// Asks which key the store holds for the action now; `describeKeys` reads the answer.
QDBusPendingCall keys(QDBusConnection bus, const QStringList &actionId);
// Asks for the names of the components the store holds; `componentNames` reads the answer.
QDBusPendingCall components(QDBusConnection bus);
QStringList componentNames(const QDBusMessage &reply);
// Removes an action, with its key, from the store.
QDBusPendingCall forget(QDBusConnection bus, const QString &component, const QString &action);
// The first key of the store's answer in KDE's words ("Meta+Shift+Space"); empty when it holds none.
QString describeKeys(const QDBusMessage &reply);

} // namespace plimsy::KdeShortcutStore

Q_DECLARE_METATYPE(plimsy::KdeShortcutStore::KeyChord)
