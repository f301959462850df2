// Peak memory of an account of two organisations whose servers listings are 20 MB each (one page, as a large
// account's answer may be), read from a FakeHttpServer in another process, each road in fresh processes:
//   current  what a refresh does: ForgeAPIController::fetchAllServers through the request core, both
//            organisations' listings at once, into records; then, as the menu's loader, the active servers
//            by name, each copied into the application's list of loaded servers;
//   readAll  the reading before the answer had bounds: Qt buffers both whole answers, readAll() copies them
//            out, and the same decode and loader's steps make the records.
// The current road also meets listings of other shapes, which fail: many tiny records cut at their end (a
// connection that broke off), and records that nest an unknown member deeply (left to the full parser).
// Prints each road's peak resident growth over its resident set just before the requests (after a warm-up
// request), as a multiple of the listings' size, and what it still holds once the listings are read or have
// failed. The aim for the current road: at most 4x, whatever the shape.
//
//   bench_forge_listing_memory [megabytes] [runs]
#include "BenchForgeServices.h"
#include "FakeHttpServer.h"
#include "LoadAverage.h"
#include "PeakMemory.h"
#include "ProbeEnvironment.h"
#include "core/JSONAPI.h"
#include "core/Server.h"
#include "core/ServerOrder.h"
#include "platform/HttpSession.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace plimsy;

namespace {

const QString AccountId = QStringLiteral("bench-account");
const QString Key = QStringLiteral("bench-key");
const QStringList ListingPaths{QStringLiteral("/api/orgs/bench/servers"), QStringLiteral("/api/orgs/bench-2/servers")};

// Servers with every attribute Forge sends, until the page holds `bytes`.
QByteArray listing(qsizetype bytes)
{
    QByteArray page = R"({"data":[)";
    for (qint64 id = 1; page.size() < bytes; ++id) {
        const int host = int(id % 254) + 1;
        const QJsonObject attributes{
            {"id", id},
            {"credential_id", 1},
            {"name", QStringLiteral("server-%1").arg(id)},
            {"size", "2GB"},
            {"region", "eu-west"},
            {"ip_address", QStringLiteral("203.0.113.%1").arg(host)},
            {"private_ip_address", QStringLiteral("10.0.%1.%2").arg(id / 254 % 256).arg(host)},
            {"php_version", "php83"},
            {"php_cli_version", "php83"},
            {"revoked", false},
            {"type", "app"},
            {"ubuntu_version", "22.04"},
            {"ssh_port", 22},
            {"provider", "custom"},
            {"identifier", QStringLiteral("srv-%1").arg(id)},
            {"opcache_status", "enabled"},
            {"database_type", "mysql8"},
            {"db_status", "installed"},
            {"redis_status", "installed"},
            {"connection_status", "successful"},
            {"timezone", "UTC"},
            {"local_public_key", QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFake%1 worker").arg(id)},
            {"is_ready", true},
        };
        const QJsonObject resource{{"id", QString::number(id)}, {"type", "servers"}, {"attributes", attributes}};
        if (id > 1) {
            page += ',';
        }
        page += QJsonDocument(resource).toJson(QJsonDocument::Compact);
    }
    return page + "]}";
}

// Many servers of only an id, cut before the list ends.
QByteArray tinyCutListing(qsizetype bytes)
{
    QByteArray page = R"({"data":[)";
    for (qint64 id = 1; page.size() < bytes; ++id) {
        page += (id > 1 ? "," : "") + QByteArray(R"({"id":")") + QByteArray::number(id)
                + R"(","type":"servers","attributes":{"id":)" + QByteArray::number(id) + "}}";
    }
    return page;
}

// Servers whose one unknown member nests arrays 200 deep, deeper than the listing reader goes.
QByteArray nestedListing(qsizetype bytes)
{
    const QByteArray nest = QByteArray(200, '[') + QByteArray(200, ']');
    QByteArray page = R"({"data":[)";
    for (qint64 id = 1; page.size() < bytes; ++id) {
        page += (id > 1 ? "," : "") + QByteArray(R"({"id":")") + QByteArray::number(id)
                + R"(","type":"servers","attributes":{"id":)" + QByteArray::number(id) + R"(,"nest":)" + nest + "}}";
    }
    return page + "]}";
}

QByteArray shaped(const QString &shape, qsizetype bytes)
{
    return shape == QLatin1String("tiny-cut") ? tinyCutListing(bytes)
           : shape == QLatin1String("nested") ? nestedListing(bytes)
                                              : listing(bytes);
}

