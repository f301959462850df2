#include "DesktopSchemes.h"
#include "DrawnContrast.h"
#include "EditorWindowFixture.h"
#include "editor/EditorWebEngine.h"
#include "platform/ApplicationQuit.h"
#include "platform/Contrast.h"
#include "platform/Superuser.h"
#include "platform/WindowAccessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

using namespace plimsy;
using namespace plimsy::test;
using namespace std::chrono_literals;

namespace {

class ConfigurationEditorTest : public EditorWindowFixture
{
};

struct EditableRow
{
    const char *name;
    ConfigurationType type;
    QString suffix;  // of the site's path
    QString bodyKey; // of the PUT's JSON body
    QString title;
    QString saveTitle;
    QString FakeForge::Site::*text;
};

void PrintTo(const EditableRow &row, std::ostream *os)
{
    *os << row.name;
}

class EditableKindTest : public EditorWindowFixture, public ::testing::WithParamInterface<EditableRow>
{
};

} // namespace

// Forge's text shows; the first edit marks the title once; Save sends the exact text (its CRLF line ends
// too) once under the kind's key and leaves the window clean.
TEST_P(EditableKindTest, EditsAreMarkedOnceAndSavedBackExactly)
{
    const EditableRow &row = GetParam();
    forge.site(site.id)->*row.text = QStringLiteral("FIRST=1\r\nSECOND=two words\r\n");
    open(row.type);
    EXPECT_EQ(pageText(editor()), QStringLiteral("FIRST=1\r\nSECOND=two words\r\n"));
    EXPECT_EQ(window()->windowTitle(), row.title);
    EXPECT_TRUE(saveButton()->isVisibleTo(window()));
    EXPECT_EQ(saveButton()->text(), row.saveTitle);

    typeIntoEditor(QStringLiteral("x"));
    typeIntoEditor(QStringLiteral("y"));
    EXPECT_EQ(window()->windowTitle(), row.title + QStringLiteral(" \u2013 Edited"));

    QTest::mouseClick(saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window()->hasChanges(); }, EditorWaitLimit));
    const QList<QJsonObject> sent = bodies("PUT", sitePath(row.suffix));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value(row.bodyKey).toString(), QStringLiteral("xyFIRST=1\r\nSECOND=two words\r\n"));
    EXPECT_EQ(sent.first().size(), 1);
    EXPECT_EQ(forge.site(site.id)->*row.text, QStringLiteral("xyFIRST=1\r\nSECOND=two words\r\n"));
    EXPECT_EQ(window()->windowTitle(), row.title);
    EXPECT_TRUE(saveButton()->isEnabled());
    EXPECT_FALSE(model()->isLoading());
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         EditableKindTest,
                         ::testing::Values(EditableRow{"Environment",
                                                       ConfigurationType::Env,
                                                       "environment",
                                                       "environment",
                                                       ".env for shop.example",
                                                       "Save",
                                                       &FakeForge::Site::environment},
                                           EditableRow{"Nginx",
                                                       ConfigurationType::Nginx,
                                                       "nginx",
                                                       "config",
                                                       "Nginx config shop.example",
                                                       "Save",
                                                       &FakeForge::Site::nginxConfig},
                                           EditableRow{"DeploymentScript",
                                                       ConfigurationType::Deployment,
                                                       "deployments/script",
                                                       "content",
                                                       "Deployment script for shop.example",
                                                       "Save to Forge",
                                                       &FakeForge::Site::deploymentScript}),
                         [](const ::testing::TestParamInfo<EditableRow> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ConfigurationEditorTest, DebugModeAsksAndCancelSendsNothing)
{
    forge.site(site.id)->environment = QStringLiteral("APP_DEBUG=true\n");
    open(ConfigurationType::Env);
    window()->save();
    ASSERT_TRUE(waitForAlert(QStringLiteral("Is this expected?")));
    EXPECT_EQ(alerts.open().last().alert.informativeText, QStringLiteral("Debug mode is enabled in your environment."));
    EXPECT_EQ(alerts.open().last().alert.buttons, (QStringList{"Yes!", "Cancel"}));
    EXPECT_EQ(alerts.open().last().alert.window, window());
    answerAlert(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(saveButton()->isEnabled());
    EXPECT_FALSE(model()->isLoading());

    window()->save();
    ASSERT_TRUE(waitForAlert(QStringLiteral("Is this expected?")));
    answerAlert(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bodies("PUT", sitePath("environment")).size() == 1; }, EditorWaitLimit));
    // The save's answer, too: the test ends with no request in flight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isLoading(); }, EditorWaitLimit));
}

