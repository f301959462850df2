#pragma once

#include "platform/Contrast.h"

#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QStringList>

class QWidget;

namespace plimsy {

// The first of these icons the desktop's icon theme has; a null icon when it has none of them.
QIcon themeIcon(const QStringList &names);

// The icon's shape at `side` device pixels (device pixel ratio 1), filled with `colour`.
QPixmap tintedPixmap(const QIcon &icon, int side, const QColor &colour);

// The icon's shape in the `role` colour of each state (disabled included) of `paletteOf`'s palette (the
// application's once it is gone) as it is when drawn, and the selected text's colour on a selected row: the
// theme's fixed-colour icons read on dark and light palettes alike, also after a switch between them.
// Drawn at whatever size and device pixel ratio is asked for.
QIcon tintedIcon(const QIcon &icon, const QWidget *paletteOf, QPalette::ColorRole role = QPalette::Text);

} // namespace plimsy
