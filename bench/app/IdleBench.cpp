// bench_app_idle: plimsy left alone in the tray, next to an empty Qt tray application (empty_tray_probe
// --stay) started with it. Both run on the xcb platform and register with a StatusNotifier watcher of
// this process's, which walks every submenu of both once the first refresh is done, as a user going
// through the menu. Between 25 and 85 s after start it measures each one's resident set and wake-ups (the
// context switches of all its threads, from /proc/PID/task/*/status) and prints them as ratios. One account
// of 20 servers and 200 sites on a FakeForge; site checks are off, as they would reach the sites' hosts.
//
//   scripts/sealed build/ci/bin/bench_app_idle     (needs an X display, a session bus and a keyring)
#include "BenchAccount.h"
#include "BenchProcess.h"
#include "DbusMenuWalk.h"
#include "FakeStatusNotifierWatcher.h"
#include "LoadAverage.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>

#include <cstdio>
#include <future>

using namespace plimsy;
using namespace plimsy::bench;

namespace {

constexpr qint64 MenuWalkAt = 12'000;
constexpr qint64 MeasureFrom = 25'000;
constexpr qint64 MeasureUntil = 85'000;

struct Sample
{
    QHash<QString, long long> switches; // by thread id
    QMap<QString, int> threadNames;     // how many threads bear each name
    double residentMiB = 0;
    int threads = 0;
};

// Context switches from `from` to `until`: those of the threads alive at `until` (whole, for one that
// began meanwhile). A thread that ended meanwhile takes its own with it.
long long switchesBetween(const Sample &from, const Sample &until)
{
    long long total = 0;
    for (auto thread = until.switches.cbegin(); thread != until.switches.cend(); ++thread) {
        total += thread.value() - from.switches.value(thread.key(), 0);
    }
    return total;
}

Sample sample(qint64 pid)
{
    Sample result;
    const QString process = QStringLiteral("/proc/%1").arg(pid);
    const auto fieldsOf = [](const QString &path, const auto &each) {
        QFile status(path);
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                each(line);
            }
        }
    };
    fieldsOf(process + QStringLiteral("/status"), [&](const QByteArray &line) {
        if (line.startsWith("VmRSS:")) {
            result.residentMiB = line.mid(6).trimmed().split(' ').constFirst().toDouble() / 1024.0;
        }
    });
    for (const QString &task : QDir(process + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ++result.threads;
        QFile comm(process + QStringLiteral("/task/") + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly)) {
            ++result.threadNames[QString::fromUtf8(comm.readAll().trimmed())];
        }
        fieldsOf(process + QStringLiteral("/task/") + task + QStringLiteral("/status"), [&](const QByteArray &line) {
            if (line.contains("ctxt_switches:")) {
                result.switches[task] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        });
    }
    return result;
}

