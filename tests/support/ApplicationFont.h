#pragma once

#include <QApplication>
#include <QFont>
#include <QTest>

namespace plimsy::test {

// Chooses the application's font size as a desktop does while windows are open, and puts the font of the
// moment it was made back when it goes, whatever the test's outcome.
class ApplicationFont
{
public:
    ApplicationFont() = default;
    ~ApplicationFont() { QApplication::setFont(m_before); }

    // Every widget has the new size, and what it posts on the change has run.
    void choose(int points)
    {
        QFont font = m_before;
        font.setPointSize(points);
        QApplication::setFont(font);
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }

private:
    const QFont m_before = QApplication::font();

    Q_DISABLE_COPY_MOVE(ApplicationFont)
};

} // namespace plimsy::test
