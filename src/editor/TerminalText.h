#pragma once

#include <QString>

namespace plimsy {

// A log as a terminal would have drawn it, for a window that shows it as plain text: colour and cursor codes
// (CSI), links and titles (OSC), the other escape and device strings, and every control character but tab
// and newline are left out. What a code encloses stays. A carriage return ends a line as a newline does, and
// with a newline after it ends one line.
QString withoutTerminalCodes(const QString &text);

} // namespace plimsy