// Resident growth in KiB from just before the request to the peak and to the end, and the records made.
struct Measure
{
    long growth = 0;
    qsizetype servers = 0;
    long kept = 0;
};

// What the menu's loader keeps of the listed servers: the active ones by name, and the application's list
// of loaded servers, which takes a copy of each.
qsizetype keepAsTheLoaderDoes(QList<Server> listed)
{
    qsizetype revoked = 0;
    const QList<Server> active = activeServersByName(std::move(listed), revoked);
    QList<Server> loaded;
    loaded.reserve(active.size());
    for (const Server &server : active) {
        loaded.append(server);
    }
    return loaded.size();
}

// The peak from here on is what counts: the warm-up's and the start's are forgotten.
long startMeasuring()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1) {
        std::fprintf(stderr, "cannot reset the peak resident set\n");
    }
    return bench::residentKilobytes();
}

QCoro::Task<qsizetype> readCurrent(QString base)
{
    bench::BenchForgeServices client(AccountId, Key);
    Account account;
    account.uuid = AccountId;
    ForgeAPIController forge(account, client.services(base + QStringLiteral("/api/")));
    co_await forge.fetchServers(QStringLiteral("warm-up"));
    const long before = startMeasuring();
    qsizetype loaded = 0;
    try {
        QList<Server> servers = co_await forge.fetchAllServers();
        loaded = keepAsTheLoaderDoes(std::move(servers));
    } catch (const std::exception &) {
        // The failing shapes: what counts is what the failure cost.
    }
    std::printf("%ld %lld %ld\n",
                bench::peakResidentKilobytes() - before,
                static_cast<long long>(loaded),
                bench::residentKilobytes() - before);
    co_return loaded;
}

QCoro::Task<qsizetype> readWhole(QString base)
{
    QNetworkAccessManager manager;
    const QUrl warmUp(base + QStringLiteral("/api/orgs/warm-up/servers"));
    std::unique_ptr<QNetworkReply> first(manager.get(QNetworkRequest(warmUp)));
    co_await qCoro(*first).waitForFinished();
    JSONAPIResponse<Server>::decode(first->readAll());
    const long before = startMeasuring();
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    for (const QString &path : ListingPaths) {
        replies.emplace_back(manager.get(QNetworkRequest(QUrl(base + path))));
    }
    QList<Server> servers;
    for (std::unique_ptr<QNetworkReply> &reply : replies) {
        co_await qCoro(*reply).waitForFinished();
    }
    for (std::unique_ptr<QNetworkReply> &reply : replies) {
        const QByteArray body = reply->readAll();
        reply.reset();
        for (const JSONAPIResource<Server> &resource : JSONAPIResponse<Server>::decode(body).data) {
            servers.append(resource.attributes);
        }
    }
    const qsizetype loaded = keepAsTheLoaderDoes(std::move(servers));
    std::printf("%ld %lld %ld\n",
                bench::peakResidentKilobytes() - before,
                static_cast<long long>(loaded),
                bench::residentKilobytes() - before);
    co_return loaded;
}

int serve(QCoreApplication &app, qsizetype bytes, const QString &shape)
{
    test::FakeHttpServer server;
    const QByteArray page = shaped(shape, bytes);
    for (const QString &path : ListingPaths) {
        server.route("GET", path, test::FakeResponse::json(page));
    }
    server.route(
        "GET",
        QStringLiteral("/api/orgs"),
        test::FakeResponse::json(R"({"data":[)"
                                 R"({"id":"1","type":"organizations","attributes":{"name":"Bench","slug":"bench"}},)"
                                 R"({"id":"2","type":"organizations","attributes":{"name":"Bench 2","slug":"bench-2"}})"
                                 R"(]})"));
    server.route("GET", QStringLiteral("/api/orgs/warm-up/servers"), test::FakeResponse::json(listing(1)));
    std::printf("%s %lld\n",
                server.url(QStringLiteral("/")).toEncoded().constData(),
                static_cast<long long>(page.size() * ListingPaths.size()));
    std::fflush(stdout);
    return app.exec();
}

int measure(QCoreApplication &app, const QString &road, const QString &base)
{
    int status = 1;
    QCoro::Task<qsizetype> task = road == QLatin1String("current") ? readCurrent(base) : readWhole(base);
    QCoro::connect(std::move(task), &app, [&](qsizetype) {
        status = 0;
        app.quit();
    });
    app.exec();
    std::fflush(stdout);
    return status;
}

