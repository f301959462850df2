#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace plimsy {

// One Plimsy per user session, whatever settings folder a start uses: a sign-in link opens in whichever
// start the desktop picks and must reach the running one. The first start holds a lock file and listens on
// a local socket, both in the user's runtime folder and named from the bundle id and the user; a later
// start hands its URLs to it, one per line, and exits before it needs a display. A later start with other
// settings and no URL is refused instead of brought forward: it says which settings the running one uses,
// and the running one tells the user.
//
// The message: every URL followed by "\n", then "settings <the settings file, percent-encoded>\n", then
// one empty line; the receiver answers "ok\n" once it has taken the message, or "settings <its own>\n"
// when it refuses it. The socket is input: only its user may connect, and a message that is too long,
// carries too many URLs or does not end in time is dropped unanswered. A later start speaks only to a
// socket that belongs to its user.
class SingleInstanceManager : public QObject
{
    Q_OBJECT

public:
    using UrlHandler = std::function<void(const QStringList &urls)>;

    enum class Claim
    {
        // No other Plimsy runs: this process holds the lock.
        Sole,
        // The running Plimsy took this start's URLs; this process should exit.
        HandedOver,
        // Another Plimsy holds the lock but did not take the URLs, or the lock cannot be had.
        Failed,
    };

    static constexpr qsizetype MaxMessageBytes = 16 * 1024;
    static constexpr qsizetype MaxURLs = 16;
    // A peer must deliver its whole message within this time of connecting.
    static constexpr std::chrono::milliseconds PeerTimeout{2000};
    // A second start gives up handing over after this long.
    static constexpr std::chrono::milliseconds HandOverTimeout{2000};

    // The guard in the user's private runtime folder (AppPaths::runtimeDirectory).
    static SingleInstanceManager &shared();

    // `directory` must be an absolute path; with any other, claim() fails. `settings`: the settings file
    // this process uses (none: starts are not told apart by it).
    explicit SingleInstanceManager(const QString &directory, const QString &settings = {}, QObject *parent = nullptr);
    ~SingleInstanceManager() override;

    // Runs before the application object exists: takes the lock, or hands `urls` to the instance holding
    // it. A lock left by a process that is gone is taken over. On Failed, `failure` says why.
    Claim claim(const QStringList &urls, QString *failure = nullptr);

    // In the sole instance, once the application object exists: listens for later starts. Each URL of the
    // application's scheme that they send activates the application and reaches `handler` as a
    // one-element list, on the GUI thread and after the message was answered; a message without URLs only
    // activates. Listening starts once, however often this is called.
    void start(UrlHandler handler);
    // At termination: stops listening. The lock stays until releaseLock(), so that a start meanwhile waits
    // for this process to be gone rather than running beside it.
    void stop();
    // Once the process has nothing left to end but its exit.
    void releaseLock();
    bool isListening() const { return m_isListening; }

    QString lockPath() const;
    QString socketPath() const;

    // What the bytes a peer sent so far make: a message still coming, one to drop, or the whole message
    // with its lines (no URLs when it is the bare empty line).
    struct Message
    {
        enum class State
        {
            Incomplete,
            Rejected,
            Complete,
        };
        State state = State::Incomplete;
        QStringList lines;
        // The settings file of the start that sent it, when it said.
        std::optional<QString> settings;
    };
    static Message readMessage(const QByteArray &pending);

    // A settings path another process sent, as a sentence shows it: through the display rule and at most
    // MaxShownSettings characters, the middle left out.
    static QString shownSettings(const QString &settings);
    static constexpr qsizetype MaxShownSettings = 120;
    // A valid URL whose scheme, as written, is exactly "plimsy".
    static bool hasApplicationScheme(const QString &text);

Q_SIGNALS:
    // A later start without URLs (the user opened Plimsy again), after the application was activated.
    void reopened();
    // A later start without URLs but with the settings in `settings` was refused.
    void refusedOtherSettings(const QString &settings);

private:
    void handleNewConnection();
    void handleReadyRead(QLocalSocket *peer);
    void deliver(const QStringList &urls);
    Claim handOver(const QStringList &urls, QString *failure);

    // Whether a start with the settings in `settings` is this one's.
    bool hasSettings(const QString &settings) const;

    QString m_basePath;
    QString m_settings;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
    UrlHandler m_urlHandler;
    bool m_isListening = false;

    Q_DISABLE_COPY_MOVE(SingleInstanceManager)
};

} // namespace plimsy
