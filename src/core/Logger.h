#pragma once

#include <QDateTime>
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace plimsy {

class Clock;

// The boolean user default that callers test before writing progress lines; the logger has no gate.
inline constexpr QLatin1String VerboseLoggingKey{"verboseLogging"};

// Daily log files, one per category: "<category>_yyyy_MM_dd.log" holding "[yyyy-MM-dd HH:mm:ss] message"
// lines. The files of the last KeptDays days stay; older ones go with the first line of each day. Every
// call returns at once; the file work runs in call order on the logger's own writer thread. Failures of
// the file system are never reported to the caller.
class Logger
{
public:
    // Today and the days before it whose files are kept.
    static constexpr int KeptDays = 7;

    // The process-wide logger writing into AppPaths::applicationDirectory(); never destroyed. Its writer
    // finishes when the application object goes (or at exit without one), before the statics it uses.
    static Logger &shared();

    // `directoryOverride`: the folder to write into instead of the application folder. The clock is read
    // on the writer thread, when a line is written.
    explicit Logger(std::optional<QString> directoryOverride = std::nullopt, const Clock *clock = nullptr);

    // Lines still queued are dropped.
    ~Logger();

    // Queues one line for today's file of the category (a file named by the date alone when the category
    // is absent). An absent message does nothing. A control or line-breaking character, or another that acts
    // on the text around it, is written as its code point (DisplayName::visible), so one call writes one line
    // whatever names the message holds; a line longer than LogLineCharacterLimit is cut (cutForLog).
    void log(const std::optional<QString> &message, const std::optional<QString> &category);
    // Queues one entry of several lines (the Forge traces), each written as log() writes a message, under the
    // same time stamp.
    void logLines(const QStringList &lines, const std::optional<QString> &category);

    // The folder of the log files, created (0700) if missing; absent when it cannot be had.
    std::optional<QString> logDirectory() const;

    // Queues the removal of the log files in the folder. Other files and sub-folders are left alone.
    void clearLogs();

    // Waits until everything queued before the call has run.
    void flush();

    // Writes what is queued, then ends the writer thread; later lines are dropped.
    void finish();

    // "Plimsy_2026_12_08.log" for the category and the local date of `when`.
    static QString logFileName(const std::optional<QString> &category, const QDateTime &when);

private:
    void enqueue(std::function<void()> work);
    void runQueue();
    void write(const QString &line, const std::optional<QString> &category, const QDateTime &now);
    void removeLogFiles();
    static void removeLogFilesBefore(const QString &folder, const QDate &firstKept);
    QDateTime now() const;

    const std::optional<QString> m_directoryOverride;
    const Clock *m_clock;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    std::uint64_t m_submitted = 0;
    std::uint64_t m_completed = 0;
    bool m_stopping = false;
    std::thread m_writer; // started with the first queued work, joined by the destructor
    QDate m_prunedDay;    // writer thread only

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;
};

// The most user-perceived characters of one line that reach a log file; what passes it is left out.
inline constexpr qsizetype LogLineCharacterLimit = 4000;

// The first `count` user-perceived characters of the text; all of it for a negative count.
QString firstCharacters(const QString &text, qsizetype count);
// The text cut after `limit` user-perceived characters, ending then in " <N more characters not logged>"; a text
// that passes the limit by less than such a note would take is kept whole.
QString cutForLog(const QString &text, qsizetype limit = LogLineCharacterLimit);
// The kept part of a text cut for the log, and the note of the `more` characters left out.
QString withCutNote(const QString &kept, qsizetype more);

// Writes one line to the shared logger's "Plimsy" file. Callable from any thread.
void log(const QString &message);

// Whether the standard user defaults have "verboseLogging" on, asked at each call.
bool isVerboseLogging();

// A trace line: written to the "Plimsy" log while "verboseLogging" is on, never to the terminal. Nothing
// secret may pass through it.
void printLine(const QString &line);

// From now on Qt's warnings, critical and fatal messages (Qt's own and those of our logging categories)
// also go to the "Plimsy" file, as "[category] message"; every message still reaches the handler that
// was installed before. Returns that handler.
QtMessageHandler routeQtMessagesToLog();

} // namespace plimsy
