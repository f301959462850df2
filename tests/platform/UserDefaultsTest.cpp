/*
 * Tests UserDefaults, a settings store kept in a text file at a given path. The store layers
 * values on that file: registered defaults that are never written, typed reads, and JSON kept as
 * text. It also emits change signals, narrows folder and file permissions, and keeps refused
 * writes pending until saveUnsaved succeeds. Each test gets a fresh temporary folder and a config
 * file in it that does not exist yet. The permission tests set the process umask around their
 * writes and restore it afterwards.
 */
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace plimsy;

namespace {

// QTemporaryDir removes the folder when each test ends, so no file carries over between tests.
class UserDefaultsTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    QString path() const { return QDir(folder.path()).filePath("Plimsy.conf"); }
};

TEST_F(UserDefaultsTest, StoredValuesWinOverRegisteredDefaultsWhichAreNeverWritten)
{
    // Registered defaults answer the typed reads, yet contains() is false and a reopened store
    // without them sees nothing for monitorSites.
    UserDefaults defaults(path());
    defaults.registerDefaults({{"autoRefreshInterval", 10}, {"monitorSites", true}});
    EXPECT_EQ(defaults.integer("autoRefreshInterval"), 10);
    EXPECT_TRUE(defaults.boolValue("monitorSites"));
    EXPECT_FALSE(defaults.contains("autoRefreshInterval"));

    defaults.setValue("autoRefreshInterval", 30);
    EXPECT_EQ(defaults.integer("autoRefreshInterval"), 30);

    UserDefaults reopened(path());
    EXPECT_EQ(reopened.integer("autoRefreshInterval"), 30);
    EXPECT_FALSE(reopened.object("monitorSites").isValid());
}

TEST_F(UserDefaultsTest, TypedReadsSurviveTheTextFile)
{
    {
        // Scoped so the writing instance is gone before the reopened one reads. Every read below
        // comes from the file.
        UserDefaults defaults(path());
        defaults.setValue("flag", true);
        defaults.setValue("off", false);
        defaults.setValue("count", 1440);
        defaults.setValue("ratio", 0.45);
        defaults.setValue("name", "Plimsy");
    }
    UserDefaults reopened(path());
    EXPECT_TRUE(reopened.boolValue("flag"));
    EXPECT_FALSE(reopened.boolValue("off"));
    EXPECT_EQ(reopened.integer("count"), 1440);
    EXPECT_DOUBLE_EQ(reopened.doubleValue("ratio"), 0.45);
    EXPECT_EQ(reopened.string("name"), "Plimsy");
    // A stored true read as an integer gives 1; a missing key gives 0 and false.
    EXPECT_EQ(reopened.integer("flag"), 1);
    EXPECT_EQ(reopened.integer("missing"), 0);
    EXPECT_FALSE(reopened.boolValue("missing"));
}

// A value written by hand that does not read as its type is no value: the default stands in, and the value
// stays in the file through later writes.
TEST_F(UserDefaultsTest, AValueThatDoesNotReadTakesTheDefaultAndIsKept)
{
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written directly so that each value fails to parse as the type it is read with.
        file.write("[General]\nactionBarHotkey=banana\nmonitorSites=maybe\nratio=half\ncount=2.5\n");
    }
    UserDefaults defaults(path());
    defaults.registerDefaults({{"monitorSites", false}, {"ratio", 0.25}});
    // No default is registered for this key, so "banana" as an integer gives 0. "maybe" and "half"
    // fall back to the registered false and 0.25. "2.5" read as an integer gives 2, not the
    // default.
    EXPECT_EQ(defaults.integer("actionBarHotkey"), 0);
    EXPECT_FALSE(defaults.boolValue("monitorSites"));
    EXPECT_DOUBLE_EQ(defaults.doubleValue("ratio"), 0.25);
    EXPECT_EQ(defaults.integer("count"), 2);
    // Another write must not drop the unreadable values: the reopened file still holds "banana".
    ASSERT_TRUE(defaults.setValue("name", "Plimsy"));
    EXPECT_EQ(UserDefaults(path()).string("actionBarHotkey"), "banana");
}

