/*
 * Judges a host by how resolvers will read it, not how it looks. A host with a colon or brackets
 * must be an IPv6 address without a zone. Any other host may be at most 253 characters. If its
 * last label is a number, it must read back from QHostAddress as the same dotted IPv4 text.
 * problemInUrl cuts the host out of a web address and applies the same test.
 */
#include "platform/HostAddress.h"

#include "platform/DisplayName.h"

#include <QHostAddress>

#include <algorithm>

namespace plimsy::HostAddress {

namespace {

// A label read as a number: decimal, octal ("010") or hexadecimal ("0x7f", "0x").
bool isNumericLabel(QStringView label)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    // An empty digit run still counts, so "0x" alone is numeric because all_of over nothing is
    // true.
    if (label.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QStringView digits = label.mid(2);
        return std::all_of(digits.begin(), digits.end(), [&isDigit](QChar c) {
            return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        });
    }
    return !label.isEmpty() && std::all_of(label.begin(), label.end(), isDigit);
}

// The host as the address writes it.
QString writtenHost(const QString &address)
{
    // This assumes a scheme: with no "://", indexOf gives -1 and the view starts at index 2.
    QStringView authority = QStringView(address).mid(address.indexOf(QLatin1String("://")) + 3);
    for (const char16_t end : {u'/', u'?', u'#'}) {
        if (const qsizetype at = authority.indexOf(QChar(end)); at >= 0) {
            authority.truncate(at);
        }
    }
    authority = authority.mid(authority.lastIndexOf(u'@') + 1);
    // A bracketed host keeps its closing bracket, so "[::1]:8080" gives "[::1]" and "host:80"
    // gives "host". With no colon, -1 leaves the text whole.
    const qsizetype portAt = authority.startsWith(u'[') ? authority.indexOf(u']') + 1 : authority.indexOf(u':');
    if (portAt > 0) {
        authority.truncate(portAt);
    }
    return authority.toString();
}

} // namespace

bool isIPv6WithoutZone(const QString &text)
{
    const QHostAddress address(text);
    return address.protocol() == QAbstractSocket::IPv6Protocol && address.scopeId().isEmpty();
}

std::optional<QString> problem(const QString &host)
{
    // DNS names stop there; a longer one only ever fails later, with less said.
    constexpr qsizetype MaximumNameLength = 253;
    // This needs more than two characters, so "[]" is not taken as bracketed.
    const bool isBracketed = host.size() > 2 && host.startsWith(u'[') && host.endsWith(u']');
    if (isBracketed || host.contains(u':')) {
        const QString inner = isBracketed ? host.mid(1, host.size() - 2) : host;
        if (!isIPv6WithoutZone(inner)) {
            return QStringLiteral("The host %1 is not an IPv6 address.").arg(DisplayName::quoted(host));
        }
        return std::nullopt;
    }
    if (host.size() > MaximumNameLength) {
        return QStringLiteral("The host %1 is longer than a host name can be.").arg(DisplayName::quoted(host));
    }
    QStringView name(host);
    // A trailing dot is dropped so that "10.0.0.1." is judged by its "1" label.
    if (name.endsWith(u'.')) {
        name.chop(1);
    }
    if (!isNumericLabel(name.mid(name.lastIndexOf(u'.') + 1))) {
        return std::nullopt;
    }
    const QHostAddress address(host);
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == host) {
        return std::nullopt;
    }
    return QStringLiteral("%1 is not an address as written: a host ending in a number is an IPv4 address, and "
                          "that is four decimal numbers from 0 to 255 without leading zeros, such as 203.0.113.9.")
        .arg(DisplayName::quoted(host));
}

std::optional<QString> problemInUrl(const QString &address)
{
    return problem(writtenHost(address));
}

} // namespace plimsy::HostAddress
