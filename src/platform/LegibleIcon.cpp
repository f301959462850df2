#include "platform/LegibleIcon.h"

#include "platform/Contrast.h"

#include <QImage>
#include <QList>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <functional>

namespace plimsy {

qreal inkContrast(const QImage &image, const QColor &background)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QColor base = background.toRgb();
    QList<qreal> contrasts;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            const qreal alpha = pixel.alphaF();
            if (alpha <= 0) {
                continue;
            }
            const QColor shown = QColor::fromRgbF(float(pixel.redF() * alpha + base.redF() * (1 - alpha)),
                                                  float(pixel.greenF() * alpha + base.greenF() * (1 - alpha)),
                                                  float(pixel.blueF() * alpha + base.blueF() * (1 - alpha)));
            contrasts.append(contrastRatio(shown, base));
        }
    }
    if (contrasts.isEmpty()) {
        return 1;
    }
    // The median, from the strongest down.
    std::nth_element(contrasts.begin(), contrasts.begin() + contrasts.size() / 2, contrasts.end(), std::greater<>());
    return contrasts.at(contrasts.size() / 2);
}

namespace {

// The image with every pixel's lightness taken `share` of the way towards black (or white), hue and opacity kept.
QImage deepened(const QImage &image, qreal share, bool towardsDark)
{
    QImage result = image;
    for (int y = 0; y < result.height(); ++y) {
        for (int x = 0; x < result.width(); ++x) {
            const QColor pixel = result.pixelColor(x, y);
            float hue = 0;
            float saturation = 0;
            float lightness = 0;
            float alpha = 0;
            pixel.getHslF(&hue, &saturation, &lightness, &alpha);
            lightness = float(towardsDark ? lightness * (1 - share) : lightness + (1 - lightness) * share);
            result.setPixelColor(x, y, QColor::fromHslF(hue, saturation, lightness, alpha));
        }
    }
    return result;
}

QPixmap madeLegible(const QIcon &icon, int side, qreal ratio, const QColor &background)
{
    const QPixmap pixmap = icon.pixmap(QSize(side, side), ratio, QIcon::Normal);
    if (pixmap.isNull()) {
        return pixmap;
    }
    // Darker on a light ground, lighter on a dark one, in steps, so the icon keeps its drawing and as much of its
    // colour as it can.
    const bool towardsDark = contrastRatio(background, Qt::black) > contrastRatio(background, Qt::white);
    const QImage own = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QImage shown = own;
    int step = 0;
    while (step < 10 && inkContrast(shown, background) < DrawnSymbolContrast) {
        ++step;
        shown = deepened(own, step / 10.0, towardsDark);
    }
    if (step == 0) {
        return pixmap;
    }
    QPixmap result = QPixmap::fromImage(shown);
    result.setDevicePixelRatio(pixmap.devicePixelRatio());
    return result;
}

} // namespace

QPixmap legibleIconPixmap(const QIcon &icon, int side, qreal ratio, const QColor &background)
{
    // Asked for at every paint of every row: each icon is measured once for a size and a ground.
    const QString key = QStringLiteral("plimsy-legible-icon-%1-%2-%3-%4")
                            .arg(icon.cacheKey())
                            .arg(side)
                            .arg(ratio)
                            .arg(background.rgba());
    QPixmap made;
    if (!QPixmapCache::find(key, &made)) {
        made = madeLegible(icon, side, ratio, background);
        QPixmapCache::insert(key, made);
    }
    return made;
}

} // namespace plimsy