TEST_F(UserDefaultsTest, RecordListsRoundTripAsJsonText)
{
    // Two records, the second without serverId.
    const QJsonArray list{QJsonObject{{"siteId", 7}, {"serverId", 3}}, QJsonObject{{"siteId", 8}}};
    {
        UserDefaults defaults(path());
        defaults.setJson("com.tindrel.plimsy.favoriteSites", list);
    }
    UserDefaults reopened(path());
    EXPECT_EQ(reopened.json("com.tindrel.plimsy.favoriteSites"), QJsonValue(list));
    // Kept as compact JSON text, so string() reads it back starting "[{".
    EXPECT_TRUE(reopened.string("com.tindrel.plimsy.favoriteSites").startsWith("[{"));

    reopened.setValue("broken", "[{not json");
    // Unparsable text and an absent key both give an undefined QJsonValue, not null.
    EXPECT_TRUE(reopened.json("broken").isUndefined());
    EXPECT_TRUE(reopened.json("absent").isUndefined());
}

TEST_F(UserDefaultsTest, WritesAndRemovalsAnnounceTheirKey)
{
    UserDefaults defaults(path());
    // One valueChanged per setValue and per remove, each carrying the key.
    QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
    defaults.setValue("verboseLogging", true);
    defaults.remove("verboseLogging");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), "verboseLogging");
    EXPECT_FALSE(defaults.contains("verboseLogging"));
    // Removing the last key leaves the file in place.
    EXPECT_TRUE(QFile::exists(path()));
}

