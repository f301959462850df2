#include "platform/Contrast.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

using namespace plimsy;

namespace {

QPalette palette(QColor window,
                 QColor base,
                 QColor text,
                 QColor placeholder,
                 QColor link = QColor(0x00, 0x57, 0xae),
                 QColor visited = QColor(0x6e, 0x2a, 0x8c))
{
    QPalette colours;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Window, window);
        colours.setColor(group, QPalette::Base, base);
        colours.setColor(group, QPalette::WindowText, text);
        colours.setColor(group, QPalette::Text, text);
        colours.setColor(group, QPalette::Button, window);
        colours.setColor(group, QPalette::ButtonText, text);
        colours.setColor(group, QPalette::PlaceholderText, placeholder);
        colours.setColor(group, QPalette::Link, link);
        colours.setColor(group, QPalette::LinkVisited, visited);
    }
    return colours;
}

QColor halfOf(QColor text)
{
    text.setAlpha(128);
    return text;
}

struct PaletteRow
{
    const char *name;
    QPalette colours;
    // Whether the placeholder colour was already readable and stays as it was.
    bool kept;
};

} // namespace

// Disabled text stays dimmed but visible, at 3:1 on its window, field or button, in a scheme that draws it in
// the colours around it (qt6ct's "airy": white on light grey, grey on grey); enabled text is left alone.
TEST(ContrastTest, DisabledTextIsMadeOutInEveryScheme)
{
    QPalette airy = palette(QColor(0xc8, 0xc8, 0xc8), QColor(0x96, 0x96, 0x96), Qt::white, halfOf(Qt::white));
    airy.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    airy.setColor(QPalette::Disabled, QPalette::Button, QColor(0x42, 0x42, 0x45));
    airy.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x42, 0x42, 0x45));
    const QPalette readable = withReadableTextColours(airy);
    for (const auto &[ink, background] : {std::pair{QPalette::WindowText, QPalette::Window},
                                          std::pair{QPalette::Text, QPalette::Base},
                                          std::pair{QPalette::ButtonText, QPalette::Button}}) {
        EXPECT_GE(
            contrastRatio(readable.color(QPalette::Disabled, ink), readable.color(QPalette::Disabled, background)),
            SymbolContrast)
            << ink;
        EXPECT_EQ(readable.color(QPalette::Active, ink), airy.color(QPalette::Active, ink)) << ink;
    }
}

// Secondary text (the placeholder colour) and links read at 4.5:1 on the window and in fields, active or
// not, and selected text on the selection; a colour that already does is left alone. Windows stay so through a
// change of palette.
TEST(ContrastTest, SecondaryTextAndLinksReadOnWindowsAndFieldsInEveryPalette)
{
    const QColor fusionWindow(0xef, 0xef, 0xef);
    QPalette alreadyReadable = palette(Qt::white, Qt::white, Qt::black, QColor(0x55, 0x55, 0x55));
    alreadyReadable.setColor(QPalette::Highlight, QColor(0x00, 0x57, 0xae));
    alreadyReadable.setColor(QPalette::HighlightedText, Qt::white);
    const QList<PaletteRow> rows{
        {"StyleDefault", QApplication::style()->standardPalette(), false},
        {"LightHalfText", palette(fusionWindow, Qt::white, Qt::black, halfOf(Qt::black)), false},
        {"DarkHalfText",
         palette(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a), Qt::white, halfOf(Qt::white)),
         false},
        {"DarkGreyPlaceholder",
         palette(
             QColor(0x31, 0x36, 0x3b), QColor(0x23, 0x26, 0x29), QColor(0xfc, 0xfc, 0xfc), QColor(0x70, 0x70, 0x70)),
         false},
        // qt6ct's "darker" scheme: its links are those of a light window.
        {"Qt6ctDarker",
         palette(QColor(0x22, 0x20, 0x20),
                 QColor(0x3d, 0x3d, 0x3d),
                 Qt::white,
                 halfOf(Qt::white),
                 QColor(0x09, 0x86, 0xd3),
                 QColor(0xa7, 0x0b, 0x06)),
         false},
        {"AlreadyReadable", alreadyReadable, true},
    };
    for (const PaletteRow &row : rows) {
        const QPalette readable = withReadableTextColours(row.colours);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            for (const QPalette::ColorRole role : {QPalette::PlaceholderText, QPalette::Link, QPalette::LinkVisited}) {
                const QColor ink = readable.color(group, role);
                EXPECT_EQ(ink.alpha(), 255) << row.name << ' ' << role;
                EXPECT_GE(contrastRatio(ink, readable.color(group, QPalette::Window)), TextContrast)
                    << row.name << ' ' << role;
                EXPECT_GE(contrastRatio(ink, readable.color(group, QPalette::Base)), TextContrast)
                    << row.name << ' ' << role;
            }
            EXPECT_GE(contrastRatio(readable.color(group, QPalette::HighlightedText),
                                    readable.color(group, QPalette::Highlight)),
                      TextContrast)
                << row.name << " selected";
        }
        if (row.kept) {
            EXPECT_EQ(readable, row.colours) << row.name;
        }
    }

    // Windows follow the desktop's palette both ways; the application's own stays the desktop's.
    const QPalette before = QApplication::palette();
    {
        const ReadableTextColours keeper;
        QWidget window;
        window.show();
        for (const int row : {2, 1, 2}) {
            const QPalette desktop = rows.at(row).colours;
            QApplication::setPalette(desktop);
            QCoreApplication::processEvents();
            EXPECT_EQ(QApplication::palette().color(QPalette::PlaceholderText),
                      desktop.color(QPalette::PlaceholderText));
            EXPECT_EQ(window.palette().color(QPalette::Window), desktop.color(QPalette::Window)) << row;
            EXPECT_GE(contrastRatio(window.palette().color(QPalette::PlaceholderText), desktop.color(QPalette::Window)),
                      TextContrast)
                << row;
        }
    }
    QApplication::setPalette(before);
}