// One road's figures from `runs` fresh processes.
std::vector<Measure> runRoad(const QString &road, const QString &base, int runs)
{
    std::vector<Measure> results;
    for (int i = 0; i < runs; ++i) {
        // The client logs and reads its settings: in folders of the run's own.
        QTemporaryDir home;
        QProcess child;
        child.setProcessEnvironment(bench::probeEnvironment(home, {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}));
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure"), road, base});
        if (!child.waitForFinished(120'000) || child.exitCode() != 0) {
            std::fprintf(stderr, "the %s road failed\n", qPrintable(road));
            continue;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        results.push_back({fields.value(0).toLong(), fields.value(1).toLongLong(), fields.value(2).toLong()});
    }
    std::sort(results.begin(), results.end(), [](const Measure &a, const Measure &b) { return a.growth < b.growth; });
    return results;
}

// One shape's listings, served from another process: the base URL and the listings' size in KiB.
struct Served
{
    std::unique_ptr<QProcess> process;
    QString base;
    double kilobytes = 0;
};

Served serveShape(const QString &shape, qsizetype megabytes)
{
    Served served;
    served.process = std::make_unique<QProcess>();
    served.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    served.process->start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--serve"), QString::number(megabytes * 1024 * 1024), shape});
    if (!served.process->waitForReadyRead(120'000)) {
        std::fprintf(stderr, "the server did not start\n");
        return served;
    }
    const QList<QByteArray> announced = served.process->readLine().trimmed().split(' ');
    served.base = QString::fromLatin1(announced.value(0)).chopped(1);
    served.kilobytes = announced.value(1).toDouble() / 1024;
    return served;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("--serve")) {
        return serve(app, arguments.value(2).toLongLong(), arguments.value(3));
    }
    if (arguments.value(1) == QLatin1String("--measure")) {
        return measure(app, arguments.value(2), arguments.value(3));
    }
    // Each organisation's listing.
    const qsizetype megabytes = std::max(1, arguments.value(1, QStringLiteral("20")).toInt());
    const int runs = std::max(1, arguments.value(2, QStringLiteral("3")).toInt());

    std::printf("Peak resident growth reading two organisations' servers listings at once, %lld MiB each (median "
                "of %d processes, load average %.2f)\n",
                static_cast<long long>(megabytes),
                runs,
                bench::loadAverage());
    struct Road
    {
        QString shape;
        QString road;
    };
    const Road roads[] = {{QStringLiteral("full"), QStringLiteral("current")},
                          {QStringLiteral("full"), QStringLiteral("readAll")},
                          {QStringLiteral("tiny-cut"), QStringLiteral("current")},
                          {QStringLiteral("nested"), QStringLiteral("current")}};
    double worst = 0;
    double full[2] = {0, 0};
    Served served;
    for (const Road &road : roads) {
        if (!served.process || served.process->arguments().value(2) != road.shape) {
            if (served.process) {
                served.process->kill();
                served.process->waitForFinished();
            }
            served = serveShape(road.shape, megabytes);
            if (served.base.isEmpty()) {
                return 1;
            }
        }
        const std::vector<Measure> results = runRoad(road.road, served.base, runs);
        if (results.empty()) {
            return 1;
        }
        const Measure &median = results[results.size() / 2];
        const double ratio = double(median.growth) / served.kilobytes;
        std::printf("  %-8s %-8s %7.1f MiB peak, %7.1f MiB kept, %lld servers: %.2fx the listings\n",
                    qPrintable(road.shape),
                    qPrintable(road.road),
                    double(median.growth) / 1024,
                    double(median.kept) / 1024,
                    static_cast<long long>(median.servers),
                    ratio);
        if (road.road == QLatin1String("current")) {
            worst = std::max(worst, ratio);
        }
        if (road.shape == QLatin1String("full")) {
            full[road.road == QLatin1String("current") ? 0 : 1] = ratio;
        }
    }
    std::printf("  full: current / readAll: %.2fx; worst shape on the current road: %.2fx the listings (aim: at most "
                "4x) %s\n",
                full[0] / full[1],
                worst,
                worst <= 4 ? "ok" : "MISSED");
    served.process->kill();
    served.process->waitForFinished();
    return 0;
}
