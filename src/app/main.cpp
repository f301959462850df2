#include "account/KeychainTokenStore.h"
#include "app/AppDelegate.h"
#include "app/AppResources.h"
#include "app/EndDeadline.h"
#include "app/QuitSignals.h"
#include "app/SingleInstanceManager.h"
#include "core/APIKeyManager.h"
#include "core/Logger.h"
#include "core/URLConstants.h"
#include "crashreporter/support/KXLogger.h"
#include "editor/EditorWebEngine.h"
#include "platform/BundleInfo.h"
#include "platform/DisplayName.h"
#include "platform/HttpSession.h"

#include <QApplication>
#include <QIcon>
#include <QList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr const char *NoDisplayLine = "Plimsy needs a graphical desktop session";

// Qt aborts when no display can be opened; say why in one line instead.
bool hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland")) {
        return true;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// While the application object is made, its messages are held back: when the display is set but cannot be
// opened, Qt aborts after several of them (a Wayland plugin's own, then xcb's), and that becomes one line and a
// plain failure exit. When the display opens, the held messages are passed on as usual.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};

QtMessageHandler s_previousHandler = nullptr;
QList<HeldMessage> s_heldMessages;

QByteArray displayComplaint()
{
    for (const HeldMessage &held : std::as_const(s_heldMessages)) {
        if (held.text.contains(QLatin1String("display"), Qt::CaseInsensitive)) {
            return held.text.trimmed().toUtf8();
        }
    }
    return QByteArrayLiteral("no platform plugin could open a display");
}

void startupMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: %s.\n", NoDisplayLine, displayComplaint().constData());
        std::_Exit(1);
    }
    s_heldMessages.append({type, QByteArray(context.category), message});
}

void passOnHeldMessages()
{
    qInstallMessageHandler(s_previousHandler);
    for (const HeldMessage &held : std::as_const(s_heldMessages)) {
        if (plimsy::isForeseenWebEngineMessage(held.text)) {
            continue;
        }
        s_previousHandler(held.type, QMessageLogContext(nullptr, 0, nullptr, held.category.constData()), held.text);
    }
    s_heldMessages.clear();
}

constexpr const char *UsageLine = "Usage: plimsy [-useDevBackend] [--] [plimsy://LINK]\n";

constexpr const char *HelpText =
    "Plimsy keeps your Forge servers and sites in the tray.\n"
    "\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "  -useDevBackend   sign in against the development account backend\n"
    "  plimsy://LINK    hand a link (the browser sign-in's return) to the running Plimsy\n"
    "\n"
    "Qt's own options (-platform, -style, -display, ...) are passed on to Qt.\n"
    "One Plimsy runs in a desktop session: a later start hands its link to it and exits.\n";

// Qt's own options that QApplication takes from the command line, with and without a value.
bool isQtOptionWithValue(const QString &name)
{
    static const QStringList names{
        QStringLiteral("platform"),
        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),
        QStringLiteral("session"),
        QStringLiteral("display"),
        QStringLiteral("geometry"),
        QStringLiteral("style"),
        QStringLiteral("stylesheet"),
        QStringLiteral("name"),
        QStringLiteral("title"),
    };
    return names.contains(name);
}

bool isQtFlag(const QString &name)
{
    static const QStringList names{
        QStringLiteral("reverse"),
        QStringLiteral("widgetcount"),
        QStringLiteral("nograb"),
        QStringLiteral("dograb"),
        QStringLiteral("sync"),
    };
    return names.contains(name) || name.startsWith(QLatin1String("qmljsdebugger="));
}

enum class Request
{
    Run,
    Help,
    Version,
    Refused,
};

struct CommandLine
{
    Request request = Request::Run;
    QString complaint; // on Refused, what was wrong
    QStringList links;
};

bool holdsControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Why `argument` cannot be handed on as a link, or empty when it can.
QString linkComplaint(const QString &argument)
{
    const QString shown = plimsy::DisplayName::visible(argument);
    if (!argument.startsWith(QLatin1String("plimsy:"))) {
        return QStringLiteral("'%1' is not a plimsy:// link").arg(shown);
    }
    if (holdsControlCharacter(argument)) {
        return QStringLiteral("'%1' is not a valid link: it holds a control character").arg(shown);
    }
    if (!plimsy::SingleInstanceManager::hasApplicationScheme(argument)) {
        return QStringLiteral("'%1' is not a valid link").arg(shown);
    }
    return {};
}

