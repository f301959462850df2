/*
 * Builds the user-facing sentence and the what() text of a failed transfer once, at construction,
 * from either a sentence of its own or a fixed sentence for each code. pastBound marks an answer
 * refused for its size or time with the bound and its limit. withAnswerNamed then rebuilds the
 * error around a sentence naming the answer, copying the bound, the limit and the arrival flag,
 * which no constructor takes. The two free functions let any catch site test a plain
 * std::exception for these flags.
 */
#include "platform/NetworkError.h"

namespace plimsy {

NetworkError::NetworkError(Code code, QUrl url, QString detail)
    : NetworkError(code, std::move(url), std::move(detail), QString())
{
}

NetworkError::NetworkError(Code code, QUrl url, QString detail, QString message)
    : m_code(code)
    , m_url(std::move(url))
    , m_detail(std::move(detail))
    , m_message(std::move(message))
{
    // what() hands out a pointer into m_what, so it is built here and valid for the object's
    // lifetime. For example, TimedOut with detail "stalled" gives "The request timed out.
    // (stalled)".
    m_what = userMessage().toUtf8();
    if (!m_detail.isEmpty()) {
        m_what += " (" + m_detail.toUtf8() + ')';
    }
}

NetworkError NetworkError::withMessage(Code code, QUrl url, QString message, QString detail)
{
    return NetworkError(code, std::move(url), std::move(detail), std::move(message));
}

NetworkError NetworkError::pastBound(Bound bound, QUrl url, QString limit, std::optional<int> status)
{
    // A Time bound counts as TimedOut and a Size bound as BadServerResponse, through the public
    // constructor with an empty detail.
    NetworkError error(bound == Bound::Time ? Code::TimedOut : Code::BadServerResponse, std::move(url));
    error.m_bound = bound;
    error.m_limit = std::move(limit);
    // No status means nothing shows the request was refused, so it may have been carried out. For
    // example, 204 gives true and 403 gives false.
    error.m_mayHaveArrived = !status || (*status >= 200 && *status < 300);
    // Built without a message, the error so far carries the code's sentence; renaming replaces it
    // with the bound's sentence.
    return error.withAnswerNamed(QStringLiteral("The answer"));
}

NetworkError NetworkError::withAnswerNamed(const QString &answer) const
{
    // The private constructor recomputes m_what from the new sentence, so the fields it does not
    // take are copied after it.
    NetworkError named(m_code, m_url, m_detail, boundSentence(answer));
    named.m_bound = m_bound;
    named.m_limit = m_limit;
    named.m_mayHaveArrived = m_mayHaveArrived;
    return named;
}

QString NetworkError::boundSentence(const QString &answer) const
{
    switch (m_bound) {
    case Bound::Size:
        // With answer "The answer" and limit "32 MB": "The answer was larger than 32 MB, more than
        // Plimsy accepts."
        return answer + QStringLiteral(" was larger than ") + m_limit + QStringLiteral(", more than Plimsy accepts.");
    case Bound::Time:
        return answer + QStringLiteral(" took longer than ") + m_limit + QStringLiteral(" to arrive.");
    case Bound::None:
        break;
    }
    // Without a bound the existing message is kept, possibly empty, and userMessage then falls
    // back to the code's sentence.
    return m_message;
}

QString NetworkError::userMessage() const
{
    if (!m_message.isEmpty()) {
        return m_message;
    }
    switch (m_code) {
    case Code::Cancelled:
        return QStringLiteral("The request was cancelled.");
    case Code::TimedOut:
        return QStringLiteral("The request timed out.");
    case Code::CannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case Code::CannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case Code::NetworkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case Code::NotConnectedToInternet:
        return QStringLiteral("The Internet connection appears to be offline.");
    case Code::BadServerResponse:
        return QStringLiteral("The server returned a bad response.");
    case Code::SecureConnectionFailed:
        return QStringLiteral("A secure connection to the server could not be made.");
    case Code::ProxyConnectionFailed:
        return QStringLiteral("Could not connect through the proxy server.");
    case Code::Unknown:
        break;
    }
    return QStringLiteral("An unknown network error occurred.");
}

const char *NetworkError::what() const noexcept
{
    return m_what.constData();
}

bool answerMayHaveArrived(const std::exception &error)
{
    // The pointer form of dynamic_cast yields null for any other exception type, so both tests are
    // false for those.
    const auto *network = dynamic_cast<const NetworkError *>(&error);
    return network && network->mayHaveArrived();
}

bool answerPassedBound(const std::exception &error)
{
    const auto *network = dynamic_cast<const NetworkError *>(&error);
    return network && network->bound() != NetworkError::Bound::None;
}

} // namespace plimsy