// With "Clear caches after save" the PUT is followed by the command; the status line walks through its
// texts, each held on the (fake) clock; a failed command still leaves the file saved.
TEST_F(ConfigurationEditorTest, ClearingCachesFollowsTheSave)
{
    open(ConfigurationType::Env);
    auto *option = window()->findChild<QCheckBox *>(QStringLiteral("clearCachesCheckBox"));
    ASSERT_TRUE(option->isVisibleTo(window()));
    option->click();
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("runConfigCacheAfterEnvSave")));
    typeIntoEditor(QStringLiteral("Z"));
    QStringList statuses;
    QObject::connect(model(), &ConfigurationEditorViewModel::changed, &observer, [&] {
        const QString status = model()->statusMessage();
        if ((statuses.isEmpty() && !status.isEmpty()) || (!statuses.isEmpty() && statuses.last() != status)) {
            statuses << status;
        }
    });

    window()->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.size() == 4; }, EditorWaitLimit))
        << statuses.join(u'|').toStdString();
    EXPECT_EQ(statuses, (QStringList{"Saving...", "Clearing caches...", "Done \u2713", ""}));
    QStringList sent;
    for (const RecordedRequest &request : forge.requests()) {
        if (request.method != "GET") {
            sent << QString::fromLatin1(request.method) + u' ' + request.path;
        }
    }
    EXPECT_EQ(sent, (QStringList{"PUT " + sitePath("environment"), "POST " + sitePath("commands")}));
    EXPECT_EQ(forge.site(site.id)->commands, QStringList{"php artisan optimize:clear"});
    EXPECT_TRUE(sleeper.requested().contains(800ms));
    EXPECT_TRUE(sleeper.requested().contains(1500ms));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window()->hasChanges(); }, EditorWaitLimit));

    typeIntoEditor(QStringLiteral("W"));
    forge.failNext("POST", sitePath("commands"), forge.errorResponse(500));
    window()->save();
    ASSERT_TRUE(waitForAlert(QStringLiteral("Error, something went wrong")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window()->hasChanges(); }, EditorWaitLimit)) << "the file is on Forge";
    EXPECT_TRUE(model()->statusIsError());
    auto *status = window()->findChild<QLabel *>(QStringLiteral("statusLabel"));
    const QColor error = status->palette().color(QPalette::WindowText);
    EXPECT_GE(contrastRatio(error, window()->palette().color(QPalette::Window)), TextContrast)
        << "the error reads as text";
    // A desktop theme that switches sets the line's palette whole: it stays the error's colour.
    QPalette theme = QApplication::palette();
    theme.setResolveMask(~QPalette::ResolveMask(0));
    status->setPalette(theme);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), error);
    EXPECT_EQ(forge.site(site.id)->environment, pageText(editor()));
}

TEST_F(ConfigurationEditorTest, AFailedSaveKeepsTheEditAndSaveWorksAgain)
{
    open(ConfigurationType::Nginx);
    typeIntoEditor(QStringLiteral("#"));
    forge.failNext("PUT", sitePath("nginx"), forge.errorResponse(500));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForAlert(QStringLiteral("Error, something went wrong")));
    EXPECT_EQ(alerts.open().last().alert.informativeText,
              ForgeAPIError(ForgeAPIError::Case::InternalServerError).userMessage());
    EXPECT_TRUE(window()->hasChanges());
    EXPECT_TRUE(window()->windowTitle().endsWith(QStringLiteral(" \u2013 Edited")));
    EXPECT_TRUE(saveButton()->isEnabled());
    EXPECT_FALSE(model()->isLoading());
}

// The answer to a save is lost after it went out: Forge's text, read again, tells whether it was stored; when
// Forge cannot be asked, the window says the edits may have been saved.
TEST_F(ConfigurationEditorTest, ASaveWhoseAnswerWasLostReadsForgeAgain)
{
    enum class Outcome
    {
        Saved,
        NotSaved,
        MaybeSaved,
    };
    struct Row
    {
        const char *name;
        ConfigurationType type;
        QString suffix;
        bool stored;
        bool readBackFails;
        Outcome outcome;
    };
    const QList<Row> rows{
        {"StoredScript", ConfigurationType::Deployment, "deployments/script", true, false, Outcome::Saved},
        {"StoredEnvironment", ConfigurationType::Env, "environment", true, false, Outcome::Saved},
        {"NotStored", ConfigurationType::Deployment, "deployments/script", false, false, Outcome::NotSaved},
        {"StoredButUnread", ConfigurationType::Deployment, "deployments/script", true, true, Outcome::MaybeSaved},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        open(row.type);
        typeIntoEditor(QStringLiteral("#"));
        const qsizetype alertsBefore = alerts.shown().size();
        if (row.stored) {
            forge.transformNext("PUT", sitePath(row.suffix), [](FakeResponse) { return FakeResponse::drop(); });
        } else {
            forge.failNext("PUT", sitePath(row.suffix), FakeResponse::drop());
        }
        if (row.readBackFails) {
            forge.failNext("GET", sitePath(row.suffix), forge.errorResponse(500));
        }
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        switch (row.outcome) {
        case Outcome::Saved:
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window()->hasChanges(); }, EditorWaitLimit));
            EXPECT_EQ(alerts.shown().size(), alertsBefore);
            EXPECT_FALSE(window()->hasChanges());
            EXPECT_FALSE(window()->windowTitle().contains(QStringLiteral("Edited")));
            if (row.type == ConfigurationType::Deployment) {
                EXPECT_EQ(model()->provenance(), ScriptProvenance{ScriptProvenance::Forge{}});
            }
            break;
        case Outcome::NotSaved:
            ASSERT_TRUE(waitForAlert(QStringLiteral("Error, something went wrong")));
            EXPECT_TRUE(window()->hasChanges());
            break;
        case Outcome::MaybeSaved:
            ASSERT_TRUE(waitForAlert(QStringLiteral("Your changes may have been saved")));
            EXPECT_TRUE(alerts.open().last().alert.informativeText.contains(QStringLiteral("Saving again is safe")));
            EXPECT_EQ(model()->statusMessage(), QStringLiteral("May have been saved to Forge"));
            EXPECT_TRUE(window()->hasChanges());
            EXPECT_TRUE(saveButton()->isEnabled());
            break;
        }
        for (const auto &open : alerts.open()) {
            alerts.close(open.id);
        }
        dispatcher.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Keys typed while the save travels are not on Forge: the window stays edited.
