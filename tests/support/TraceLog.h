#pragma once

#include "core/Logger.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QFile>

namespace plimsy::test {

// The trace lines written while it lives: traces reach the "Plimsy" log only with verbose logging on, which
// it switches on (in the standard defaults, which the traces read) and back off.
class TraceLog
{
public:
    TraceLog()
    {
        UserDefaults::standard().setValue(QString(VerboseLoggingKey), true);
        m_start = read().size();
    }
    ~TraceLog() { UserDefaults::standard().remove(QString(VerboseLoggingKey)); }

    // What the "Plimsy" log gained since this was made.
    QString text() const { return QString::fromUtf8(read().mid(m_start)); }

    TraceLog(const TraceLog &) = delete;
    TraceLog &operator=(const TraceLog &) = delete;

private:
    static QByteArray read()
    {
        Logger::shared().flush();
        QFile file(Logger::shared().logDirectory().value_or(QString()) + u'/'
                   + Logger::logFileName(QStringLiteral("Plimsy"), QDateTime::currentDateTime()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    qsizetype m_start = 0;
};

} // namespace plimsy::test
