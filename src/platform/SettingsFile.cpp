/*
 * Reads and writes a settings INI file through QSettings, checking the file system itself where
 * QSettings reports too little. read() stats the path, checks it can be opened, then loads every
 * key and records a Stamp of the file. write() fills a temporary file in the same folder with
 * QSettings, syncs it to disk and reads it back. It compares that text's size and line count with
 * the keys QSettings holds, makes the file owner-only, moves its time past the old file's and
 * renames it over the path. On any failure the temporary is unlinked and the problem is put in
 * words for the user.
 */
#include "platform/SettingsFile.h"

#include "platform/AppPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plimsy::SettingsFile {

namespace {

// Size of each probe write, and the slack added to the size diskProblem probes.
constexpr qint64 Page = 4096;

Stamp stampFrom(const struct stat &status)
{
    // A change in device, inode, size or the nanosecond modification time gives an unequal Stamp.
    return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What the user can act on: the disk or the folder, named.
QString reasonFor(int error, const QString &folder)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("the disk that holds %1 is full").arg(folder);
    case EDQUOT:
        return QStringLiteral("your disk quota for %1 is used up").arg(folder);
    case EROFS:
        return QStringLiteral("%1 is on a read-only disk").arg(folder);
    default:
        return QStringLiteral("%1 cannot be written to: %2").arg(folder, systemWords(error));
    }
}

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;

    Q_DISABLE_COPY_MOVE(Descriptor)
};

// Loops because write() may take fewer bytes than asked. EINTR is retried; a return of zero or
// below ends with false.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Reads to end of file in 16 KiB chunks; a read error other than EINTR gives nullopt.
std::optional<QByteArray> readAll(int fd)
{
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, got);
    }
}

// QSettings writes one line per key, between section lines in brackets and the blank lines that part them,
// and ends every line: a file cut short lacks a key or its last line end.
bool holdsEveryKey(const QByteArray &text, qsizetype keys)
{
    // With no keys there should be no text at all, so only an empty file counts as whole.
    if (keys == 0) {
        return text.isEmpty();
    }
    if (!text.endsWith('\n')) {
        return false;
    }
    qsizetype lines = 0;
    // Example: "[General]\na=1\n\n[x]\nb=2\n" yields lines "a=1" and "b=2", so it counts 2;
    // section and blank lines are skipped.
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('[')) {
            ++lines;
        }
    }
    return lines == keys;
}

// QSettings keeps a file it has read and reads it again only when its size or its time, to the millisecond,
// has changed: each new version gets a later time than the one it replaces.
void keepVersionsApart(int fd, const struct stat &written, const QByteArray &replaced)
{
    struct stat old = {};
    if (::stat(replaced.constData(), &old) != 0) {
        return;
    }
    // Example: old at 5.123000 s and new at 5.123400 s are both 5123 ms, so the new file's time is
    // set to 5124 ms.
    const auto milliseconds = [](const timespec &time) {
        return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
    };
    const qint64 oldTime = milliseconds(old.st_mtim);
    if (milliseconds(written.st_mtim) > oldTime) {
        return;
    }
    const qint64 later = oldTime + 1;
    // UTIME_OMIT leaves the access time as it is; only the modification time changes.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(later / 1000), long(later % 1000) * 1'000'000}};
    ::futimens(fd, times);
}

// Qt does not say why its write failed, or that it did: the disk's own answer to a write of that size does.
QString diskProblem(const QString &folder, qint64 bytes)
{
    // Writes as many bytes as the real write needed to a probe file in the same folder, so the
    // first error names its cause.
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/.Plimsy.probe.XXXXXX"));
    const Descriptor probe(::mkstemp(name.data()));
    if (!probe.isOpen()) {
        return reasonFor(errno, folder);
    }
    const auto remove = qScopeGuard([&name] { ::unlink(name.constData()); });
    const QByteArray block(Page, '\n');
    // Example: 10000 bytes go out as 4096, 4096 and 1808.
    for (qint64 left = bytes; left > 0; left -= Page) {
        if (!writeAll(probe.get(), block.constData(), std::min(left, Page))) {
            return reasonFor(errno, folder);
        }
    }
    if (::fsync(probe.get()) != 0) {
        return reasonFor(errno, folder);
    }
    // Every probe write and the fsync succeeded, so no specific cause can be named.
    return QStringLiteral("not all of it reached the disk in %1").arg(folder);
}

} // namespace

bool Stamp::operator==(const Stamp &other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size
           && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

Stamp stampOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? stampFrom(status) : Stamp{};
}

