#pragma once

#include <QMargins>
#include <QSize>

class QWidget;

namespace plimsy {

// The window manager's frame around `window`: known once the window has shown, until then taken as a title
// bar over a thin border.
QMargins windowFrame(const QWidget *window);

// The most of its screen a window may take (of the primary screen before it shows): the screen's available
// area less the window's frame. A window no larger keeps its title bar and its buttons on screen at any scale.
QSize roomOnScreen(const QWidget *window);

// Shrinks `window` to its room where it is larger, its least size too. Its content must then scroll.
void fitIntoScreen(QWidget *window);

// Moves `window` back onto its screen where it and its frame reach past an edge (it grew), and keeps it so once
// the window manager's real frame is known; a window that fits stays where it is.
void keepOnScreen(QWidget *window);

// Moves `window` so that it and its frame sit in the middle of its screen, the title bar never above the top,
// and keeps it so: a frame the window manager puts past an edge (it placed the window by its client area, or its
// frame is larger than estimated) has the window moved back once the frame is known.
void centreOnScreen(QWidget *window);

} // namespace plimsy
