#pragma once

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace plimsy {

// A transfer that failed below HTTP: the connection, the name lookup, a time-out or a cancellation.
// HTTP statuses are never NetworkErrors; they arrive as responses.
class NetworkError : public std::exception
{
public:
    // The URL-loading codes that callers test for, with their conventional numbers.
    enum class Code
    {
        Unknown = -1,
        Cancelled = -999,
        TimedOut = -1001,
        CannotFindHost = -1003,
        CannotConnectToHost = -1004,
        NetworkConnectionLost = -1005,
        NotConnectedToInternet = -1009,
        BadServerResponse = -1011,
        SecureConnectionFailed = -1200,
        ProxyConnectionFailed = 310,
    };

    // The bound of the session an answer passed: its size, or the time the whole of it took.
    enum class Bound
    {
        None,
        Size,
        Time,
    };

    NetworkError(Code code, QUrl url, QString detail = {});
    // A failure with a sentence of its own for the user, in place of the code's.
    static NetworkError withMessage(Code code, QUrl url, QString message, QString detail = {});
    // An answer refused for passing a bound (`limit` says it, "32 MB"): the connection worked and the request
    // arrived, so trying again at once would only fetch the same answer. `status` is the answer's HTTP status
    // when it came before the bound was passed: a request refused (not 2xx) was not carried out.
    static NetworkError pastBound(Bound bound, QUrl url, QString limit, std::optional<int> status = std::nullopt);

    Code code() const { return m_code; }
    int urlErrorCode() const { return static_cast<int>(m_code); }
    const QUrl &url() const { return m_url; }

    // "The request timed out." and the like, or the failure's own sentence: what a user sees.
    QString userMessage() const;
    Bound bound() const { return m_bound; }
    // The same failure with the answer named for its sender ("Forge's answer was larger than ...").
    NetworkError withAnswerNamed(const QString &answer) const;
    // The request went out and the answer was lost on its way back (the connection closed or stalled): the
    // server may have carried it out.
    bool mayHaveArrived() const { return m_mayHaveArrived; }
    void setMayHaveArrived(bool mayHaveArrived) { m_mayHaveArrived = mayHaveArrived; }
    const char *what() const noexcept override;

private:
    NetworkError(Code code, QUrl url, QString detail, QString message);

    QString boundSentence(const QString &answer) const;

    Code m_code;
    QUrl m_url;
    QString m_detail;
    QString m_message;
    QByteArray m_what;
    bool m_mayHaveArrived = false;
    Bound m_bound = Bound::None;
    QString m_limit;
};

// The request of a call that failed with `error` went out and its answer was lost: a NetworkError that says so.
bool answerMayHaveArrived(const std::exception &error);
// The call failed with `error` because its answer passed a bound: it came, larger or slower than Plimsy takes.
bool answerPassedBound(const std::exception &error);

} // namespace plimsy
