/*
 * Drives the deployment-script editor window through linking its script to a file on disk:
 * loading, writing back, locating, forgetting, and guarding against overwriting a file changed
 * elsewhere or linked by another site. The fixture puts a LoadedSites list in place as the current
 * LoadedRecords, and the store uses it to name a shared file's owner. Files are written into the
 * fixture's folder. Each file dialog and alert is answered through the fixture's alerts double, so
 * every step waits for the window's asynchronous work before checking the stored link, the editor
 * text, the status line or the bytes on disk.
 */
#include "EditorWindowFixture.h"
#include "core/LoadedRecords.h"
#include "editor/ConfigurationEditorView.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// The store's key converted once, so the tests can read and write the raw JSON object under it in
// defaults.
const QString StorageKey = QString::fromLatin1(DeploymentScriptFileStore::StorageKey);

// The sites a refresh would have loaded, for naming the owner of a shared file.
class LoadedSites final : public LoadedRecords
{
public:
    // The file-link code asks for sites only, so servers stay empty.
    QList<Server> servers() const override { return {}; }
    QList<Site> sites() const override { return list; }
    // Reports no load in progress, so a lookup uses the list as it stands.
    bool isLoadingData() const override { return false; }
    // Each test fills or clears this to decide whether an owner can be named or only its id.
    QList<Site> list;
};

class DeploymentScriptFileTest : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        // Installed after the fixture's setup, so the window created later already finds the list.
        LoadedRecords::setCurrent(&loaded);
    }

    void TearDown() override
    {
        // The fixture tears down first while the list is still current, and the pointer is cleared
        // before the member is destroyed with the test object.
        EditorWindowFixture::TearDown();
        LoadedRecords::setCurrent(nullptr);
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        // Truncate makes writing an existing name replace its bytes, which the outside-change step
        // relies on.
        const QString path = folder.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, so the path is still returned and the caller's later checks
        // report the failure.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened reads as empty, so a missing file simply fails a content
        // comparison.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Answers the next file panel with `path`.
    void choose(const QString &path)
    {
        // An ASSERT here only leaves this helper, and the calling test then goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.panels().isEmpty() && alerts.panels().last().open; },
                                    EditorWaitLimit));
        alerts.choose(alerts.panels().last().id, path);
    }

    QString status() const { return window()->findChild<QLabel *>(QStringLiteral("statusLabel"))->text(); }

    // The link stored for the fixture's own server and site, or nullopt when there is none.
    std::optional<QString> link() const { return fileStore.path(server.id, site.id); }

    // Waits until the window's file-link work has settled: one answer of the page comes after it.
    void settle()
    {
        // Asking for the page text round-trips through the window, and processEvents then runs
        // whatever was queued behind it.
        pageText(editor());
        QCoreApplication::processEvents();
    }

    // Must outlive the window's use of LoadedRecords::current(), and it does as a member.
    LoadedSites loaded;
};

} // namespace

// A stored entry that is not a path is dropped alone; keys that are not two numbers are kept but never
// named as a file's owner.
TEST_F(DeploymentScriptFileTest, TheStoreKeepsGoodLinksAndNamesOnlyRealSites)
{
    const QString shared = QStringLiteral("/srv/deploy.sh");
    defaults.setJson(StorageKey,
                     QJsonObject{{"12_345", shared},
                                 {"7_8", 5},
                                 {"_9", shared},
                                 {"12_", shared},
                                 {"x_1", shared},
                                 {"1_2_3", shared},
                                 {"40_41", shared}});
    // Seven entries minus "7_8", whose value is a number and not a path, leaves six. The malformed
    // keys are kept.
    EXPECT_EQ(fileStore.paths().size(), 6);
    EXPECT_EQ(fileStore.path(12, 345), shared);
    // Only "12_345" and "40_41" parse as two numbers, so for (12, 345) the sole other owner is
    // (40, 41). "_9", "12_", "x_1" and "1_2_3" are never named.
    EXPECT_EQ(fileStore.owner(shared, 12, 345), (std::pair<qint64, qint64>{40, 41}));
    EXPECT_EQ(fileStore.owner(shared, 40, 41), (std::pair<qint64, qint64>{12, 345}));
    EXPECT_EQ(fileStore.owner(QStringLiteral("/srv/other.sh"), 12, 345), std::nullopt);

    // Removing an absent link is a no-op and must not disturb the stored object.
    fileStore.removePath(99, 99);
    fileStore.setPath(QStringLiteral("/srv/b.sh"), 1, 2);
    const QJsonObject stored = defaults.json(StorageKey).toObject();
    // The six kept entries plus the new "1_2" make 7. The rewrite also drops "7_8" from storage.
    EXPECT_EQ(stored.size(), 7);
    EXPECT_EQ(stored.value("12_345"), shared);
    EXPECT_EQ(stored.value("1_2"), QStringLiteral("/srv/b.sh"));
    EXPECT_FALSE(stored.contains("7_8"));
}

