/*
 * Keeps a small file beside the settings for a note one run leaves for the next. takeAndPrepare,
 * at start, reads up to Room bytes as far as the first zero byte, reserves Room bytes on disk and
 * blanks a non-empty note by writing a zero at offset 0. write later overwrites from offset 0 with
 * the UTF-8 text and a terminating zero, synced to disk.
 */
#include "app/QuitNotes.h"

#include "core/Logger.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace plimsy {

namespace {

// In place, over the room already made: a full disk takes it.
bool writeAt(QFile &file, const QByteArray &bytes)
{
    return file.seek(0) && file.write(bytes) == bytes.size() && file.flush() && ::fdatasync(file.handle()) == 0;
}

void logFailure(const QString &what, const QFile &file)
{
    log(QStringLiteral("[Shell] %1 %2: %3").arg(what, file.fileName(), file.errorString()));
}

} // namespace

QuitNotes::QuitNotes(const QString &settingsPath)
    : m_path(QFileInfo(settingsPath).absolutePath() + QStringLiteral("/quit-notes"))
{
}

QString QuitNotes::takeAndPrepare()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite)) {
        logFailure(QStringLiteral("No room for what a quit cannot keep in"), file);
        return {};
    }
    QByteArray stored = file.read(Room);
    // The file is never truncated, so bytes after the first zero are leftovers of a longer earlier
    // note and must be ignored.
    const qsizetype end = stored.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? stored : stored.left(end)).trimmed();
    // The room is made while the disk has some: the quit may come when it has none.
    if (const int failure = ::posix_fallocate(file.handle(), 0, Room); failure != 0) {
        log(QStringLiteral("[Shell] No room for what a quit cannot keep in %1: %2")
                .arg(m_path, QString::fromLocal8Bit(::strerror(failure))));
    }
    // A zero is written only when a note was read, so a start with nothing to tell writes nothing.
    if (!text.isEmpty() && !writeAt(file, QByteArray(1, '\0'))) {
        logFailure(QStringLiteral("Could not forget what the last quit could not keep in"), file);
    }
    return text;
}

bool QuitNotes::write(const QString &text)
{
    QString kept = text;
    QByteArray bytes = kept.toUtf8();
    // Room - 1 leaves space for the zero byte. Whole UTF-16 units are chopped, a surrogate pair as
    // one, until the UTF-8 fits: 4100 ASCII characters lose five, leaving 4095 bytes.
    while (bytes.size() > Room - 1) {
        kept.chop(kept.size() > 1 && kept.at(kept.size() - 1).isLowSurrogate() ? 2 : 1);
        bytes = kept.toUtf8();
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite) || !writeAt(file, bytes + '\0')) {
        logFailure(QStringLiteral("Could not keep what this quit could not keep in"), file);
        return false;
    }
    return true;
}

} // namespace plimsy
