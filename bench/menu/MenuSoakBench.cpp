// bench_menu_soak: the status menu over a day of refreshes. 40 refreshes of two accounts with 124 servers
// served by FakeForge (the demo's accounts and organisations, grown), with every submenu opened over D-Bus
// after each, as a tray host does when the user goes through the menu; prints the resident set after
// rounds 10 and 40 next to its anchor, the same run with no submenu opened. Each run is a fresh process
// exporting its menu to this one, which plays the desktop's StatusNotifier watcher and host.
// With --long, one run of that many minutes as a week in the tray goes: a refresh every 30 s, every site
// checked (against FakeForge) at the shortest interval, every submenu opened after each refresh; it prints
// the resident and anonymous memory and the log folder as they go, their growth per hour after the first
// five minutes, and whether log files of days no longer kept were removed.
//
//   scripts/sealed build/ci/bin/bench_menu_soak [--long <minutes> [<seconds between refreshes>]]
//                                                        (needs a session bus and an X display)
//
//   bench_menu_soak --probe [<rounds> <seconds between refreshes> <site checks 0|1>]
//                             one run, on the xcb platform: after each refresh prints
//                             "ready <round> <seconds> <rss KiB> <anonymous KiB> <log folder KiB>" and waits
//                             for a line on its input; at the end prints
//                             "rss_kb_10=<n> rss_kb_40=<n> items=<n> sites=<n> old_logs=<n>"
// PLIMSY_SOAK_WRAPPER, when set, is the command the probe runs under (heaptrack, for one).
#include "BenchServices.h"
#include "DbusMenuWalk.h"
#include "DemoData.h"
#include "FakeStatusNotifierWatcher.h"
#include "LoadAverage.h"
#include "PeakMemory.h"
#include "ProbeEnvironment.h"
#include "account/AuthService.h"
#include "core/APIKeyManager.h"
#include "core/AccountManager.h"
#include "core/Logger.h"
#include "core/Reachability.h"
#include "menu/AppState.h"
#include "menu/FavoriteSitesStore.h"
#include "menu/StatusMenuController.h"
#include "notifications/SiteMonitorManager.h"
#include "platform/NetworkReachability.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int Rounds = 40;
constexpr int FirstMeasuredRound = 10;
constexpr int Servers = 124;
constexpr int LongRunSecondsBetweenRefreshes = 30;
constexpr double LongRunSettlingMinutes = 5;

struct ProbeOptions
{
    int rounds = Rounds;
    int secondsBetweenRefreshes = 0;
    bool checksSites = false;
};

// Kibibytes of the files in a folder.
long long folderKilobytes(const QString &folder)
{
    long long bytes = 0;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files)) {
        bytes += entry.size();
    }
    return bytes / 1024;
}

// Log files of days long gone, as a folder that was never cleared holds them: the logger should remove them.
int seedOldLogFiles(const QString &folder)
{
    int made = 0;
    for (int daysAgo = 10; daysAgo < 13; ++daysAgo) {
        QFile file(QDir(folder).filePath(
            plimsy::Logger::logFileName(QStringLiteral("Plimsy"), QDateTime::currentDateTime().addDays(-daysAgo))));
        made += file.open(QIODevice::WriteOnly) && file.write(QByteArray(64 * 1024, 'x')) > 0 ? 1 : 0;
    }
    return made;
}

int countOldLogFiles(const QString &folder)
{
    int count = 0;
    for (int daysAgo = 10; daysAgo < 13; ++daysAgo) {
        count += QFileInfo::exists(QDir(folder).filePath(plimsy::Logger::logFileName(
                     QStringLiteral("Plimsy"), QDateTime::currentDateTime().addDays(-daysAgo))))
                     ? 1
                     : 0;
    }
    return count;
}

qsizetype countItems(const QMenu *menu)
{
    qsizetype count = 0;
    for (const QAction *item : menu->actions()) {
        count += 1 + (item->menu() ? countItems(item->menu()) : 0);
    }
    return count;
}

