#include "ApplicationFont.h"
#include "PreferencesFixture.h"
#include "actionbar/ActionBarPanel.h"
#include "actionbar/ActionBarWindowController.h"
#include "actionbar/RecentCommandsManager.h"
#include "app/AboutWindow.h"
#include "onboarding/OnboardingWindowController.h"
#include "onboarding/WelcomeWindowController.h"
#include "platform/Contrast.h"

#include <QCryptographicHash>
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

// What a window made of the palette, widget by widget in the order they were made: every colour of its
// palette, and the pixels of its symbol.
QStringList derivedColours(QWidget *window)
{
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    QStringList lines;
    for (const QWidget *widget : widgets) {
        // A menu or sheet of the window takes its colours when it shows.
        if (widget != window && widget->isWindow() && !widget->isVisible()) {
            continue;
        }
        QString line = QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName() + u':';
        const QPalette palette = widget->palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                line += u' ' + palette.color(group, QPalette::ColorRole(role)).name(QColor::HexArgb);
            }
        }
        QImage symbol;
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget); button && !button->icon().isNull()) {
            symbol = button->icon().pixmap(QSize(16, 16)).toImage();
        } else if (const auto *label = qobject_cast<const QLabel *>(widget); label && !label->pixmap().isNull()) {
            symbol = label->pixmap().toImage();
        }
        if (!symbol.isNull()) {
            symbol = symbol.convertToFormat(QImage::Format_ARGB32);
            line +=
                QStringLiteral(" symbol ")
                + QString::fromLatin1(QCryptographicHash::hash(QByteArrayView(symbol.constBits(), symbol.sizeInBytes()),
                                                               QCryptographicHash::Md5)
                                          .toHex());
        }
        lines.append(line);
    }
    return lines;
}

// The lines of `after` that differ from `fresh`'s, for the failure's message.
std::string differences(const QStringList &after, const QStringList &fresh)
{
    std::string text;
    if (after.size() != fresh.size()) {
        text += "widgets " + std::to_string(after.size()) + " against " + std::to_string(fresh.size()) + "\n";
    }
    for (qsizetype i = 0; i < std::min(after.size(), fresh.size()); ++i) {
        if (after.at(i) != fresh.at(i)) {
            text += "after:  " + after.at(i).toStdString() + "\nfresh:  " + fresh.at(i).toStdString() + "\n";
        }
    }
    return text;
}

class ThemeSwitchTest : public PreferencesFixture
{
protected:
    void TearDown() override
    {
        bar.reset();
        welcome.reset();
        onboarding.reset();
        about.reset();
        PreferencesFixture::TearDown();
        QApplication::setPalette(before);
    }

    // Each of the windows that derive colours from the palette, opened now over the fixture's services.
    QList<std::pair<const char *, std::function<QWidget *()>>> windowMakers()
    {
        return {
            {"preferences",
             [this] {
                 openWindow("Forge Accounts");
                 return static_cast<QWidget *>(window.get());
             }},
            {"about",
             [this] {
                 about = std::make_unique<AboutWindow>(AboutWindowViewModel::current(),
                                                       AboutWindow::Services{&opener, [] {}});
                 about->showWindow();
                 return about->window();
             }},
            {"actionBar",
             [this] {
                 bar = std::make_unique<ActionBarWindowController>(
                     ActionBarServices{{&appState, &defaults, &webhooks}, &alerts, &recents});
                 bar->show();
                 return static_cast<QWidget *>(bar->window());
             }},
            {"welcome",
             [this] {
                 welcome = std::make_unique<WelcomeWindowController>(preferencesServices());
                 welcome->showWindow();
                 return welcome->window();
             }},
            {"onboarding",
             [this] {
                 onboarding = std::make_unique<OnboardingWindowController>(preferencesServices());
                 onboarding->showWindow();
                 return onboarding->window();
             }},
        };
    }

    const QPalette before = QApplication::palette();
    std::unique_ptr<AboutWindow> about;
    RecentCommandsManager recents{defaults, clock};
    std::unique_ptr<ActionBarWindowController> bar;
    std::unique_ptr<WelcomeWindowController> welcome;
    std::unique_ptr<OnboardingWindowController> onboarding;
};

} // namespace

using ThemeSwitchFontTest = WithEachDesktopFont<ThemeSwitchTest>;

// The desktop switches from light to dark and back while Preferences and About are open: the colours made
// from its palette (secondary lines, links, tab symbols) are made again each time and read in both, whichever
// family draws the text.
TEST_P(ThemeSwitchFontTest, OpenWindowsFollowTheDesktopsPaletteBothWays)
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

INSTANTIATE_TEST_SUITE_P(DesktopFonts, ThemeSwitchFontTest, ::testing::ValuesIn(DesktopFontFamilies), familyName);

// Light, dark and light again with each window open: every colour it derives from the palette (readable
// secondary text, links, tinted symbols) comes out as in the same window opened fresh on that palette. The
// application's palette switches alone, and then as a desktop theme switches it: the application's, then
// every widget's palette set whole.
TEST_F(ThemeSwitchTest, DerivedColoursAfterSwitchesAreAFreshStarts)
{
    const QPalette light = QApplication::style()->standardPalette();
    const QPalette dark = darkDesktop();
    const ReadableTextColours keeper;
    const std::pair<const char *, std::function<void(const QPalette &)>> switches[] = {
        {"the application's palette", [](const QPalette &desktop) { QApplication::setPalette(desktop); }},
        {"a desktop theme",
         [](const QPalette &desktop) {
             QApplication::setPalette(desktop);
             QPalette whole = desktop;
             whole.setResolveMask(~QPalette::ResolveMask(0));
             for (QWidget *widget : QApplication::allWidgets()) {
                 widget->setPalette(whole);
             }
         }},
    };
    for (const auto &[name, make] : windowMakers()) {
        // A fresh start on each palette; the one on light stays open through the switches.
        QHash<const QPalette *, QStringList> fresh;
        QWidget *open = nullptr;
        for (const QPalette *desktop : {&dark, &light}) {
            QApplication::setPalette(*desktop);
            open = make();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(open)) << name;
            QCoreApplication::processEvents();
            fresh.insert(desktop, derivedColours(open));
        }
        for (const auto &[way, switchTo] : switches) {
            for (const QPalette *desktop : {&dark, &light}) {
                switchTo(*desktop);
                QCoreApplication::processEvents();
                const std::string changed = differences(derivedColours(open), fresh.value(desktop));
                EXPECT_TRUE(changed.empty())
                    << name << " after " << way << (desktop == &light ? " back on light\n" : " on dark\n") << changed;
            }
        }
    }
}
