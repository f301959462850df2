/*
 * Runs the crash_child program once per fault kind and checks what the crash core leaves in a
 * fresh temporary directory: one JSON report, the crash state file, and how the child died.
 * runChild starts the child with its standard output sent to a file, waits for it and returns the
 * way it ended with that output; reportsIn and readReport find and parse the files;
 * crashedThreadOf and symbolsOf pull the crashed thread and its frame names out of a report. Table
 * rows drive the parameterised tests, CrashRows for standard reports and RecrashRows for crashes
 * inside the user callback. After each standard crash the child is run again with "none" in the
 * same directory, so that run reads the state the crash left.
 */
#include "crashreporter/support/KX_CrashDoctor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

// Passed as posix_spawn's last argument, so the child gets this test's whole environment.
extern char **environ;

namespace {

// How the child ended. exitCode means something only when exited is true and stays -1 otherwise;
// signal is 0 unless a signal ended the child.
struct ChildResult
{
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    QByteArray output;
};

// When argument is null its argv slot is the terminator, so the child sees three arguments and
// falls back to no raw JSON.
ChildResult runChild(const QString &kind, const QString &directory, const char *argument = nullptr)
{
    ChildResult result;
    const QByteArray program = PLIMSY_CRASH_CHILD;
    const QByteArray kindBytes = kind.toUtf8();
    const QByteArray directoryBytes = QFile::encodeName(directory);
    // The file starts with a dot and never matches the "<kind>-*.json" patterns reportsIn uses, so
    // it cannot be taken for a report even though it shares the report directory.
    const QByteArray outputPath = QFile::encodeName(directory + QStringLiteral("/.child-output-") + kind);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected; standard error stays the test's own.
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, outputPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char *argv[] = {const_cast<char *>(program.constData()),
                    const_cast<char *>(kindBytes.constData()),
                    const_cast<char *>(directoryBytes.constData()),
                    const_cast<char *>(argument),
                    nullptr};
    pid_t pid = 0;
    // posix_spawn reports failure through its return value, not errno; on failure result keeps its
    // defaults, so exited is false and signal is 0.
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program.constData();
        return result;
    }
    int status = 0;
    // Waits for the child, trying again whenever a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGSEGV gives exited false, exitCode -1 and signal SIGSEGV; one that
    // returns 4 gives exited true, exitCode 4 and signal 0.
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    QFile output(QFile::decodeName(outputPath));
    if (output.open(QIODevice::ReadOnly)) {
        result.output = output.readAll();
    }
    // Removed after reading, so the directory holds only what the child itself wrote when the next
    // run starts.
    QFile::remove(QFile::decodeName(outputPath));
    return result;
}

// The kind is a file name prefix matched from the start, so "CrashReport" does not match a
// "RecrashReport-….json" file and the two counts stay apart.
QStringList reportsIn(const QString &directory, const QString &kind)
{
    return QDir(directory).entryList({kind + QStringLiteral("-*.json")}, QDir::Files);
}

// Gives nullopt quietly when the file cannot be opened, but records a test failure when it opens
// and is not a JSON object. Also reads the crash state file.
std::optional<QJsonObject> readReport(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        ADD_FAILURE() << path.toStdString() << ": " << error.errorString().toStdString();
        return std::nullopt;
    }
    return document.object();
}

