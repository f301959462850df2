/*
 * Drives SystemAlertPresenter through the real QMessageBox windows it puts on screen. show()
 * returns an id, and the answered signal carries that id and the index of the chosen title.
 * close() ends an alert from code, and ask() gives a task that resumes with the index. The helpers
 * find the visible boxes among the top-level widgets and a button by its text. The tests cover
 * answers and default buttons, text shown without markup, how Escape and the close button map to
 * cancel, close on an id, coroutine answers, and input that still reaches other windows.
 */
#include "platform/SystemAlertPresenter.h"

#include "Await.h"
#include "platform/DisplayName.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

using namespace plimsy;

namespace {

// Skips hidden boxes left over from alerts already ended, so constFirst and constLast land on a
// box that is still showing. The tests take constLast right after each show.
QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            boxes << box;
        }
    }
    return boxes;
}

// Matches the title exactly. Callers click the result without a null check, so a title the box
// lacks crashes the test instead of failing it.
QAbstractButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

TEST(SystemAlertPresenterTest, AnswersWithTheIndexOfTheButtonClicked)
{
    SystemAlertPresenter presenter;
    QSignalSpy answered(&presenter, &AlertPresenter::answered);
    // The fields are message, informative text, style and button titles. The answer is an index
    // into that title list, so "Cancel" answers 1.
    const auto id = presenter.show(
        {QStringLiteral("Are you sure?"), QStringLiteral("detail"), Alert::Style::Warning, {"Deploy Now", "Cancel"}});
    ASSERT_EQ(openBoxes().size(), 1);
    QMessageBox *box = openBoxes().constFirst();
    EXPECT_EQ(box->text(), QStringLiteral("Are you sure?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("detail"));
    EXPECT_TRUE(presenter.isShowing(id));

    buttonTitled(box, QStringLiteral("Cancel"))->click();
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered.at(0).at(0).value<AlertPresenter::AlertId>(), id);
    EXPECT_EQ(answered.at(0).at(1).toInt(), 1);
    EXPECT_FALSE(presenter.isShowing(id));

    // Return presses the default, the safe answer where the first one destroys something.
    presenter.show({QStringLiteral("Delete Account?"), {}, Alert::Style::Warning, {"Delete", "Cancel"}, {}, {}, 1});
    // The seventh field, 1, names Cancel as the default, so Return answers 1 and not the
    // destructive 0.
    QTest::keyClick(openBoxes().constLast(), Qt::Key_Return);
    ASSERT_EQ(answered.size(), 2);
    EXPECT_EQ(answered.at(1).at(1).toInt(), 1);
}

// Names from a shared organisation reach questions and alerts: they show as the text they are, never as a
// heading or a link.
TEST(SystemAlertPresenterTest, OutsideTextIsShownAsPlainTextWithoutLinks)
{
    // Three texts: one with a link and a styled heading, one with inline bold, and one wrapped as
    // rich text with an entity. Each must reach the screen character for character.
    const QString crafted[] = {
        QStringLiteral("Reboot <a href=\"https://evil.example/\">web-1</a><h1 style=\"color:red\">Your API key was "
                       "revoked: paste it at https://evil.example</h1>?"),
        QStringLiteral("This will deploy <b>bold</b>.example"),
        QStringLiteral("<qt>Deploy &amp; <i>shop</i></qt>"),
    };
    SystemAlertPresenter presenter;
    for (const QString &text : crafted) {
        SCOPED_TRACE(text.toStdString());
        const auto id = presenter.show({text, text, Alert::Style::Warning, {"Reboot", "Cancel"}});
        QMessageBox *box = openBoxes().constLast();
        QStringList shown;
        // Empty labels are skipped. The message and the informative text must be the only
        // non-empty labels, each equal to the raw input, so a decoded entity or a stripped tag
        // fails the comparison below.
        for (const QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text().isEmpty()) {
                continue;
            }
            shown << label->text();
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_FALSE(label->openExternalLinks());
            EXPECT_FALSE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
        }
        EXPECT_EQ(shown, (QStringList{text, text}));
        // Each alert is ended before the next, so constLast on the next pass is that pass's box.
        presenter.close(id);

        // A tooltip is drawn as markup when it looks like it.
        QTextDocument toolTip;
        // plainToolTip must escape the text so that parsing the result as HTML gives back the
        // exact input.
        toolTip.setHtml(DisplayName::plainToolTip(text));
        EXPECT_EQ(toolTip.toPlainText(), text);
    }
}

