#pragma once

#include <QString>
#include <QVariantMap>

#include <sys/types.h>

#include <ctime>
#include <optional>

namespace plimsy::SettingsFile {

// Which file stood at the path when it was last read or written: another one means someone else wrote it.
struct Stamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};

    bool operator==(const Stamp &other) const;
};

// The file at `path` now.
Stamp stampOf(const QString &path);

struct Contents
{
    QVariantMap values;
    // None when the file exists but could not be read; `problem` then says why.
    std::optional<Stamp> stamp;
    // False also when it was read, but not all of it made sense.
    bool isWhole = true;
    QString problem;
};

// The INI file at `path`; a missing file holds nothing.
Contents read(const QString &path);

struct Outcome
{
    bool isWritten = false;
    Stamp stamp;
    // Why the old file stays, in words for the user.
    QString problem;
};

// Writes `values` as a new file beside the old one, checks on the disk that all of it is there, then puts it
// in the old one's place. Until then the old file stays as it was. The file is the owner's alone (0600).
Outcome write(const QString &path, const QVariantMap &values);

} // namespace plimsy::SettingsFile
