/*
 * Lets one instance run per user. claim, before the application object exists, tries the lock
 * file; when another process holds it, it sends that process this start's URLs and settings over
 * the local socket and waits for its answer. start, in the lock holder, listens on that socket;
 * each connection's bytes are parsed by readMessage and answered with an acknowledgement or with
 * this instance's settings, and URLs are delivered on a later event-loop turn. stop closes the
 * server, releaseLock frees the lock, and shared builds one instance that is never deleted.
 */
#include "app/SingleInstanceManager.h"

#include "core/Logger.h"
#include "platform/AppPaths.h"
#include "platform/ApplicationActivation.h"
#include "platform/BundleInfo.h"
#include "platform/DisplayName.h"
#include "platform/TestHarness.h"
#include "platform/UserDefaults.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace plimsy {

namespace {

// Pause between tries while the holder is not yet listening: at most about 100 tries fit into
// HandOverTimeout.
constexpr std::chrono::milliseconds ConnectRetryPause{20};
const QByteArray Acknowledgement = QByteArrayLiteral("ok\n");
const QByteArray SettingsPrefix = QByteArrayLiteral("settings ");

// A path as one line of the message, whatever characters it holds.
QByteArray settingsLine(const QString &settings)
{
    // Percent-encoding turns line breaks and spaces in the path into escapes, so the path cannot
    // split or end the message early.
    return SettingsPrefix + QUrl::toPercentEncoding(settings) + '\n';
}

enum class SocketFile
{
    Missing,
    Own,
    Foreign,
};

// Only a socket of this user's is spoken to: whoever listens there receives the sign-in's token.
SocketFile socketFile(const QString &path)
{
    struct stat status = {};
    // lstat does not follow links: a symbolic link at the path, even to this user's socket, counts
    // as Foreign.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return SocketFile::Missing;
    }
    return S_ISSOCK(status.st_mode) && status.st_uid == ::geteuid() ? SocketFile::Own : SocketFile::Foreign;
}

void setFailure(QString *failure, const QString &text)
{
    if (failure) {
        *failure = text;
    }
}

} // namespace

SingleInstanceManager &SingleInstanceManager::shared()
{
    static auto *s_shared = new SingleInstanceManager(AppPaths::runtimeDirectory(), UserDefaults::standardFilePath());
    return *s_shared;
}

SingleInstanceManager::SingleInstanceManager(const QString &directory, const QString &settings, QObject *parent)
    : QObject(parent)
    // A relative name would put the lock in the current folder and the socket in the shared temporary one.
    , m_basePath(QDir::isAbsolutePath(directory) ? QDir(directory).filePath(
                     QStringLiteral("%1.%2").arg(QString::fromLatin1(BundleInfo::Identifier)).arg(::getuid()))
                                                 : QString())
    , m_settings(settings)
    , m_lock(m_basePath + QStringLiteral(".lock"))
{
    // Only a process that is gone leaves a lock behind; a live holder is never taken over by age.
    m_lock.setStaleLockTime(0);
}

SingleInstanceManager::~SingleInstanceManager()
{
    stop();
}

QString SingleInstanceManager::lockPath() const
{
    return m_basePath + QStringLiteral(".lock");
}

QString SingleInstanceManager::socketPath() const
{
    return m_basePath + QStringLiteral(".socket");
}

SingleInstanceManager::Claim SingleInstanceManager::claim(const QStringList &urls, QString *failure)
{
    // Under the test harness, every claim succeeds without touching the lock or the socket.
    if (TestHarness::isActive()) {
        return Claim::Sole;
    }
    if (m_basePath.isEmpty()) {
        setFailure(failure, QStringLiteral("Plimsy has no private folder for its instance lock."));
        return Claim::Failed;
    }
    return handOver(urls, failure);
}