TEST_F(ConfigurationEditorTest, TypingDuringASlowSaveStaysEdited)
{
    open(ConfigurationType::Nginx);
    typeIntoEditor(QStringLiteral("a"));
    forge.transformNext("PUT", sitePath("nginx"), [](FakeResponse response) { return response.withDelay(10s); });
    window()->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.requestCount("PUT", sitePath("nginx")) == 1; }, EditorWaitLimit));
    typeKeys(editor(), QStringLiteral("b"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageText(editor())->startsWith(QStringLiteral("ab")); }, EditorWaitLimit));
    ASSERT_TRUE(model()->isLoading()) << "the save was answered before the second key";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isLoading(); }, EditorWaitLimit));
    // The window compares with the page's text; one more answer of the page comes after that one.
    pageText(editor());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window()->hasChanges());
    EXPECT_TRUE(window()->windowTitle().endsWith(QStringLiteral(" \u2013 Edited")));
}

// Closing over edits asks; "Save" closes once Forge has the text. A save road that ends unsaved (Cancel on
// the debug warning) leaves Save working and the window open for good.
TEST_F(ConfigurationEditorTest, ClosingWithEditsAsksAndSaveClosesAfterTheSave)
{
    open(ConfigurationType::Deployment);
    typeIntoEditor(QStringLiteral("APP_DEBUG=true "));
    window()->close();
    ASSERT_TRUE(waitForAlert(QStringLiteral("Your changes will be lost if you don't save them.")));
    EXPECT_EQ(alerts.open().last().alert.buttons, (QStringList{"Save", "Cancel", "Don't save"}));
    EXPECT_TRUE(window()->isVisible());
    answerAlert(0);
    ASSERT_TRUE(waitForAlert(QStringLiteral("Is this expected?")));
    answerAlert(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton()->isEnabled() && !model()->isLoading(); }, EditorWaitLimit));

    window()->save();
    ASSERT_TRUE(waitForAlert(QStringLiteral("Is this expected?")));
    answerAlert(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window()->hasChanges(); }, EditorWaitLimit));
    EXPECT_TRUE(window()->isVisible()) << "the abandoned close was dropped";
    EXPECT_TRUE(closedWindows.isEmpty());

    typeIntoEditor(QStringLiteral("echo "));
    window()->close();
    ASSERT_TRUE(waitForAlert(QStringLiteral("Your changes will be lost if you don't save them.")));
    answerAlert(0);
    ASSERT_TRUE(waitForAlert(QStringLiteral("Is this expected?")));
    answerAlert(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !closedWindows.isEmpty(); }, EditorWaitLimit));
    EXPECT_EQ(closedWindows, QStringList{"window-key"});
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(bodies("PUT", sitePath("deployments/script")).size(), 2);
    EXPECT_TRUE(forge.site(site.id)->deploymentScript.startsWith(QStringLiteral("APP_DEBUG=true echo ")));
}

// Quitting (the Quit item, the session's SIGTERM) with edits asks once; after "Don't save" the process
// ends. Run inside the application's own event loop, which the quit ends.
TEST_F(ConfigurationEditorTest, AQuitAsksOnceAndEndsAfterDontSave)
{
    QApplication::setQuitOnLastWindowClosed(false);
    open(ConfigurationType::Env);
    typeIntoEditor(QStringLiteral("LOCAL=1 "));
    const QString question = QStringLiteral("Your changes will be lost if you don't save them.");
    QTimer::singleShot(0, qApp, [] { ApplicationQuit::request(); });
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, qApp, [&] {
        if (!alerts.open().isEmpty() && alerts.open().last().alert.messageText == question) {
            answer.stop();
            ApplicationQuit::request(); // asked again meanwhile: nothing more
            answerAlert(2);
        }
    });
    answer.start(10);
    QTimer::singleShot(EditorWaitLimit, qApp, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(window()->isVisible());
    const auto shown = alerts.shown();
    EXPECT_EQ(std::count_if(
                  shown.cbegin(), shown.cend(), [&](const auto &each) { return each.alert.messageText == question; }),
              1);
}

