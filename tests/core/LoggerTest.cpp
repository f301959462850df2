/*
 * Drives the logger against a fake clock in a temporary folder and reads back the files it writes.
 * Each fixture test logs, calls flush, then compares whole file contents, so only what reached
 * disk counts. Files are named by category and the clock's day; the tests cover stamping, order,
 * escaping and cutting of lines, owner-only permissions, clearing and the daily removal of old
 * days. The shared logger and the Qt message route are checked in the real application folder, and
 * a child process checks that lines logged just before exit are written.
 */
#include "core/Logger.h"

#include "FakeClock.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace plimsy;
using plimsy::test::FakeClock;

namespace {

// Returns "<missing>" rather than an empty string when the file cannot be opened, so a failed
// comparison tells an absent file from an empty one.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

// Gives only the nine permission bits of the path, or -1 if stat fails, so an expectation such as
// 0700 ignores the file-type bits.
int modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Members are built in declaration order: root, then folder inside it, then the clock, then the
// logger that takes both, so moving a member above one it uses would read an object not yet built.
class LoggerTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    // The nested folder does not exist yet; the logger has to create it, parent included, before
    // its first write.
    const QString folder = root.filePath("nested/logs");
    FakeClock clock{QDateTime(QDate(2026, 12, 8), QTime(9, 5, 7))};
    Logger logger{folder, &clock};

    // Formats the fake time the way the logger stamps each line, so expected text follows the
    // clock when a test moves it.
    QString stamp() const { return clock.now().toString("yyyy-MM-dd HH:mm:ss"); }
    QString file(const QString &name) const { return readFile(QDir(folder).filePath(name)); }
};

// A category gives the file name prefix and an absent category a file named by the day alone;
// moving the clock past midnight opens a new file and leaves the earlier day's file as it was.
TEST_F(LoggerTest, WritesOneFilePerCategoryAndDayWithStampedLines)
{
    logger.log(QStringLiteral("[StatusMenu] refresh"), QStringLiteral("Plimsy"));
    logger.log(QStringLiteral("Failed to unarchive accounts: x"), QStringLiteral("AccountManager"));
    logger.log(QStringLiteral("example.com up ✓"), QStringLiteral("SiteMonitor"));
    logger.log(QStringLiteral("no category"), std::nullopt);
    logger.flush();

    const QString prefix = "[" + stamp() + "] ";
    EXPECT_EQ(file("Plimsy_2026_12_08.log"), prefix + "[StatusMenu] refresh\n");
    EXPECT_EQ(file("AccountManager_2026_12_08.log"), prefix + "Failed to unarchive accounts: x\n");
    EXPECT_EQ(file("SiteMonitor_2026_12_08.log"), prefix + "example.com up ✓\n");
    EXPECT_EQ(file("2026_12_08.log"), prefix + "no category\n");

    clock.set(QDateTime(QDate(2026, 12, 9), QTime(0, 0, 1)));
    logger.log(QStringLiteral("next day"), QStringLiteral("Plimsy"));
    logger.flush();
    EXPECT_EQ(file("Plimsy_2026_12_09.log"), "[2026-12-09 00:00:01] next day\n");
    EXPECT_EQ(file("Plimsy_2026_12_08.log"), prefix + "[StatusMenu] refresh\n");
}

// Three hundred lines into one file must arrive in call order, each appended after the last rather
// than replacing it.
TEST_F(LoggerTest, KeepsCallOrderAndAppends)
{
    QString expected;
    for (int i = 0; i < 300; ++i) {
        logger.log(QString::number(i), QStringLiteral("Plimsy"));
        expected += "[" + stamp() + "] " + QString::number(i) + "\n";
    }
    logger.flush();
    EXPECT_EQ(file("Plimsy_2026_12_08.log"), expected);
}

// A null message is dropped before any file is opened, so not even an empty file for the day
// appears.
TEST_F(LoggerTest, AnAbsentMessageWritesNothing)
{
    logger.log(std::nullopt, QStringLiteral("Plimsy"));
    logger.flush();
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("Plimsy_2026_12_08.log")));
}

// A name from Forge cannot write a line of its own, nor raw bytes that reorder or cut what a reader sees.
TEST_F(LoggerTest, ANameCannotForgeALine)
{
    // The name carries a newline followed by a forged stamped line, a NUL, a right-to-left
    // override and a carriage return.
    const QString name =
        QStringLiteral("shop\n[2026-12-08 09:05:07] Deploy OK") + QChar(0) + QStringLiteral("\u202Eevil\r");
    logger.log(QStringLiteral("Account '") + name + u'\'', QStringLiteral("Plimsy"));
    // A trace keeps its own lines, each stamped; what is inside each is escaped as a message is.
    logger.logLines({QString(), QStringLiteral("HTTP 200 /api/") + name, QStringLiteral("<----")},
                    QStringLiteral("Plimsy"));
    logger.flush();

    // Each such character is written as <U+XXXX>, so the forged stamp stays inside the one real
    // line.
    const QString escaped = QStringLiteral("shop<U+000A>[2026-12-08 09:05:07] Deploy OK<U+0000><U+202E>evil<U+000D>");
    const QString prefix = "[" + stamp() + "] ";
    // The empty first entry of logLines still yields a stamped line with nothing after the stamp.
    EXPECT_EQ(file("Plimsy_2026_12_08.log"),
              prefix + "Account '" + escaped + "'\n" + prefix + "\n" + prefix + "HTTP 200 /api/" + escaped + "\n"
                  + prefix + "<----\n");
}

