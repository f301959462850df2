#pragma once

#include "platform/Contrast.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <functional>

// Contrast measured from the pixels a widget draws, as the eye gets it.
namespace plimsy::test {

// The most common colour of the image: what its text or symbol is drawn on.
inline QColor groundOf(const QImage &image)
{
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
    return QColor(background);
}

// The strongest contrast a pixel of the image makes with its most common colour (its background): what the eye
// gets from its text or symbol.
inline double strongestContrast(const QImage &image)
{
    const QColor background = groundOf(image);
    double strongest = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), background));
        }
    }
    return strongest;
}

// The same for the widget, as it draws now.
inline double drawnContrast(QWidget *widget)
{
    return strongestContrast(widget->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// The contrast that half of the pixels of `area` in `image` unlike `background` reach against it: the ink of
// a symbol or an outline, not a stray pixel of it.
inline double inkContrast(const QImage &image, const QRect &area, const QColor &background)
{
    QList<double> contrasts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) != background.rgb()) {
                contrasts.append(contrastRatio(image.pixelColor(x, y), background));
            }
        }
    }
    if (contrasts.isEmpty()) {
        return 1;
    }
    std::sort(contrasts.begin(), contrasts.end(), std::greater<>());
    return contrasts.at(contrasts.size() / 2);
}

// The strongest contrast a pixel on the 1-pixel edge of `area` in `image` makes with `background`.
inline double edgeContrast(const QImage &image, const QRect &area, const QColor &background)
{
    double strongest = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (y == area.top() || y == area.bottom() || x == area.left() || x == area.right()) {
                strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), background));
            }
        }
    }
    return strongest;
}

// The strongest contrast an opaque pixel of the icon, drawn now, makes with `background`.
inline double symbolContrast(const QIcon &icon, const QColor &background)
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

// What shows a change between two drawings of a widget (a focus ring): the contrast against `background` that
// half of the pixels that changed reach. 1 when nothing changed.
inline double changedContrast(const QImage &before, const QImage &after, const QColor &background)
{
    QList<double> contrasts;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
        for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
            if (before.pixel(x, y) != after.pixel(x, y)) {
                contrasts.append(contrastRatio(after.pixelColor(x, y), background));
            }
        }
    }
    if (contrasts.isEmpty()) {
        return 1;
    }
    std::sort(contrasts.begin(), contrasts.end(), std::greater<>());
    return contrasts.at(contrasts.size() / 2);
}

} // namespace plimsy::test
