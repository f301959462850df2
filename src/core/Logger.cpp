#include "core/Logger.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/DisplayName.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace plimsy {

namespace {

constexpr auto PrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Only names the logger itself makes: "<category>_yyyy_MM_dd.log" or "yyyy_MM_dd.log".
QRegularExpressionMatch matchLogFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(?:.+_)?(\d{4})_(\d{2})_(\d{2})\.log$)"));
    return pattern.match(name);
}

bool isLogFileName(const QString &name)
{
    return matchLogFileName(name).hasMatch();
}

// The day in a log file's name; invalid for other names.
QDate logFileDay(const QString &name)
{
    const QRegularExpressionMatch match = matchLogFileName(name);
    return match.hasMatch() ? QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt())
                            : QDate();
}

std::atomic<Logger *> s_sharedLogger{nullptr};

void finishSharedLogger()
{
    Logger::shared().finish();
}

} // namespace

Logger &Logger::shared()
{
    static Logger *s_shared = [] {
        auto *logger = new Logger();
        s_sharedLogger = logger;
        // Exit destroys statics in the reverse order they were made; the writer's first line makes Qt's
        // (locale, calendars, time zone), so they are made here, before the finish below is registered.
        (void)logFileName(std::nullopt, QDateTime::currentDateTime());
        // A writer still running once main returns would meet the clock and Qt's statics destroyed.
        qAddPostRoutine(finishSharedLogger);
        std::atexit(finishSharedLogger);
        return logger;
    }();
    return *s_shared;
}

Logger::Logger(std::optional<QString> directoryOverride, const Clock *clock)
    : m_directoryOverride(std::move(directoryOverride))
    , m_clock(clock ? clock : &Clock::system())
{
}

Logger::~Logger()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    if (m_writer.joinable()) {
        m_writer.join();
    }
}

void Logger::log(const std::optional<QString> &message, const std::optional<QString> &category)
{
    if (!message) {
        return;
    }
    logLines({*message}, category);
}

void Logger::logLines(const QStringList &lines, const std::optional<QString> &category)
{
    enqueue([this, lines, category] {
        // The time stamp is taken when the entry is written, as the file's date is. Every line carries it, so
        // that no line of the file begins with text that came from outside.
        const QDateTime when = now();
        const QString stamp =
            QLatin1Char('[') + when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("] ");
        QStringList stamped;
        stamped.reserve(lines.size());
        for (const QString &line : lines) {
            // A name from outside may be of any length: it must not take the file with it.
            stamped.append(stamp + DisplayName::visible(cutForLog(line)));
        }
        write(stamped.join(QLatin1Char('\n')), category, when);
    });
}

std::optional<QString> Logger::logDirectory() const
{
    if (m_directoryOverride) {
        AppPaths::ensurePrivateDirectory(*m_directoryOverride);
        return m_directoryOverride;
    }
    const QString folder = AppPaths::applicationDirectory();
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    return folder;
}

void Logger::clearLogs()
{
    enqueue([this] { removeLogFiles(); });
}

void Logger::flush()
{
    std::unique_lock lock(m_mutex);
    if (m_writer.get_id() == std::this_thread::get_id()) {
        return; // queued work waiting for itself would never end
    }
    const std::uint64_t target = m_submitted;
    m_idle.wait(lock, [&] { return m_completed >= target || m_stopping; });
}

void Logger::finish()
{
    {
        std::unique_lock lock(m_mutex);
        if (m_writer.get_id() == std::this_thread::get_id()) {
            return;
        }
        m_idle.wait(lock, [&] { return m_completed >= m_submitted || m_stopping; });
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) {
        m_writer.join();
    }
}

QString Logger::logFileName(const std::optional<QString> &category, const QDateTime &when)
{
    const QString date = when.toLocalTime().toString(QStringLiteral("yyyy_MM_dd"));
    return category ? *category + QLatin1Char('_') + date + QStringLiteral(".log") : date + QStringLiteral(".log");
}