// What the command line asks for, read whole before anything starts, so that the order of the arguments
// changes nothing: help wins, then the version, then the first refused argument. Both are answered even
// while another Plimsy runs. After "--" every argument is a link.
CommandLine readCommandLine(const QStringList &arguments)
{
    CommandLine line;
    bool wantsHelp = false;
    bool wantsVersion = false;
    bool optionsEnded = false;
    const auto refuse = [&line](const QString &complaint) {
        if (line.complaint.isEmpty()) {
            line.complaint = complaint;
        }
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(QLatin1Char('-'))) {
            const QString complaint = linkComplaint(argument);
            if (complaint.isEmpty()) {
                line.links.append(argument);
            } else {
                refuse(complaint);
            }
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            wantsHelp = true;
        } else if (argument == QLatin1String("--version")) {
            wantsVersion = true;
        } else if (argument == QLatin1String(plimsy::URLConstants::DevBackendArgument)) {
        } else {
            // Qt reads its options with one dash or two, the value after "=" or in the next argument.
            const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
            const qsizetype equals = name.indexOf(QLatin1Char('='));
            if (isQtFlag(name) || (equals > 0 && isQtOptionWithValue(name.left(equals)))) {
                continue;
            }
            if (isQtOptionWithValue(name)) {
                if (i + 1 < arguments.size()) {
                    ++i;
                } else {
                    refuse(QStringLiteral("option '%1' needs a value").arg(plimsy::DisplayName::visible(argument)));
                }
                continue;
            }
            refuse(QStringLiteral("unknown option '%1'").arg(plimsy::DisplayName::visible(argument)));
        }
    }
    if (wantsHelp) {
        line.request = Request::Help;
    } else if (wantsVersion) {
        line.request = Request::Version;
    } else if (!line.complaint.isEmpty()) {
        line.request = Request::Refused;
    }
    return line;
}

// The application, from its making to its end: everything it made is gone when this returns.
int run(int &argc, char **argv, const QStringList &urls, bool choosesXcb)
{
    s_previousHandler = qInstallMessageHandler(startupMessageHandler);
    plimsy::prepareEditorWebEngine();
    // Made before the application so that it outlives it: it bounds the application's own end.
    std::optional<plimsy::EndDeadline> deadline;
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Plimsy"));
    passOnHeldMessages();
    // Terminals and other programs started from here choose their own platform.
    if (choosesXcb) {
        qunsetenv("QT_QPA_PLATFORM");
    }
    plimsy::editorWebEngineApplicationMade();
    plimsy::routeQtMessagesToLog();
    // Standard error keeps what a user must see; what the crash reporter only tells goes to the log.
    kestrix::setInfoLineWriter([](const QString &line) { plimsy::log(line); });
    // The first refresh needs the sign-in and the accounts' keys: the keyring is read meanwhile.
    plimsy::KeychainTokenStore::readAhead();
    plimsy::APIKeyManager::readAhead();
    QApplication::setQuitOnLastWindowClosed(false);
    // Wayland desktops find the icon through the desktop entry of that name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(plimsy::BundleInfo::Identifier));

    plimsy::QuitSignals quitSignals;
    plimsy::AppDelegate delegate;
    delegate.loadInterface();
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    // The windows' icon once the first refresh's request has been started (two turns, as the launch
    // event): loading it costs the first refresh otherwise.
    QTimer::singleShot(0, &app, [&app] {
        QTimer::singleShot(0, &app, [] {
            plimsy::ensureAppResources();
            QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/AppIcon.svg")));
        });
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &plimsy::AppDelegate::applicationWillTerminate);
    // The URL this start was opened with, as the platform delivers it: after launching has finished.
    if (!urls.isEmpty()) {
        QTimer::singleShot(0, &delegate, [&delegate, urls] { delegate.handleURLs(urls); });
    }
    const int result = app.exec();
    deadline.emplace(std::chrono::seconds(1), result);
    // Requests still in transfer end while the delegate and everything their tasks use still exist.
    plimsy::HttpSession::shutdownShared();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const CommandLine line = readCommandLine(arguments);
    switch (line.request) {
    case Request::Help:
        std::fputs(UsageLine, stdout);
        std::fputs(HelpText, stdout);
        return 0;
    case Request::Version:
        std::printf("plimsy %s (build %s)\n", plimsy::BundleInfo::ShortVersion, plimsy::BundleInfo::BuildNumber);
        return 0;
    case Request::Refused:
        std::fprintf(
            stderr, "plimsy: %s\n%sTry 'plimsy --help' for more.\n", qUtf8Printable(line.complaint), UsageLine);
        return 2;
    case Request::Run:
        break;
    }
    const QStringList &urls = line.links;
    // Step W, first half: a second start hands its URLs to the running Plimsy before it needs a display.
    QString failure;
    switch (plimsy::SingleInstanceManager::shared().claim(urls, &failure)) {
    case plimsy::SingleInstanceManager::Claim::HandedOver:
        return 0;
    case plimsy::SingleInstanceManager::Claim::Failed:
        std::fprintf(stderr, "%s\n", qUtf8Printable(failure));
        return 1;
    case plimsy::SingleInstanceManager::Claim::Sole:
        break;
    }

    // The Action Bar's and the menu's placement and the X11 key grab need xcb; in a Wayland session Qt runs
    // through XWayland, unless the user chose otherwise. Without an X display Qt picks its own platform.
    const bool choosesXcb = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY");
    if (choosesXcb) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (!hasDisplay()) {
        std::fprintf(stderr, "%s: neither DISPLAY nor WAYLAND_DISPLAY is set.\n", NoDisplayLine);
        return 1;
    }
    const int result = run(argc, argv, urls, choosesXcb);
    // Only now, with the application and its threads gone: a start meanwhile waited rather than ran beside it.
    plimsy::SingleInstanceManager::shared().releaseLock();
    return result;
}