// The GNU build id of an ELF file, read from its program headers, as the report's upper-case UUID.
QString buildIDAsUUID(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = file.readAll();
    // Reads the file as a 64-bit ELF header; program headers start at e_phoff and lie e_phentsize
    // bytes apart.
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(data.constData());
    for (int i = 0; i < header->e_phnum; i++) {
        const auto *segment =
            reinterpret_cast<const Elf64_Phdr *>(data.constData() + header->e_phoff + i * header->e_phentsize);
        if (segment->p_type != PT_NOTE) {
            continue;
        }
        // Build ids live in notes, which sit one after another inside PT_NOTE segments.
        size_t offset = segment->p_offset;
        const size_t end = segment->p_offset + segment->p_filesz;
        while (offset + sizeof(Elf64_Nhdr) <= end) {
            const auto *note = reinterpret_cast<const Elf64_Nhdr *>(data.constData() + offset);
            // Name and descriptor are each padded to four bytes. For a name size of 4 the pad
            // stays 4, so the descriptor starts 12 + 4 = 16 bytes after the note, 12 being the
            // note header's size.
            const size_t descOffset = offset + sizeof(Elf64_Nhdr) + ((note->n_namesz + 3) & ~3u);
            // Only the first 16 bytes are used, even when the id is longer, which is the size a
            // UUID holds.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_descsz >= 16) {
                const QByteArray hex = data.mid(static_cast<int>(descOffset), 16).toHex().toUpper();
                // Splits the 32 hex digits 8-4-4-4-12, joined by dashes.
                return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-'
                                           + hex.mid(16, 4) + '-' + hex.mid(20));
            }
            // Steps over the padded descriptor to the next note.
            offset = descOffset + ((note->n_descsz + 3) & ~3u);
        }
    }
    // Empty when no build-id note is found; the test's comparison with the report's non-empty uuid
    // then fails.
    return {};
}

// Counts every thread flagged crashed and keeps the last one. With none flagged the count is 0 and
// the empty object yields no symbols.
QJsonObject crashedThreadOf(const QJsonObject &report, int *crashedCount)
{
    QJsonObject crashed;
    *crashedCount = 0;
    for (const QJsonValue &thread : report[QStringLiteral("crash")][QStringLiteral("threads")].toArray()) {
        if (thread[QStringLiteral("crashed")].toBool()) {
            ++*crashedCount;
            crashed = thread.toObject();
        }
    }
    return crashed;
}

// One entry per backtrace frame, an empty string where a frame has no symbol_name, so callers
// search the list rather than index it.
QStringList symbolsOf(const QJsonObject &thread)
{
    QStringList symbols;
    for (const QJsonValue &frame : thread[QStringLiteral("backtrace")][QStringLiteral("contents")].toArray()) {
        symbols << frame[QStringLiteral("symbol_name")].toString();
    }
    return symbols;
}

// One fault kind and what its report must show. The name is also the kind argument given to
// crash_child and the test's name.
struct CrashRow
{
    const char *name;
    // The signal the child dies of; C++ exception rows die of SIGABRT.
    int signal;
    const char *errorType;
    const char *signalName; // for signal crashes
    const char *codeName;   // for signal crashes
    const char *cppName;    // for C++ exceptions
    const char *reason;     // for C++ exceptions
    // Matched as a substring of the frame names, not as a whole name.
    const char *function;   // the crashed thread's backtrace names it
    // Overflow rows also require exactly 150 frames with some counted as skipped, and their
    // diagnosis names crashStackOverflow.
    bool isOverflow;
    const char *rawJSON = nullptr;    // handed to the user section, which must refuse it
    const char *frameImage = nullptr; // the image the crashed thread's first frame lies in
    // A lower bound on the report's thread count. For example 6 for one_descriptor_left is the
    // main thread plus its five idle threads, and 21 for signal_blocking_thread is the main thread
    // plus twenty.
    int minimumThreads = 1;
    bool isSent = false; // sent by another process, which the child names
};

// Lets gtest print a row by its name in failure messages.
std::ostream &operator<<(std::ostream &out, const CrashRow &row)
{
    return out << row.name;
}

// A write through null that ends in SIGSEGV, in the circumstances the row's name gives.
CrashRow segv(const char *name, const char *function, const char *rawJSON = nullptr, int minimumThreads = 1)
{
    // Positional, so the order must follow CrashRow's fields; isSent stays false.
    return {name,
            SIGSEGV,
            "signal",
            "SIGSEGV",
            "SEGV_MAPERR",
            nullptr,
            nullptr,
            function,
            false,
            rawJSON,
            nullptr,
            minimumThreads};
}

// The same, with the crashed thread's first frame in `image`.
CrashRow segvIn(const char *name, const char *function, const char *image)
{
    CrashRow row = segv(name, function);
    row.frameImage = image;
    return row;
}

