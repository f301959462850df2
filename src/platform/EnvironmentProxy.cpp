#include "platform/EnvironmentProxy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <chrono>
#include <initializer_list>
#include <optional>

namespace plimsy {

namespace {

// How long an address found for a proxy's name is used before it is looked up again.
constexpr std::chrono::milliseconds AddressLifetime{60000};

struct KnownAddress
{
    QHostAddress address;
    QElapsedTimer found;
};

QMutex s_addressesMutex;
QHash<QString, KnownAddress> s_addresses;

// Tools disagree on the port a proxy URL without one means; curl's 1080 is the most common reading.
constexpr int DefaultProxyPort = 1080;

struct Setting
{
    QString name;
    QString value;
};

// The first of the variables that is set, and its name.
Setting environment(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const QString value = qEnvironmentVariable(name).trimmed();
        if (!value.isEmpty()) {
            return {QString::fromLatin1(name), value};
        }
    }
    return {};
}

// "localhost." is the same host as "localhost".
QString withoutRootDot(QString host)
{
    if (host.endsWith(QLatin1Char('.'))) {
        host.chop(1);
    }
    return host;
}

bool isLocal(const QString &host)
{
    QHostAddress address;
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
           || host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive)
           || (address.setAddress(host) && address.isLoopback());
}

bool entryNames(QString entry, const QString &host, int port)
{
    // ":port" after "[v6]" or after a name with no other colon: a bare IPv6 address has colons of its own.
    std::optional<QString> entryPort;
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return false;
        }
        if (entry.mid(close + 1).startsWith(QLatin1Char(':'))) {
            entryPort = entry.mid(close + 2);
        }
        entry = entry.mid(1, close - 1);
    } else if (entry.count(QLatin1Char(':')) == 1) {
        entryPort = entry.section(QLatin1Char(':'), 1);
        entry = entry.section(QLatin1Char(':'), 0, 0);
    }
    if (entryPort && *entryPort != QString::number(port)) {
        return false;
    }
    // An address matches an address or a subnet, never a name.
    QHostAddress hostAddress;
    if (hostAddress.setAddress(host)) {
        if (entry.contains(QLatin1Char('/'))) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            return !subnet.first.isNull() && hostAddress.isInSubnet(subnet);
        }
        return hostAddress.isEqual(QHostAddress(entry));
    }
    if (entry.startsWith(QLatin1String("*."))) {
        entry.remove(0, 1);
    }
    if (entry.startsWith(QLatin1Char('.'))) {
        entry.remove(0, 1);
    }
    if (entry.isEmpty()) {
        return false;
    }
    return host.compare(entry, Qt::CaseInsensitive) == 0
           || host.endsWith(QLatin1Char('.') + entry, Qt::CaseInsensitive);
}

// Whether a "no_proxy" list names the host (and port) of the URL.
bool isExcluded(const QString &noProxy, const QUrl &url)
{
    const QString host = withoutRootDot(url.host());
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    const QStringList entries = noProxy.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (entry == QLatin1String("*") || entryNames(entry, host, port)) {
            return true;
        }
    }
    return false;
}

// Which part of a proxy URL that QUrl cannot read (or that names no host) is at fault, worked out on the
// text itself: the value is never shown, as it may hold the password.
QString unreadablePart(const QString &value)
{
    const qsizetype schemeEnd = value.indexOf(QLatin1String("://"));
    const QString rest = schemeEnd >= 0 ? value.mid(schemeEnd + 3) : value;
    const QString authority = rest.left(rest.indexOf(QLatin1Char('/')));
    const QString userInfoHelp = QStringLiteral("in its user name or password, write @ as %40, : as %3A and / as %2F");
    if (authority.count(QLatin1Char('@')) > 1) {
        return userInfoHelp;
    }
    const QString hostAndPort = authority.mid(authority.indexOf(QLatin1Char('@')) + 1);
    QString host = hostAndPort;
    QString port;
    if (hostAndPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostAndPort.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return QStringLiteral("its host is not a name or address");
        }
        host = hostAndPort.left(close + 1);
        port = hostAndPort.mid(close + 1);
    } else if (const qsizetype colon = hostAndPort.indexOf(QLatin1Char(':')); colon >= 0) {
        host = hostAndPort.left(colon);
        port = hostAndPort.mid(colon);
    }
    if (host.isEmpty()) {
        return QStringLiteral("it names no host");
    }
    if (!port.isEmpty() && port != QLatin1String(":")) {
        bool isNumber = false;
        const int number = port.mid(1).toInt(&isNumber);
        if (!port.startsWith(QLatin1Char(':')) || !isNumber || number < 1 || number > 65535) {
            return QStringLiteral("its port is not a number from 1 to 65535");
        }
    }
    QUrl hostOnly;
    hostOnly.setHost(host, QUrl::StrictMode);
    if (!hostOnly.isValid() || hostOnly.host().isEmpty()) {
        return QStringLiteral("its host is not a name or address");
    }
    return userInfoHelp;
}

struct Choice
{
    QNetworkProxy proxy = QNetworkProxy::NoProxy;
    std::optional<QString> refusal;
};