bool waitUntilIdle(const plimsy::AppState &state, const plimsy::StatusMenuController &controller)
{
    const QDeadlineTimer deadline(60'000);
    while (state.isLoadingData() || controller.hasRunningLoaders()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // What the application's event loop does next: deletes what was left for it to delete.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

// Waits, turning the event loop, for one line on standard input: the host has done with the menu.
bool waitForHost()
{
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    bool ended = false;
    bool closed = false;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte = 0;
        const ssize_t read = ::read(STDIN_FILENO, &byte, 1);
        closed = read <= 0;
        ended = closed || byte == '\n';
    });
    while (!ended) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return !closed;
}

int runProbe(const ProbeOptions &options)
{
    plimsy::test::FakeForge forge;
    const QList<plimsy::test::DemoAccount> demo = plimsy::test::buildDemoData(forge, Servers);
    const QString logFolder = plimsy::Logger::shared().logDirectory().value_or(QString());
    seedOldLogFiles(logFolder);

    const QTemporaryDir scratch;
    plimsy::UserDefaults defaults(scratch.filePath(QStringLiteral("menu-soak-bench.conf")));
    defaults.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    defaults.setValue(QStringLiteral("migratedKeysToMultiAccount"), true);
    defaults.setValue(QStringLiteral("monitorSites"), options.checksSites);
    defaults.setValue(QStringLiteral("monitorSitesInterval"),
                      plimsy::SiteMonitorManager::monitorIntervals().constFirst());
    // Every site answers from FakeForge's own server, so its check stays on this machine.
    QMap<qint64, QString> siteAddresses;
    forge.http().route("GET", QStringLiteral("/soak/up"), plimsy::test::FakeResponse::text("up"));
    for (const auto &site : forge.sites()) {
        siteAddresses.insert(site.id, forge.http().url(QStringLiteral("/soak/up")).toString());
    }
    plimsy::APIKeyManager keys(std::make_unique<plimsy::bench::MemoryKeychain>());
    QList<plimsy::Account> accounts;
    for (const plimsy::test::DemoAccount &entry : demo) {
        plimsy::Account account;
        account.name = entry.name;
        account.uuid = entry.uuid;
        account.hiddenServers = entry.hiddenServers;
        account.aliasSiteToURL = siteAddresses;
        accounts.append(account);
        keys.setAPIKey(entry.uuid, entry.key);
    }
    plimsy::AccountManager::saveAccounts(accounts, defaults);

    plimsy::AppState state;
    plimsy::StatusMenuServices services;
    plimsy::bench::withoutWindows(services);
    services.defaults = &defaults;
    plimsy::bench::SignedInServices signedIn(defaults);
    services.authService = &signedIn.container.authService();
    services.forge.baseURL = forge.apiBase().toString();
    services.forge.apiKeys = &keys;
    plimsy::NetworkReachability *network = nullptr;
    services.makeReachability = [&network] {
        auto target = std::make_unique<plimsy::NetworkReachability>(QStringLiteral("none"));
        network = target.get();
        network->injectFlags(0);
        return std::make_unique<plimsy::Reachability>(std::move(target));
    };
    plimsy::StatusMenuController controller(state, services);
    controller.setup();
    QCoreApplication::processEvents();
    // The network coming up starts the first refresh.
    network->injectFlags(plimsy::ReachabilityFlag::Reachable);
    const QDeadlineTimer started(60'000);
    while (controller.refreshGeneration() == 0 && !started.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    long rssAtFirst = 0;
    qsizetype items = 0;
    QElapsedTimer clock;
    clock.start();
    for (int round = 1; round <= options.rounds; ++round) {
        if (round > 1) {
            // Paced from the first refresh; a negative wait would be none at all to QDeadlineTimer.
            const qint64 due = qint64(round - 1) * options.secondsBetweenRefreshes * 1000;
            while (clock.elapsed() < due) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            const quint64 generation = controller.refreshGeneration();
            controller.updateServers();
            if (controller.refreshGeneration() == generation) {
                std::fprintf(stderr, "round %d: the refresh did not start\n", round);
                return 1;
            }
        }
        // The fake's log of every request it served is the benchmark's memory, not the menu's.
        forge.http().clearRequests();
        if (!waitUntilIdle(state, controller)) {
            std::fprintf(stderr, "round %d: the refresh did not end\n", round);
            return 1;
        }
        std::printf("ready %d %lld %ld %ld %lld\n",
                    round,
                    clock.elapsed() / 1000,
                    plimsy::bench::residentKilobytes(),
                    plimsy::bench::statusKilobytes("RssAnon:"),
                    folderKilobytes(logFolder));
        std::fflush(stdout);
        if (!waitForHost()) {
            return 1;
        }
        items = countItems(controller.statusMenu());
        if (round == FirstMeasuredRound) {
            rssAtFirst = plimsy::bench::residentKilobytes();
        }
    }
    std::printf("rss_kb_10=%ld rss_kb_40=%ld items=%lld sites=%lld old_logs=%d\n",
                rssAtFirst,
                plimsy::bench::residentKilobytes(),
                static_cast<long long>(items),
                static_cast<long long>(state.siteList.size()),
                countOldLogFiles(logFolder));
    std::fflush(stdout);
    return 0;
}

struct Figures
{
    double first = 0; // MiB after round 10
    double last = 0;  // MiB after the last round
    long long items = 0;
    long long sites = 0;
    int oldLogs = 0; // log files of days no longer kept, left at the end
};

// One "ready" line of the probe: seconds since its first refresh, resident and anonymous memory, log folder.
struct RoundFigures
{
    double minutes = 0;
    double residentMiB = 0;
    double anonymousMiB = 0;
    double logsMiB = 0;
};

// Least-squares growth per hour of one figure over the rounds after the first minutes.
double growthPerHour(const QList<RoundFigures> &rounds, double RoundFigures::*figure)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const RoundFigures &round : rounds) {
        if (round.minutes >= LongRunSettlingMinutes) {
            n += 1;
            sx += round.minutes;
            sy += round.*figure;
            sxx += round.minutes * round.minutes;
            sxy += round.minutes * round.*figure;
        }
    }
    const double denominator = n * sxx - sx * sx;
    return n < 2 || denominator == 0 ? 0 : 60 * (n * sxy - sx * sy) / denominator;
}

std::optional<Figures>
runChild(bool openMenus, const QStringList &probeArguments = {}, QList<RoundFigures> *rounds = nullptr)
{
    QTemporaryDir home;
    QProcessEnvironment environment =
        plimsy::bench::probeEnvironment(home, {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"});
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    plimsy::test::FakeStatusNotifierWatcher watcher;
    if (!watcher.isRunning()) {
        std::fputs("no StatusNotifier watcher could be started on the session bus\n", stderr);
        return std::nullopt;
    }
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList command = qEnvironmentVariable("PLIMSY_SOAK_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    command << QCoreApplication::applicationFilePath() << QStringLiteral("--probe") << probeArguments;
    probe.start(command.takeFirst(), command);
    QString output;
    while (probe.state() != QProcess::NotRunning || probe.canReadLine()) {
        if (!probe.canReadLine()) {
            probe.waitForReadyRead(50);
            continue;
        }
        const QString line = QString::fromUtf8(probe.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("ready "))) {
            output += line;
            continue;
        }
        if (rounds) {
            const QStringList fields = line.split(QLatin1Char(' '));
            rounds->append({fields.value(2).toDouble() / 60,
                            fields.value(3).toDouble() / 1024,
                            fields.value(4).toDouble() / 1024,
                            fields.value(5).toDouble() / 1024});
            std::printf("  %5.1f min  resident %7.1f MiB  anonymous %7.1f MiB  log folder %6.1f MiB\n",
                        rounds->constLast().minutes,
                        rounds->constLast().residentMiB,
                        rounds->constLast().anonymousMiB,
                        rounds->constLast().logsMiB);
            std::fflush(stdout);
        }
        if (openMenus) {
            const QDeadlineTimer registered(20'000);
            while (watcher.registeredItems().isEmpty() && !registered.hasExpired()) {
                QThread::msleep(20);
            }
            if (watcher.registeredItems().isEmpty()
                || !plimsy::bench::openEverySubmenu(watcher.registeredItems().constFirst())) {
                std::fputs("the probe's menu could not be read over D-Bus\n", stderr);
                probe.kill();
                probe.waitForFinished();
                return std::nullopt;
            }
        }
        probe.write("\n");
    }
    probe.waitForFinished();
    const auto match =
        QRegularExpression(
            QStringLiteral("rss_kb_10=(\\d+) rss_kb_40=(\\d+) items=(\\d+) sites=(\\d+) old_logs=(\\d+)"))
            .match(output);
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0 || !match.hasMatch()) {
        std::fprintf(stderr, "the run failed: %s\n", qUtf8Printable(output));
        return std::nullopt;
    }
    return Figures{match.captured(1).toDouble() / 1024.0,
                   match.captured(2).toDouble() / 1024.0,
                   match.captured(3).toLongLong(),
                   match.captured(4).toLongLong(),
                   match.captured(5).toInt()};
}

void printRow(const char *label, const Figures &figures)
{
    std::printf("  %-26s round %d: %7.1f MiB   round %d: %7.1f MiB   growth %6.1f MiB   %6lld items at the end\n",
                label,
                FirstMeasuredRound,
                figures.first,
                Rounds,
                figures.last,
                figures.last - figures.first,
                figures.items);
}

int runLong(int minutes, int secondsBetweenRefreshes)
{
    const int rounds = std::max(2, minutes * 60 / secondsBetweenRefreshes);
    std::printf("%d minutes: a refresh every %d s with every submenu opened, every site checked at the shortest "
                "interval\n",
                minutes,
                secondsBetweenRefreshes);
    QList<RoundFigures> figures;
    const auto run = runChild(
        true, {QString::number(rounds), QString::number(secondsBetweenRefreshes), QStringLiteral("1")}, &figures);
    if (!run) {
        return 1;
    }
    const double resident = growthPerHour(figures, &RoundFigures::residentMiB);
    std::printf("%lld sites; load average %.2f. Growth per hour after the first %.0f minutes (least squares):\n",
                run->sites,
                plimsy::bench::loadAverage(),
                LongRunSettlingMinutes);
    std::printf("  resident %.2f MiB/h (aim: flat, under 0.5) %s, anonymous %.2f MiB/h, log folder %.2f MiB/h\n",
                resident,
                resident < 0.5 ? "ok" : "MISSED",
                growthPerHour(figures, &RoundFigures::anonymousMiB),
                growthPerHour(figures, &RoundFigures::logsMiB));
    std::printf("  log files of days no longer kept left at the end: %d of 3 (aim: 0) %s\n",
                run->oldLogs,
                run->oldLogs == 0 ? "ok" : "MISSED");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && QByteArray(argv[1]) == "--probe") {
        QApplication app(argc, argv);
        ProbeOptions options;
        if (argc == 5) {
            options = {QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt(), QByteArray(argv[4]) == "1"};
        }
        return runProbe(options);
    }
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !QDBusConnection::sessionBus().isConnected()) {
        std::fputs("needs an X display and a session bus: scripts/sealed bench_menu_soak\n", stderr);
        return 2;
    }
    if ((argc == 3 || argc == 4) && QByteArray(argv[1]) == "--long") {
        return runLong(QByteArray(argv[2]).toInt(),
                       argc == 4 ? std::max(1, QByteArray(argv[3]).toInt()) : LongRunSecondsBetweenRefreshes);
    }
    const auto anchor = runChild(false);
    const auto subject = runChild(true);
    if (!anchor || !subject) {
        return 1;
    }
    std::printf("%d refreshes of %d servers and %lld sites in two accounts (load average %.2f):\n",
                Rounds,
                Servers,
                subject->sites,
                plimsy::bench::loadAverage());
    printRow("no submenu opened (anchor)", *anchor);
    printRow("every submenu opened", *subject);
    const double growth = subject->last - subject->first;
    std::printf("  opened / anchor: %.2fx the resident set at round %d, %.2fx at round %d\n",
                subject->first / anchor->first,
                FirstMeasuredRound,
                subject->last / anchor->last,
                Rounds);
    std::printf("  growth over rounds %d to %d with every submenu opened: %.1f MiB (aim: at most 8 MiB) %s\n",
                FirstMeasuredRound,
                Rounds,
                growth,
                growth <= 8.0 ? "ok" : "MISSED");
    return 0;
}
