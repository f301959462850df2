/*
 * Posts desktop notices through the freedesktop Notifications interface on the session bus and
 * keeps one Entry per delivered notice: its identifier, user info and delivery time, the server's
 * id, and the unique bus name of the server that answered. add asks for capabilities, sends
 * Notify, and records the entry. The server's ActionInvoked and NotificationClosed signals are
 * matched by id and sender, and either emit didReceiveResponse or drop the entry. When the service
 * changes owner, entries from any other owner are forgotten and reported through noticesForgotten.
 * The coroutines check a QPointer after each wait.
 */
#include "platform/UserNotificationCenter.h"

#include "platform/BundleInfo.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace plimsy {

namespace {

const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString AppName = QStringLiteral("Plimsy");
// The server decides how long a notice stays.
constexpr int ServerDefaultTimeout = -1;

QString escapeMarkup(QString text)
{
    // The ampersand is replaced first so the entities added for < and > are not escaped again.
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

QString errorText(const QDBusMessage &reply)
{
    // Uses the error's message, or its name when the message is empty.
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

// The installed icon by its name. Run from the build tree, whose share folder the notice server does not
// search, the build's own icon file by its address.
QString appIcon(const QString &identifier)
{
    const QString file = QStringLiteral("icons/hicolor/scalable/apps/%1.svg").arg(identifier);
    // own is the share folder next to the executable's folder; a match under it does not count as
    // installed.
    const QString own = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share"));
    const QStringList found = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, file);
    const bool installed = std::any_of(found.begin(), found.end(), [&own](const QString &path) {
        return !QDir::cleanPath(path).startsWith(own + u'/');
    });
    const QString built = QDir(own).filePath(file);
    // For example, run from a build tree's bin folder with the icon found only in that tree's
    // share folder, the result is a file URL to it. With an installed copy, or with no built file,
    // the result is the plain identifier.
    return installed || !QFile::exists(built) ? identifier : QUrl::fromLocalFile(built).toString();
}

} // namespace

UserNotificationCenter &UserNotificationCenter::current()
{
    // Created on first use and never deleted.
    static auto *s_center = new UserNotificationCenter;
    return *s_center;
}

UserNotificationCenter::UserNotificationCenter(QString service, const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_clock(clock ? *clock : Clock::system())
    , m_watcher(new QDBusServiceWatcher(
          m_service, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange, this))
{
    connect(m_watcher,
            &QDBusServiceWatcher::serviceOwnerChanged,
            this,
            [this](const QString &, const QString &, const QString &newOwner) { handleOwnerChanged(newOwner); });
    // Signals are subscribed once here and unsubscribed in the destructor with the same pairs.
    subscribe(true);
}

UserNotificationCenter::~UserNotificationCenter()
{
    subscribe(false);
}

void UserNotificationCenter::subscribe(bool on)
{
    // Only the server's own signals; of those, only the ones about our notices count.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const std::pair<QString, const char *> signalSlots[] = {
        {QStringLiteral("ActionInvoked"), SLOT(handleActionInvoked(uint, QString, QDBusMessage))},
        {QStringLiteral("NotificationClosed"), SLOT(handleNotificationClosed(uint, uint, QDBusMessage))},
    };
    for (const auto &[name, slot] : signalSlots) {
        if (on) {
            bus.connect(m_service, Path, Interface, name, this, slot);
        } else {
            bus.disconnect(m_service, Path, Interface, name, this, slot);
        }
    }
}

QCoro::Task<UserNotificationCenter::Authorization> UserNotificationCenter::requestAuthorization()
{
    const QString bus = QStringLiteral("org.freedesktop.DBus");
    const QString busPath = QStringLiteral("/org/freedesktop/DBus");
    // The centre may be gone once an answer arrives: nothing of it is read after the first wait.
    const QString service = m_service;
    QDBusMessage call = QDBusMessage::createMethodCall(bus, busPath, bus, QStringLiteral("NameHasOwner"));
    call << service;
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // A failed bus call refuses, with the bus error as the reason.
        co_return Authorization{false, errorText(reply)};
    }
    if (reply.arguments().constFirst().toBool()) {
        co_return Authorization{true, std::nullopt};
    }
    // Most desktops start their notification server on the first notice: one the bus can start serves too.
    QDBusPendingCall listing = QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(bus, busPath, bus, QStringLiteral("ListActivatableNames")));
    const QDBusMessage names = co_await listing;
    if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty()) {
        co_return Authorization{false, errorText(names)};
    }
    // Any other outcome carries no reason: true when the bus can start the service, false
    // otherwise.
    co_return Authorization{names.arguments().constFirst().toStringList().contains(service), std::nullopt};
}

void UserNotificationCenter::handleOwnerChanged(const QString &newOwner)
{
    QStringList forgotten;
    m_entries.removeIf([&](const Entry &entry) {
        // newOwner is empty when the name loses its owner, so then every entry is forgotten. Ids
        // from an earlier server mean nothing to its successor.
        if (entry.owner == newOwner) {
            return false;
        }
        forgotten.append(entry.notice.identifier);
        return true;
    });
    if (!forgotten.isEmpty()) {
        Q_EMIT noticesForgotten(forgotten);
    }
}

QCoro::Task<std::optional<UserNotificationCenter::Capabilities>> UserNotificationCenter::capabilities()
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(m_service, Path, Interface, QStringLiteral("GetCapabilities"));
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return std::nullopt;
    }
    // reply.service() is the replying server's unique name, which add compares with the owners of
    // its entries.
    co_return Capabilities{reply.arguments().constFirst().toStringList(), reply.service()};
}