// A quit while a save's answer is held back waits for that save: the text goes out once, nothing is asked,
// and the process ends once Forge has answered.
TEST_F(ConfigurationEditorTest, AQuitDuringASaveWaitsForItAndAsksNothing)
{
    QApplication::setQuitOnLastWindowClosed(false);
    sleeper.setManual(true); // the few seconds a quit waits do not pass
    open(ConfigurationType::Env);
    typeIntoEditor(QStringLiteral("LOCAL=1 "));
    forge.transformNext("PUT", sitePath("environment"), [](FakeResponse response) { return response.heldBack(); });
    window()->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.http().heldCount() == 1; }, EditorWaitLimit));
    QTimer::singleShot(0, qApp, [&] {
        ApplicationQuit::request();
        EXPECT_TRUE(ApplicationQuit::isWaiting()) << "the window closed before its save was answered";
        forge.http().releaseHeld();
    });
    QTimer::singleShot(EditorWaitLimit, qApp, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(window()->isVisible());
    EXPECT_TRUE(alerts.shown().isEmpty()) << alerts.shown().first().alert.messageText.toStdString();
    const QList<QJsonObject> sent = bodies("PUT", sitePath("environment"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.first().value(QStringLiteral("environment")).toString().startsWith(QStringLiteral("LOCAL=1 ")));
}

// A quit waits for a save's answer a few seconds at most, while the window says so; then Plimsy ends, and the
// next start is to say that the changes may have been saved.
TEST_F(ConfigurationEditorTest, AQuitWaitsAFewSecondsInSightForASavesAnswerThenEndsSayingWhatItMayHaveStored)
{
    QApplication::setQuitOnLastWindowClosed(false);
    sleeper.setManual(true);
    open(ConfigurationType::Env);
    typeIntoEditor(QStringLiteral("LOCAL=1 "));
    forge.transformNext("PUT", sitePath("environment"), [](FakeResponse response) { return response.heldBack(); });
    window()->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.http().heldCount() == 1; }, EditorWaitLimit));
    QObject::connect(&sleeper, &FakeSleeper::sleepStarted, qApp, [&] {
        EXPECT_EQ(window()->viewModel()->statusMessage(), QStringLiteral("Saving to Forge before Plimsy quits…"));
        clock.advance(std::chrono::seconds(3));
    });
    QTimer::singleShot(0, qApp, [] { ApplicationQuit::request(); });
    QTimer::singleShot(EditorWaitLimit, qApp, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(sleeper.requested().count(std::chrono::milliseconds(3000)), 1);
    const QStringList notes = ApplicationQuit::takeNotesForNextStart();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes.first().contains(QStringLiteral("may have been saved"))) << qPrintable(notes.first());
    EXPECT_EQ(bodies("PUT", sitePath("environment")).size(), 1);
    // As the process's end does: the save still waiting for its answer ends with it.
    session.cancelAll();
    forge.http().releaseHeld();
}

// A save that fails while the user's quit waits for it does not drop the quit: the failure is said, the
// edits are asked about, and after "Don't save" the process ends.
TEST_F(ConfigurationEditorTest, AQuitWhoseSaveFailsAsksAboutTheEditsAndEndsAfterDontSave)
{
    QApplication::setQuitOnLastWindowClosed(false);
    sleeper.setManual(true);
    open(ConfigurationType::Env);
    typeIntoEditor(QStringLiteral("LOCAL=1 "));
    forge.transformNext("PUT", sitePath("environment"), [](FakeResponse) {
        return FakeResponse::json(R"({"message":"The environment is invalid."})", 422).heldBack();
    });
    window()->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.http().heldCount() == 1; }, EditorWaitLimit));
    const QString question = QStringLiteral("Your changes will be lost if you don't save them.");
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, qApp, [&] {
        for (const auto &open : alerts.open()) {
            if (open.alert.messageText == question) {
                answer.stop();
                alerts.answer(open.id, 2);
                return;
            }
        }
    });
    QTimer::singleShot(0, qApp, [&] {
        ApplicationQuit::request();
        forge.http().releaseHeld();
        answer.start(10);
    });
    QTimer::singleShot(EditorWaitLimit, qApp, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(window()->isVisible());
    const auto shown = alerts.shown();
    EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(), [](const auto &each) {
        return each.alert.messageText == QStringLiteral("Error, something went wrong");
    }));
}

// Qt asks the accessibility factories about whatever takes the keyboard, the page's own item among them
// (QtWebEngine builds its classes without RTTI): asking is no fault, under the sanitizers either, and the
// editor window still answers as a window.
TEST_F(ConfigurationEditorTest, AccessibilityAsksAboutThePageAsItTakesTheKeyboard)
{
    installWindowAccessibility();
    open(ConfigurationType::Env);
    typeIntoEditor(QStringLiteral("A"));
    // The page's item has the keyboard in the scene that the web view's widget draws: the one focus object
    // that is neither a widget nor a window. Found by address alone, for a member call on it is what the
    // sanitizer's check takes for a fault.
    const QWidgetList widgets = QApplication::allWidgets();
    const QWindowList windows = QGuiApplication::allWindows();
    QObject *pageItem = nullptr;
    for (QWindow *each : windows) {
        QObject *focused = each->focusObject();
        const bool isWidget = std::any_of(widgets.cbegin(), widgets.cend(), [&](QWidget *w) { return w == focused; });
        const bool isWindow = std::any_of(windows.cbegin(), windows.cend(), [&](QWindow *w) { return w == focused; });
        if (focused && !isWidget && !isWindow) {
            pageItem = focused;
        }
    }
    ASSERT_NE(pageItem, nullptr) << "the keyboard is not in the page's own item";
    QAccessibleInterface *page = QAccessible::queryAccessibleInterface(pageItem);
    EXPECT_TRUE(page == nullptr || page->role() != QAccessible::Window);
    QAccessibleInterface *editorWindow = QAccessible::queryAccessibleInterface(window());
    ASSERT_NE(editorWindow, nullptr);
    EXPECT_EQ(editorWindow->role(), QAccessible::Window);
}