// A stack overflow in crashStackOverflow; its code tells the main stack's growth limit
// (SEGV_MAPERR) from a thread stack's guard page (SEGV_ACCERR).
CrashRow stackOverflow(const char *name, const char *codeName)
{
    // rawJSON, frameImage, minimumThreads and isSent keep their defaults.
    return {name, SIGSEGV, "signal", "SIGSEGV", codeName, nullptr, nullptr, "crashStackOverflow", true};
}

// Names must match the kinds crash_child knows and be valid test names. The raw_json rows pass
// crash_child's prefix check, crash through crashNullWrite, and hand their invalid JSON over as
// the third argument.
const CrashRow CrashRows[] = {
    {"null_write", SIGSEGV, "signal", "SIGSEGV", "SEGV_MAPERR", nullptr, nullptr, "crashNullWrite", false},
    {"abort", SIGABRT, "signal", "SIGABRT", "SI_TKILL", nullptr, nullptr, "crashAbort", false},
    {"divide_by_zero", SIGFPE, "signal", "SIGFPE", "FPE_INTDIV", nullptr, nullptr, "crashDivideByZero", false},
    {"illegal_instruction",
     SIGILL,
     "signal",
     "SIGILL",
     "ILL_ILLOPN",
     nullptr,
     nullptr,
     "crashIllegalInstruction",
     false},
    {"trap", SIGTRAP, "signal", "SIGTRAP", "SI_KERNEL", nullptr, nullptr, "crashTrap", false},
    {"throw_int", SIGABRT, "cpp_exception", nullptr, nullptr, "i", "42", "crashThrowInt", false},
    {"throw_runtime_error",
     SIGABRT,
     "cpp_exception",
     nullptr,
     nullptr,
     "St13runtime_error",
     "runtime failure",
     "crashThrowRuntimeError",
     false},
    {"throw_through_noexcept",
     SIGABRT,
     "cpp_exception",
     nullptr,
     nullptr,
     "St11logic_error",
     "thrown through noexcept",
     "crashThrowThroughNoexcept",
     false},
    {"terminate",
     SIGABRT,
     "cpp_exception",
     nullptr,
     nullptr,
     "std::terminate",
     "throw may have been called without an exception",
     "crashTerminate",
     false},
    stackOverflow("stack_overflow", "SEGV_MAPERR"),
    stackOverflow("stack_overflow_thread", "SEGV_ACCERR"),
    {"two_threads", SIGSEGV, "signal", "SIGSEGV", "SEGV_MAPERR", nullptr, nullptr, "crashNullWrite", false},
    stackOverflow("stack_overflow_early_thread", "SEGV_ACCERR"),
    segv("descriptors_exhausted", "crashNullWrite"),
    segv("one_descriptor_left", "crashNullWrite", nullptr, 6),
    segv("corrupt_pointers", "crashWithCorruptPointers"),
    segv("signal_blocking_thread", "crashNullWrite", nullptr, 21),
    {"glibc_module",
     SIGSEGV,
     "signal",
     "SIGSEGV",
     "SEGV_MAPERR",
     nullptr,
     nullptr,
     "crashInGlibcModule",
     false,
     nullptr,
     "ISO8859-15.so"},
    segvIn("null_write_in_reloaded_library", "pluginCrashForTest", "libkx_test_plugin.so"),
    {"sent_by_another_process",
     SIGSEGV,
     "signal",
     "SIGSEGV",
     "SI_USER",
     nullptr,
     nullptr,
     "crashBySignalFromAnotherProcess",
     false,
     nullptr,
     nullptr,
     1,
     true},
    segv("raw_json_cut_literal", "crashNullWrite", "tru"),
    segv("raw_json_lone_minus", "crashNullWrite", "-"),
    segv("raw_json_missing_value", "crashNullWrite", "{\"a\":}"),
    segv("raw_json_missing_comma", "crashNullWrite", "[1 2]"),
    segv("raw_json_two_points", "crashNullWrite", "1.2.3"),
};

