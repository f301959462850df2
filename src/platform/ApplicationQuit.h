#pragma once

#include <functional>

namespace plimsy::ApplicationQuit {

// Quits as the user's Quit does: every window is asked to close, the way Qt asks, and the process exits
// once all have. A window with unsaved work may refuse and ask the user; the quit then waits for it and
// goes on once it has closed (after "Don't save", or a save), so each window asks once. Asking again
// while a quit waits does nothing. GUI thread.
void request();
// A window that refused has been told to stay (its question was cancelled, its save failed): the
// waiting quit is called off, and that window's later closing quits nothing.
void callOff();
// Exits the event loop at once, whatever waits.
void now();
// Whether a quit waits for a window or for the last check's question.
bool isWaiting();
// Whether a quit waits on a question not yet answered: a refusing window's dialog or the last check's.
bool isAsking();

// Asked once every window has closed, right before the exit; none by default. False holds the quit: the
// check has asked the user something, and ends the wait with goOn(), callOff() or now().
void setLastCheck(std::function<bool()> check);
// The quit held by the last check runs again from the start, the check included.
void goOn();

} // namespace plimsy::ApplicationQuit