// Reloading over edits asks first; a reload leaves the window clean with Forge's text.
TEST_F(ConfigurationEditorTest, ReloadOverEditsAsksAndLeavesTheWindowClean)
{
    open(ConfigurationType::Env);
    typeIntoEditor(QStringLiteral("LOCAL=1 "));
    forge.site(site.id)->environment = QStringLiteral("FROM_FORGE=2\n");
    window()->findChild<QToolButton *>(QStringLiteral("reloadButton"))->click();
    ASSERT_TRUE(waitForAlert(QStringLiteral("Discard changes and reload?")));
    answerAlert(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(forge.requestCount("GET", sitePath("environment")), 1);
    EXPECT_TRUE(window()->hasChanges());

    evaluateInPage(editor(), QStringLiteral("window.webkit.messageHandlers.reload.postMessage({})"));
    ASSERT_TRUE(waitForAlert(QStringLiteral("Discard changes and reload?")));
    answerAlert(0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pageText(editor()) == QStringLiteral("FROM_FORGE=2\n"); }, EditorWaitLimit));
    EXPECT_EQ(forge.requestCount("GET", sitePath("environment")), 2);
    EXPECT_FALSE(window()->hasChanges());
    EXPECT_EQ(window()->windowTitle(), QStringLiteral(".env for shop.example"));

    // While a reload is under way the editor is empty: a save then would wipe the file on Forge.
    forge.transformNext("GET", sitePath("environment"), [](FakeResponse response) { return response.withDelay(3s); });
    window()->reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model()->isLoading(); }, EditorWaitLimit));
    evaluateInPage(editor(), QStringLiteral("window.webkit.messageHandlers.save.postMessage({})"));
    window()->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isLoading(); }, EditorWaitLimit));
    EXPECT_EQ(forge.requestCount("PUT", sitePath("environment")), 0);
    EXPECT_EQ(forge.site(site.id)->environment, QStringLiteral("FROM_FORGE=2\n"));
}

// An edit changes only the bytes typed: every other line keeps its own line ending, a new line takes the
// ending of the line before it, and a byte order mark stays. ("\n" in `keys` is the Enter key.)
TEST_F(ConfigurationEditorTest, EditsChangeOnlyTheBytesTyped)
{
    struct Row
    {
        const char *name;
        QString served;
        int line;
        int column;
        QString keys;
        QString expected;
    };
    const QString mark(QChar(0xFEFF));
    const QString mixed = QStringLiteral("A=1\r\nB=2\nC=3\rD=4\n");
    const QList<Row> rows{
        {"mixed endings, edit on the first line", mixed, 1, 1, "X", "XA=1\r\nB=2\nC=3\rD=4\n"},
        {"a line added in the middle", mixed, 1, 4, "\nN=5", "A=1\r\nN=5\r\nB=2\nC=3\rD=4\n"},
        {"a line added after a last line without ending", "one\rtwo", 2, 4, "\nthree", "one\rtwo\rthree"},
        {"byte order mark, unedited", mark + "A=1\nB=2\n", 0, 0, "", mark + "A=1\nB=2\n"},
        {"byte order mark, edited", mark + "A=1\r\nB=2\r\n", 2, 1, "X", mark + "A=1\r\nXB=2\r\n"},
    };
    open(ConfigurationType::Env);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        forge.site(site.id)->environment = row.served;
        window()->reload();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window()->isLoading(); }, EditorWaitLimit));
        ASSERT_EQ(pageText(editor()), row.served);

        if (!row.keys.isEmpty()) {
            evaluateInPage(editor(),
                           QStringLiteral("monaco.editor.getEditors()[0].setPosition({lineNumber: %1, column: %2})")
                               .arg(row.line)
                               .arg(row.column));
            const QStringList parts = row.keys.split(u'\n');
            for (qsizetype part = 0; part < parts.size(); ++part) {
                if (part > 0) {
                    pressShortcut(editor(), Qt::Key_Return, Qt::NoModifier);
                }
                if (!parts[part].isEmpty()) {
                    typeKeys(editor(), parts[part]);
                }
            }
            // What the editor holds, one ending for all lines, before the window gives them theirs back.
            const QString lines = QString(row.expected)
                                      .remove(mark)
                                      .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                      .replace(u'\r', u'\n');
            const QString script = QStringLiteral(
                "monaco.editor.getEditors()[0].getModel().getValue(monaco.editor.EndOfLinePreference.LF)");
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return evaluateInPage(editor(), script).toString() == lines; }, EditorWaitLimit));
            ASSERT_TRUE(QTest::qWaitFor([&] { return window()->hasChanges(); }, EditorWaitLimit));
        }
        EXPECT_EQ(pageText(editor()), row.expected);

        const qsizetype before = bodies("PUT", sitePath("environment")).size();
        pressShortcut(editor(), Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return bodies("PUT", sitePath("environment")).size() == before + 1 && !model()->isLoading()
                       && !window()->hasChanges();
            },
            EditorWaitLimit));
        EXPECT_EQ(
            bodies("PUT", sitePath("environment")).last().value(QStringLiteral("environment")).toString().toUtf8(),
            row.expected.toUtf8());
    }
}