// gtest builds a fixture per parameter, so each row writes into its own temporary directory,
// removed when the test ends.
class CrashReportTest : public ::testing::TestWithParam<CrashRow>
{
protected:
    QTemporaryDir m_directory;
};

TEST_P(CrashReportTest, writesOneReportAndHandsTheFaultOn)
{
    const CrashRow &row = GetParam();
    ASSERT_TRUE(m_directory.isValid());
    const QString directory = m_directory.path();

    const ChildResult crash = runChild(QString::fromLatin1(row.name), directory, row.rawJSON);
    // The child must die of the signal rather than exit: the crash core writes its report and then
    // passes the fault on.
    EXPECT_FALSE(crash.exited) << crash.output.toStdString();
    EXPECT_EQ(crash.signal, row.signal) << strsignal(crash.signal);
    // The install result the child printed, with no earlier crash recorded since the directory
    // starts empty.
    EXPECT_TRUE(crash.output.contains("installed=6 crashedLastLaunch=0")) << crash.output.toStdString();

    const QStringList reports = reportsIn(directory, QStringLiteral("CrashReport"));
    // Exactly one standard report and no recrash report, even for two_threads, where two threads
    // fault.
    ASSERT_EQ(reports.size(), 1) << reports.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(reportsIn(directory, QStringLiteral("RecrashReport")).isEmpty());
    const auto report = readReport(QDir(directory).filePath(reports.first()));
    ASSERT_TRUE(report.has_value());

    EXPECT_EQ((*report)[QStringLiteral("report")][QStringLiteral("type")].toString(), QStringLiteral("standard"));
    const QJsonObject error = (*report)[QStringLiteral("crash")][QStringLiteral("error")].toObject();
    EXPECT_EQ(error[QStringLiteral("type")].toString(), QString::fromLatin1(row.errorType));
    // Signal rows check the name, number and code name of the signal; exception rows check the
    // exception's name and the reason.
    if (row.signalName != nullptr) {
        EXPECT_EQ(error[QStringLiteral("signal")][QStringLiteral("name")].toString(),
                  QString::fromLatin1(row.signalName));
        EXPECT_EQ(error[QStringLiteral("signal")][QStringLiteral("signal")].toInt(), row.signal);
        EXPECT_EQ(error[QStringLiteral("signal")][QStringLiteral("code_name")].toString(),
                  QString::fromLatin1(row.codeName));
    } else {
        EXPECT_EQ(error[QStringLiteral("cpp_exception")][QStringLiteral("name")].toString(),
                  QString::fromLatin1(row.cppName));
        EXPECT_EQ(error[QStringLiteral("reason")].toString(), QString::fromLatin1(row.reason));
    }

    int crashedCount = 0;
    const QJsonObject crashed = crashedThreadOf(*report, &crashedCount);
    // Only one thread may be flagged crashed.
    EXPECT_EQ(crashedCount, 1);
    EXPECT_GE((*report)[QStringLiteral("crash")][QStringLiteral("threads")].toArray().size(), row.minimumThreads);
    QStringList symbols = symbolsOf(crashed);
    // The row's function may then lie on any thread, so every thread's frames are searched.
    if (row.isSent) {
        // kill() aims at the process: any thread that does not block the signal may take it, and that one
        // is the crashed one. The function waits on its own thread's stack.
        for (const QJsonValue &thread : (*report)[QStringLiteral("crash")][QStringLiteral("threads")].toArray()) {
            symbols << symbolsOf(thread.toObject());
        }
    }
    EXPECT_TRUE(symbols.filter(QString::fromLatin1(row.function)).size() > 0)
        << symbols.join(QLatin1Char(' ')).toStdString();
    // Rows with an image name that library's file name as the first frame's object_name, like a
    // glibc character set module or the reloaded test plugin.
    if (row.frameImage != nullptr) {
        const QJsonArray frames = crashed[QStringLiteral("backtrace")][QStringLiteral("contents")].toArray();
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_EQ(frames.first()[QStringLiteral("object_name")].toString(), QString::fromLatin1(row.frameImage));
    }
    // Stack and register checks apply only to signal crashes.
    if (row.errorType == std::string("signal")) {
        EXPECT_EQ(crashed[QStringLiteral("stack")][QStringLiteral("overflow")].toBool(), row.isOverflow);
        EXPECT_TRUE(crashed[QStringLiteral("registers")][QStringLiteral("basic")].isObject());
    }
    if (row.isOverflow) {
        // An overflowing stack is cut to 150 frames and the rest are counted as skipped.
        EXPECT_EQ(crashed[QStringLiteral("backtrace")][QStringLiteral("contents")].toArray().size(), 150);
        EXPECT_GT(crashed[QStringLiteral("backtrace")][QStringLiteral("skipped")].toInt(), 0);
    }

    // The diagnosis is checked only for the sent signal, overflow and null_write rows.
    const auto diagnosis = kestrix::KX_CrashDoctor::diagnoseCrash(*report);
    if (row.isSent) {
        const int at = crash.output.indexOf("sender=");
        ASSERT_GE(at, 0) << crash.output.toStdString();
        // From output like "sender=1234\n", skipping the 7 characters of "sender=" and cutting at
        // the newline leaves 1234.
        const int sender = crash.output.mid(at + 7).split('\n').first().toInt();
        // A signal sent by another process has no faulting address, so it reads as 0.
        EXPECT_EQ(error[QStringLiteral("address")].toInteger(-1), 0);
        EXPECT_EQ(error[QStringLiteral("signal")][QStringLiteral("sender_pid")].toInt(), sender);
        EXPECT_EQ(diagnosis.value_or(QString()), QStringLiteral("Signal SIGSEGV was sent by process %1.").arg(sender));
    } else if (row.isOverflow) {
        EXPECT_EQ(diagnosis.value_or(QString()), QStringLiteral("Stack overflow in crashStackOverflow"));
    } else if (std::string(row.name) == "null_write") {
        EXPECT_EQ(diagnosis.value_or(QString()), QStringLiteral("Attempted to dereference null pointer."));
    }

    const QString childPath = QString::fromLatin1(PLIMSY_CRASH_CHILD);
    QString mainUUID;
    // The child's own image is the one whose name equals its path; its uuid must be the build id
    // read from the file itself.
    for (const QJsonValue &image : (*report)[QStringLiteral("binary_images")].toArray()) {
        if (image[QStringLiteral("name")].toString() == childPath) {
            mainUUID = image[QStringLiteral("uuid")].toString();
        }
    }
    EXPECT_FALSE(mainUUID.isEmpty());
    EXPECT_EQ(mainUUID, buildIDAsUUID(childPath));
    EXPECT_EQ((*report)[QStringLiteral("system")][QStringLiteral("app_uuid")].toString(), mainUUID);
    EXPECT_EQ((*report)[QStringLiteral("user_atcrash")][QStringLiteral("marker")].toString(),
              QStringLiteral("from the callback"));
    const QJsonObject user = (*report)[QStringLiteral("user_atcrash")].toObject();
    // The callback records the flag it was given, so the report shows the callback was told it
    // runs where async safety is needed.
    EXPECT_TRUE(user[QStringLiteral("requiresAsyncSafety")].toBool());
    EXPECT_EQ(user[QStringLiteral("good")][QStringLiteral("list")].toArray(), QJsonArray({1, 2}));
    // JSON that does not parse is kept as the string it was, with an error beside it, rather than
    // dropped or breaking the report.
    EXPECT_EQ(user[QStringLiteral("bad")][QStringLiteral("error")].toString(),
              QStringLiteral("Invalid JSON data: Invalid data"));
    EXPECT_EQ(user[QStringLiteral("bad")][QStringLiteral("json_data")].toString(), QStringLiteral("{\"list\":[1,2}"));
    // Each raw_json row's fragment must be refused the same way.
    if (row.rawJSON != nullptr) {
        EXPECT_EQ(user[QStringLiteral("raw")][QStringLiteral("error")].toString(),
                  QStringLiteral("Invalid JSON data: Invalid data"));
        EXPECT_EQ(user[QStringLiteral("raw")][QStringLiteral("json_data")].toString(),
                  QString::fromLatin1(row.rawJSON));
    }

    // The state file must record the crash before the next launch reads it.
    const QString statePath = QDir(directory).filePath(QStringLiteral("Plimsy-CrashState.json"));
    const auto crashedState = readReport(statePath);
    ASSERT_TRUE(crashedState.has_value());
    EXPECT_TRUE((*crashedState)[QStringLiteral("crashedLastLaunch")].toBool());

    // The second launch prints the crash it found, then rewrites the state as clean with version
    // 1.
    const ChildResult rerun = runChild(QStringLiteral("none"), directory);
    EXPECT_TRUE(rerun.exited);
    EXPECT_EQ(rerun.exitCode, 0);
    EXPECT_TRUE(rerun.output.contains("crashedLastLaunch=1")) << rerun.output.toStdString();
    const auto cleanState = readReport(statePath);
    ASSERT_TRUE(cleanState.has_value());
    EXPECT_FALSE((*cleanState)[QStringLiteral("crashedLastLaunch")].toBool());
    EXPECT_EQ((*cleanState)[QStringLiteral("version")].toInt(), 1);
}