SingleInstanceManager::Claim SingleInstanceManager::handOver(const QStringList &urls, QString *failure)
{
    QByteArray message;
    qsizetype count = 0;
    for (const QString &url : urls) {
        // A line break would split one argument into two lines of the message.
        if (!url.contains(QLatin1Char('\n')) && !url.contains(QLatin1Char('\r'))) {
            message += url.toUtf8() + '\n';
            ++count;
        }
    }
    if (!m_settings.isEmpty()) {
        message += settingsLine(m_settings);
    }
    // The empty line ends the message: with no URLs and no settings the message is the bare "\n",
    // which the receiver reads as a reopen.
    message += '\n';
    const QDeadlineTimer deadline(HandOverTimeout);
    for (;;) {
        // Each pass tries the lock first, so a holder that quits during the hand-over lets this
        // start become the sole instance.
        if (m_lock.tryLock(0)) {
            return Claim::Sole;
        }
        // Any error other than the lock being held, such as an unwritable folder, cannot be cured
        // by waiting.
        if (m_lock.error() != QLockFile::LockFailedError) {
            setFailure(failure, QStringLiteral("Plimsy cannot create its instance lock %1.").arg(lockPath()));
            return Claim::Failed;
        }
        // Checked only once the lock proves held, so an over-long start that finds no other
        // instance still runs.
        if (count > MaxURLs || message.size() > MaxMessageBytes) {
            setFailure(failure,
                       QStringLiteral("Plimsy is already running and takes at most %1 addresses (%2 bytes) at once.")
                           .arg(MaxURLs)
                           .arg(MaxMessageBytes));
            return Claim::Failed;
        }
        const SocketFile socket = socketFile(socketPath());
        if (socket == SocketFile::Foreign) {
            setFailure(
                failure,
                QStringLiteral("Plimsy is already running, but %1 is not a socket of this user's.").arg(socketPath()));
            return Claim::Failed;
        }
        QLocalSocket peer;
        if (socket == SocketFile::Own) {
            peer.connectToServer(socketPath());
        }
        // Connecting, reading and retrying all draw on the one deadline, so the whole hand-over
        // stays within HandOverTimeout.
        if (socket == SocketFile::Own && peer.waitForConnected(int(deadline.remainingTime()))) {
            peer.write(message);
            QByteArray answer;
            // Reading stops at the first line break, past MaxMessageBytes, or when the deadline
            // runs out.
            while (!answer.contains('\n') && answer.size() <= MaxMessageBytes
                   && peer.waitForReadyRead(int(deadline.remainingTime()))) {
                answer += peer.readAll();
            }
            if (answer == Acknowledgement) {
                return Claim::HandedOver;
            }
            // A settings answer means the holder refused this start: its path is decoded from
            // after the prefix, with the line break chopped.
            if (answer.startsWith(SettingsPrefix) && answer.endsWith('\n')) {
                const QString theirs = QUrl::fromPercentEncoding(answer.sliced(SettingsPrefix.size()).chopped(1));
                setFailure(failure,
                           QStringLiteral("Plimsy is already running, with the settings in %1. One Plimsy runs in a "
                                          "desktop session: quit that one to start Plimsy with the settings in %2.")
                               .arg(shownSettings(theirs), shownSettings(m_settings)));
                return Claim::Failed;
            }
            // Any other answer, including a close without a word, is not retried and is reported
            // as no answer.
            break;
        }
        // The holder may still be starting up: its socket appears once it listens.
        if (deadline.hasExpired()) {
            break;
        }
        std::this_thread::sleep_for(ConnectRetryPause);
    }
    // HandOverTimeout of 2000 ms is shown as 2 seconds.
    setFailure(failure,
               QStringLiteral("Plimsy is already running but did not answer within %1 seconds.")
                   .arg(HandOverTimeout.count() / 1000.0));
    return Claim::Failed;
}

void SingleInstanceManager::start(UrlHandler handler)
{
    m_urlHandler = std::move(handler);
    // The handler is replaced even when already listening, so a later call changes where URLs go
    // without opening a second server.
    if (TestHarness::isActive() || m_isListening) {
        return;
    }
    // Only the lock holder removes and recreates the socket; any other process could delete a live
    // instance's socket.
    if (!m_lock.isLocked()) {
        log(QStringLiteral("[SingleInstance] Not listening for other starts: this process does not hold ")
            + lockPath());
        return;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a process that is gone; the lock says no live instance uses it.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath())) {
        log(QStringLiteral("[SingleInstance] Cannot listen for other starts: ") + m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceManager::handleNewConnection);
    m_isListening = true;
}

void SingleInstanceManager::stop()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    m_isListening = false;
}

void SingleInstanceManager::releaseLock()
{
    if (m_lock.isLocked()) {
        m_lock.unlock();
    }
}