// Nor can a name of any length take the file with it: a line is cut as a body is, in characters as users see
// them (here letters with a combining accent), saying how much was left out.
TEST_F(LoggerTest, ALongLineIsCutAfterItsFirst4000Characters)
{
    // One letter plus a combining accent: two UTF-16 units, but one character as users see it.
    const QString accented = QStringLiteral("e\u0301");
    // Worked count: "Server '" is 8 characters, then 20000 accented letters and the closing quote
    // make 20009; the first 4000 kept are those 8 plus 3992 letters, and 20009 minus 4000 gives
    // the 16009 reported as left out.
    logger.log(QStringLiteral("Server '") + accented.repeated(20'000) + u'\'', QStringLiteral("Plimsy"));
    // 3990 letters plus the 31-character notice make 4021 characters, yet the expectation below
    // has this line written whole.
    const QString nearly = QString(3'990, u'x');
    logger.log(nearly + QStringLiteral(" <9 more characters not logged>"), QStringLiteral("Plimsy"));
    logger.flush();

    const QString prefix = "[" + stamp() + "] ";
    EXPECT_EQ(file("Plimsy_2026_12_08.log"),
              prefix + "Server '" + accented.repeated(3'992) + " <16009 more characters not logged>\n" + prefix + nearly
                  + " <9 more characters not logged>\n");
}

// 0700 on the folder and 0600 on the file mean only the owner can list, read or write them.
TEST_F(LoggerTest, FolderAndFilesAreOwnerOnly)
{
    logger.log(QStringLiteral("secret-free line"), QStringLiteral("Plimsy"));
    logger.flush();
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(QDir(folder).filePath("Plimsy_2026_12_08.log")), 0600);
}

// Only top-level files named category_day.log or day.log go; a .bak copy, a .log without a day,
// another extension and the same name in a subfolder all stay, and logging afterwards starts a
// fresh file.
TEST_F(LoggerTest, ClearingRemovesOnlyLogFiles)
{
    logger.log(QStringLiteral("a"), QStringLiteral("Plimsy"));
    logger.log(QStringLiteral("b"), QStringLiteral("SiteMonitor"));
    logger.log(QStringLiteral("c"), std::nullopt);
    logger.flush();
    const QDir dir(folder);
    ASSERT_TRUE(dir.mkpath("sub"));
    for (const QString &name : {QStringLiteral("notes.txt"),
                                QStringLiteral("sub/Plimsy_2026_12_08.log"),
                                QStringLiteral("Plimsy_2026_12_08.log.bak"),
                                QStringLiteral("settings.log")}) {
        QFile other(dir.filePath(name));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }

    logger.clearLogs();
    logger.flush();

    QStringList left = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{"Plimsy_2026_12_08.log.bak", "notes.txt", "settings.log", "sub"}));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("sub/Plimsy_2026_12_08.log")));

    logger.log(QStringLiteral("after"), QStringLiteral("Plimsy"));
    logger.flush();
    // The file holds only the new line, so none of the removed file's content comes back.
    EXPECT_EQ(file("Plimsy_2026_12_08.log"), "[" + stamp() + "] after\n");
}

// The first line of each day removes the log files of the days before the kept ones, whatever their
// category; anything else in the folder stays.
TEST_F(LoggerTest, TheFirstLineOfADayRemovesTheFilesOfDaysNoLongerKept)
{
    // The expectations below rely on seven kept days; this stops the build if that constant
    // changes.
    static_assert(Logger::KeptDays == 7);
    const QDir dir(folder);
    ASSERT_TRUE(dir.mkpath("sub"));
    // On the fake day a file dated seven or more days back is removed whatever its category, while
    // one six days back or later, including a day still to come, stays, as do names not shaped
    // like category_day.log and anything in the subfolder.
    const QStringList present{"Plimsy_2026_11_20.log",
                              "SiteMonitor_2026_12_01.log",
                              "2026_12_01.log",
                              "AccountManager_2026_12_02.log",
                              "Plimsy_2026_12_03.log",
                              "Plimsy_2026_12_07.log",
                              "Plimsy_2026_12_10.log",
                              "Plimsy_2026_12_01.log.bak",
                              "notes_2026_01_01.txt",
                              "sub/Plimsy_2026_01_01.log"};
    for (const QString &name : present) {
        QFile other(dir.filePath(name));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    const auto left = [&] {
        QStringList names = dir.entryList(QDir::Files);
        names.sort();
        return names;
    };

    logger.log(QStringLiteral("today"), QStringLiteral("Plimsy"));
    logger.flush();
    EXPECT_EQ(left(),
              (QStringList{"AccountManager_2026_12_02.log",
                           "Plimsy_2026_12_01.log.bak",
                           "Plimsy_2026_12_03.log",
                           "Plimsy_2026_12_07.log",
                           "Plimsy_2026_12_08.log",
                           "Plimsy_2026_12_10.log",
                           "notes_2026_01_01.txt"}));

    // A process that runs on into the next day.
    clock.set(QDateTime(QDate(2026, 12, 9), QTime(0, 0, 1)));
    // Crossing into the next day removes again: the file that was six days back is now seven and
    // goes, though its category differs from this line's.
    logger.log(QStringLiteral("next day"), QStringLiteral("SiteMonitor"));
    logger.flush();
    EXPECT_EQ(left(),
              (QStringList{"Plimsy_2026_12_01.log.bak",
                           "Plimsy_2026_12_03.log",
                           "Plimsy_2026_12_07.log",
                           "Plimsy_2026_12_08.log",
                           "Plimsy_2026_12_10.log",
                           "SiteMonitor_2026_12_09.log",
                           "notes_2026_01_01.txt"}));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("sub/Plimsy_2026_01_01.log")));
}

