/*
 * Formats log lines with a fixed prefix and a trailing newline. Errors and warnings go to standard
 * error; information lines go to the writer set through setInfoLineWriter, or to standard error
 * when none is set.
 */
#include "crashreporter/support/KXLogger.h"

#include <atomic>
#include <cstdio>

namespace kestrix {

namespace {

std::atomic<InfoLineWriter> s_infoLineWriter = nullptr;

// Flushes after every line, so each line reaches standard error as soon as it is logged.
void writeLine(const char *prefix, const QString &message)
{
    const QByteArray line = QByteArray(prefix) + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void kxLogError(const QString &message)
{
    writeLine("[Kestrix] [ERROR] ", message);
}

void kxLogWarning(const QString &message)
{
    writeLine("[Kestrix] [WARN] ", message);
}

void kxLogInfo(const QString &message)
{
    if (const InfoLineWriter writer = s_infoLineWriter.load()) {
        writer(QStringLiteral("[Kestrix] [INFO] ") + message);
        return;
    }
    writeLine("[Kestrix] [INFO] ", message);
}

void setInfoLineWriter(InfoLineWriter writer)
{
    s_infoLineWriter = writer;
}

} // namespace kestrix
