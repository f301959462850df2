#include "app/QuitSignals.h"

#include "platform/ApplicationQuit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <vector>

using namespace plimsy;

namespace {

// Closes as the editor does with unsaved changes: refuses and asks in a sheet; the answer comes later.
class UnsavedWindow : public QWidget
{
public:
    int asked = 0;
    QPointer<QMessageBox> question;

    void answer(const QString &button)
    {
        for (QAbstractButton *candidate : question->buttons()) {
            if (candidate->text() == button) {
                candidate->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString();
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // Nobody answers during a signal's quit: the edits go, as the editor's do.
        if (m_mayClose || ApplicationQuit::isUnattended()) {
            QWidget::closeEvent(event);
            return;
        }
        event->ignore();
        if (question) {
            return;
        }
        ++asked;
        question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Unsaved"), QString(), {}, this);
        question->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton *dontSave = question->addButton(QStringLiteral("Don't save"), QMessageBox::DestructiveRole);
        QPushButton *cancel = question->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        connect(dontSave, &QPushButton::clicked, this, [this] {
            m_mayClose = true;
            close();
        });
        // Kept open on purpose, as the editor does.
        connect(cancel, &QPushButton::clicked, this, [] { ApplicationQuit::callOff(); });
        question->open();
    }

private:
    bool m_mayClose = false;
};

enum class Step
{
    Signal,   // SIGTERM, which ends Plimsy
    Quit,     // the Quit command, then its question
    Cancel,   // the question's "Cancel"
    DontSave, // the question's "Don't save"
};

struct QuitRow
{
    const char *name;
    std::vector<Step> steps;
    bool quits;
    int asked;
};

void PrintTo(const QuitRow &row, std::ostream *out)
{
    *out << row.name;
}

constexpr int StillRunning = 42;

class QuitSignalsTest : public ::testing::TestWithParam<QuitRow>
{
};

// Runs the steps inside the event loop, each once the one before has shown its effect, as a user and the
// desktop would reach a running Plimsy.
class StepRunner
{
public:
    StepRunner(UnsavedWindow &window, std::vector<Step> steps)
        : m_window(window)
        , m_steps(std::move(steps))
    {
    }

    void next()
    {
        if (m_index == m_steps.size()) {
            // Nothing is left waiting: a quit would have ended the loop by now.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(StillRunning); });
            return;
        }
        const Step step = m_steps[m_index++];
        const int asked = m_window.asked;
        const bool questionOpen = m_window.question;
        switch (step) {
        case Step::Signal:
            // It ends the loop, whatever is open: the next step never comes.
            ::raise(SIGTERM);
            return;
        case Step::Quit:
            ApplicationQuit::request();
            if (!questionOpen) {
                whenTrue([this, asked] { return m_window.asked > asked && m_window.question; });
            }
            return;
        case Step::Cancel:
        case Step::DontSave:
            m_window.answer(step == Step::Cancel ? QStringLiteral("Cancel") : QStringLiteral("Don't save"));
            whenTrue([this] { return !m_window.question; });
            return;
        }
    }

private:
    void whenTrue(std::function<bool()> condition)
    {
        if (condition()) {
            next();
            return;
        }
        QTimer::singleShot(5, qApp, [this, condition] { whenTrue(condition); });
    }

    UnsavedWindow &m_window;
    std::vector<Step> m_steps;
    size_t m_index = 0;
};

} // namespace

// A signal (the desktop's logout, a terminal's) quits without asking, since nobody may be there to answer; the
// Quit command asks, and a signal while it asks ends Plimsy. Every end runs the clean-up once.
TEST_P(QuitSignalsTest, ASignalQuitsWithoutAskingTheQuitCommandAsksAndEveryEndCleansUp)
{
    const QuitRow &row = GetParam();
    // As in Plimsy: the tray stays when the last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    QuitSignals quitSignals;
    UnsavedWindow window;
    window.show();
    int cleanUps = 0;
    QObject context;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context, [&] { ++cleanUps; });
    StepRunner runner(window, row.steps);
    QTimer::singleShot(0, qApp, [&] { runner.next(); });
    QTimer::singleShot(60'000, qApp, [] { QCoreApplication::exit(-1); });

    EXPECT_EQ(QCoreApplication::exec(), row.quits ? 0 : StillRunning);
    EXPECT_EQ(window.asked, row.asked);
    EXPECT_EQ(cleanUps, 1);
    EXPECT_FALSE(ApplicationQuit::isWaiting());
}

INSTANTIATE_TEST_SUITE_P(
    QuitAnswers,
    QuitSignalsTest,
    ::testing::Values(QuitRow{"signalAsksNothing", {Step::Signal}, true, 0},
                      QuitRow{"signalWhileQuitAsks", {Step::Quit, Step::Signal}, true, 1},
                      QuitRow{"dontSave", {Step::Quit, Step::DontSave}, true, 1},
                      QuitRow{"signalAfterACancelledQuit", {Step::Quit, Step::Cancel, Step::Signal}, true, 1},
                      QuitRow{
                          "cancelledThenAskedAgain", {Step::Quit, Step::Cancel, Step::Quit, Step::Cancel}, false, 2}),
    [](const ::testing::TestParamInfo<QuitRow> &info) { return std::string(info.param.name); });
