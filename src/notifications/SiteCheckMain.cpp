// site-check URL...: checks the addresses as the application checks sites, in one forced pass of the site
// monitor manager: site 1, 2, ... in argument order, named "site-<id>", each address as the site's alias.
// Prints "<id> up" or "<id> down: <message>" per site and, last, "pass: <n> sites in <ms> ms". Exits with 0
// when every site is up, 1 when one is not, 2 on a wrong command line.
#include "notifications/AddressChecks.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace plimsy;

namespace {

constexpr const char *Usage =
    "Usage: site-check [--] URL...\n"
    "Checks each address as Plimsy checks a site and prints \"<n> up\" or \"<n> down: <reason>\".\n"
    "Exits with 0 when every site is up, 1 when one is not.\n";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList addresses = app.arguments().mid(1);
    if (addresses.contains(QLatin1String("--help")) || addresses.contains(QLatin1String("-h"))) {
        std::fputs(Usage, stdout);
        return 0;
    }
    // After "--" every argument is an address, one starting with "-" too.
    const qsizetype separator = addresses.indexOf(QLatin1String("--"));
    const QStringList options = separator < 0 ? addresses : addresses.first(separator);
    for (const QString &option : options) {
        if (option.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "site-check: unknown option '%s'\n%s", qUtf8Printable(option), Usage);
            return 2;
        }
    }
    if (separator >= 0) {
        addresses.removeAt(separator);
    }
    if (addresses.isEmpty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    AddressChecks checks(addresses);
    QObject::connect(&checks, &AddressChecks::finished, &app, &QCoreApplication::quit);
    QElapsedTimer elapsed;
    elapsed.start();
    checks.start();
    app.exec();
    const qint64 milliseconds = elapsed.elapsed();

    bool allUp = true;
    for (const Site &site : checks.checkedSites()) {
        const MonitoringStatus status = checks.status(site.id);
        QString line = QString::number(site.id);
        allUp = allUp && status.isUp();
        if (status.isUp()) {
            line += QStringLiteral(" up");
        } else if (status.isDown()) {
            line += QStringLiteral(" down: ") + status.error.value_or(QString());
        } else {
            line += QStringLiteral(" unchecked");
        }
        std::printf("%s\n", qUtf8Printable(line));
    }
    std::printf("pass: %lld sites in %lld ms\n",
                static_cast<long long>(addresses.size()),
                static_cast<long long>(milliseconds));
    return allUp ? 0 : 1;
}
