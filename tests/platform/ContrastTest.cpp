#include "platform/Contrast.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

#include <gtest/gtest.h>

using namespace plimsy;

namespace {

QPalette palette(QColor window, QColor base, QColor text, QColor placeholder)
{
    QPalette colours;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Window, window);
        colours.setColor(group, QPalette::Base, base);
        colours.setColor(group, QPalette::WindowText, text);
        colours.setColor(group, QPalette::Text, text);
        colours.setColor(group, QPalette::PlaceholderText, placeholder);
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

// Secondary text (the placeholder colour) reads at 4.5:1 on the window and in fields, active or not; a
// colour that already does is left alone. The application's palette stays so through a change of palette.
TEST(ContrastTest, SecondaryTextReadsOnWindowsAndFieldsInEveryPalette)
{
    const QColor fusionWindow(0xef, 0xef, 0xef);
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
        {"AlreadyReadable", palette(Qt::white, Qt::white, Qt::black, QColor(0x55, 0x55, 0x55)), true},
    };
    for (const PaletteRow &row : rows) {
        const QPalette readable = withReadablePlaceholderText(row.colours);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor secondary = readable.color(group, QPalette::PlaceholderText);
            EXPECT_EQ(secondary.alpha(), 255) << row.name;
            EXPECT_GE(contrastRatio(secondary, readable.color(group, QPalette::Window)), TextContrast) << row.name;
            EXPECT_GE(contrastRatio(secondary, readable.color(group, QPalette::Base)), TextContrast) << row.name;
        }
        if (row.kept) {
            EXPECT_EQ(readable, row.colours) << row.name;
        }
    }

    const QPalette before = QApplication::palette();
    {
        const ReadablePlaceholderText keeper;
        const QPalette dark = rows.at(2).colours;
        QApplication::setPalette(dark);
        EXPECT_GE(contrastRatio(QApplication::palette().color(QPalette::PlaceholderText), dark.color(QPalette::Window)),
                  TextContrast);
    }
    QApplication::setPalette(before);
}
