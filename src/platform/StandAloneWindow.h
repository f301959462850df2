#pragma once

class QWidget;

namespace plimsy {

// Makes a dialog or tool window that has no parent a plain window that the window manager still treats as
// a dialog or a tool window. X11 gives such a window its hidden client leader as the window it belongs to,
// which is never shown and which window managers reject. A window with a parent is left alone: it belongs
// to that one. Called before the window first shows.
void makeStandAlone(QWidget *window);

} // namespace plimsy