// Load from a file, edit, write back (keeping the script executable), refuse an outside change until the
// user says so, and forget the file; the status line follows each step.
TEST_F(DeploymentScriptFileTest, AScriptLoadsFromAndWritesToItsFile)
{
    const QString path = writeFile(QStringLiteral("deploy.sh"), "cd /home/forge\nphp artisan migrate\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    open(ConfigurationType::Deployment);
    EXPECT_EQ(status(), QStringLiteral("Loaded from Forge"));

    window()->loadFromLinkedFile();
    choose(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link() == path; }, EditorWaitLimit));
    EXPECT_EQ(pageText(editor()), QStringLiteral("cd /home/forge\nphp artisan migrate\n"));
    // En dash (U+2013) separator; the status strings below use an em dash (U+2014).
    EXPECT_TRUE(window()->windowTitle().endsWith(QStringLiteral(" \u2013 Edited")));
    EXPECT_EQ(status(), QStringLiteral("From deploy.sh \u2014 not on Forge yet"));

    typeIntoEditor(QStringLiteral("set -e; "));
    EXPECT_EQ(status(), QStringLiteral("Edited \u2014 differs from file and Forge"));
    window()->writeToFile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return contents(path).startsWith("set -e; "); }, EditorWaitLimit));
    EXPECT_EQ(status(), QStringLiteral("Saved to deploy.sh \u2014 not on Forge yet"));
    EXPECT_TRUE(QFileInfo(path).permissions().testFlag(QFileDevice::ExeOwner));
    EXPECT_TRUE(alerts.shown().isEmpty());

    // Changed outside after it was read: ask, and write only on "Overwrite".
    writeFile(QStringLiteral("deploy.sh"), "changed elsewhere\n");
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // The modification time is moved a minute ahead so it is surely later than the time recorded
    // at the last read or save, even within the same second.
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    window()->writeToFile();
    ASSERT_TRUE(waitForAlert(QStringLiteral("deploy.sh was modified since you loaded it. Overwrite?")));
    EXPECT_EQ(alerts.open().last().alert.buttons, (QStringList{"Overwrite", "Cancel", "Show in File Manager"}));
    // Button 2 is "Show in File Manager": it opens the containing folder and writes nothing.
    answerAlert(2);
    settle();
    EXPECT_EQ(contents(path), "changed elsewhere\n");
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl::fromLocalFile(folder.path())});
    window()->writeToFile();
    ASSERT_TRUE(waitForAlert(QStringLiteral("deploy.sh was modified since you loaded it. Overwrite?")));
    // Button 0 is "Overwrite", so the edited text replaces the outside change.
    answerAlert(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return contents(path).startsWith("set -e; "); }, EditorWaitLimit));

    // A file that is not text is refused and changes nothing.
    const QString binary = writeFile(QStringLiteral("binary.sh"), QByteArray("\xff\xfe\x00 broken", 10));
    window()->loadFromDifferentFile();
    ASSERT_TRUE(waitForAlert(QStringLiteral("Discard changes and load file?")));
    answerAlert(0);
    choose(binary);
    ASSERT_TRUE(waitForAlert(QStringLiteral("Couldn't Read File")));
    // The failed read leaves the earlier link and editor text in place.
    EXPECT_EQ(link(), path);
    EXPECT_TRUE(pageText(editor())->startsWith(QStringLiteral("set -e; ")));

    window()->forgetFile();
    // Forgetting clears only the stored link, and the editor keeps its text.
    EXPECT_EQ(link(), std::nullopt);
    EXPECT_EQ(status(), QStringLiteral("Edited \u2014 not saved to Forge"));
}