void Logger::enqueue(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_queue.push_back(std::move(work));
        ++m_submitted;
        if (!m_writer.joinable()) {
            m_writer = std::thread([this] { runQueue(); });
        }
    }
    m_wake.notify_one();
}

void Logger::runQueue()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) {
            break;
        }
        std::function<void()> work = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        work();
        if (m_completed == 0 && this == s_sharedLogger) {
            // Registered again once the first line has made every static it needs, so the finish runs
            // before any of them goes.
            std::atexit(finishSharedLogger);
        }
        lock.lock();
        ++m_completed;
        m_idle.notify_all();
    }
    m_idle.notify_all();
}

void Logger::write(const QString &line, const std::optional<QString> &category, const QDateTime &now)
{
    const std::optional<QString> folder = logDirectory();
    if (!folder) {
        return;
    }
    if (now.date() != m_prunedDay) {
        m_prunedDay = now.date();
        removeLogFilesBefore(*folder, now.date().addDays(1 - KeptDays));
    }
    QFile file(QDir(*folder).filePath(logFileName(category, now)));
    // A new file is created owner-only; a failed open or write loses the line quietly.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, PrivateFile)) {
        return;
    }
    file.write((line + QLatin1Char('\n')).toUtf8());
}

void Logger::removeLogFiles()
{
    const std::optional<QString> folder = logDirectory();
    if (!folder) {
        return;
    }
    const QDir dir(*folder);
    if (!dir.exists()) {
        std::puts("No files");
        return;
    }
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (!isLogFileName(entry.fileName())) {
            continue;
        }
        if (!QFile::remove(entry.filePath())) {
            std::puts("Failed deleting item");
        }
    }
    std::fflush(stdout);
}

void Logger::removeLogFilesBefore(const QString &folder, const QDate &firstKept)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QDate day = logFileDay(entry.fileName());
        if (day.isValid() && day < firstKept) {
            QFile::remove(entry.filePath());
        }
    }
}

QDateTime Logger::now() const
{
    return m_clock->now().toLocalTime();
}

QString firstCharacters(const QString &text, qsizetype count)
{
    if (count < 0 || text.size() <= count) {
        return text;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype i = 0; i < count && end >= 0 && end < text.size(); ++i) {
        end = finder.toNextBoundary();
    }
    return end < 0 ? text : text.left(end);
}

QString cutForLog(const QString &text, qsizetype limit)
{
    // Cut only where that shortens the line: so a body line, already cut with its note, passes the log whole.
    constexpr qsizetype NoteRoom = 64;
    if (text.size() <= limit + NoteRoom) {
        return text;
    }
    const QString kept = firstCharacters(text, limit);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(kept.size());
    qsizetype more = 0;
    while (finder.toNextBoundary() >= 0) {
        ++more;
    }
    return more <= NoteRoom ? text : withCutNote(kept, more);
}

QString withCutNote(const QString &kept, qsizetype more)
{
    return kept + QStringLiteral(" <") + QString::number(more) + QStringLiteral(" more characters not logged>");
}

void log(const QString &message)
{
    Logger::shared().log(message, QStringLiteral("Plimsy"));
}

bool isVerboseLogging()
{
    return UserDefaults::standard().boolValue(QString(VerboseLoggingKey));
}

void printLine(const QString &line)
{
    // A user's terminal gets none of these; a report of a fault gets them once verbose logging is on.
    if (isVerboseLogging()) {
        log(line);
    }
}

namespace {

QtMessageHandler s_nextHandler = nullptr;

void logQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        const bool named = context.category && qstrcmp(context.category, "default") != 0;
        log(QLatin1Char('[') + (named ? QString::fromUtf8(context.category) : QStringLiteral("Qt"))
            + QStringLiteral("] ") + message);
        if (type == QtFatalMsg) {
            // The process ends next; let the line reach the file first.
            Logger::shared().flush();
        }
    }
    s_nextHandler(type, context, message);
}

} // namespace

QtMessageHandler routeQtMessagesToLog()
{
    s_nextHandler = qInstallMessageHandler(logQtMessage);
    return s_nextHandler;
}

} // namespace plimsy
