/*
 * Checks ssh logins and turns them into argument lists, then hands them to the terminal chosen in
 * the user's defaults and reports every outcome through the `Report` callback. `ssh` and
 * `sshCommand` first ask `loginProblem`, which checks user, host and port in that order and
 * returns the first problem found. Only then do they build arguments with `sshArguments` and pass
 * them to `open`. `open` asks the launcher, turns each failed status into a warning through
 * `refuse`, and puts a command the terminal cannot take on the clipboard with an informational
 * note.
 */
#include "menu/OpenTerminal.h"

#include "menu/CustomServer.h"
#include "platform/AlertPresenter.h"
#include "platform/DisplayName.h"
#include "platform/HostAddress.h"
#include "platform/TerminalLauncher.h"
#include "platform/UserDefaults.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHostAddress>

#include <algorithm>

namespace plimsy {

namespace {

bool isNameCharacter(QChar c)
{
    // ASCII only. Letters outside a–z and A–Z, such as "é", fail, as does any space.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_'
           || c == u'-';
}

bool holdsOnly(QStringView text, bool (*allowed)(QChar))
{
    return std::all_of(text.begin(), text.end(), allowed);
}

// What a user or host name can hold and nothing else: ssh hands both to ProxyCommand and Match exec lines,
// which older OpenSSH releases give to a shell, so "$(", backticks and ";" must never get through.
bool isValidName(const QString &value, bool isHost)
{
    // For "[::1]", only "::1" is checked. Because the size must be above 2, "[]" goes on to the
    // bare check, which rejects "[".
    if (isHost && value.size() > 2 && value.startsWith(u'[') && value.endsWith(u']')) {
        // An IPv6 literal in brackets.
        return holdsOnly(QStringView(value).mid(1, value.size() - 2),
                         [](QChar c) { return isNameCharacter(c) || c == u':'; });
    }
    // A bare host may also hold ":" so that "::1" passes. A user name never may.
    return isHost ? holdsOnly(value, [](QChar c) { return isNameCharacter(c) || c == u':'; })
                  : holdsOnly(value, isNameCharacter);
}

// Why `value` cannot stand for `what` on ssh's command line, or none.
std::optional<QString> nameProblem(const QString &what, const QString &value, bool isHost)
{
    if (value.isEmpty()) {
        return QStringLiteral("The %1 is empty.").arg(what);
    }
    // The "-" check comes before the character check, so "-oProxy" gets this message and not the
    // character one.
    if (value.startsWith(QLatin1Char('-'))) {
        // Shown as the name it is, "-" first: a bidi control in it must not turn the sentence around.
        return QStringLiteral("The %1 %2 begins with \"-\".").arg(what, DisplayName::quoted(value));
    }
    if (!isValidName(value, isHost)) {
        return isHost ? QStringLiteral("The host may only hold letters, digits, \".\", \"_\" and \"-\", or be an "
                                       "IPv6 address.")
                      : QStringLiteral("The user name may only hold letters, digits, \".\", \"_\" and \"-\".");
    }
    // A host with only allowed characters still has to pass `HostAddress::problem`. User names
    // stop here.
    return isHost ? HostAddress::problem(value) : std::nullopt;
}

} // namespace

OpenTerminal::OpenTerminal(QString defaultKey, UserDefaults &defaults, TerminalLauncher &launcher, Report report)
    : m_defaultKey(std::move(defaultKey))
    , m_defaults(defaults)
    , m_launcher(launcher)
    , m_report(std::move(report))
{
}

std::optional<QString> OpenTerminal::loginProblem(const QString &user, const QString &host, std::optional<qint64> port)
{
    if (auto problem = nameProblem(QStringLiteral("user name"), user, false)) {
        return problem;
    }
    if (auto problem = nameProblem(QStringLiteral("host"), host, true)) {
        return problem;
    }
    // The port is checked only when one is given. An absent port leaves ssh its own default.
    if (port && !CustomServer::isValidPort(*port)) {
        return CustomServer::portRangeMessage();
    }
    return std::nullopt;
}

std::optional<QString> OpenTerminal::addressProblem(const QString &address)
{
    // Bracketed text is refused outright: "[::1]" ends in the final message even though
    // `isValidName` accepts it.
    if (isValidName(address, true) && !address.startsWith(u'[')) {
        // A `HostAddress` problem counts only for text without ":". Text with ":" is judged by the
        // IPv6 test below instead.
        if (auto problem = HostAddress::problem(address); problem && !address.contains(u':')) {
            return problem;
        }
        if (QHostAddress(address).protocol() == QAbstractSocket::IPv4Protocol
            || HostAddress::isIPv6WithoutZone(address)) {
            return std::nullopt;
        }
    }
    return QStringLiteral("%1 is not an IPv4 or IPv6 address.").arg(DisplayName::quoted(address));
}

QStringList OpenTerminal::sshArguments(const QString &user,
                                       const QString &host,
                                       std::optional<qint64> port,
                                       const std::optional<QString> &remoteCommand)
{
    QStringList arguments{QStringLiteral("ssh")};
    if (remoteCommand) {
        // The remote command starts a shell, which needs a terminal.
        arguments << QStringLiteral("-t");
    }
    if (port) {
        arguments << QStringLiteral("-p") << QString::number(*port);
    }
    // Options all come before "--", so nothing after it, not even a destination starting with "-",
    // is read as an option.
    arguments << QStringLiteral("--") << user + QLatin1Char('@') + host;
    if (remoteCommand) {
        arguments << *remoteCommand;
    }
    return arguments;
}

QString OpenTerminal::remoteShellIn(const QString &directory)
{
    // ssh hands its command to the login shell: inside single quotes only a single quote needs care.
    QString quoted = directory;
    // Each quote closes the quoting, adds an escaped quote and reopens it: "it's" becomes cd
    // 'it'\''s' ; bash.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QStringLiteral("cd '%1' ; bash").arg(quoted);
}

bool OpenTerminal::ssh(const QString &user, const QString &host, std::optional<qint64> port)
{
    if (const auto problem = loginProblem(user, host, port)) {
        return refuse(*problem);
    }
    return open(sshArguments(user, host, port));
}

bool OpenTerminal::sshCommand(const QString &host, const QString &user, const QString &directory)
{
    // No port is passed, so this login always uses ssh's default port.
    if (const auto problem = loginProblem(user, host)) {
        return refuse(*problem);
    }
    if (directory.contains(QChar(u'\0'))) {
        return refuse(QStringLiteral("The site name %1 holds a NUL character, which no command can carry.")
                          .arg(DisplayName::quoted(directory)));
    }
    return open(sshArguments(user, host, std::nullopt, remoteShellIn(directory)));
}

bool OpenTerminal::open(const QStringList &command, const QString &workingDirectory)
{
    using Status = TerminalLauncher::Launch::Status;
    // The terminal is picked by the integer stored under `m_defaultKey`, read afresh on each call.
    const TerminalLauncher::Launch launch =
        m_launcher.launch(m_defaults.integer(m_defaultKey), command, workingDirectory);
    switch (launch.status) {
    case Status::Started:
        break;
    case Status::NotInstalled:
        // An empty terminal name means the launcher found none at all, so the message points to
        // the TERMINAL variable instead of Preferences.
        return refuse(launch.terminalName.isEmpty()
                          ? QStringLiteral("No terminal application is installed. Install one, or name yours in the "
                                           "TERMINAL environment variable.")
                          : QStringLiteral("%1 is not installed. Choose another terminal in Preferences.")
                                .arg(launch.terminalName));
    case Status::NotStarted:
        return refuse(QStringLiteral("%1 could not be started.").arg(launch.terminalName));
    }
    // This is reached only after `Started`. A non-empty paste command means the terminal opened
    // without running it.
    if (!launch.commandToPaste.isEmpty()) {
        // The terminal opens its own shell: the command waits on the clipboard, as the user would paste it.
        QGuiApplication::clipboard()->setText(launch.commandToPaste);
        m_report({QStringLiteral("Paste the command into %1").arg(launch.terminalName),
                  QStringLiteral("%1 cannot be handed a command on Linux. The command is on the clipboard: "
                                 "paste it into the new window.")
                      .arg(launch.terminalName),
                  Alert::Style::Informational,
                  {}});
    }
    // The result is still true when the command was left on the clipboard, because the terminal
    // did start.
    return true;
}

std::optional<QString> OpenTerminal::finderFrontWindowPath()
{
    // Always none, so callers must handle having no folder.
    return std::nullopt;
}

bool OpenTerminal::refuse(const QString &reason)
{
    // Every refusal uses the same title and the Warning style. It always returns false, so callers
    // can return its result directly.
    m_report({QStringLiteral("Could not open the terminal"), reason, Alert::Style::Warning, {}});
    return false;
}

} // namespace plimsy
