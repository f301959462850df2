#pragma once

#include <QString>

namespace kestrix {

// The crash reporter's log lines, with their fixed prefixes: errors and warnings on standard error, the
// rest through the writer the application gives (its log), or on standard error without one.
void kxLogError(const QString &message);
void kxLogWarning(const QString &message);
void kxLogInfo(const QString &message);

// Where the information lines go from now on; any thread may log one meanwhile.
using InfoLineWriter = void (*)(const QString &line);
void setInfoLineWriter(InfoLineWriter writer);

} // namespace kestrix
