#include "app/QuitSignals.h"

#include "platform/ApplicationQuit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

using namespace plimsy;

namespace {

// Closes as the editor does with unsaved changes: refuses and asks; the answer comes later.
class UnsavedWindow : public QWidget
{
public:
    int asked = 0;
    bool mayClose = false;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (!mayClose) {
            ++asked;
            event->ignore();
            return;
        }
        QWidget::closeEvent(event);
    }
};

enum class Answer
{
    DontSave,
    Cancel,
    SecondSignal,
};

struct QuitRow
{
    const char *name;
    Answer answer;
    bool quits;
};

void PrintTo(const QuitRow &row, std::ostream *out)
{
    *out << row.name;
}

constexpr int StillRunning = 42;

class QuitSignalsTest : public ::testing::TestWithParam<QuitRow>
{
};

// Every step runs inside the event loop, on a timer, as signals and answers would reach a running Plimsy.
void whenTrue(std::function<bool()> condition, std::function<void()> then)
{
    if (condition()) {
        then();
        return;
    }
    QTimer::singleShot(5, qApp, [condition, then] { whenTrue(condition, then); });
}

} // namespace

TEST_P(QuitSignalsTest, SIGTERMAsksOnceThenEndsUnlessCancelled)
{
    const QuitRow &row = GetParam();
    // As in Plimsy: the tray stays when the last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    QuitSignals quitSignals;
    UnsavedWindow window;
    window.show();
    QTimer::singleShot(0, qApp, [] { ::raise(SIGTERM); });
    whenTrue([&] { return window.asked > 0; },
             [&] {
                 switch (row.answer) {
                 case Answer::DontSave:
                     window.mayClose = true;
                     window.close();
                     break;
                 case Answer::SecondSignal:
                     ::raise(SIGTERM);
                     break;
                 case Answer::Cancel:
                     ApplicationQuit::callOff();
                     // Closed later by the user: that quits nothing.
                     QTimer::singleShot(0, qApp, [&] {
                         window.mayClose = true;
                         window.close();
                         QTimer::singleShot(20, qApp, [] { QCoreApplication::exit(StillRunning); });
                     });
                     break;
                 }
             });
    QTimer::singleShot(20'000, qApp, [] { QCoreApplication::exit(-1); });

    EXPECT_EQ(QCoreApplication::exec(), row.quits ? 0 : StillRunning);
    EXPECT_EQ(window.asked, 1);
    EXPECT_FALSE(ApplicationQuit::isWaiting());
}

INSTANTIATE_TEST_SUITE_P(QuitAnswers,
                         QuitSignalsTest,
                         ::testing::Values(QuitRow{"dontSave", Answer::DontSave, true},
                                           QuitRow{"secondSignal", Answer::SecondSignal, true},
                                           QuitRow{"cancel", Answer::Cancel, false}),
                         [](const ::testing::TestParamInfo<QuitRow> &info) { return std::string(info.param.name); });