void SingleInstanceManager::handleNewConnection()
{
    while (QLocalSocket *peer = m_server->nextPendingConnection()) {
        // A full buffer stops the reading, so an endless message costs no more than this.
        peer->setReadBufferSize(MaxMessageBytes + 1);
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { handleReadyRead(peer); });
        // A peer still open PeerTimeout after connecting is aborted, complete message or not.
        QTimer::singleShot(PeerTimeout, peer, [peer] { peer->abort(); });
        // Bytes that came before the readyRead connection was made raise no signal for it, so they
        // are read now.
        if (peer->bytesAvailable() > 0) {
            handleReadyRead(peer);
        }
    }
}

void SingleInstanceManager::handleReadyRead(QLocalSocket *peer)
{
    // peek leaves the bytes buffered, so an incomplete message is parsed again in full on the next
    // readyRead.
    const Message message = readMessage(peer->peek(peer->bytesAvailable()));
    switch (message.state) {
    case Message::State::Incomplete:
        return;
    case Message::State::Rejected:
        peer->abort();
        return;
    case Message::State::Complete:
        break;
    }
    peer->readAll();
    // Brought forward, a Plimsy with other settings would look like the one asked for.
    if (message.lines.isEmpty() && message.settings && !hasSettings(*message.settings)) {
        peer->write(settingsLine(m_settings));
        peer->disconnectFromServer();
        log(QStringLiteral("[SingleInstance] Refused a start with other settings: ")
            + shownSettings(*message.settings));
        QTimer::singleShot(0, this, [this, settings = *message.settings] { Q_EMIT refusedOtherSettings(settings); });
        return;
    }
    peer->write(Acknowledgement);
    peer->disconnectFromServer();
    // Queued to a later turn, so the peer has its answer before the handler runs; the refusal
    // signal above is queued the same way.
    QTimer::singleShot(0, this, [this, urls = message.lines] { deliver(urls); });
}

bool SingleInstanceManager::hasSettings(const QString &settings) const
{
    // With no settings of its own, this instance accepts any; otherwise paths match after
    // cleanPath, so "a/./b" equals "a/b".
    return m_settings.isEmpty() || QDir::cleanPath(settings) == QDir::cleanPath(m_settings);
}

SingleInstanceManager::Message SingleInstanceManager::readMessage(const QByteArray &pending)
{
    // The read buffer holds at most MaxMessageBytes + 1 bytes, so a message this long can never
    // complete and is dropped.
    if (pending.size() > MaxMessageBytes) {
        return {Message::State::Rejected, {}, {}};
    }
    // A leading "\n" is the bare empty line. Otherwise the message ends at the first blank line:
    // in "u\nsettings s\n\n" the end is 11, giving the lines "u" and "settings s".
    const qsizetype end = pending.startsWith('\n') ? 0 : pending.indexOf("\n\n");
    if (end < 0) {
        return {Message::State::Incomplete, {}, {}};
    }
    const QList<QByteArray> lines = end == 0 ? QList<QByteArray>() : pending.left(end).split('\n');
    Message message{Message::State::Complete, {}, {}};
    for (const QByteArray &line : lines) {
        // Only the first settings line is taken; a second one counts as a URL line, while the
        // first does not count against MaxURLs.
        if (line.startsWith(SettingsPrefix) && !message.settings) {
            message.settings = QUrl::fromPercentEncoding(line.sliced(SettingsPrefix.size()));
        } else {
            message.lines.append(QString::fromUtf8(line));
        }
    }
    if (message.lines.size() > MaxURLs) {
        return {Message::State::Rejected, {}, {}};
    }
    return message;
}

void SingleInstanceManager::deliver(const QStringList &urls)
{
    // No URLs means the user opened the application again.
    if (urls.isEmpty()) {
        ApplicationActivation::activate();
        Q_EMIT reopened();
        return;
    }
    for (const QString &url : urls) {
        // Lines without the application scheme are skipped silently; each valid one activates the
        // application and reaches the handler alone.
        if (!hasApplicationScheme(url)) {
            continue;
        }
        ApplicationActivation::activate();
        if (m_urlHandler) {
            m_urlHandler({url});
        }
    }
}

QString SingleInstanceManager::shownSettings(const QString &settings)
{
    return DisplayName::isolated(
        DisplayName::cutInMiddle(DisplayName::visible(settings), MaxShownSettings, MaxShownSettings / 2));
}

bool SingleInstanceManager::hasApplicationScheme(const QString &text)
{
    // QUrl lower-cases schemes, so the scheme is compared on the text as received.
    return text.startsWith(QLatin1String("plimsy:")) && QUrl(text, QUrl::StrictMode).isValid();
}

} // namespace plimsy
