/*
 * Provides a notifications service in process. The constructor opens a private session-bus
 * connection and exports the scriptable slots and signals at the standard object path, aborting
 * the run if either step fails, and the destructor undoes both. Notify and showOthers draw ids
 * from one shared counter. Notify records each call, unless failNextNotify has queued an error.
 */
#include "FakeNotificationServer.h"

#include <QUuid>

namespace plimsy::test {

namespace {

const QString ObjectPath = QStringLiteral("/org/freedesktop/Notifications");

QString newConnectionName()
{
    // connectToBus hands back an existing connection when a name is reused, so a fresh UUID gives
    // each server a connection of its own.
    return QStringLiteral("fakeNotificationServer-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

FakeNotificationServer::FakeNotificationServer(QStringList capabilities, QObject *parent)
    : QObject(parent)
    , m_connectionName(newConnectionName())
    , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
    , m_capabilities(std::move(capabilities))
{
    if (!m_bus.isConnected()
        || !m_bus.registerObject(
            ObjectPath, this, QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)) {
        qFatal("FakeNotificationServer: no session bus");
    }
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_bus.unregisterObject(ObjectPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString FakeNotificationServer::service() const
{
    return m_bus.baseService();
}

bool FakeNotificationServer::claim(const QString &name)
{
    return m_bus.registerService(name);
}

uint FakeNotificationServer::showOthers(const QString &summary)
{
    const uint id = ++m_lastId;
    m_notices.append({id, QStringLiteral("Mail"), 0, {}, summary, {}, {}, {}, -1});
    return id;
}

uint FakeNotificationServer::Notify(const QString &appName,
                                    uint replacesId,
                                    const QString &appIcon,
                                    const QString &summary,
                                    const QString &body,
                                    const QStringList &actions,
                                    const QVariantMap &hints,
                                    int expireTimeout)
{
    if (m_failure) {
        // std::exchange takes the message and clears it, so only one call fails; notified still
        // fires, so a test waiting on it also sees the failed call.
        sendErrorReply(QDBusError::Failed, *std::exchange(m_failure, std::nullopt));
        Q_EMIT notified();
        return 0;
    }
    // A nonzero replacesId keeps the caller's id and leaves the counter alone: after ids 1 and 2,
    // replacing 1 returns 1, and the next new notice gets 3.
    const uint id = replacesId != 0 ? replacesId : ++m_lastId;
    m_notices.append({id, appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    Q_EMIT notified();
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    m_closed.append(id);
    Q_EMIT closeRequested();
    Q_EMIT NotificationClosed(id, 3);
}

} // namespace plimsy::test
