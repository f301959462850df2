#pragma once

#include <QStringList>

#include <chrono>
#include <functional>

namespace plimsy::ApplicationQuit {

// How long an unattended quit lets the windows settle (a save whose answer is under way) before it exits
// whatever still waits.
constexpr std::chrono::milliseconds UnattendedBound{4000};

// Quits as the user's Quit does: every window is asked to close, the way Qt asks, and the process exits
// once all have. A window with unsaved work may refuse and ask the user; the quit then waits for it and
// goes on once it has closed (after "Don't save", or a save), so each window asks once. Asking again
// while a quit waits does nothing. GUI thread.
void request();
// The quit of a signal (the desktop's logout, a terminal's): nobody is there to answer, so nothing asks.
// Windows and the last check see isUnattended(), keep what they can and note the rest for the next start;
// after UnattendedBound the process exits whatever still waits. Nothing calls it off.
void requestUnattended();
// A window that refused has been told to stay (its question was cancelled, its save failed): the
// waiting quit is called off, and that window's later closing quits nothing. An unattended quit goes on.
void callOff();
// Exits the event loop at once, whatever waits.
void now();
// Whether a quit waits for a window or for the last check's question.
bool isWaiting();
// Whether a quit has been asked for and not called off: a window that closes now closes for it.
bool isQuitting();
// Whether the quit under way is unattended.
bool isUnattended();

// What a quit could not keep (edits it closed unsaved, settings the disk refused), in words for the user,
// for the next start to tell. Kept in memory until taken.
void noteForNextStart(const QString &text);
QStringList takeNotesForNextStart();

// Asked once every window has closed, right before the exit; none by default. False holds the quit: the
// check has asked the user something, and ends the wait with goOn(), callOff() or now().
void setLastCheck(std::function<bool()> check);
// The quit held by the last check runs again from the start, the check included.
void goOn();

} // namespace plimsy::ApplicationQuit
