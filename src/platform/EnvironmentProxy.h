#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

namespace plimsy {

// Proxies as the environment names them, the way command-line tools read it: "https_proxy" for https
// URLs, "http_proxy" for http ones, then "all_proxy"; each lower-case first, then upper-case. Hosts
// that "no_proxy" names (a host and its subdomains, ".suffix", "*", an address or a subnet, each
// optionally with ":port") and the local host are reached directly. Read at every query, so a change of
// the environment needs no restart.
class EnvironmentProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

    // The proxy for one URL; NoProxy when none applies.
    static QNetworkProxy proxyFor(const QUrl &url);
};

} // namespace plimsy
