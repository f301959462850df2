#include "PreferencesFixture.h"
#include "app/AboutWindow.h"
#include "platform/Contrast.h"

#include <QHash>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// A desktop's dark scheme whose links and secondary text are made for a light window, as qt6ct's "darker" is.
QPalette darkDesktop()
{
    QPalette dark;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
        dark.setColor(group, QPalette::Button, QColor(0x35, 0x35, 0x35));
        dark.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
            dark.setColor(group, role, Qt::white);
        }
        dark.setColor(group, QPalette::PlaceholderText, QColor(255, 255, 255, 80));
        dark.setColor(group, QPalette::Link, QColor(0x00, 0x57, 0xae));
        dark.setColor(group, QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    }
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return dark;
}

// The strongest contrast a pixel of the widget, as it draws now, makes with its most common colour (its
// background): what the eye gets from its text or symbol.
double drawnContrast(QWidget *widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double strongest = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        strongest = std::max(strongest, contrastRatio(QColor(it.key()), QColor(background)));
    }
    return strongest;
}

// The strongest contrast an opaque pixel of the icon, drawn now, makes with `background`.
double symbolContrast(const QIcon &icon, const QColor &background)
{
    const QImage image = icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
    double strongest = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255) {
                strongest = std::max(strongest, contrastRatio(pixel, background));
            }
        }
    }
    return strongest;
}

class ThemeSwitchTest : public PreferencesFixture
{
protected:
    void TearDown() override
    {
        about.reset();
        PreferencesFixture::TearDown();
        QApplication::setPalette(before);
    }

    const QPalette before = QApplication::palette();
    std::unique_ptr<AboutWindow> about;
};

} // namespace

// The desktop switches from light to dark and back while Preferences and About are open: the colours made
// from its palette (secondary lines, links, tab symbols) are made again each time and read in both.
TEST_F(ThemeSwitchTest, OpenWindowsFollowTheDesktopsPaletteBothWays)
{
    const QPalette light = QApplication::style()->standardPalette();
    QApplication::setPalette(light);
    const ReadableTextColours keeper;
    PreferencesWindowController &preferences = openWindow("Forge Accounts");
    about = std::make_unique<AboutWindow>(AboutWindowViewModel::current(), AboutWindow::Services{&opener, [] {}});
    about->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about->window()));
    const auto *toolBar = find<QToolBar>("preferencesToolBar", &preferences);
    auto *tab = qobject_cast<QToolButton *>(toolBar->widgetForAction(toolBar->actions().first()));
    ASSERT_NE(tab, nullptr);

    struct Drawn
    {
        const char *name;
        QWidget *widget;
        double least;
    };
    const QList<Drawn> drawn{
        {"version", find<QLabel>("versionLabel", about->window()), TextContrast},
        {"copyright", find<QLabel>("noticeLabel", about->window()), TextContrast},
        {"privacyLink", find<QWidget>("privacyPolicyButton", about->window()), TextContrast},
        {"apiKeyHelpLink", find<QWidget>("apiKeyHelpButton", &preferences), TextContrast},
    };
    for (const QPalette &desktop : {light, darkDesktop(), light}) {
        QApplication::setPalette(desktop);
        QCoreApplication::processEvents();
        const bool isDark = desktop.color(QPalette::Window).lightness() < 128;
        for (const Drawn &each : drawn) {
            ASSERT_NE(each.widget, nullptr) << each.name;
            EXPECT_GE(drawnContrast(each.widget), each.least) << each.name << (isDark ? " on dark" : " on light");
            EXPECT_EQ(each.widget->palette().color(QPalette::Window), desktop.color(QPalette::Window)) << each.name;
        }
        if (!tab->icon().isNull()) {
            EXPECT_GE(symbolContrast(tab->icon(), desktop.color(QPalette::Button)), SymbolContrast)
                << (isDark ? "tab symbol on dark" : "tab symbol on light");
        }
        // The application's palette stays the desktop's, so the next switch reaches every window.
        EXPECT_EQ(QApplication::palette().color(QPalette::Link), desktop.color(QPalette::Link));
    }
}