// A file whose date at load is unknown (located, or linked before a relaunch) is written without asking
// only when it already holds the text; a file another site links asks first and names that site.
TEST_F(DeploymentScriptFileTest, UnknownDatesAndOtherSitesFilesAskBeforeOverwriting)
{
    forge.site(site.id)->deploymentScript = QStringLiteral("git pull\n");
    const QString located = writeFile(QStringLiteral("located.sh"), "old contents\n");
    open(ConfigurationType::Deployment);

    window()->locateFile();
    choose(located);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link() == located; }, EditorWaitLimit));
    // Locating links the path without reading it, so the editor still shows the Forge script.
    EXPECT_EQ(pageText(editor()), QStringLiteral("git pull\n")) << "locating reads nothing";
    window()->writeToFile();
    // A located file has no known load date, and its contents differ, so the write asks.
    ASSERT_TRUE(waitForAlert(QStringLiteral("located.sh was modified since you loaded it. Overwrite?")));
    answerAlert(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return contents(located) == "git pull\n"; }, EditorWaitLimit));
    EXPECT_EQ(status(), QStringLiteral("Saved to located.sh"));

    window()->locateFile();
    choose(located);
    // Two panels have now been opened and the second has been answered, so the second locate has
    // gone through.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return alerts.panels().size() == 2 && !alerts.panels().last().open; }, EditorWaitLimit));
    settle();
    const qsizetype asked = alerts.shown().size();
    window()->writeToFile();
    settle();
    // Settling twice gives any alert from the write time to appear before the count is compared.
    settle();
    EXPECT_EQ(alerts.shown().size(), asked) << "the file already holds this text";

    const QString shared = writeFile(QStringLiteral("shared.sh"), "theirs\n");
    Site other;
    other.id = 88;
    other.serverId = 77;
    other.name = QStringLiteral("xn--caf-dma.example");
    loaded.list = {other};
    // Links the shared file to site 88 on server 77, a pair that is not the fixture's own.
    fileStore.setPath(shared, 77, 88);
    window()->saveToDifferentFile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.panels().last().open; }, EditorWaitLimit));
    EXPECT_EQ(alerts.panels().last().panel.kind, FilePanel::Kind::Save);
    // The save panel starts from the current file's name and folder.
    EXPECT_EQ(alerts.panels().last().panel.fileName, QStringLiteral("located.sh"));
    EXPECT_EQ(alerts.panels().last().panel.directory, folder.path());
    choose(shared);
    // The other site's name is set apart from the sentence around it.
    ASSERT_TRUE(waitForAlert(QStringLiteral("shared.sh belongs to \u2068caf\u00e9.example\u2069")));
    EXPECT_EQ(alerts.open().last().alert.informativeText,
              QStringLiteral("This file is the deployment script file for \u2068caf\u00e9.example\u2069:\n") + shared
                  + QStringLiteral("\n\nSaving will overwrite that site's script. Use Save to Different File\u2026 to "
                                   "pick a file for this site."));
    // Answering with the first button leaves the other site's file untouched.
    answerAlert(0);
    settle();
    EXPECT_EQ(contents(shared), "theirs\n");

    // With no loaded sites, the alert falls back to the other site's id.
    loaded.list.clear();
    window()->saveToDifferentFile();
    choose(shared);
    ASSERT_TRUE(waitForAlert(QStringLiteral("shared.sh belongs to another site (id 88)")));
    // Button 1 saves. The file takes this site's script, and both sites keep their link to it.
    answerAlert(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return contents(shared) == "git pull\n"; }, EditorWaitLimit));
    EXPECT_EQ(link(), shared);
    EXPECT_EQ(fileStore.path(77, 88), shared) << "both sites keep their link";
}

// A linked path that no longer exists leaves the file menu offering Locate, Save and the
// different-file actions, and turns off every item that needs the file.
TEST_F(DeploymentScriptFileTest, AMissingFileOffersLocateAndNothingThatNeedsIt)
{
    fileStore.setPath(folder.filePath(QStringLiteral("gone.sh")), server.id, site.id);
    open(ConfigurationType::Deployment);
    auto *view = window()->findChild<ConfigurationEditorView *>();
    ASSERT_NE(view, nullptr);
    QMenu menu;
    view->fillFileMenu(&menu);
    QStringList items;
    // Each menu entry is flattened to text: separators as "-", and disabled actions marked "
    // [off]".
    for (const QAction *action : menu.actions()) {
        items << (action->isSeparator()
                      ? QStringLiteral("-")
                      : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" [off]")));
    }
    EXPECT_EQ(items,
              (QStringList{"gone.sh (not found) [off]",
                           folder.filePath("gone.sh") + " [off]",
                           "-",
                           "Reload from File [off]",
                           "Locate File\u2026",
                           "Save to File",
                           "Show in File Manager [off]",
                           "-",
                           "Load from Different File\u2026",
                           "Save to Different File\u2026",
                           "Forget File"}));
    EXPECT_EQ(window()->findChild<QToolButton *>(QStringLiteral("fileMenuButton"))->toolTip(),
              QStringLiteral("File not found. Use Locate File\u2026 in the file menu."));
}