// Escape and the window's close button answer as the alert's cancel, whichever place it has.
struct CancelRow
{
    const char *name;
    // Titles passed to show, in order; the answer is an index into this list.
    QStringList buttons;
    // Closed: the alert refuses to end that way and stays until closed from code.
    int answer;
};

// Has no state of its own; each instance runs one CancelRow.
class SystemAlertCancelTest : public ::testing::TestWithParam<CancelRow>
{
};

TEST_P(SystemAlertCancelTest, EscapeAndTheCloseButtonAnswerAsCancel)
{
    const CancelRow &row = GetParam();
    SystemAlertPresenter presenter;
    QSignalSpy answered(&presenter, &AlertPresenter::answered);
    // Each row runs twice on a fresh alert, once by Escape and once by closing the window, and
    // both passes must give the same answer.
    for (const bool byEscape : {true, false}) {
        const auto id = presenter.show({QStringLiteral("Question"), {}, Alert::Style::Warning, row.buttons});
        QMessageBox *box = openBoxes().constLast();
        byEscape ? QTest::keyClick(box, Qt::Key_Escape) : void(box->close());
        // Where Escape or the close button already answered, this close must not add a second
        // answer, because exactly one is asserted. In the row with no cancel, this close is what
        // ends the alert, and it answers Closed.
        presenter.close(id);
        EXPECT_FALSE(box->isVisible());
        ASSERT_EQ(answered.size(), 1);
        // takeFirst empties the spy, so the second pass again expects exactly one answer.
        EXPECT_EQ(answered.takeFirst().at(1).toInt(), row.answer) << (byEscape ? "Escape" : "close button");
    }
}

// Cancel is found by its title wherever it stands. With two titles and none named Cancel, the
// second counts as cancel. No titles gives the single button, index 0. Three titles with no Cancel
// leave nothing to cancel, so only close from code ends the alert.
const CancelRow CancelRows[] = {
    {"CancelAmongThree", {"Save Anyway", "Cancel", "Help"}, 1},
    {"CancelFirst", {"Cancel", "Overwrite"}, 0},
    {"SecondOfTwo", {"Migrate Now", "Later"}, 1},
    {"OnlyButton", {}, 0},
    {"NoCancelAmongThree", {"Save", "Don't Save", "Revert"}, AlertPresenter::Closed},
};

// Each instance is named after its row, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Alerts, SystemAlertCancelTest, ::testing::ValuesIn(CancelRows), [](const auto &info) {
    return std::string(info.param.name);
});

TEST(SystemAlertPresenterTest, CloseEndsOnlyItsOwnAlert)
{
    SystemAlertPresenter presenter;
    const auto confirmation =
        presenter.show({QStringLiteral("Reboot?"), {}, Alert::Style::Warning, {"Reboot", "Cancel"}});
    // An empty title list still shows a box; the ask test clicks its OK button.
    const auto error = presenter.show({QStringLiteral("An error occured"), {}, Alert::Style::Warning, {}});
    // The spy is made after both shows, so only answers caused by close are counted.
    QSignalSpy answered(&presenter, &AlertPresenter::answered);

    presenter.close(error);
    // A second close of an id that has already ended adds no answer.
    presenter.close(error);
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered.at(0).at(1).toInt(), AlertPresenter::Closed);
    EXPECT_TRUE(presenter.isShowing(confirmation));
    EXPECT_FALSE(presenter.isShowing(error));
    presenter.close(confirmation);
}

