/*
 * Binds one global shortcut through the GlobalShortcuts portal. grab closes any earlier session
 * and calls CreateSession; its Response either reports a trigger already bound or leads to
 * BindShortcuts, whose Response reports the bound one. Each answer comes as a Response signal on a
 * request object whose path is computed and subscribed to before the call, while the call's direct
 * reply is only checked for errors. When the desktop bound another combination, settle asks KDE's
 * shortcut store once per grab to assign the wanted one and reads back what it holds.
 * m_generation, raised by closeSession, makes replies from before a later grab or release be
 * dropped.
 */
#include "platform/PortalGlobalShortcut.h"

#include "platform/KdeShortcutStore.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace plimsy {

namespace {

const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// Sent to the portal and also part of KDE's action id, so changing it changes which store entry is
// ours.
const QString Description = QStringLiteral("Show or hide the Action Bar");

// The portal's name of a keysym: letters and digits as themselves, the space bar as "space".
QString keysymName(quint32 keysym)
{
    if (keysym == 0x20) {
        return QStringLiteral("space");
    }
    // Printable ASCII apart from the space gives the character itself: keysym 0x6b gives "k".
    if (keysym > 0x20 && keysym < 0x7f) {
        return QString(QChar(char16_t(keysym)));
    }
    // Any other keysym is written as hex, so 0xff0d gives "0xff0d".
    return QStringLiteral("0x") + QString::number(keysym, 16);
}

// A session handle arrives as an object path or, from older portals, as text.
QString pathText(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

// What the portal reports as bound for our shortcut; null when it bound none.
std::optional<QString> triggerBoundIn(const QList<PortalShortcut> &bound)
{
    // The first entry with our id decides. An entry without trigger_description gives an empty
    // string, not null, so "listed but unbound" stays apart from "not listed".
    for (const PortalShortcut &shortcut : std::as_const(bound)) {
        if (shortcut.id == QLatin1String(PortalGlobalShortcut::ShortcutId)) {
            return shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        }
    }
    return std::nullopt;
}

std::optional<QString> triggerBoundIn(const QVariantMap &results)
{
    QList<PortalShortcut> bound;
    const QVariant shortcuts = results.value(QStringLiteral("shortcuts"));
    // A reply's map may hold the list still marshalled as a QDBusArgument, or already as the list
    // type; a missing key gives an empty list and so null.
    if (shortcuts.canConvert<QDBusArgument>()) {
        shortcuts.value<QDBusArgument>() >> bound;
    } else {
        bound = shortcuts.value<QList<PortalShortcut>>();
    }
    return triggerBoundIn(bound);
}

// Our action in KDE's store: filed under the session's token.
QStringList kdeActionId()
{
    return KdeShortcutStore::actionId(QLatin1String(PortalGlobalShortcut::SessionToken),
                                      QLatin1String(PortalGlobalShortcut::ShortcutId),
                                      Description);
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    // The id and then the property map, in one structure; the reading operator below must keep the
    // same order.
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerPortalShortcutTypes()
{
    // Needed before shortcuts() can travel in a QVariant and before the ShortcutsChanged slot's
    // list argument can be matched.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus, QString service, QObject *parent)
    : GlobalShortcut(parent)
    , m_bus(std::move(bus))
    , m_service(std::move(service))
{
    registerPortalShortcutTypes();
}

PortalGlobalShortcut::~PortalGlobalShortcut()
{
    // Closes the portal session and drops the signal connections before the object goes.
    closeSession();
}

QString PortalGlobalShortcut::preferredTrigger(quint32 keysym, quint32 modifiers)
{
    // The order is fixed as CTRL, ALT, SHIFT, LOGO: Super and Shift with keysym 0x6b give
    // "SHIFT+LOGO+k".
    QStringList parts;
    if (modifiers & ShortcutModifier::Control) {
        parts << QStringLiteral("CTRL");
    }
    if (modifiers & ShortcutModifier::Alt) {
        parts << QStringLiteral("ALT");
    }
    if (modifiers & ShortcutModifier::Shift) {
        parts << QStringLiteral("SHIFT");
    }
    if (modifiers & ShortcutModifier::Super) {
        parts << QStringLiteral("LOGO");
    }
    parts << keysymName(keysym);
    return parts.join(QLatin1Char('+'));
}

bool PortalGlobalShortcut::describesCombination(const QString &description, quint32 keysym, quint32 modifiers)
{
    // "Meta+Shift+K" becomes the words "meta" and "shift" and the key "k", so Super|Shift with
    // 0x6b matches. Repeated words OR together.
    QStringList parts = description.toLower().split(QLatin1Char('+'));
    const QString key = parts.takeLast().trimmed();
    quint32 named = 0;
    for (const QString &part : std::as_const(parts)) {
        const QString word = part.trimmed();
        if (word == QLatin1String("logo") || word == QLatin1String("meta") || word == QLatin1String("super")) {
            named |= ShortcutModifier::Super;
        } else if (word == QLatin1String("shift")) {
            named |= ShortcutModifier::Shift;
        } else if (word == QLatin1String("alt")) {
            named |= ShortcutModifier::Alt;
        } else if (word == QLatin1String("ctrl") || word == QLatin1String("control")) {
            named |= ShortcutModifier::Control;
        } else {
            // An unknown word cannot prove a mismatch, so the description is taken as matching.
            return true;
        }
    }
    return named == modifiers && key == keysymName(keysym).toLower();
}

void PortalGlobalShortcut::grab(quint32 keysym, quint32 modifiers)
{
    // closeSession raises the generation first, so replies to the earlier session's calls are
    // dropped.
    closeSession();
    m_trigger = preferredTrigger(keysym, modifiers);
    m_keysym = keysym;
    m_modifiers = modifiers;
    // Reset so that each grab may ask KDE's store once.
    m_hasAskedKdeStore = false;
    if (!m_bus.isConnected()) {
        setUnavailable(QStringLiteral("no session bus"));
        return;
    }
    setStatus(Status::Registering);
    createSession();
}

void PortalGlobalShortcut::release()
{
    closeSession();
    setStatus(Status::NotRegistered);
}

void PortalGlobalShortcut::createSession()
{
    // Each request gets a fresh token from m_nextToken, so its request path differs from every
    // earlier one of this object.
    const QString token = QStringLiteral("plimsy%1").arg(++m_nextToken);
    // Subscribed before the call, so a Response that comes at once is not missed.
    awaitResponse(token, SLOT(handleSessionCreated(uint, QVariantMap)));
    // Some backends (KDE's of Plasma 5.27) bind the shortcuts given here and leave BindShortcuts empty.
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), QLatin1String(SessionToken)},
                              {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts())}};
    // The options map travels as CreateSession's only argument.
    callPortal(QStringLiteral("CreateSession"), {options});
}

