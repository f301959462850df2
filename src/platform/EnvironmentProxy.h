#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QUrl>

#include <optional>

namespace plimsy {

// Proxies as the environment names them, the way command-line tools read it: "https_proxy" for https
// URLs, "http_proxy" for http ones, then "all_proxy"; each lower-case first, then upper-case. Hosts
// that "no_proxy" names (a host and its subdomains, ".suffix", "*", an address or a subnet, each
// optionally with ":port") and the local host ("localhost." too) are reached directly. A proxy URL of a
// scheme other than http, socks5 or socks5h (an "https://" proxy wants TLS, which Qt cannot speak to a proxy)
// is refused: nothing is sent, so its password never leaves in the clear. Read at every query, so a change of
// the environment needs no restart.
class EnvironmentProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

    // The proxy for one URL; NoProxy when none applies. A refused proxy is one Qt sends nothing through.
    static QNetworkProxy proxyFor(const QUrl &url);
    // Why a request for the URL failed at its proxy, in words for the user: a refused proxy (named without
    // its user or password) and what to write instead, credentials wanted or refused, the proxy refusing to reach
    // the URL's host or not finding it. None when the proxy gave no reason, or no proxy applies. `errorText` is
    // Qt's own text for the failure.
    static std::optional<QString>
    failureReason(const QUrl &url, QNetworkReply::NetworkError error, const QString &errorText);

    // A proxy named by a host name is handed to Qt by its address, which the session looks up itself (see
    // HttpSession): whether this one's is wanted, not yet known or no longer fresh.
    static bool needsAddress(const QNetworkProxy &proxy);
    // The address found for a proxy's name, used from now on for a while. Any thread.
    static void rememberAddress(const QString &name, const QHostAddress &address);
};

} // namespace plimsy