// The file holds the user's e-mail and sign-in state: private under the usual umask, and made private again
// when found looser, through every write.
TEST_F(UserDefaultsTest, FolderAndFileAreTheOwnersAlone)
{
    // The settings folder does not exist yet; the write creates it.
    const QString settingsFolder = QDir(folder.path()).filePath("com.tindrel.Plimsy");
    const QString file = QDir(settingsFolder).filePath("Plimsy.conf");
    // Masks with 07777 to include the setuid, setgid and sticky bits; a failed stat reads as 0.
    const auto modeOf = [](const QString &path) {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    // Under umask 022 new entries would be 0755 and 0644, so 0700 and 0600 show the store narrows
    // them itself.
    const mode_t previous = ::umask(022);
    {
        UserDefaults defaults(file);
        defaults.setValue("email", "robin@example.com");
    }
    EXPECT_EQ(modeOf(settingsFolder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    ::chmod(QFile::encodeName(settingsFolder).constData(), 0755);
    ::chmod(QFile::encodeName(file).constData(), 0644);
    {
        // After loosening to 0755 and 0644, a read and then a set and remove must bring both back
        // to 0700 and 0600.
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.string("email"), "robin@example.com");
        defaults.setValue("name", "Robin");
        defaults.remove("name");
    }
    ::umask(previous);
    EXPECT_EQ(modeOf(settingsFolder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
}

} // namespace

namespace {

// A folder the settings cannot be written to, even by root: a file stands where it should be. Taking the
// file away is the disk having room again.
TEST_F(UserDefaultsTest, ARefusedWriteIsAnnouncedOnceKeptAndWrittenOnceItCan)
{
    // A plain file at the folder's path makes creating the folder fail, so every write is refused.
    const QString blocked = QDir(folder.path()).filePath("com.tindrel.Plimsy");
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserDefaults defaults(QDir(blocked).filePath("Plimsy.conf"));
    QSignalSpy failed(&defaults, &UserDefaults::saveFailed);
    QSignalSpy saved(&defaults, &UserDefaults::unsavedSaved);

    // How a table looked is no change of the user's: refused, it is neither told nor kept waiting.
    EXPECT_FALSE(defaults.setLayoutValue("ForgeAccountsTable", "AAAA"));
    // setLayoutValue returns false but emits no saveFailed and leaves nothing pending. With
    // nothing pending, saveUnsaved returns true.
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(defaults.unsavedKeys().isEmpty());
    EXPECT_TRUE(defaults.saveUnsaved());
    // setJson and setValue hit the same key; the second write replaces the pending value without a
    // second report.
    EXPECT_FALSE(defaults.setJson("plimsyAccounts", QJsonArray{QJsonObject{{"name", "Main"}}}));
    EXPECT_FALSE(defaults.setValue("plimsyAccounts", R"([{"name":"Main"},{"name":"Staging"}])"));
    EXPECT_FALSE(defaults.setValue("com.tindrel.plimsy.favoriteSites", "[]"));
    // remove returns false, but the key was never in the file, so it is neither reported nor kept
    // pending.
    EXPECT_FALSE(defaults.remove("myTerminal"));
    ASSERT_EQ(failed.size(), 2) << "each setting is reported once; a removal the file holds already is none";
    // The expected list is alphabetical, unlike the order of the reports checked next.
    EXPECT_EQ(defaults.unsavedKeys(), (QStringList{"com.tindrel.plimsy.favoriteSites", "plimsyAccounts"}));
    EXPECT_EQ(failed.at(0).at(0).toStringList(), QStringList{"plimsyAccounts"});
    EXPECT_EQ(failed.at(1).at(0).toStringList(), QStringList{"com.tindrel.plimsy.favoriteSites"});
    // Each report carries a non-empty message as its second argument.
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());
    // The refused value is still read back from memory.
    EXPECT_EQ(defaults.string("plimsyAccounts"), R"([{"name":"Main"},{"name":"Staging"}])");
    // A retry while still blocked fails quietly: no new report and no unsavedSaved.
    EXPECT_FALSE(defaults.saveUnsaved());
    EXPECT_EQ(failed.size(), 2);
    EXPECT_EQ(saved.size(), 0);

    ASSERT_TRUE(QFile::remove(blocked));
    // With the blocker gone, the pending keys are written, unsavedSaved fires once and the list
    // empties. The earlier refused layout value reaches the file too.
    EXPECT_TRUE(defaults.saveUnsaved());
    EXPECT_EQ(saved.size(), 1);
    EXPECT_TRUE(defaults.unsavedKeys().isEmpty());
    UserDefaults reopened(QDir(blocked).filePath("Plimsy.conf"));
    EXPECT_EQ(reopened.string("plimsyAccounts"), R"([{"name":"Main"},{"name":"Staging"}])");
    EXPECT_EQ(reopened.string("com.tindrel.plimsy.favoriteSites"), "[]");
    EXPECT_EQ(reopened.string("ForgeAccountsTable"), "AAAA") << "taken along";

    // A later failure is a new one, and told again.
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    // Recreates the blocker; a key reported before is reported again, bringing the count to 3.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(defaults.setValue("plimsyAccounts", "[]"));
    EXPECT_EQ(failed.size(), 3);
}

struct FolderRow
{
    const char *name;
    const char *folder;
    mode_t mode; // 0: missing
    // Permission bits the folder must have after a write.
    mode_t expected;
};

// Shares the temporary-folder fixture and adds a row parameter.
class SettingsFolderModeTest : public UserDefaultsTest, public ::testing::WithParamInterface<FolderRow>
{
};

// Only Plimsy's own folder is narrowed: a shared one (the temporary folder) or one of another's stays as
// it was found.
TEST_P(SettingsFolderModeTest, OnlyPlimsysOwnFolderIsMadePrivate)
{
    // mkdir's mode is filtered by the umask, so chmod sets the row's exact bits.
    const FolderRow row = GetParam();
    const QString settingsFolder = QDir(folder.path()).filePath(QString::fromLatin1(row.folder));
    const QByteArray name = QFile::encodeName(settingsFolder);
    if (row.mode != 0) {
        ASSERT_EQ(::mkdir(name.constData(), 0700), 0);
        ASSERT_EQ(::chmod(name.constData(), row.mode), 0);
    }
    {
        UserDefaults defaults(QDir(settingsFolder).filePath("Plimsy.conf"));
        defaults.setValue("name", "Robin");
    }
    struct stat info = {};
    ASSERT_EQ(::stat(name.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, row.expected);
}

// Of these rows, only the missing folder and the app-named one at 0755 end at 0700. Sticky,
// group-writable and other folders keep their bits.
INSTANTIATE_TEST_SUITE_P(Rows,
                         SettingsFolderModeTest,
                         ::testing::Values(FolderRow{"Missing", "com.tindrel.Plimsy", 0, 0700},
                                           FolderRow{"OwnAndLooser", "com.tindrel.Plimsy", 0755, 0700},
                                           FolderRow{"SharedSticky", "tmp", 01777, 01777},
                                           FolderRow{"OwnNameButSticky", "com.tindrel.Plimsy", 01777, 01777},
                                           FolderRow{"GroupWritable", "com.tindrel.Plimsy", 0775, 0775},
                                           FolderRow{"AnotherFolder", "profile", 0755, 0755}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
