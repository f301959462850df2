#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <functional>

class QWidget;

namespace plimsy {

// Calls `derive` now and again whenever `widget`'s palette, the application's or the desktop's theme
// changes: colours made from a palette are made again, so a switch between light and dark while the
// program runs is followed both ways. Changes `derive` itself makes to the widget's palette do not call it
// again. It stops with the widget.
void followPalette(QWidget *widget, std::function<void()> derive);

// Sets `role` of `widget`'s palette to what `colour` makes of the palette the widget inherits (its parent's,
// or the application's for a window), state by state, now and on every change. It becomes the widget's only colour
// of its own.
void deriveColour(QWidget *widget, QPalette::ColorRole role, std::function<QColor(const QPalette &)> colour);

// A palette whose only colour is `role`, made by `colour` in each state (active, inactive, disabled) from `from`
// in that state. Made from the state a window happens to be in, one colour would show an inactive window's
// colours in the active one, and the other way round, after a change made while it was in the background.
QPalette derivedRole(QPalette from, QPalette::ColorRole role, const std::function<QColor(const QPalette &)> &colour);

// The palette `widget` inherits, before any colour of its own.
QPalette inheritedPalette(const QWidget *widget);

// Gives `widget` the font it inherits (its parent's, or the application's for a window) scaled by `scale`,
// with what `traits` sets of its own (a weight, an underline), now and whenever that font changes: a caption
// stays smaller than the text around it, whichever font the desktop chooses while the program runs.
void scaleFont(QWidget *widget, qreal scale, const QFont &traits = QFont());

// Gives `widget` the desktop's fixed-width font, now and whenever the desktop's fonts change while the program
// runs: a font set once would keep the size of the day it was made.
void followFixedFont(QWidget *widget);

// Calls `refit` after each change of `window`'s font (a font the desktop chooses while it is open), on the next
// turn of the event loop, once every widget in it has the new font; changes in one turn call it once. It stops
// with the window.
void refitAfterFontChange(QWidget *window, std::function<void()> refit);

} // namespace plimsy
