#pragma once

#include <QString>

#include <optional>

namespace plimsy::HostAddress {

// Why a host, as written, would reach another host than a reader of it expects, or none. Resolvers, browsers
// and curl read a name ending in a number as an IPv4 address in shorthand, octal or hexadecimal ("127.1",
// "010.0.0.1", "0x7f.0.0.1"): such a host must be four decimal numbers without leading zeros. One with ":" or
// brackets must be an IPv6 address without a zone. Every place an address leaves Plimsy (a terminal, the
// clipboard, a browser, a site check) goes by this rule; what characters may stand in it is the caller's rule.
std::optional<QString> problem(const QString &host);

// problem() for the host of a web address ("scheme://user@host:port/..."), as the address writes it: QUrl
// already shows "127.1" as 127.0.0.1.
std::optional<QString> problemInUrl(const QString &address);

// Whether `text` is an IPv6 address without a zone ("%eth0").
bool isIPv6WithoutZone(const QString &text);

} // namespace plimsy::HostAddress
