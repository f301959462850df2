#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <utility>

// Palettes of colour schemes desktops give, as desktop configuration tools keep them.
namespace plimsy::test {

// A palette from a colour scheme's lists of colours, one per role in the order of QPalette::ColorRole, as
// desktop configuration tools keep them.
inline QPalette scheme(const char *active, const char *inactive, const char *disabled)
{
    QPalette palette;
    for (const auto &[group, colours] : {std::pair{QPalette::Active, active},
                                         std::pair{QPalette::Inactive, inactive},
                                         std::pair{QPalette::Disabled, disabled}}) {
        const QStringList names = QString::fromLatin1(colours).split(u',');
        for (qsizetype role = 0; role < names.size(); ++role) {
            palette.setColor(group, QPalette::ColorRole(role), QColor(names.at(role).trimmed()));
        }
    }
    return palette;
}

// A light scheme whose inactive windows are grey with grey text, whose field ground is darker than its
// windows, and whose tips are grey on grey, as qt6ct's "airy" is.
inline QPalette airyDesktop()
{
    return scheme("#000000, #dcdcdc, #dcdcdc, #5e5c5b, #646464, #e1e1e1, #000000, #0a0a0a, #0a0a0a, #c8c8c8, #ffffff,"
                  "#e7e4e0, #0986d3, #0a0a0a, #0986d3, #a70b06, #5c5b5a, #ffffff, #646464, #050505, #80000000",
                  "#323232, #b4b4b4, #dcdcdc, #5e5c5b, #646464, #e1e1e1, #323232, #323232, #323232, #969696, #c8c8c8,"
                  "#e7e4e0, #0986d3, #323232, #0986d3, #a70b06, #5c5b5a, #ffffff, #646464, #323232, #80000000",
                  "#ffffff, #424245, #dcdcdc, #5e5c5b, #646464, #e1e1e1, #808080, #ffffff, #808080, #969696, #c8c8c8,"
                  "#e7e4e0, #0986d3, #808080, #0986d3, #a70b06, #5c5b5a, #ffffff, #646464, #ffffff, #80000000");
}

// A dark scheme with a dark blue selection, whose disabled text is mid grey on its grey buttons, as qt6ct's
// "darker" is.
inline QPalette darkerDesktop()
{
    const char *colours = "#ffffff, #424245, #979797, #5e5c5b, #302f2e, #4a4947, #ffffff, #ffffff, #ffffff, #3d3d3d,"
                          "#222020, #e7e4e0, #12608a, #f9f9f9, #0986d3, #a70b06, #5c5b5a, #ffffff, #3f3f36, #ffffff,"
                          "#80ffffff";
    return scheme(colours,
                  colours,
                  "#808080, #424245, #979797, #5e5c5b, #302f2e, #4a4947, #808080, #ffffff, #808080, #3d3d3d,"
                  "#222020, #e7e4e0, #12608a, #808080, #0986d3, #a70b06, #5c5b5a, #ffffff, #3f3f36, #ffffff,"
                  "#80ffffff");
}

// The palette with its active and inactive colours traded: a scheme whose inactive windows are the lighter.
inline QPalette withStatesSwapped(const QPalette &palette)
{
    QPalette swapped = palette;
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto each = QPalette::ColorRole(role);
        swapped.setColor(QPalette::Active, each, palette.color(QPalette::Inactive, each));
        swapped.setColor(QPalette::Inactive, each, palette.color(QPalette::Active, each));
    }
    return swapped;
}

} // namespace plimsy::test
