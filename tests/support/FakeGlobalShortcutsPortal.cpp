/*
 * Provides a fake desktop-portal GlobalShortcuts service, plus an optional fake KDE shortcut
 * store, on the D-Bus connection the test passes in. CreateSession exports a FakePortalSession at
 * a path built from the caller's unique name and session token. BindShortcuts records bindings
 * through bind. Both reply at once with a request path and send the Response signal later, through
 * respondLater. m_kdeStore maps session tokens to triggers: it can be filled at CreateSession, is
 * read back by shortcutKeys, and is changed by setForeignShortcutKeys, which also emits
 * ShortcutsChanged to the open sessions of that token. Closing a session moves its path from the
 * open list to the closed list and unregisters its object.
 */
#include "FakeGlobalShortcutsPortal.h"

#include "platform/KdeShortcutStore.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QKeySequence>
#include <QTimer>

namespace plimsy::test {

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

} // namespace

// One session object: the portal's org.freedesktop.portal.Session with its Close method.
class FakePortalSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

public:
    // Parented to the portal, so it is deleted with it; it holds the path it was exported at so
    // Close can name itself.
    FakePortalSession(FakeGlobalShortcutsPortal &portal, QString path)
        : QObject(&portal)
        , m_portal(portal)
        , m_path(std::move(path))
    {
    }

public Q_SLOTS:
    // Reached over D-Bus on the session's own path; the portal does all the bookkeeping.
    void Close() { m_portal.closeSession(m_path); }

private:
    FakeGlobalShortcutsPortal &m_portal;
    QString m_path;
};

// KDE's shortcut store, as far as the portal road reaches it: a key per action, set by others and read.
class FakeKdeShortcutStore : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KGlobalAccel")

public:
    FakeKdeShortcutStore(FakeGlobalShortcutsPortal &portal, QString takenTrigger)
        : QObject(&portal)
        , m_portal(portal)
        , m_takenTrigger(std::move(takenTrigger))
    {
    }

public Q_SLOTS:
    // Reads only the first element of actionId, used as the session token, and the first key of
    // the first chord; a call with fewer than two id parts or no keys changes nothing.
    void setForeignShortcutKeys(const QStringList &actionId, const QList<plimsy::KdeShortcutStore::KeyChord> &keys)
    {
        if (actionId.size() < 2 || keys.isEmpty() || keys.constFirst().keys.isEmpty()) {
            return;
        }
        // Keys are kept as PortableText strings, the same form shortcutKeys parses back and the
        // taken trigger is compared in.
        const QString trigger = QKeySequence(QKeyCombination::fromCombined(keys.constFirst().keys.constFirst()))
                                    .toString(QKeySequence::PortableText);
        // Asking for the taken trigger stores an empty key, so the action ends up without one.
        m_portal.changeInKdeStore(actionId.constFirst(), trigger == m_takenTrigger ? QString() : trigger);
    }

    QList<QDBusObjectPath> allComponents()
    {
        QList<QDBusObjectPath> paths;
        // Components are reported as paths under /component/, one per token that has an entry,
        // even an empty one.
        for (const QString &component : m_portal.m_kdeStore.keys()) {
            paths.append(QDBusObjectPath(QStringLiteral("/component/") + component));
        }
        return paths;
    }

    // Removes the token's entry; the second argument is ignored.
    void unregister(const QString &component, const QString &) { m_portal.m_kdeStore.remove(component); }

    QList<plimsy::KdeShortcutStore::KeyChord> shortcutKeys(const QStringList &actionId)
    {
        // An empty actionId reads as an empty token, which finds nothing unless such a token was
        // stored.
        const QString trigger = m_portal.m_kdeStore.value(actionId.value(0));
        if (trigger.isEmpty()) {
            return {};
        }
        // Answers one chord whose key list holds the first key of the stored sequence followed by
        // three zeros.
        return {{{QKeySequence::fromString(trigger, QKeySequence::PortableText)[0].toCombined(), 0, 0, 0}}};
    }

private:
    FakeGlobalShortcutsPortal &m_portal;
    QString m_takenTrigger;
};

FakeGlobalShortcutsPortal::FakeGlobalShortcutsPortal(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // The shortcut types have to be registered before exported slots can take or return them.
    registerPortalShortcutTypes();
    // True only when both the object path and the well-known name could be taken; if the name is
    // already owned on the bus, it stays false.
    m_isRunning =
        m_bus.registerObject(PortalPath, this, QDBusConnection::ExportAllSlots) && m_bus.registerService(PortalService);
}

FakeGlobalShortcutsPortal::~FakeGlobalShortcutsPortal()
{
    // The store's name and object are released only if serveKdeStore succeeded.
    if (m_servesKdeStore) {
        m_bus.unregisterService(QStringLiteral("org.kde.kglobalaccel"));
        m_bus.unregisterObject(QStringLiteral("/kglobalaccel"));
    }
    m_bus.unregisterService(PortalService);
    m_bus.unregisterObject(PortalPath);
}

bool FakeGlobalShortcutsPortal::serveKdeStore(const QString &takenTrigger)
{
    KdeShortcutStore::registerTypes();
    // The store object is parented to the portal, which owns it whether or not registration
    // succeeds.
    m_servesKdeStore = m_bus.registerObject(QStringLiteral("/kglobalaccel"),
                                            new FakeKdeShortcutStore(*this, takenTrigger),
                                            QDBusConnection::ExportAllSlots)
                       && m_bus.registerService(QStringLiteral("org.kde.kglobalaccel"));
    return m_servesKdeStore;
}