// Turns the event loop (FakeForge serves from it) until `done` or the deadline.
template <typename Done> bool turnUntil(const QDeadlineTimer &deadline, Done done)
{
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Every submenu of every registered item, from another thread: the calls block while the items' menus
// may ask FakeForge, which answers from this one.
bool walkMenus(const QStringList &items)
{
    auto walk = std::async(std::launch::async, [items] {
        bool ok = true;
        for (const QString &item : items) {
            ok = openEverySubmenu(item) && ok;
        }
        return ok;
    });
    turnUntil(QDeadlineTimer(120'000),
              [&] { return walk.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return walk.get();
}

void printRow(const char *label, const Sample &at, double wakeups)
{
    std::printf("  %-28s %7.1f MiB  %3d threads  %6.2f wake-ups/s\n", label, at.residentMiB, at.threads, wakeups);
}

int measure()
{
    test::FakeForge forge;
    forge.buildAccount(1, 20, 200);
    test::FakeHttpServer backend;
    for (const char *path : {"/api/v1/stats", "/v1/announcements"}) {
        backend.route("*", QString::fromLatin1(path), test::FakeResponse::empty(204));
    }
    if (!signInOneAccount()) {
        return 1;
    }
    UserDefaults::standard().setValue(QStringLiteral("monitorSites"), false);
    test::FakeStatusNotifierWatcher watcher;
    if (!watcher.isRunning()) {
        std::fputs("no StatusNotifier watcher could be started on the session bus\n", stderr);
        return 1;
    }
    QProcessEnvironment environment = fakeServicesEnvironment(forge, backend);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess anchor;
    QProcess plimsy;
    for (QProcess *process : {&anchor, &plimsy}) {
        process->setProcessEnvironment(environment);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    QElapsedTimer clock;
    clock.start();
    anchor.start(besideThisProgram("empty_tray_probe"), {QStringLiteral("--stay")});
    plimsy.start(besideThisProgram("plimsy"), {});
    anchor.waitForStarted(30'000);
    plimsy.waitForStarted(30'000);
    const auto stop = [&] {
        for (QProcess *process : {&plimsy, &anchor}) {
            process->kill();
            process->waitForFinished();
        }
    };
    const auto fail = [&](const char *message) {
        std::fprintf(stderr, "%s\n", message);
        stop();
        return 1;
    };
    const auto running = [&] { return anchor.state() == QProcess::Running && plimsy.state() == QProcess::Running; };
    // Turns the event loop until that time after start; false when a program ended before.
    const auto at = [&](qint64 milliseconds) {
        turnUntil(QDeadlineTimer(milliseconds - clock.elapsed()), [&] { return !running(); });
        return running();
    };

    if (!at(MenuWalkAt) || watcher.registeredItems().size() < 2 || forge.requests().isEmpty()) {
        std::fprintf(stderr,
                     "%d tray items registered, %lld requests to FakeForge; exit codes: plimsy %d, anchor %d\n",
                     int(watcher.registeredItems().size()),
                     static_cast<long long>(forge.requests().size()),
                     plimsy.state() == QProcess::Running ? -1 : plimsy.exitCode(),
                     anchor.state() == QProcess::Running ? -1 : anchor.exitCode());
        return fail("plimsy or the empty tray application did not come up with its tray item and refresh");
    }
    if (!walkMenus(watcher.registeredItems())) {
        return fail("a menu could not be read over D-Bus");
    }
    if (!at(MeasureFrom)) {
        return fail("a program ended early");
    }
    const Sample plimsyFrom = sample(plimsy.processId());
    const Sample anchorFrom = sample(anchor.processId());
    const double seconds = double(MeasureUntil - MeasureFrom) / 1000.0;
    if (!at(MeasureUntil)) {
        return fail("a program ended early");
    }
    const Sample plimsyUntil = sample(plimsy.processId());
    const Sample anchorUntil = sample(anchor.processId());
    stop();

    const double plimsyWakeups = double(switchesBetween(plimsyFrom, plimsyUntil)) / seconds;
    const double anchorWakeups = double(switchesBetween(anchorFrom, anchorUntil)) / seconds;
    const double memory = plimsyUntil.residentMiB / anchorUntil.residentMiB;
    std::printf("Idle from %lld to %lld s after start, every submenu opened at %lld s (load average %.2f):\n",
                MeasureFrom / 1000,
                MeasureUntil / 1000,
                MenuWalkAt / 1000,
                loadAverage());
    printRow("plimsy, one account", plimsyUntil, plimsyWakeups);
    printRow("empty tray application", anchorUntil, anchorWakeups);
    std::printf(
        "  memory: %.2fx the empty application's (aim: at most 2.00x) %s\n", memory, memory <= 2.0 ? "ok" : "MISSED");
    std::printf("  wake-ups: %.2f/s, the empty application %.2f/s (aim: at most 1/s) %s\n",
                plimsyWakeups,
                anchorWakeups,
                plimsyWakeups <= 1.0 ? "ok" : "MISSED");
    QStringList names;
    for (auto name = plimsyUntil.threadNames.cbegin(); name != plimsyUntil.threadNames.cend(); ++name) {
        names << (name.value() > 1 ? QStringLiteral("%1 x%2").arg(name.key()).arg(name.value()) : name.key());
    }
    std::printf("  plimsy's threads: %s\n", qUtf8Printable(names.join(QStringLiteral(", "))));
    std::printf(
        "idle rss_ratio=%.2f wakeups_per_s=%.2f anchor_wakeups_per_s=%.2f\n", memory, plimsyWakeups, anchorWakeups);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !QDBusConnection::sessionBus().isConnected()) {
        std::fputs("needs an X display and a session bus: scripts/sealed bench_app_idle\n", stderr);
        return 2;
    }
    return measure();
}
