/*
 * Starts a private session bus, points this process and a gnome-keyring daemon at it, and watches
 * the bus with dbus-monitor. Every D-Bus call goes through one named connection held by the
 * object. The daemon is launched with a password on its input and counts as up once it owns the
 * Secret Service name. The monitor records Unlock calls and Ping markers; syncMonitor sends a
 * fresh marker and waits to see it, so unlockCalls counts every earlier call. lock and unlock both
 * act on the collection that the "default" alias names.
 */
#include "PrivateKeyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <QUuid>

namespace plimsy::test {

namespace {

const QString SecretService = QStringLiteral("org.freedesktop.secrets");
const QString ServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString ServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QByteArray Password = "plimsy-private-keyring";
// Milliseconds allowed for each wait: 20 seconds.
constexpr int Limit = 20'000;

// Counts monitor lines that begin a method call with this member. The monitor's match rules let
// through only Secret.Service Unlock calls and Peer Ping calls.
int occurrences(const QByteArray &text, const QByteArray &member)
{
    int count = 0;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("method call") && line.contains("member=" + member)) {
            ++count;
        }
    }
    return count;
}

} // namespace

PrivateKeyring::PrivateKeyring()
    : m_connectionName(QStringLiteral("plimsy-private-keyring-") + QUuid::createUuid().toString(QUuid::Id128))
{
    m_isRunning = start();
}

PrivateKeyring::~PrivateKeyring()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
    for (QProcess *process : {&m_monitor, &m_keyring}) {
        process->kill();
        process->waitForFinished(5000);
    }
}

bool PrivateKeyring::start()
{
    const QString address = m_bus.start();
    if (address.isEmpty()) {
        return false;
    }
    // From here on, this process's own session bus is the private one, so the object must exist
    // before any other bus use.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    const QDir root(m_folder.path());
    for (const char *name : {"runtime", "data"}) {
        root.mkpath(QString::fromLatin1(name));
    }
    // The runtime folder is left readable and writable by its owner only, as the XDG runtime
    // directory must be.
    QFile::setPermissions(root.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    environment.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
    environment.insert("XDG_DATA_HOME", root.filePath("data"));
    m_keyring.setProcessEnvironment(environment);
    // Connects before the daemon starts, because startDaemon watches for the service name through
    // this connection.
    QDBusConnection::connectToBus(address, m_connectionName);
    if (!startDaemon()) {
        return false;
    }

    m_monitor.start("dbus-monitor",
                    {"--address",
                     address,
                     "type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'",
                     "type='method_call',interface='org.freedesktop.DBus.Peer',member='Ping'"});
    // Output is gathered only while the event loop runs, which the qWaitFor calls provide.
    QObject::connect(&m_monitor, &QProcess::readyReadStandardOutput, &m_monitor, [this] {
        m_monitored += m_monitor.readAllStandardOutput();
    });
    // The sync confirms that the monitor is already listening before start reports success.
    return m_monitor.waitForStarted(Limit) && syncMonitor();
}

bool PrivateKeyring::startDaemon()
{
    m_keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!m_keyring.waitForStarted(Limit)) {
        return false;
    }
    // With --unlock, the daemon reads the password from its input; closing the channel ends it.
    m_keyring.write(Password);
    m_keyring.closeWriteChannel();
    const QDBusConnection bus(m_connectionName);
    return QTest::qWaitFor([&bus] { return bus.interface()->isServiceRegistered(SecretService).value(); }, Limit);
}

bool PrivateKeyring::restart()
{
    const QDBusConnection bus(m_connectionName);
    m_keyring.terminate();
    // Waits for the old process to end and for the name to be released, so the next registration
    // check can only see the new daemon.
    if (!m_keyring.waitForFinished(Limit)
        || !QTest::qWaitFor([&bus] { return !bus.interface()->isServiceRegistered(SecretService).value(); }, Limit)) {
        return false;
    }
    return startDaemon();
}

bool PrivateKeyring::syncMonitor()
{
    const QDBusConnection bus(m_connectionName);
    QDeadlineTimer deadline(Limit);
    while (!deadline.hasExpired()) {
        // Each marker has a path of its own, so a late one can never stand for a later sync.
        const QString path = QStringLiteral("/plimsy/sync%1").arg(++m_pingsSent);
        // The reply is ignored. Only the monitor's sighting of this call matters.
        bus.call(QDBusMessage::createMethodCall(
            SecretService, path, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        const QByteArray seen = "path=" + path.toUtf8() + ";";
        // Each try waits one second, then sends a new marker, until Limit runs out.
        if (QTest::qWaitFor([&] { return m_monitored.contains(seen); }, 1000)) {
            return true;
        }
    }
    return false;
}

QString PrivateKeyring::defaultCollection() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(SecretService, ServicePath, ServiceInterface, "ReadAlias");
    call << QStringLiteral("default");
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(call);
    // An error reply carries no arguments, so the result is an empty path.
    return reply.arguments().isEmpty() ? QString() : reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

bool PrivateKeyring::lock()
{
    QDBusMessage call = QDBusMessage::createMethodCall(SecretService, ServicePath, ServiceInterface, "Lock");
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(defaultCollection())});
    return QDBusConnection(m_connectionName).call(call).type() == QDBusMessage::ReplyMessage;
}

bool PrivateKeyring::unlock()
{
    const QDBusConnection bus(m_connectionName);
    QDBusMessage open = QDBusMessage::createMethodCall(SecretService, ServicePath, ServiceInterface, "OpenSession");
    // A "plain" session sends secrets unencrypted, so the password can go in as is.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2) {
        return false;
    }
    QDBusArgument secret;
    // A Secret is a structure of session path, parameters (empty for plain), value and content
    // type.
    secret.beginStructure();
    secret << opened.arguments().at(1).value<QDBusObjectPath>() << QByteArray() << Password
           << QStringLiteral("text/plain");
    secret.endStructure();
    // This gnome-keyring interface unlocks with the password directly, with no prompt.
    QDBusMessage unlock = QDBusMessage::createMethodCall(SecretService,
                                                         ServicePath,
                                                         "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                                         "UnlockWithMasterPassword");
    unlock << QVariant::fromValue(QDBusObjectPath(defaultCollection())) << QVariant::fromValue(secret);
    return bus.call(unlock).type() == QDBusMessage::ReplyMessage;
}

int PrivateKeyring::unlockCalls()
{
    // -1 means the monitor could not be brought up to date, so no count can be trusted.
    if (!syncMonitor()) {
        return -1;
    }
    return occurrences(m_monitored, "Unlock");
}

} // namespace plimsy::test