// Names each test after its row.
INSTANTIATE_TEST_SUITE_P(Faults, CrashReportTest, ::testing::ValuesIn(CrashRows), [](const auto &info) {
    return std::string(info.param.name);
});

// A crash inside the user section callback, following a first crash named by the row.
struct RecrashRow
{
    const char *name;
    const char *signalName; // of the first crash
    const char *function;   // where the first crash happened
};

std::ostream &operator<<(std::ostream &out, const RecrashRow &row)
{
    return out << row.name;
}

class CrashReportRecrashTest : public ::testing::TestWithParam<RecrashRow>
{
};

TEST_P(CrashReportRecrashTest, aCrashInTheReportCallbackGivesTheMinimalReport)
{
    const RecrashRow &row = GetParam();
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const ChildResult crash = runChild(QString::fromLatin1(row.name), directory.path());
    // Both rows end in SIGSEGV, the callback's own null write, even when the first fault was
    // SIGABRT.
    EXPECT_EQ(crash.signal, SIGSEGV);

    const QStringList recrashes = reportsIn(directory.path(), QStringLiteral("RecrashReport"));
    ASSERT_EQ(recrashes.size(), 1);
    const auto report = readReport(QDir(directory.path()).filePath(recrashes.first()));
    ASSERT_TRUE(report.has_value());
    // The second crash gets a minimal report: one crashed thread without its state and one binary
    // image, the child.
    EXPECT_EQ((*report)[QStringLiteral("report")][QStringLiteral("type")].toString(), QStringLiteral("minimal"));
    const QJsonObject crashed = (*report)[QStringLiteral("crash")][QStringLiteral("crashed_thread")].toObject();
    EXPECT_TRUE(crashed[QStringLiteral("crashed")].toBool());
    EXPECT_FALSE(crashed.contains(QStringLiteral("state")));
    // Where the reporter crashed, and below it the crash it was reporting.
    const QStringList symbols = symbolsOf(crashed);
    EXPECT_TRUE(symbols.contains(QStringLiteral("crashInCallback"))) << symbols.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(symbols.contains(QString::fromLatin1(row.function))) << symbols.join(QLatin1Char(' ')).toStdString();
    const QJsonObject error = (*report)[QStringLiteral("crash")][QStringLiteral("error")].toObject();
    EXPECT_EQ(error[QStringLiteral("signal")][QStringLiteral("name")].toString(), QString::fromLatin1(row.signalName));
    EXPECT_EQ(error[QStringLiteral("address")].toInteger(-1), 0);
    const QJsonArray images = (*report)[QStringLiteral("binary_images")].toArray();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images.first()[QStringLiteral("name")].toString(), QString::fromLatin1(PLIMSY_CRASH_CHILD));

    // The standard report the crash interrupted keeps what it held and is closed.
    const QStringList standard = reportsIn(directory.path(), QStringLiteral("CrashReport"));
    ASSERT_EQ(standard.size(), 1);
    const auto interrupted = readReport(QDir(directory.path()).filePath(standard.first()));
    ASSERT_TRUE(interrupted.has_value());
    EXPECT_EQ((*interrupted)[QStringLiteral("crash")][QStringLiteral("error")][QStringLiteral("signal")]
                            [QStringLiteral("name")]
                                .toString(),
              QString::fromLatin1(row.signalName));
    int crashedCount = 0;
    EXPECT_TRUE(symbolsOf(crashedThreadOf(*interrupted, &crashedCount)).contains(QString::fromLatin1(row.function)));
    EXPECT_TRUE((*interrupted)[QStringLiteral("user_atcrash")].isObject());
    const auto state = readReport(QDir(directory.path()).filePath(QStringLiteral("Plimsy-CrashState.json")));
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE((*state)[QStringLiteral("crashedLastLaunch")].toBool());
}