// Keys typed while Forge's text is on its way would edit a text about to be replaced: the editor refuses
// them and says it is loading, and nothing is marked edited. Once the text is in, keys edit it.
TEST_F(ConfigurationEditorTest, KeysTypedBeforeTheTextArrivesAreRefusedWhileItLoads)
{
    forge.site(site.id)->environment = QStringLiteral("APP_ENV=production\n");
    forge.transformNext("GET", sitePath("environment"), [](FakeResponse response) { return response.heldBack(); });
    showWindow(ConfigurationType::Env);
    ASSERT_TRUE(waitUntilReady(editor()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.http().heldCount() == 1; }, EditorWaitLimit));
    EXPECT_EQ(model()->statusMessage(), QStringLiteral("Loading..."));

    evaluateInPage(editor(),
                   QStringLiteral("window.refused = 0; "
                                  "monaco.editor.getEditors()[0].onDidAttemptReadOnlyEdit(() => ++window.refused)"));
    typeKeys(editor(), QStringLiteral("xy"));
    // Each key lands somewhere: refused, or (wrongly) in the text.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return evaluateInPage(editor(), QStringLiteral("window.refused")).toInt()
                       + pageText(editor()).value_or(QString()).size()
                   >= 2;
        },
        EditorWaitLimit));
    EXPECT_EQ(pageText(editor()), QString());
    EXPECT_FALSE(window()->hasChanges());
    // A screen reader finds the editor under the file's and site's name, hears that it is loading, and why
    // the key did nothing.
    QWidget *webView = editor()->findChild<QWidget *>(QStringLiteral("editorWebView"));
    ASSERT_NE(webView, nullptr);
    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(webView);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->text(QAccessible::Name), QStringLiteral(".env for shop.example"));
    EXPECT_EQ(spoken->text(QAccessible::Description),
              QStringLiteral("Loading\u2026 The text is still loading and cannot be edited yet."));
    const QString announced = QStringLiteral("document.getElementById('announcer').textContent");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return evaluateInPage(editor(), announced).toString()
                   == QStringLiteral("The text is still loading and cannot be edited yet.");
        },
        EditorWaitLimit));
    const QString option = QStringLiteral("monaco.editor.getEditors()[0].getOption(monaco.editor.EditorOption.%1)");
    EXPECT_EQ(evaluateInPage(editor(), option.arg(QStringLiteral("ariaLabel"))).toString(),
              QStringLiteral(".env for shop.example"));
    EXPECT_EQ(evaluateInPage(editor(), option.arg(QStringLiteral("accessibilitySupport"))).toInt(), 2)
        << "Monaco's accessibility support is on";

    forge.http().releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isLoading(); }, EditorWaitLimit));
    EXPECT_EQ(pageText(editor()), QStringLiteral("APP_ENV=production\n"));
    EXPECT_FALSE(window()->hasChanges());
    EXPECT_EQ(window()->windowTitle(), QStringLiteral(".env for shop.example"));
    EXPECT_EQ(model()->statusMessage(), QString());
    EXPECT_EQ(spoken->text(QAccessible::Description), QString());

    typeIntoEditor(QStringLiteral("z"));
    EXPECT_EQ(pageText(editor()), QStringLiteral("zAPP_ENV=production\n"));
    EXPECT_EQ(spoken->text(QAccessible::Name), QStringLiteral(".env for shop.example"))
        << "the title's edited mark is not part of the name";
    EXPECT_EQ(forge.requestCount("PUT", sitePath("environment")), 0);
}

// Ctrl+S again while the first save is on its way: one upload and one cache clearing, and Save works on.
TEST_F(ConfigurationEditorTest, ASaveAskedDuringAnotherIsSentOnce)
{
    open(ConfigurationType::Env);
    window()->findChild<QCheckBox *>(QStringLiteral("clearCachesCheckBox"))->click();
    typeIntoEditor(QStringLiteral("Z"));
    // The second Ctrl+S arrives while Forge receives the first: what the page's Ctrl+S becomes.
    forge.transformNext("PUT", sitePath("environment"), [&](FakeResponse response) {
        window()->editorDidRequestSave(forge.site(site.id)->environment);
        return response;
    });
    pressShortcut(editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return forge.requestCount("POST", sitePath("commands")) == 1 && !model()->isLoading()
                   && !window()->hasChanges();
        },
        EditorWaitLimit));

    typeIntoEditor(QStringLiteral("Q"));
    window()->save();
    // Until the second clearing has been answered too: its road ends with the status cleared.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return forge.requestCount("POST", sitePath("commands")) == 2 && model()->statusMessage().isEmpty(); },
        EditorWaitLimit));
    const QList<QJsonObject> sent = bodies("PUT", sitePath("environment"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent.last().value(QStringLiteral("environment")).toString().startsWith(QStringLiteral("ZQ")));
}

