#pragma once

#include <QString>

namespace plimsy {

// What a quit could not keep, told by the next start of the same settings. The file keeps its room
// allocated between runs, so that a disk that has filled up meanwhile still takes the words. GUI thread.
class QuitNotes
{
public:
    static constexpr qsizetype Room = 4096;

    // The file beside the settings file at `settingsPath`.
    explicit QuitNotes(const QString &settingsPath);

    // What the last run left (empty when nothing), forgotten once read; the room for this run's is made.
    QString takeAndPrepare();
    // Writes over the room: true once the words are on disk. At most Room - 1 bytes of them are kept.
    bool write(const QString &text);

    QString path() const { return m_path; }

private:
    QString m_path;
};

} // namespace plimsy