Contents read(const QString &path)
{
    Contents contents;
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (::stat(name.constData(), &status) != 0) {
        // A missing file, or a missing folder on its path, is an empty file: stamp says it does
        // not exist and no problem is set.
        if (errno == ENOENT || errno == ENOTDIR) {
            contents.stamp = Stamp{};
        } else {
            contents.problem = QStringLiteral("%1 cannot be read: %2").arg(path, systemWords(errno));
        }
        return contents;
    }
    // Opened only to see whether it can be read, with the system's reason; the descriptor closes
    // at the end of the if.
    if (const Descriptor readable(::open(name.constData(), O_RDONLY | O_CLOEXEC)); !readable.isOpen()) {
        contents.problem = QStringLiteral("%1 cannot be read: %2").arg(path, systemWords(errno));
        return contents;
    }
    const QSettings settings(path, QSettings::IniFormat);
    if (settings.status() == QSettings::AccessError) {
        contents.problem = QStringLiteral("%1 cannot be read").arg(path);
        return contents;
    }
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys) {
        contents.values.insert(key, settings.value(key));
    }
    // FormatError and other non-NoError states keep what was read but mark it partial.
    contents.isWhole = settings.status() == QSettings::NoError;
    contents.stamp = stampFrom(status);
    return contents;
}

Outcome write(const QString &path, const QVariantMap &values)
{
    Outcome outcome;
    const QString folder = QFileInfo(path).absolutePath();
    // Cleared so a failure that sets no errno does not get another call's words.
    errno = 0;
    if (!AppPaths::ensurePrivateDirectory(folder)) {
        outcome.problem = QStringLiteral("the folder %1 cannot be created").arg(folder);
        if (errno != 0) {
            outcome.problem += QStringLiteral(": ") + systemWords(errno);
        }
        return outcome;
    }
    // Beside the old file, so that the rename that puts it in place stays on one disk.
    QByteArray newName = QFile::encodeName(QStringLiteral("%1/.%2.XXXXXX").arg(folder, QFileInfo(path).fileName()));
    // mkstemp fills in the XXXXXX and creates the file; QSettings then writes to that name.
    if (const Descriptor created(::mkstemp(newName.data())); !created.isOpen()) {
        outcome.problem = reasonFor(errno, folder);
        return outcome;
    }
    bool isPlaced = false;
    // Unlinks the temporary on every early return; after the rename the name is the settings file,
    // so it must stay.
    const auto removeUnplaced = qScopeGuard([&] {
        if (!isPlaced) {
            ::unlink(newName.constData());
        }
    });

    qsizetype keys = 0;
    bool qtAgrees = false;
    {
        QSettings settings(QFile::decodeName(newName), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
        keys = settings.allKeys().size();
        settings.sync();
        qtAgrees = settings.status() == QSettings::NoError;
    }

    // Opened again so its data can be synced and its size read from the disk.
    const Descriptor written(::open(newName.constData(), O_RDONLY | O_CLOEXEC));
    struct stat status = {};
    if (!written.isOpen() || ::fsync(written.get()) != 0 || ::fstat(written.get(), &status) != 0) {
        outcome.problem = reasonFor(errno, folder);
        return outcome;
    }
    const std::optional<QByteArray> text = readAll(written.get());
    if (!text) {
        outcome.problem = reasonFor(errno, folder);
        return outcome;
    }
    // A mismatch suggests a cut-short write. Example: new file 3000 bytes, old 5000, so the probe
    // writes 9096.
    if (!qtAgrees || text->size() != status.st_size || !holdsEveryKey(*text, keys)) {
        outcome.problem = diskProblem(folder, std::max<qint64>(status.st_size, stampOf(path).size) + Page);
        return outcome;
    }
    // Owner-only read and write before the file appears at the path.
    if (::fchmod(written.get(), S_IRUSR | S_IWUSR) != 0) {
        outcome.problem = reasonFor(errno, folder);
        return outcome;
    }
    const QByteArray name = QFile::encodeName(path);
    // Done before the rename, so readers never see the new file at the old time.
    keepVersionsApart(written.get(), status, name);
    if (::rename(newName.constData(), name.constData()) != 0) {
        outcome.problem = reasonFor(errno, folder);
        return outcome;
    }
    isPlaced = true;
    // The rename itself reaches the disk with the folder.
    const Descriptor directory(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.isOpen() || ::fsync(directory.get()) != 0) {
        outcome.problem = reasonFor(errno, folder);
        return outcome;
    }
    outcome.isWritten = true;
    // The placed file's stamp, to compare against later reads.
    outcome.stamp = stampOf(path);
    return outcome;
}

} // namespace plimsy::SettingsFile