// Opened from the Action Bar (whose field held the keyboard and hides as the window opens), the editor takes
// the keyboard: keys typed at once, without a click or Tab, are in the text that Ctrl+S sends.
TEST_F(ConfigurationEditorTest, AnEditorOpensWithTheKeyboardInTheText)
{
    forge.site(site.id)->deploymentScript = QStringLiteral("cd /srv\n");
    QLineEdit actionBarField;
    actionBarField.show();
    actionBarField.activateWindow();
    actionBarField.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&actionBarField));
    actionBarField.hide();

    open(ConfigurationType::Deployment);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    QWidget *keyboard = QApplication::focusWidget();
    ASSERT_NE(keyboard, nullptr);
    ASSERT_TRUE(editor()->isAncestorOf(keyboard)) << keyboard->metaObject()->className();
    // The renderer learns of the focus a moment after Qt gives it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return evaluateInPage(editor(), QStringLiteral("document.hasFocus()")).toBool(); }, EditorWaitLimit));
    QTest::keyClicks(keyboard, QStringLiteral("set -e "));
    QTest::keyClick(keyboard, Qt::Key_S, Qt::ControlModifier);

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !bodies("PUT", sitePath("deployments/script")).isEmpty(); }, EditorWaitLimit));
    // Ends only once the save has come back, so no request is left in flight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window()->hasChanges(); }, EditorWaitLimit));
    const QList<QJsonObject> sent = bodies("PUT", sitePath("deployments/script"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value(QStringLiteral("content")).toString(), QStringLiteral("set -e cd /srv\n"));
}

// As root without the sandbox waiver the web engine would end the whole process: the editor explains
// itself instead, and never starts the engine.
TEST_F(ConfigurationEditorTest, AsRootWithoutTheSandboxWaiverTheEditorExplainsItself)
{
    if (!isSuperuser()) {
        GTEST_SKIP() << "only the superuser needs the waiver";
    }
    const QByteArray waiver = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    showWindow(ConfigurationType::Env);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", waiver);

    ASSERT_EQ(alerts.open().size(), 1);
    EXPECT_EQ(alerts.open().first().alert.messageText, QStringLiteral("The editor cannot open"));
    EXPECT_TRUE(alerts.open().first().alert.informativeText.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1")));
    EXPECT_EQ(editor()->webPage(), nullptr);
    EXPECT_FALSE(window()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !closedWindows.isEmpty(); }, EditorWaitLimit));
    EXPECT_EQ(forge.requests().size(), 0);

    // Asked again: told again, in place of the alert on screen.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    showWindow(ConfigurationType::Env);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", waiver);
    EXPECT_EQ(alerts.shown().size(), 2);
    EXPECT_EQ(alerts.open().size(), 1);
}

TEST(EditorWebEngineTest, OnlyTheSuperuserWithoutAWaiverIsRefused)
{
    struct Row
    {
        bool superuser;
        QStringList variables;
        bool refused;
    };
    const QList<Row> rows{
        {true, {}, true},
        {true, {"QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --process-per-site"}, true},
        {true, {"QTWEBENGINE_DISABLE_SANDBOX=1"}, false},
        {true, {"QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox"}, false},
        {false, {}, false},
    };
    for (const Row &row : rows) {
        QProcessEnvironment environment;
        for (const QString &variable : row.variables) {
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        }
        EXPECT_EQ(webEngineSandboxForbids(row.superuser, environment), row.refused)
            << row.superuser << row.variables.join(u' ').toStdString();
    }
}

namespace {

struct ReadOnlyRow
{
    const char *name;
    ConfigurationType type;
    bool lineNumbers;
};

void PrintTo(const ReadOnlyRow &row, std::ostream *os)
{
    *os << row.name;
}

class ReadOnlyKindTest : public EditorWindowFixture, public ::testing::WithParamInterface<ReadOnlyRow>
{
};

} // namespace