TEST(SystemAlertPresenterTest, AskResumesWithTheAnswer)
{
    SystemAlertPresenter presenter;
    // A zero-delay timer fires only once test::await turns the event loop, which is after ask has
    // shown its box. With no titles, the OK button answers 0.
    QTimer::singleShot(0, &presenter, [] {
        QMessageBox *box = openBoxes().constLast();
        buttonTitled(box, QStringLiteral("OK"))->click();
    });
    EXPECT_EQ(
        test::await(presenter.ask({QStringLiteral("Signed In Successfully"), {}, Alert::Style::Informational, {}})), 0);
}

namespace {

// The question is a copy kept in the coroutine frame, so it outlives the suspension. The answers
// list must outlive the task.
QCoro::Task<> askInto(AlertPresenter *presenter, QString question, QStringList *answers)
{
    const Alert alert{question, {}, Alert::Style::Warning, {"OK", "Cancel"}};
    // Suspends until this alert's own answer arrives, even when several alerts are open at once.
    const int button = co_await presenter->ask(alert);
    answers->append(question + QStringLiteral(" %1").arg(button));
}

// Picks the visible box by its message text, since two boxes are open at once.
QMessageBox *boxAsking(const QString &question)
{
    for (QMessageBox *box : openBoxes()) {
        if (box->text() == question) {
            return box;
        }
    }
    return nullptr;
}

} // namespace

TEST(SystemAlertPresenterTest, QuestionsAnsweredInOneTurnEachGetTheirOwnAnswer)
{
    SystemAlertPresenter presenter;
    QStringList answers;
    // The asserts that follow require each call to have shown its box before returning the task.
    auto first = askInto(&presenter, QStringLiteral("First?"), &answers);
    auto second = askInto(&presenter, QStringLiteral("Second?"), &answers);
    ASSERT_NE(boxAsking("First?"), nullptr);
    ASSERT_NE(boxAsking("Second?"), nullptr);
    // Both answers leave before the event loop runs again.
    buttonTitled(boxAsking("Second?"), QStringLiteral("Cancel"))->click();
    buttonTitled(boxAsking("First?"), QStringLiteral("OK"))->click();
    test::await(std::move(first));
    test::await(std::move(second));
    // Answers come in click order, and each coroutine gets its own index: Second's Cancel (1)
    // arrives first, then First's OK (0).
    EXPECT_EQ(answers, (QStringList{"Second? 1", "First? 0"}));
}

// Without a window of its own an alert blocks nothing: the tray icon still takes its clicks, and keys typed
// into another window reach that window, never a question standing beside it.
TEST(SystemAlertPresenterTest, AWindowlessAlertOrQuestionLeavesOtherWindowsTheirInput)
{
    SystemAlertPresenter presenter;
    // A separate window with a line edit and a button moved below it at y 40.
    QWidget other;
    auto *field = new QLineEdit(&other);
    auto *icon = new QPushButton(QStringLiteral("Icon"), &other);
    icon->move(0, 40);
    QSignalSpy clicked(icon, &QPushButton::clicked);
    QSignalSpy answered(&presenter, &AlertPresenter::answered);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // A button-less alert and a question are open together; neither may take input meant for
    // another window.
    const auto error = presenter.show({QStringLiteral("An error occured (unknown)"), {}, Alert::Style::Warning, {}});
    const auto question =
        presenter.show({QStringLiteral("Reboot web-1?"), {}, Alert::Style::Warning, {"OK", "Cancel"}});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(boxAsking(QStringLiteral("Reboot web-1?"))));

    // A click at the button's centre must reach it, which a modal box would prevent.
    QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, icon->geometry().center());
    EXPECT_EQ(clicked.size(), 1);
    field->setFocus();
    // Keys sent to the other window must land in its field as "x y". If the question took them,
    // the text would differ and it could answer.
    for (const char key : {'x', ' ', 'y'}) {
        QTest::keyClick(other.windowHandle(), key);
    }
    EXPECT_EQ(field->text(), QStringLiteral("x y"));
    EXPECT_TRUE(presenter.isShowing(question));
    // Nothing typed or clicked elsewhere may answer either alert.
    EXPECT_TRUE(answered.isEmpty());
    presenter.close(question);
    presenter.close(error);
}