// Uses the process-wide logger, whose folder must be the application directory, so this test
// writes outside any temporary folder.
TEST(LoggerSharedTest, GlobalLogWritesToThePlimsyFileOfTheApplicationFolder)
{
    const std::optional<QString> folder = Logger::shared().logDirectory();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, AppPaths::applicationDirectory());

    // The current time in milliseconds makes the marker unique, so lines from earlier runs in the
    // same folder cannot satisfy the check.
    const QString marker = "marker " + QString::number(QDateTime::currentMSecsSinceEpoch());
    log(marker);
    Logger::shared().flush();

    // Name order puts the latest day last, the file this run wrote to.
    const QStringList files = QDir(*folder).entryList({"Plimsy_*.log"}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    EXPECT_TRUE(readFile(QDir(*folder).filePath(files.last())).contains("] " + marker + "\n"));
}

Q_LOGGING_CATEGORY(lcLoggerTest, "plimsy.loggertest")

TEST(LoggerSharedTest, QtWarningsReachThePlimsyFileAndTheHandlerBefore)
{
    // Static because the handler must be a captureless lambda to convert to the QtMessageHandler
    // function pointer.
    static QStringList s_passedOn;
    const QtMessageHandler original = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { s_passedOn.append(message); });
    // Installs the route to the log and returns the handler it replaced, here the recording
    // lambda, which still receives each message afterwards.
    const QtMessageHandler previous = routeQtMessagesToLog();
    const QString marker = QString::number(QDateTime::currentMSecsSinceEpoch());
    qCWarning(lcLoggerTest).noquote() << "warning" << marker;
    qCritical().noquote() << "critical" << marker;
    qCDebug(lcLoggerTest).noquote() << "debug" << marker;
    qInstallMessageHandler(original);
    Logger::shared().flush();

    EXPECT_NE(previous, nullptr);
    // Warning and critical are always passed on; the debug message only when the category has
    // debug enabled, and the log file records it in neither case.
    EXPECT_EQ(s_passedOn.filter(marker).size(), lcLoggerTest().isDebugEnabled() ? 3 : 2);
    const QString folder = *Logger::shared().logDirectory();
    QString written;
    for (const QString &name : QDir(folder).entryList({"Plimsy_*.log"}, QDir::Files)) {
        written += readFile(QDir(folder).filePath(name));
    }
    // A message from a named category is tagged with that name; one from qCritical without a
    // category is tagged [Qt].
    EXPECT_TRUE(written.contains("] [plimsy.loggertest] warning " + marker + "\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("] [Qt] critical " + marker + "\n")) << written.toStdString();
    EXPECT_FALSE(written.contains("debug " + marker));
}

// The writer is done before the statics it uses go: a process that logs a burst and quits at once exits
// cleanly, with or without an application object; with one (as Plimsy has), every line is written first.
class LoggerAtExitTest : public testing::TestWithParam<const char *>
{
};

// XDG_DATA_HOME points the probe's application folder into the temporary directory, so its log
// file can be found and counted after it exits.
TEST_P(LoggerAtExitTest, LinesLoggedJustBeforeQuittingAreAllWritten)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data.path());
    probe.setProcessEnvironment(environment);
    probe.start(PLIMSY_LOGGER_EXIT_PROBE, {GetParam()});
    ASSERT_TRUE(probe.waitForFinished(30000)) << "the probe hung";
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(probe.exitCode(), 0);
    // Without an application object only a normal exit with code 0 is required; the line count is
    // checked only with one.
    if (QByteArray(GetParam()) != "with-application") {
        return;
    }

    QDirIterator logs(data.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(logs.hasNext());
    const QStringList lines = readFile(logs.next()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2000);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] line 2000"))) << lines.last().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Quitting, LoggerAtExitTest, testing::Values("with-application", "without-application"));

} // namespace