const RecrashRow RecrashRows[] = {
    {"callback_crash", "SIGSEGV", "crashNullWrite"},
    {"abort_then_callback_crash", "SIGABRT", "crashAbort"},
};

INSTANTIATE_TEST_SUITE_P(Faults, CrashReportRecrashTest, ::testing::ValuesIn(RecrashRows), [](const auto &info) {
    return std::string(info.param.name);
});

// A crash while another thread loads and unloads a library, as Qt loads its plugins during launch,
// finds a complete image list: every report names the faulting function and lists the main image.
TEST(CrashReportImagesTest, aCrashWhileLibrariesComeAndGoKeepsTheMainImage)
{
    // The crash races the loader thread, so it is repeated; every run must give a complete report.
    constexpr int Runs = 100;
    // The canonical path is used, since image names are compared as the resolved file path.
    const QString mainImage = QFileInfo(QStringLiteral(PLIMSY_CRASH_CHILD)).canonicalFilePath();
    int complete = 0;
    for (int run = 0; run < Runs; ++run) {
        QTemporaryDir directory;
        const ChildResult crash =
            runChild(QStringLiteral("null_write_while_loading"), directory.path(), PLIMSY_TEST_PLUGIN);
        const QStringList reports = reportsIn(directory.path(), QStringLiteral("CrashReport"));
        // A run without exactly one readable report is recorded as a failure and not counted as
        // complete.
        const auto report =
            reports.size() == 1 ? readReport(QDir(directory.path()).filePath(reports.first())) : std::nullopt;
        if (!report) {
            ADD_FAILURE() << reports.size() << " reports, signal " << crash.signal << ", "
                          << crash.output.toStdString();
            continue;
        }
        int crashedCount = 0;
        const QStringList symbols = symbolsOf(crashedThreadOf(*report, &crashedCount));
        QStringList images;
        for (const QJsonValue &image : (*report)[QStringLiteral("binary_images")].toArray()) {
            images << image[QStringLiteral("name")].toString();
        }
        if (symbols.contains("crashNullWrite") && images.contains(mainImage)) {
            ++complete;
        } else {
            ADD_FAILURE() << symbols.join(' ').toStdString() << " in " << images.join(' ').toStdString();
        }
    }
    EXPECT_EQ(complete, Runs);
}

// The child ignores SIGPIPE before installing the crash core; the write to a pipe with no reader
// must fail instead of killing the child, and no crash is reported or recorded.
TEST(CrashReportSignalTest, anIgnoredSIGPIPEStaysIgnoredAndReportsNothing)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const ChildResult run = runChild(QStringLiteral("sigpipe_ignored"), directory.path());
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains("write failed=1")) << run.output.toStdString();
    EXPECT_TRUE(reportsIn(directory.path(), QStringLiteral("CrashReport")).isEmpty());
    const auto state = readReport(QDir(directory.path()).filePath(QStringLiteral("Plimsy-CrashState.json")));
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE((*state)[QStringLiteral("crashedLastLaunch")].toBool());
}

} // namespace
