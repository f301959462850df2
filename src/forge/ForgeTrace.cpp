#include "forge/ForgeTrace.h"

#include "core/Logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace plimsy::ForgeTrace {

namespace {

const QString Hidden = QStringLiteral("<HIDDEN>");

// Enough for any error Forge writes; a page of HTML is cut.
constexpr int BodyCharacterLimit = 4000;
// Past this size a body is neither decoded nor parsed whole for the log, which shows only its first few
// thousand characters: a large listing would be held there three or four times over.
constexpr qsizetype WholeBodyLimit = 256 * 1024;

void logTrace(const QStringList &lines)
{
    Logger::shared().logLines(lines, QStringLiteral("Plimsy"));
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

bool isLoggable(const QString &path)
{
    return !isSecretBodyPath(path) && isVerboseLogging();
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

// Whether a body may hold what the log hides; a large one that may is not shown, as it is not parsed. An escape
// could spell the keys otherwise.
bool mayHoldHidden(QByteArrayView data)
{
    return data.contains("deployment_url") || data.contains("webhooks") || data.contains("\\u");
}

// The first place at or after `from` where two ASCII characters meet, a carriage return and a line feed aside:
// there is a boundary between user-perceived characters there, whatever comes before or after.
qsizetype asciiBreak(QByteArrayView data, qsizetype from)
{
    for (qsizetype at = std::max<qsizetype>(from, 1); at < data.size(); ++at) {
        const auto before = uchar(data[at - 1]);
        const auto next = uchar(data[at]);
        if (before < 0x80 && next < 0x80 && !(before == '\r' && next == '\n')) {
            return at;
        }
    }
    return data.size();
}

// The user-perceived characters of valid UTF-8 text, counted a piece at a time.
qsizetype characterCount(QByteArrayView data)
{
    qsizetype count = 0;
    for (qsizetype start = 0; start < data.size();) {
        const qsizetype end = asciiBreak(data, start + 64 * 1024);
        const QByteArrayView piece = data.sliced(start, end - start);
        if (std::all_of(piece.begin(), piece.end(), [](char c) { return uchar(c) < 0x80; })) {
            count += piece.size() - piece.count("\r\n");
        } else {
            const QString text = QString::fromUtf8(piece);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
            while (finder.toNextBoundary() >= 0) {
                ++count;
            }
        }
        start = end;
    }
    return count;
}

// The first `limit` characters of a large body, and how many more it has; none when it may not be shown.
struct BodyHead
{
    QString kept;
    qsizetype more = 0;
};

std::optional<BodyHead> largeBodyHead(const QByteArray &data, qsizetype limit)
{
    if (!QByteArrayView(data).isValidUtf8()) {
        return BodyHead{QStringLiteral("Can't render body; not utf8 encoded")};
    }
    if (mayHoldHidden(data)) {
        return std::nullopt;
    }
    // Up to 16 bytes a character: room for long clusters of marks, and still a small part of the body.
    const qsizetype headEnd = asciiBreak(data, limit * 16);
    const QString head = QString::fromUtf8(QByteArrayView(data).first(headEnd));
    BodyHead cut{firstCharacters(head, limit)};
    cut.more = characterCount(QByteArrayView(data).sliced(cut.kept.toUtf8().size()));
    return cut;
}

// A body keeps its own lines in the trace, each indented under the exchange's first line so that none can pass
// for a line of the log; the logger shows any other control character in them. A long body is cut.
QStringList bodyLines(const QByteArray &data, const QString &path)
{
    std::optional<QString> text;
    if (data.size() <= WholeBodyLimit) {
        text = loggableBody(data, path);
        if (text) {
            text = cutForLog(*text, BodyCharacterLimit);
        }
    } else if (isLoggable(path)) {
        if (const std::optional<BodyHead> head = largeBodyHead(data, BodyCharacterLimit)) {
            text = head->more > 0 ? withCutNote(head->kept, head->more) : head->kept;
        }
    }
    if (!text) {
        return {QStringLiteral("<body not logged, %1 bytes>").arg(data.size())};
    }
    static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
    QStringList lines = text->split(lineBreak);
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
    if (!isLoggable(path)) {
        return std::nullopt;
    }
    if (data.size() > WholeBodyLimit && limit >= 0) {
        const std::optional<BodyHead> head = largeBodyHead(data, limit);
        return head ? std::optional<QString>(head->kept) : std::nullopt;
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
