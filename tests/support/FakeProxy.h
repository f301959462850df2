#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <utility>

class QTcpSocket;

namespace plimsy::test {

// A forwarding HTTP proxy on 127.0.0.1 and a free port. It forwards absolute-form requests and tunnels
// CONNECT, sending every connection to one port on 127.0.0.1 whatever host was asked for, so a test can
// use host names that only the proxy "resolves". Records what it was told in the clear.
class FakeProxy : public QObject
{
    Q_OBJECT

public:
    explicit FakeProxy(quint16 upstreamPort, QObject *parent = nullptr);

    QUrl url() const;
    // Answers every request, CONNECT included, with 403 and closes.
    void setRefusing(bool refusing) { answerWith(refusing ? QByteArray("403 Forbidden") : QByteArray()); }
    // Answers every request, CONNECT included, with this status ("407 Proxy Authentication Required") and
    // headers, and closes; an empty status forwards again.
    void answerWith(QByteArray status, QList<std::pair<QByteArray, QByteArray>> headers = {})
    {
        m_answer = std::move(status);
        m_answerHeaders = std::move(headers);
    }

    // A SOCKS5 client is greeted without authentication and its CONNECT answered with this reply code (2: not
    // allowed by the proxy's rules, 5: refused by the host asked for), then closed; it is never relayed.
    void setSocksReply(quint8 reply) { m_socksReply = reply; }

    // Each connection's first request line ("CONNECT host:443 HTTP/1.1", "GET http://host/ HTTP/1.1").
    QList<QByteArray> requestLines() const { return m_requestLines; }
    // Every byte the clients sent, heads and tunnelled data alike.
    QByteArray received() const { return m_received; }

private:
    void handleConnection(QTcpSocket *client);
    void startRelay(QTcpSocket *client, QByteArray head, QByteArray rest);
    // Whether `buffer` held all of a SOCKS5 exchange's next step, which was then answered.
    bool answerSocks(QTcpSocket *client, QByteArray &buffer, bool &greeted);

    QTcpServer m_server;
    quint16 m_upstreamPort;
    QByteArray m_answer;
    quint8 m_socksReply = 1;
    QList<std::pair<QByteArray, QByteArray>> m_answerHeaders;
    QList<QByteArray> m_requestLines;
    QByteArray m_received;

    Q_DISABLE_COPY_MOVE(FakeProxy)
};

} // namespace plimsy::test