QCoro::Task<std::optional<QString>> UserNotificationCenter::add(NoticeRequest request)
{
    QPointer self(this);
    QCoro::Task<std::optional<Capabilities>> asking = capabilities();
    // If capabilities cannot be read, the notice is still sent, without actions or markup
    // escaping.
    const std::optional<Capabilities> server = co_await std::move(asking);
    if (!self) {
        co_return QStringLiteral("The notice centre went away");
    }
    const QStringList capabilities = server ? server->names : QStringList();
    QStringList actions;
    // A server without actions would show them as text, or refuse the notice.
    if (capabilities.contains(QLatin1String("actions"))) {
        // Notify takes actions as flat key and label pairs; the key comes back in ActionInvoked.
        actions << QString::fromLatin1(DefaultActionIdentifier) << QStringLiteral("Open");
        if (request.actionTitle) {
            actions << QString::fromLatin1(ButtonActionIdentifier) << *request.actionTitle;
        }
    }
    const QString body =
        capabilities.contains(QLatin1String("body-markup")) ? escapeMarkup(request.body) : request.body;
    const qsizetype earlier = indexOfIdentifier(request.identifier);
    // An id given out by an earlier server may name another application's notice on this one.
    const uint replacesId =
        earlier >= 0 && server && m_entries[earlier].owner == server->owner ? m_entries[earlier].serverId : 0;

    QDBusMessage call = QDBusMessage::createMethodCall(m_service, Path, Interface, QStringLiteral("Notify"));
    // The installed icon and desktop entry share the application's identifier: by them the desktop shows
    // whose notice it is and groups ours together.
    const QString identifier = QString::fromLatin1(BundleInfo::Identifier);
    call << AppName << replacesId << appIcon(identifier) << request.title << body << actions
         << QVariantMap{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
                        {QStringLiteral("desktop-entry"), identifier}}
         << ServerDefaultTimeout;
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (!self) {
        co_return QStringLiteral("The notice centre went away");
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // On failure the result is the error text; on success it is nullopt.
        co_return errorText(reply);
    }
    // The owner stored is the name that answered Notify, which later signals must match.
    Entry entry{{request.identifier, request.userInfo, m_clock.monotonic()},
                reply.arguments().constFirst().toUInt(),
                reply.service()};
    // The earlier notice of this identifier may have gone meanwhile: look again.
    if (const qsizetype index = indexOfIdentifier(request.identifier); index >= 0) {
        // Removing before appending keeps at most one entry per identifier, and a replaced notice
        // moves to the end.
        m_entries.removeAt(index);
    }
    m_entries.append(std::move(entry));
    co_return std::nullopt;
}

QList<DeliveredNotice> UserNotificationCenter::deliveredNotifications() const
{
    QList<DeliveredNotice> notices;
    notices.reserve(m_entries.size());
    for (const Entry &entry : m_entries) {
        // Notices come in delivery order, oldest first.
        notices.append(entry.notice);
    }
    return notices;
}

void UserNotificationCenter::removeDeliveredNotifications(const QStringList &identifiers)
{
    for (const QString &identifier : identifiers) {
        if (const qsizetype index = indexOfIdentifier(identifier); index >= 0) {
            // Identifiers with no entry are skipped; each identifier has at most one entry.
            closeOnServer(m_entries.takeAt(index));
        }
    }
}

void UserNotificationCenter::removeAllDeliveredNotifications()
{
    for (const Entry &entry : std::as_const(m_entries)) {
        // Each notice is closed on the server that took it before the list is emptied.
        closeOnServer(entry);
    }
    m_entries.clear();
}

void UserNotificationCenter::closeOnServer(const Entry &entry)
{
    // To the server that took it, by its unique name: should the name have changed hands meanwhile, the
    // call goes nowhere rather than closing another application's notice.
    QDBusMessage call =
        QDBusMessage::createMethodCall(entry.owner, Path, Interface, QStringLiteral("CloseNotification"));
    call << entry.serverId;
    // Sent without waiting for an answer: the notice is forgotten either way.
    QDBusConnection::sessionBus().send(call);
}

void UserNotificationCenter::handleActionInvoked(uint serverId, const QString &actionKey, const QDBusMessage &message)
{
    // Both the id and the sender must match, since two servers may hand out the same id.
    const qsizetype index = indexOfServerId(serverId, message.service());
    if (index < 0) {
        return;
    }
    // Copied before emitting, so slots may change m_entries. The entry stays until the server
    // reports it closed.
    const DeliveredNotice notice = m_entries[index].notice;
    Q_EMIT didReceiveResponse(notice.identifier, actionKey, notice.userInfo);
}

void UserNotificationCenter::handleNotificationClosed(uint serverId, uint, const QDBusMessage &message)
{
    // The close reason is ignored, and an entry dropped here is not reported through any signal.
    if (const qsizetype index = indexOfServerId(serverId, message.service()); index >= 0) {
        m_entries.removeAt(index);
    }
}

qsizetype UserNotificationCenter::indexOfServerId(uint serverId, const QString &owner) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        // Linear search; the result is -1 when no entry has this id from this owner.
        if (m_entries[i].serverId == serverId && m_entries[i].owner == owner) {
            return i;
        }
    }
    return -1;
}

qsizetype UserNotificationCenter::indexOfIdentifier(const QString &identifier) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        // Linear search; the result is -1 for an unknown identifier.
        if (m_entries[i].notice.identifier == identifier) {
            return i;
        }
    }
    return -1;
}

} // namespace plimsy
