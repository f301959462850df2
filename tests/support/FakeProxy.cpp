/*
 * Runs a proxy on a free loopback port that records every byte clients send, and acts as a SOCKS5
 * or an HTTP proxy depending on the first byte. A SOCKS5 client is greeted and its CONNECT logged;
 * it then gets the configured reply code and is disconnected, never relayed. An HTTP client's
 * first line is logged, and it either gets the canned answer or is relayed to the upstream port.
 * CONNECT opens a tunnel, and other methods are rewritten to origin form. m_received and
 * m_requestLines accumulate across all connections.
 */
#include "FakeProxy.h"

#include <QTcpSocket>

#include <memory>

namespace plimsy::test {

FakeProxy::FakeProxy(quint16 upstreamPort, QObject *parent)
    : QObject(parent)
    , m_upstreamPort(upstreamPort)
{
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("FakeProxy cannot listen: %s", qPrintable(m_server.errorString()));
    }
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal may stand for several waiting clients, so the loop drains them
        // all.
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            handleConnection(client);
        }
    });
}

QUrl FakeProxy::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void FakeProxy::handleConnection(QTcpSocket *client)
{
    client->setParent(this);
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    // Shared pointers let the lambda carry this connection's partial bytes and greeting state from
    // one readyRead to the next.
    auto buffer = std::make_shared<QByteArray>();
    auto greeted = std::make_shared<bool>(false);
    connect(client, &QTcpSocket::readyRead, this, [this, client, buffer, greeted] {
        const QByteArray data = client->readAll();
        m_received += data;
        *buffer += data;
        // 0x05 is the SOCKS version byte, while an HTTP request starts with a method letter.
        if (buffer->startsWith('\x05')) {
            while (answerSocks(client, *buffer, *greeted)) {
            }
            return;
        }
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        // The head parser is detached before relaying so that startRelay's own readyRead handler
        // takes the later bytes; rest carries any body bytes that arrived together with the head.
        disconnect(client, &QTcpSocket::readyRead, this, nullptr);
        startRelay(client, buffer->left(end + 4), buffer->mid(end + 4));
    });
}

bool FakeProxy::answerSocks(QTcpSocket *client, QByteArray &buffer, bool &greeted)
{
    if (!greeted) {
        // Version, method count, methods.
        if (buffer.size() < 2 || buffer.size() < 2 + quint8(buffer[1])) {
            return false;
        }
        buffer.remove(0, 2 + quint8(buffer[1]));
        greeted = true;
        client->write(QByteArray("\x05\x00", 2));
        return true;
    }
    // Version, command, reserved, address type, address, port.
    if (buffer.size() < 5 || buffer[3] != '\x03' || buffer.size() < 7 + quint8(buffer[4])) {
        return false;
    }
    const QByteArray host = buffer.mid(5, quint8(buffer[4]));
    const int port = quint8(buffer[5 + host.size()]) << 8 | quint8(buffer[6 + host.size()]);
    m_requestLines.append("SOCKS5 CONNECT " + host + ':' + QByteArray::number(port));
    buffer.clear();
    client->write(QByteArray("\x05", 1) + char(m_socksReply) + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
    client->disconnectFromHost();
    return false;
}

void FakeProxy::startRelay(QTcpSocket *client, QByteArray head, QByteArray rest)
{
    const QByteArray line = head.left(head.indexOf("\r\n"));
    m_requestLines.append(line);
    if (!m_answer.isEmpty()) {
        QByteArray answer = "HTTP/1.1 " + m_answer + "\r\n";
        for (const auto &[name, value] : std::as_const(m_answerHeaders)) {
            answer += name + ": " + value + "\r\n";
        }
        client->write(answer + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    const QList<QByteArray> parts = line.split(' ');
    const bool tunnels = parts.value(0) == "CONNECT";
    if (!tunnels) {
        // The origin gets the origin form: "GET /path HTTP/1.1".
        const QUrl target(QString::fromLatin1(parts.value(1)));
        const QByteArray origin = target.path(QUrl::FullyEncoded).toLatin1()
                                  + (target.hasQuery() ? '?' + target.query(QUrl::FullyEncoded).toLatin1() : "");
        head.replace(0, line.size(), parts.value(0) + ' ' + origin + ' ' + parts.value(2));
    }
    auto *upstream = new QTcpSocket(client);
    // The head and rest wait until upstream connects. A tunnel instead tells the client 200 and
    // passes rest through unchanged.
    connect(upstream, &QTcpSocket::connected, client, [client, upstream, tunnels, head, rest] {
        if (tunnels) {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        } else {
            upstream->write(head);
        }
        upstream->write(rest);
    });
    connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream] {
        const QByteArray data = client->readAll();
        m_received += data;
        upstream->write(data);
    });
    connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    connect(upstream, &QTcpSocket::errorOccurred, client, &QTcpSocket::disconnectFromHost);
    connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
    upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
}

} // namespace plimsy::test
