/*
 * An AuthService whose sign-in answer is a public field the test writes, and a helper that reads
 * back what the shared Logger has written to today's Plimsy log.
 */
#pragma once

#include "WindowLog.h"
#include "account/AuthService.h"
#include "core/Logger.h"

#include <QDateTime>
#include <QFile>

#include <memory>

namespace plimsy::test {

// The sign-in state as a test sets it.
class FixedAuthService final : public AuthService
{
public:
    bool signedIn = false;

    QCoro::Task<bool> logout() override
    {
        // Logging out clears the field, so later isAuthenticated calls answer false; the task
        // reports success every time.
        signedIn = false;
        co_return true;
    }
    // The argument is ignored and the URL is always empty.
    QCoro::Task<QUrl> webSessionURL(std::optional<QString>) override { co_return QUrl(); }
    bool isAuthenticated() override { return signedIn; }
    bool isSignInUnavailable() const override { return false; }
    std::optional<User> currentUser() const override { return std::nullopt; }
    void setCurrentUser(const User &) override {}
};

// Today's "Plimsy" log file as written so far.
inline QString plimsyLog()
{
    // Flushing first puts buffered lines into the file before it is read.
    Logger::shared().flush();
    QFile file(*Logger::shared().logDirectory() + QLatin1Char('/')
               + Logger::logFileName(QStringLiteral("Plimsy"), QDateTime::currentDateTime()));
    // A file that cannot be opened reads as an empty string, the same as an empty log.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace plimsy::test
