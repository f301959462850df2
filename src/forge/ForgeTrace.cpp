#include "forge/ForgeTrace.h"

#include "core/Logger.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace plimsy::ForgeTrace {

namespace {

const QString Hidden = QStringLiteral("<HIDDEN>");

// Enough for any error Forge writes; a page of HTML is cut.
constexpr int BodyCharacterLimit = 4000;

void logTrace(const QStringList &lines)
{
    Logger::shared().logLines(lines, QStringLiteral("Plimsy"));
}

bool isVerbose()
{
    return UserDefaults::standard().boolValue(QString(VerboseLoggingKey));
}

bool isCredentialHeader(const QByteArray &name)
{
    static const QList<QByteArray> credentials{"authorization", "proxy-authorization", "cookie", "set-cookie"};
    return credentials.contains(name.toLower());
}

// Paths whose bodies never reach the log, whatever the settings say.
bool isSecretBodyPath(const QString &path)
{
    const QString plain = path.left(path.indexOf(u'?'));
    static const QRegularExpression secret(
        QStringLiteral("(^|/)sites(/|$)|/logs/[^/]+$|/commands$|/ssh-keys$|/nginx$|/environment$"));
    return secret.match(plain).hasMatch();
}

QString withHiddenQueryValues(const QString &address)
{
    const QUrl url(address);
    if (!url.isValid() || !url.hasQuery()) {
        return address;
    }
    QStringList items;
    for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyEncoded)) {
        items << name + u'=' + Hidden;
    }
    return url.toString(QUrl::RemoveQuery | QUrl::FullyEncoded) + u'?' + items.join(u'&');
}

QJsonValue redacted(const QJsonValue &value, bool inWebhook);

QJsonObject redacted(const QJsonObject &object, bool inWebhook)
{
    inWebhook = inWebhook || object.value(QStringLiteral("type")).toString() == QLatin1String("webhooks");
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("deployment_url") && it.value().isString()) {
            result.insert(it.key(), withHiddenQueryValues(it.value().toString()));
        } else if (inWebhook && it.key() == QLatin1String("url") && it.value().isString()) {
            result.insert(it.key(), Hidden);
        } else {
            result.insert(it.key(), redacted(it.value(), inWebhook));
        }
    }
    return result;
}

QJsonValue redacted(const QJsonValue &value, bool inWebhook)
{
    if (value.isObject()) {
        return redacted(value.toObject(), inWebhook);
    }
    if (value.isArray()) {
        QJsonArray result;
        for (const QJsonValue &element : value.toArray()) {
            result.append(redacted(element, inWebhook));
        }
        return result;
    }
    return value;
}

// A body keeps its own lines in the trace, each indented under the exchange's first line so that none can pass
// for a line of the log; the logger shows any other control character in them. A long body is cut.
QStringList bodyLines(const QByteArray &data, const QString &path)
{
    std::optional<QString> text = loggableBody(data, path);
    if (!text) {
        return {QStringLiteral("<body not logged, %1 bytes>").arg(data.size())};
    }
    static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
    QStringList lines = cutForLog(*text, BodyCharacterLimit).split(lineBreak);
    for (QString &line : lines) {
        line.prepend(QStringLiteral("    "));
    }
    return lines;
}

} // namespace

std::optional<QString> utf8Text(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> loggableBody(const QByteArray &data, const QString &path, int limit)
{
    if (isSecretBodyPath(path) || !isVerbose()) {
        return std::nullopt;
    }
    const std::optional<QString> text = utf8Text(data);
    if (!text) {
        return QStringLiteral("Can't render body; not utf8 encoded");
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        return firstCharacters(*text, limit);
    }
    const QJsonDocument shown = document.isObject() ? QJsonDocument(redacted(document.object(), false))
                                                    : QJsonDocument(redacted(document.array(), false).toArray());
    // Written as it came unless something had to be hidden.
    return firstCharacters(shown == document ? *text : QString::fromUtf8(shown.toJson(QJsonDocument::Compact)), limit);
}

void logRequest(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body, const QString &path)
{
    const QUrl url = request.url();
    QStringList trace{QString(),
                      QStringLiteral("---------- OUT ---------->"),
                      url.toString(),
                      QString(),
                      QString::fromLatin1(method) + u' ' + url.path(QUrl::FullyDecoded) + u'?'
                          + url.query(QUrl::FullyDecoded) + QStringLiteral(" HTTP/1.1"),
                      QStringLiteral("Host: ") + url.host()};
    for (const QByteArray &name : request.rawHeaderList()) {
        const QString value = isCredentialHeader(name) ? Hidden : QString::fromUtf8(request.rawHeader(name));
        trace << QString::fromLatin1(name) + QStringLiteral(": ") + value;
    }
    if (!body.isEmpty()) {
        trace << QString() << bodyLines(body, path);
    }
    trace << QString() << QStringLiteral("------------------------->") << QString();
    logTrace(trace);
}

void logResponse(const HttpResponse &response, const QString &path)
{
    const QUrl &url = response.url;
    QStringList trace{QString(), QStringLiteral("<---------- IN ----------")};
    if (!url.isEmpty()) {
        trace << url.toString() << QString();
    }
    trace << QStringLiteral("HTTP %1 ").arg(response.statusCode) + url.path(QUrl::FullyDecoded) + u'?'
                 + url.query(QUrl::FullyDecoded);
    if (!url.host().isEmpty()) {
        trace << QStringLiteral("Host: ") + url.host();
    }
    auto headers = response.headers;
    std::stable_sort(headers.begin(), headers.end(), [](const auto &a, const auto &b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    for (const auto &[name, value] : headers) {
        trace << QString::fromLatin1(name) + QStringLiteral(": ")
                     + (isCredentialHeader(name) ? Hidden : QString::fromUtf8(value));
    }
    trace << QString() << (response.body.isEmpty() ? QStringList{QString()} : bodyLines(response.body, path));
    trace << QStringLiteral("<------------------------") << QString();
    logTrace(trace);
}

} // namespace plimsy::ForgeTrace