void FakeGlobalShortcutsPortal::changeInKdeStore(const QString &sessionToken, const QString &trigger)
{
    m_kdeStore.insert(sessionToken, trigger);
    for (const QString &session : std::as_const(m_openSessions)) {
        // Session paths end in "/<token>", so the suffix match finds every open session created
        // with that token.
        if (session.endsWith(QLatin1Char('/') + sessionToken)) {
            QDBusMessage signal = QDBusMessage::createSignal(PortalPath,
                                                             QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                             QStringLiteral("ShortcutsChanged"));
            // The signal carries the session path and a single shortcut under
            // PortalGlobalShortcut::ShortcutId, with the new trigger as its trigger_description.
            signal << QVariant::fromValue(QDBusObjectPath(session))
                   << QVariant::fromValue(QList<PortalShortcut>{{QString::fromLatin1(PortalGlobalShortcut::ShortcutId),
                                                                 {{QStringLiteral("trigger_description"), trigger}}}});
            m_bus.send(signal);
        }
    }
}

QString FakeGlobalShortcutsPortal::requestPath(const QVariantMap &options) const
{
    QString sender = message().service();
    // A unique name such as ":1.42" becomes "1_42": the leading colon is removed and dots become
    // underscores, as the portal's request paths require.
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return PortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/')
           + options.value(QStringLiteral("handle_token")).toString();
}

void FakeGlobalShortcutsPortal::respondLater(const QString &destination,
                                             const QString &requestPath,
                                             uint response,
                                             const QVariantMap &results)
{
    // As the real portal does: the method answers with the request's path, the Response follows.
    QTimer::singleShot(0, this, [this, destination, requestPath, response, results] {
        // Targeted at the caller, so only the client that made the request receives the Response.
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            destination, requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << results;
        m_bus.send(signal);
    });
}

QDBusObjectPath FakeGlobalShortcutsPortal::CreateSession(const QVariantMap &options)
{
    QString sender = message().service();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString session = PortalPath + QStringLiteral("/session/") + sender + QLatin1Char('/')
                            + options.value(QStringLiteral("session_handle_token")).toString();
    // The session object is exported before the reply goes out, so the client can call Close as
    // soon as it has the path.
    m_bus.registerObject(session, new FakePortalSession(*this, session), QDBusConnection::ExportAllSlots);
    m_openSessions.append(session);
    const QString request = requestPath(options);
    QVariantMap results{{QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(session))}};
    if (m_bindsAtCreateSession) {
        const auto shortcuts = qdbus_cast<QList<PortalShortcut>>(options.value(QStringLiteral("shortcuts")));
        QList<PortalShortcut> bound = bind(session, shortcuts);
        // The store files the shortcuts under the session's token and restores what it kept for it.
        const QString token = options.value(QStringLiteral("session_handle_token")).toString();
        // Example: with nothing kept for token t, the first shortcut's trigger is filed under t;
        // later shortcuts in the same call, and later sessions with t, get the kept trigger in
        // place of their own. An empty trigger counts as nothing kept.
        for (PortalShortcut &shortcut : bound) {
            const QString kept = m_kdeStore.value(token);
            if (kept.isEmpty()) {
                m_kdeStore.insert(token, shortcut.properties.value(QStringLiteral("trigger_description")).toString());
            } else {
                shortcut.properties.insert(QStringLiteral("trigger_description"), kept);
            }
        }
        results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
    }
    // Response code 0 means success; the session handle is always in the results.
    respondLater(message().service(), request, 0, results);
    return QDBusObjectPath(request);
}

QDBusObjectPath FakeGlobalShortcutsPortal::BindShortcuts(const QDBusObjectPath &session,
                                                         const QList<PortalShortcut> &shortcuts,
                                                         const QString &,
                                                         const QVariantMap &options)
{
    ++m_bindShortcutsCalls;
    // In create-session mode the call records no bindings and lists an empty set, but it is still
    // counted.
    const QList<PortalShortcut> bound =
        m_bindsAtCreateSession ? QList<PortalShortcut>() : bind(session.path(), shortcuts);
    const QString request = requestPath(options);
    QVariantMap results;
    // A non-zero response, such as 1 for cancelled, is sent with empty results.
    if (m_bindResponse == 0) {
        results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
    }
    respondLater(message().service(), request, m_bindResponse, results);
    return QDBusObjectPath(request);
}

QList<PortalShortcut> FakeGlobalShortcutsPortal::bind(const QString &session, const QList<PortalShortcut> &shortcuts)
{
    QList<PortalShortcut> bound;
    for (const PortalShortcut &shortcut : shortcuts) {
        const QString preferred = shortcut.properties.value(QStringLiteral("preferred_trigger")).toString();
        m_bindings.append({session, shortcut.id, preferred});
        bound.append(
            {shortcut.id,
             {{QStringLiteral("description"), shortcut.properties.value(QStringLiteral("description"))},
              {QStringLiteral("trigger_description"), m_boundTrigger.isEmpty() ? preferred : m_boundTrigger}}});
    }
    return bound;
}

void FakeGlobalShortcutsPortal::activate(const QString &session, const QString &shortcutId)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        PortalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
    // The signal carries the session path, the shortcut id, a timestamp of 0 and empty options.
    signal << QVariant::fromValue(QDBusObjectPath(session)) << shortcutId << qulonglong(0) << QVariantMap();
    m_bus.send(signal);
}

void FakeGlobalShortcutsPortal::closeSession(const QString &session)
{
    m_openSessions.removeAll(session);
    m_closedSessions.append(session);
    m_bus.unregisterObject(session);
}

} // namespace plimsy::test

#include "FakeGlobalShortcutsPortal.moc"