void PortalGlobalShortcut::handleSessionCreated(uint response, const QVariantMap &results)
{
    stopAwaiting();
    m_session = pathText(results.value(QStringLiteral("session_handle")));
    // Any nonzero response, or a reply without a session handle, ends the grab as Failed.
    if (response != 0 || m_session.isEmpty()) {
        m_session.clear();
        setStatus(Status::Failed);
        return;
    }
    // Signals are subscribed only once a session exists; closeSession disconnects both with the
    // same arguments.
    m_bus.connect(m_service,
                  PortalPath,
                  ShortcutsInterface,
                  QStringLiteral("Activated"),
                  this,
                  SLOT(handleActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(m_service,
                  PortalPath,
                  ShortcutsInterface,
                  QStringLiteral("ShortcutsChanged"),
                  this,
                  SLOT(handleShortcutsChanged(QDBusObjectPath, QList<plimsy::PortalShortcut>)));
    // Runs at most once for the object's lifetime, not once per grab.
    forgetOldKdeEntries();
    // Listed without a trigger, it is known but has no key: binding asks the desktop for one.
    if (const std::optional<QString> trigger = triggerBoundIn(results); trigger && !trigger->isEmpty()) {
        settle(*trigger);
        return;
    }
    bindShortcut();
}

QList<PortalShortcut> PortalGlobalShortcut::shortcuts() const
{
    // One shortcut, carrying the preferred_trigger of the latest grab, so grab sets m_trigger
    // before it creates the session.
    return {{QLatin1String(ShortcutId),
             {{QStringLiteral("description"), Description}, {QStringLiteral("preferred_trigger"), m_trigger}}}};
}

void PortalGlobalShortcut::bindShortcut()
{
    const QString token = QStringLiteral("plimsy%1").arg(++m_nextToken);
    awaitResponse(token, SLOT(handleShortcutsBound(uint, QVariantMap)));
    // Arguments in order: the session path, our shortcuts, an empty parent window, and the options
    // with the token.
    callPortal(QStringLiteral("BindShortcuts"),
               {QVariant::fromValue(QDBusObjectPath(m_session)),
                QVariant::fromValue(shortcuts()),
                QString(),
                QVariantMap{{QStringLiteral("handle_token"), token}}});
}

void PortalGlobalShortcut::handleShortcutsBound(uint response, const QVariantMap &results)
{
    stopAwaiting();
    if (response != 0) {
        setStatus(Status::Failed);
        return;
    }
    const std::optional<QString> trigger = triggerBoundIn(results);
    // A reply that does not list our shortcut is a failure. A listed one with an empty trigger
    // goes to settle and is registered as it is.
    if (!trigger) {
        setStatus(Status::Failed);
        return;
    }
    settle(*trigger);
}

void PortalGlobalShortcut::settle(const QString &trigger)
{
    // An empty trigger, or one naming the combination asked for, is registered as reported.
    if (trigger.isEmpty() || describesCombination(trigger, m_keysym, m_modifiers)) {
        setStatus(Status::Registered, trigger);
    } else if (m_hasAskedKdeStore) {
        // KDE's store was already asked during this grab, so the desktop's trigger is kept. false
        // is passed, as handleShortcutsChanged does for a trigger not naming the combination.
        setStatus(Status::Registered, trigger, false);
    } else {
        // Set before asking, so the settle that follows the store's answer cannot ask again and
        // loop.
        m_hasAskedKdeStore = true;
        assignInKdeStore(trigger);
    }
}

void PortalGlobalShortcut::forgetOldKdeEntries()
{
    if (m_hasForgottenOldEntries) {
        return;
    }
    m_hasForgottenOldEntries = true;
    whenAnswered(KdeShortcutStore::components(m_bus), [this](const QDBusMessage &reply) {
        // Matches only names made of "plimsy_session" and digits, like "plimsy_session3"; the
        // fixed SessionToken entry is left alone.
        static const QRegularExpression s_oldName(QStringLiteral("^plimsy_session[0-9]+$"));
        for (const QString &name : KdeShortcutStore::componentNames(reply)) {
            if (s_oldName.match(name).hasMatch()) {
                KdeShortcutStore::forget(m_bus, name, QLatin1String(ShortcutId));
            }
        }
    });
}

void PortalGlobalShortcut::assignInKdeStore(const QString &kept)
{
    whenAnswered(KdeShortcutStore::assign(m_bus, kdeActionId(), m_keysym, m_modifiers),
                 [this, kept](const QDBusMessage &reply) {
                     // With an error, settle runs again with the asked flag set, so the kept
                     // trigger is registered without a further question.
                     if (reply.type() == QDBusMessage::ErrorMessage) {
                         // Not KDE: the desktop's choice stands.
                         settle(kept);
                     } else {
                         readKdeStore(kept);
                     }
                 });
}

void PortalGlobalShortcut::readKdeStore(const QString &kept)
{
    // A combination another action holds is not given: the store then holds no key for ours at all.
    whenAnswered(KdeShortcutStore::keys(m_bus, kdeActionId()), [this, kept](const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            settle(kept);
        } else if (const QString held = KdeShortcutStore::describeKeys(reply); held.isEmpty()) {
            // An empty answer means the combination belongs to another action: Taken, not Failed.
            setStatus(Status::Taken);
        } else {
            // settle runs again with the asked flag set: held is registered, matched against the
            // combination.
            settle(held);
        }
    });
}

void PortalGlobalShortcut::whenAnswered(const QDBusPendingCall &call, std::function<void(const QDBusMessage &)> handle)
{
    // Parented to this, so the watcher goes with the object; the finish handler also deletes it
    // once answered.
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    const quint64 generation = m_generation;
    connect(watcher,
            &QDBusPendingCallWatcher::finished,
            this,
            [this, generation, handle = std::move(handle)](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                // grab and release both raise the generation through closeSession, so a reply that
                // finishes after them does nothing.
                if (generation == m_generation) {
                    handle(done->reply());
                }
            });
}

void PortalGlobalShortcut::handleShortcutsChanged(const QDBusObjectPath &session,
                                                  const QList<PortalShortcut> &shortcuts)
{
    // Also the user's own change in the desktop's settings: said as it is, not overruled.
    const std::optional<QString> trigger = triggerBoundIn(shortcuts);
    // Ignores other sessions, changes not listing our shortcut, and any change while Registering,
    // where the Response handlers decide.
    if (session.path() != m_session || !trigger || status() == Status::Registering) {
        return;
    }
    if (trigger->isEmpty()) {
        // No key left: a taken combination stays said as taken.
        if (status() != Status::Taken) {
            setStatus(Status::Failed);
        }
        return;
    }
    // A combination changed later is reported as it is, with whether it matches, and KDE's store
    // is not asked again.
    setStatus(Status::Registered, *trigger, describesCombination(*trigger, m_keysym, m_modifiers));
}

void PortalGlobalShortcut::handleActivated(const QDBusObjectPath &session,
                                           const QString &shortcutId,
                                           qulonglong,
                                           const QVariantMap &)
{
    // The timestamp and options are not used.
    if (session.path() == m_session && shortcutId == QLatin1String(ShortcutId)) {
        activateLater();
    }
}

void PortalGlobalShortcut::closeSession()
{
    // Raised even without a session, so replies to a CreateSession still pending are dropped as
    // well.
    ++m_generation;
    stopAwaiting();
    if (m_session.isEmpty()) {
        return;
    }
    m_bus.disconnect(m_service,
                     PortalPath,
                     ShortcutsInterface,
                     QStringLiteral("Activated"),
                     this,
                     SLOT(handleActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.disconnect(m_service,
                     PortalPath,
                     ShortcutsInterface,
                     QStringLiteral("ShortcutsChanged"),
                     this,
                     SLOT(handleShortcutsChanged(QDBusObjectPath, QList<plimsy::PortalShortcut>)));
    // Close is sent without waiting, and its reply is never looked at.
    m_bus.asyncCall(QDBusMessage::createMethodCall(m_service, m_session, SessionInterface, QStringLiteral("Close")));
    m_session.clear();
}

void PortalGlobalShortcut::awaitResponse(const QString &token, const char *slot)
{
    stopAwaiting();
    // The portal names the request object after our unique bus name and the token, so we can listen first.
    QString sender = m_bus.baseService();
    // A unique name such as ":1.42" becomes "1_42", giving a path such as
    // "/org/freedesktop/portal/desktop/request/1_42/plimsy3".
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    m_requestPath = PortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    // Kept so that stopAwaiting disconnects with exactly the arguments used to connect.
    m_requestSlot = slot;
    m_bus.connect(m_service, m_requestPath, RequestInterface, QStringLiteral("Response"), this, slot);
}

void PortalGlobalShortcut::stopAwaiting()
{
    if (m_requestSlot) {
        m_bus.disconnect(m_service, m_requestPath, RequestInterface, QStringLiteral("Response"), this, m_requestSlot);
    }
    m_requestPath.clear();
    m_requestSlot = nullptr;
}

void PortalGlobalShortcut::callPortal(const QString &method, const QList<QVariant> &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, PortalPath, ShortcutsInterface, method);
    call.setArguments(arguments);
    // The direct reply only names the request object; the result comes in the Response, so only
    // errors are acted on here.
    whenAnswered(m_bus.asyncCall(call), [this](const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            handleCallError(QDBusError(reply));
        }
    });
}

void PortalGlobalShortcut::handleCallError(const QDBusError &error)
{
    // A call that failed gets no Response, so waiting for one stops.
    stopAwaiting();
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownObject:
        // These errors mean no portal, or one without the GlobalShortcuts interface, is on the
        // bus; any other error is a failure of this grab.
        setUnavailable(QStringLiteral("no desktop portal offers GlobalShortcuts: ") + error.name());
        break;
    default:
        setStatus(Status::Failed);
        break;
    }
}

} // namespace plimsy
