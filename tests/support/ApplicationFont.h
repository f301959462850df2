#pragma once

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace plimsy::test {

// The sans-serif families the desktops people have make their font: a plain Debian's, KDE's, the one
// office suites bring, GNOME's. Each draws wider or narrower, and thinner, than the others.
inline const char *const DesktopFontFamilies[] = {"DejaVu Sans", "Noto Sans", "Liberation Sans", "Cantarell"};

// The family as a test row's name: its letters only.
inline std::string fontRowName(const char *family)
{
    std::string name;
    for (const char *c = family; *c; ++c) {
        if (*c != ' ') {
            name += *c;
        }
    }
    return name;
}

inline std::string familyName(const ::testing::TestParamInfo<const char *> &info)
{
    return fontRowName(info.param);
}

// Chooses the application's font family and size as a desktop does while windows are open, and puts the
// font of the moment it was made back when it goes, whatever the test's outcome.
class ApplicationFont
{
public:
    ApplicationFont() = default;
    ~ApplicationFont() { QApplication::setFont(m_before); }

    // Every widget has the new size, and what it posts on the change has run.
    void choose(int points)
    {
        QFont font = QApplication::font();
        font.setPointSize(points);
        apply(font);
    }

    // The family, whatever the machine's fontconfig makes of "sans-serif". A family that is not installed
    // fails the test: another would stand in for it unseen.
    void choose(const char *family)
    {
        const QString name = QString::fromLatin1(family);
        ASSERT_TRUE(QFontDatabase::hasFamily(name)) << family << " is not installed: run scripts/install-deps";
        QFont font = QApplication::font();
        font.setFamilies({name});
        apply(font);
        ASSERT_EQ(QFontInfo(QApplication::font()).family(), name);
    }

private:
    static void apply(const QFont &font)
    {
        QApplication::setFont(font);
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }

    const QFont m_before = QApplication::font();

    Q_DISABLE_COPY_MOVE(ApplicationFont)
};

// A fixture whose tests run once with each of the desktops' families as the application's font (instantiate it
// over DesktopFontFamilies).
template <typename Fixture>
class WithEachDesktopFont : public Fixture, public ::testing::WithParamInterface<const char *>
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        font.choose(GetParam());
    }

    ApplicationFont font;
};

} // namespace plimsy::test