Choice choose(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return {};
    }
    if (isLocal(withoutRootDot(url.host())) || isExcluded(environment({"no_proxy", "NO_PROXY"}).value, url)) {
        return {};
    }
    const Setting setting = scheme == QLatin1String("https")
                                ? environment({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                : environment({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
    if (setting.value.isEmpty()) {
        return {};
    }
    const QUrl proxy(setting.value.contains(QLatin1String("://")) ? setting.value
                                                                  : QStringLiteral("http://") + setting.value);
    if (!proxy.isValid() || proxy.host().isEmpty()) {
        // Sent nowhere: a guessed reading could hand the password to some other host. The value is not
        // shown, as it may hold the password.
        QNetworkProxy unusable(QNetworkProxy::HttpProxy);
        unusable.setCapabilities({});
        return {unusable,
                QStringLiteral("The proxy URL in %1 cannot be read: ").arg(setting.name)
                    + unreadablePart(setting.value)};
    }
    const QString proxyScheme = proxy.scheme().toLower();
    QNetworkProxy result(QNetworkProxy::HttpProxy,
                         proxy.host(),
                         quint16(proxy.port(DefaultProxyPort)),
                         proxy.userName(QUrl::FullyDecoded),
                         proxy.password(QUrl::FullyDecoded));
    if (proxyScheme.startsWith(QLatin1String("socks5"))) {
        result.setType(QNetworkProxy::Socks5Proxy);
        // "socks5h" leaves the name lookup to the proxy, "socks5" looks the name up here.
        if (proxyScheme == QLatin1String("socks5")) {
            result.setCapabilities(result.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
        }
    } else if (proxyScheme != QLatin1String("http")) {
        // Qt speaks to a proxy only as HTTP or SOCKS5, in the clear: an "https://" proxy would get its password
        // unencrypted. A proxy that can do nothing is one Qt sends nothing through ("No suitable proxy found").
        QNetworkProxy unusable(QNetworkProxy::HttpProxy);
        unusable.setCapabilities({});
        const QString shown =
            proxy.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                .toString();
        return {unusable,
                QStringLiteral("Plimsy cannot use the proxy %1 that %2 names: it speaks to a proxy only as "
                               "http://, socks5:// or socks5h://, without TLS. Set %2 to such a proxy instead.")
                    .arg(shown, setting.name)};
    }
    return {result, std::nullopt};
}

} // namespace

QNetworkProxy EnvironmentProxyFactory::proxyFor(const QUrl &url)
{
    return choose(url).proxy;
}

std::optional<QString>
EnvironmentProxyFactory::failureReason(const QUrl &url, QNetworkReply::NetworkError error, const QString &errorText)
{
    const Choice choice = choose(url);
    if (choice.refusal || choice.proxy.type() == QNetworkProxy::NoProxy) {
        return choice.refusal;
    }
    const QNetworkProxy &proxy = choice.proxy;
    if (proxy.type() == QNetworkProxy::Socks5Proxy
        && proxy.capabilities().testFlag(QNetworkProxy::HostNameLookupCapability)) {
        // The proxy's answer to the tunnel it was asked for. Qt reads three of them alike, as a host not found
        // (with no name): a failure, a tunnel its rules do not allow, a host it cannot reach.
        switch (error) {
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral(
                       "The proxy server %1 did not connect to %2 (it refused, or could not find or reach that "
                       "host)")
                .arg(proxy.hostName(), url.host());
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("The proxy server %1 reached %2, which refused the connection")
                .arg(proxy.hostName(), url.host());
        case QNetworkReply::UnknownNetworkError:
            return QStringLiteral("The proxy server %1 could not connect to %2 (%3)")
                .arg(proxy.hostName(), url.host(), errorText);
        default:
            break;
        }
    }
    switch (error) {
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return proxy.user().isEmpty() ? QStringLiteral("The proxy server wants a user name and password")
                                      : QStringLiteral("The proxy server did not accept its user name and password");
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("The proxy server %1 could not be found").arg(proxy.hostName());
    case QNetworkReply::HostNotFoundError:
        // Qt is handed the proxy's address, so the name it could not find is the one asked for.
        if (errorText.contains(proxy.hostName(), Qt::CaseInsensitive)) {
            return QStringLiteral("The proxy server %1 could not be found").arg(proxy.hostName());
        }
        // "socks5://" looks names up here, not at the proxy: that failure keeps the general text.
        if (proxy.capabilities().testFlag(QNetworkProxy::HostNameLookupCapability)) {
            return QStringLiteral("The proxy server could not find %1").arg(url.host());
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

bool EnvironmentProxyFactory::needsAddress(const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.hostName().isEmpty()
        || !QHostAddress(proxy.hostName()).isNull()) {
        return false;
    }
    const QMutexLocker lock(&s_addressesMutex);
    const auto known = s_addresses.constFind(proxy.hostName().toLower());
    return known == s_addresses.constEnd() || known->found.elapsed() > AddressLifetime.count();
}

void EnvironmentProxyFactory::rememberAddress(const QString &name, const QHostAddress &address)
{
    const QMutexLocker lock(&s_addressesMutex);
    KnownAddress &known = s_addresses[name.toLower()];
    known.address = address;
    known.found.start();
}

QList<QNetworkProxy> EnvironmentProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    QNetworkProxy proxy = proxyFor(query.url());
    const QMutexLocker lock(&s_addressesMutex);
    if (const auto known = s_addresses.constFind(proxy.hostName().toLower()); known != s_addresses.constEnd()) {
        proxy.setHostName(known->address.toString());
    }
    return {proxy};
}

} // namespace plimsy
