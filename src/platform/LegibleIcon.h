#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace plimsy {

// The contrast against `background` that at least half of the image's ink (its pixels not wholly transparent,
// each laid over `background`) reaches: an icon whose outline alone stands out does not read.
qreal inkContrast(const QImage &image, const QColor &background);

// The icon at `side` pixels and `ratio` as it reads on `background`: in its own colours where most of its ink
// stands at 3:1 there, else made darker (on a light ground) or lighter (on a dark one) until it does: a theme's
// dark icon on a dark window, a coloured one on the selection's colour.
QPixmap legibleIconPixmap(const QIcon &icon, int side, qreal ratio, const QColor &background);

} // namespace plimsy
