#pragma once

#include <QRect>

class QScreen;

namespace plimsy {

// What of `screen` a popup may cover without hiding a panel: its available area less the bands the X11 dock
// windows on it hold (their struts, else their windows). A window manager that publishes no work area (i3)
// leaves Qt the whole screen though its bar is there. Without X11 the available area as it is.
QRect panelFreeArea(const QScreen *screen);

// `area` less the band from `panel` to the edge of `whole` nearest to it; unchanged where that band would
// take half of `whole` or more, as no panel does.
QRect withoutBand(QRect area, const QRect &whole, const QRect &panel);

} // namespace plimsy