// Texts that are only read: no Save, no saving from the page, shown from their end, as plain text without
// a terminal's colour and link codes.
TEST_P(ReadOnlyKindTest, ShowsTheEndAndNeverSaves)
{
    const ReadOnlyRow &row = GetParam();
    QString text;
    for (int line = 1; line <= 200; ++line) {
        text += QStringLiteral("2026/12/08 12:00:00 [error] line %1\n").arg(line);
    }
    const QString coloured = QStringLiteral("\x1b[1;32m2026/12/08 12:00:00 [error]\x1b[0m line 1\r\n"
                                            "\x1b]8;;https://evil.example\x07"
                                            "2026/12/08 12:00:00\x1b]8;;\x1b\\ [error] "
                                            "line 2\x08\x7f\u009b2K\n")
                             // A record ended by a carriage return alone is a line of its own.
                             + text.mid(text.indexOf(QStringLiteral("line 2\n")) + 7)
                                   .replace(QStringLiteral("line 3\n"), QStringLiteral("line 3\r"));
    FakeForge::Deployment deployment;
    deployment.output = coloured;
    forge.addDeployment(site.id, deployment);
    forge.site(site.id)->applicationLog = coloured;
    forge.server(server.id)->nginxErrorLog = coloured;
    open(row.type);
    EXPECT_EQ(pageText(editor()), text);
    EXPECT_FALSE(saveButton()->isVisibleTo(window()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return editorState(editor()).value(QStringLiteral("lastVisibleLine")).toInt() == 201; },
                        EditorWaitLimit));
    const QVariantMap state = editorState(editor());
    EXPECT_EQ(state.value(QStringLiteral("readOnly")), true);
    EXPECT_EQ(state.value(QStringLiteral("lineNumbers")), row.lineNumbers);

    evaluateInPage(editor(), QStringLiteral("window.webkit.messageHandlers.save.postMessage({})"));
    evaluateInPage(editor(), QStringLiteral("0"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model()->isLoading()) << "a save of a read-only text must not spin";
    for (const RecordedRequest &request : forge.requests()) {
        EXPECT_EQ(request.method, "GET");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         ReadOnlyKindTest,
                         ::testing::Values(ReadOnlyRow{"DeploymentOutput", ConfigurationType::DeploymentOutput, false},
                                           ReadOnlyRow{"SiteLog", ConfigurationType::SiteLog, true},
                                           ReadOnlyRow{"NginxErrorLog", ConfigurationType::NginxErrorLogs, true}),
                         [](const ::testing::TestParamInfo<ReadOnlyRow> &info) {
                             return std::string(info.param.name);
                         });

namespace {

// What the window made of the palette: its status line's colour in each state and its toolbar's symbols.
QStringList derivedColours(QWidget *window)
{
    QStringList made;
    const auto *status = window->findChild<QLabel *>(QStringLiteral("statusLabel"));
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        made << status->palette().color(group, QPalette::WindowText).name();
    }
    for (const char *name : {"reloadButton", "fileMenuButton"}) {
        const QImage symbol = window->findChild<QToolButton *>(QString::fromLatin1(name))
                                  ->icon()
                                  .pixmap(QSize(16, 16))
                                  .toImage()
                                  .convertToFormat(QImage::Format_ARGB32);
        made << QString::fromLatin1(
            QCryptographicHash::hash(QByteArrayView(symbol.constBits(), symbol.sizeInBytes()), QCryptographicHash::Md5)
                .toHex());
    }
    return made;
}

} // namespace

// The desktop's palette changes plainly (light, a light scheme with grey inactive windows and one with lighter
// ones, dark, light again) while the window is in front, then while another window is. After each the status
// line and the toolbar's symbols are as a window opened fresh on that palette has them, and active or inactive
// the line reads at 4.5:1 and the symbols stand at 3:1 on the window.
TEST_F(ConfigurationEditorTest, TheWindowFollowsAPlainPaletteChangeActiveAndInactive)
{
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
    const QPalette light = QApplication::style()->standardPalette();
    const ReadableTextColours keeper;
    QWidget elsewhere;
    elsewhere.show();
    const std::pair<const char *, QPalette> desktops[] = {
        {"airy", airyDesktop()},
        {"airy with lighter inactive windows", withStatesSwapped(airyDesktop())},
        {"darker", darkerDesktop()},
        {"light", light}};
    // A fresh start on each; the one on light stays open through the changes.
    QHash<QString, QStringList> fresh;
    for (const auto &[name, desktop] : desktops) {
        QApplication::setPalette(desktop);
        open(ConfigurationType::Deployment);
        fresh.insert(QString::fromLatin1(name), derivedColours(window()));
    }
    auto *status = window()->findChild<QLabel *>(QStringLiteral("statusLabel"));
    ASSERT_FALSE(status->text().isEmpty());
    // qt6ct sets its palette on every widget as well.
    for (const bool onEveryWidget : {false, true}) {
        for (QWidget *during : {static_cast<QWidget *>(window()), &elsewhere}) {
            for (const auto &[name, desktop] : desktops) {
                during->activateWindow();
                QCoreApplication::processEvents();
                QApplication::setPalette(desktop);
                if (onEveryWidget) {
                    for (QWidget *widget : QApplication::allWidgets()) {
                        widget->setPalette(desktop);
                    }
                }
                QCoreApplication::processEvents();
                const std::string when = std::string(during == window() ? " switched in front" : " switched behind")
                                         + (onEveryWidget ? " on every widget" : "");
                EXPECT_EQ(derivedColours(window()), fresh.value(QString::fromLatin1(name))) << name << when;
                for (QWidget *front : {static_cast<QWidget *>(window()), &elsewhere}) {
                    front->activateWindow();
                    QCoreApplication::processEvents();
                    const bool isActive = front == window();
                    const QPalette::ColorGroup group = isActive ? QPalette::Active : QPalette::Inactive;
                    const QColor ground = window()->palette().color(group, QPalette::Window);
                    const std::string state = when + (isActive ? ", active" : ", inactive");
                    EXPECT_EQ(groundOf(status->grab().toImage()), ground) << name << state;
                    EXPECT_GE(contrastRatio(status->palette().color(group, QPalette::WindowText), ground), TextContrast)
                        << "status on " << name << state;
                    EXPECT_GE(drawnContrast(status), TextContrast) << "status drawn on " << name << state;
                    for (const char *button : {"reloadButton", "fileMenuButton"}) {
                        const auto *symbol = window()->findChild<QToolButton *>(QString::fromLatin1(button));
                        EXPECT_GE(symbolContrast(symbol->icon(), ground), SymbolContrast)
                            << button << " on " << name << state;
                    }
                }
            }
        }
    }
}
