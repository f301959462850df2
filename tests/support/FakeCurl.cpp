/*
 * Runs the test side of fake_curl over a loopback TCP server. Each child connects, sends one JSON
 * line with its arguments and standard input, and waits for a compact JSON answer holding out and
 * err. handleReadyRead records the call and asks the handler, then either answers at once or parks
 * the socket in m_held until releaseOldest. m_answering counts connections that are accepted and
 * neither answered nor held. Together with m_held it gives running(), and peak keeps the highest
 * value running() has reached. The constructor passes the port to children in an environment
 * variable, and the destructor clears it.
 */
#include "FakeCurl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>

#include <algorithm>

namespace plimsy::test {

QString FakeCurl::program()
{
    return QStringLiteral(PLIMSY_FAKE_CURL_PATH);
}

QList<char> FakeCurl::childStates()
{
    QList<char> states;
    const QString self = QString::number(QCoreApplication::applicationPid());
    // The kernel keeps the executable name cut to 15 characters in stat, so the match uses the
    // same cut.
    const QString name = QFileInfo(program()).fileName().left(15);
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces, so the fields are read after its ')'.
        const QString line = QString::fromLatin1(stat.readAll());
        const QStringList fields = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        // fields[0] is the state letter and fields[1] the parent pid, so only direct children of
        // this process running fake curl are counted.
        if (fields.value(1) == self && line.contains(QLatin1Char('(') + name)) {
            states << fields.value(0).at(0).toLatin1();
        }
    }
    return states;
}

QString FakeCurl::Call::url() const
{
    static const QRegularExpression urlLine(QStringLiteral("^url = \"(.*)\"$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = urlLine.match(input);
    // Without a url line in the config this falls back to the last argument; value() gives an
    // empty string when there are no arguments.
    return match.hasMatch() ? match.captured(1) : arguments.value(arguments.size() - 1);
}

FakeCurl::FakeCurl(QObject *parent)
    : QObject(parent)
{
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("FakeCurl: cannot listen");
    }
    qputenv("PLIMSY_FAKE_CURL_PORT", QByteArray::number(m_server.serverPort()));
    connect(&m_server, &QTcpServer::newConnection, this, &FakeCurl::handleConnection);
}

FakeCurl::~FakeCurl()
{
    qunsetenv("PLIMSY_FAKE_CURL_PORT");
    // Probes still held end with no output, so no child waits for ever.
    for (QTcpSocket *socket : std::as_const(m_held)) {
        socket->abort();
    }
}

void FakeCurl::handleConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        ++m_answering;
        m_peak = std::max(m_peak, running());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handleReadyRead(socket); });
    }
}

void FakeCurl::handleReadyRead(QTcpSocket *socket)
{
    // A partial line stays in the socket, and the next readyRead tries again once the whole JSON
    // line has arrived.
    if (!socket->canReadLine()) {
        return;
    }
    const QJsonObject object = QJsonDocument::fromJson(socket->readLine()).object();
    Call call;
    for (const QJsonValue &value : object.value(QStringLiteral("arguments")).toArray()) {
        call.arguments.append(value.toString());
    }
    call.input = object.value(QStringLiteral("input")).toString();
    m_calls.append(call);
    // With no handler set, every call is answered at once with empty out and err.
    const std::optional<Answer> reply = m_handler ? m_handler(call) : std::optional<Answer>(Answer{});
    Q_EMIT started(call.arguments);
    if (reply) {
        answer(socket, *reply);
    } else {
        // A held socket is counted through m_held instead, so running() does not change;
        // releaseOldest adds it back to m_answering before answering.
        --m_answering;
        m_held.append(socket);
    }
}

void FakeCurl::releaseOldest(const Answer &reply)
{
    if (m_held.isEmpty()) {
        return;
    }
    QTcpSocket *socket = m_held.takeFirst();
    ++m_answering;
    answer(socket, reply);
}

void FakeCurl::answer(QTcpSocket *socket, const Answer &reply)
{
    socket->write(QJsonDocument(QJsonObject{{QStringLiteral("out"), reply.out}, {QStringLiteral("err"), reply.err}})
                      .toJson(QJsonDocument::Compact));
    socket->disconnectFromHost();
    --m_answering;
    // The socket is deleted only after the peer has disconnected, not while the answer may still
    // be going out.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace plimsy::test
