/*
 * Finds the per-user data, cache and runtime folders and makes folders owner-only (0700) with
 * POSIX mkdir, lstat and chmod. applicationDirectory joins the bundle identifier to the data
 * location and creates it through ensurePrivateDirectory. runtimeDirectory takes XDG_RUNTIME_DIR
 * only when isPrivateDirectory accepts it; otherwise it creates a runtime folder under the cache
 * location and checks it again with isPrivateDirectory. lstat is used, so a symbolic link never
 * counts as a folder.
 */
#include "platform/AppPaths.h"

#include "platform/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace plimsy::AppPaths {

QString applicationSupport()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString caches()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString applicationDirectory()
{
    const QString root = applicationSupport();
    // Without this check, an empty location would make QDir build a relative path.
    if (root.isEmpty()) {
        return {};
    }
    const QString path = QDir(root).filePath(QString::fromLatin1(BundleInfo::Identifier));
    return ensurePrivateDirectory(path) ? path : QString();
}

bool ensurePrivateDirectory(const QString &path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // Only the parents are made here, with default modes; the last folder is made separately so it
    // is created 0700.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    if (::mkdir(name.constData(), S_IRWXU) == 0) {
        return true;
    }
    struct stat status = {};
    // The mkdir failed: if the path is no real folder (it is missing, a file or a link), the
    // result comes from isDir, which follows links, and the path is left untouched.
    if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return QFileInfo(path).isDir();
    }
    // Another's folder, or one meant to be shared (the temporary folder), is never narrowed.
    const bool isOwn = QFileInfo(path).fileName() == QLatin1String(BundleInfo::Identifier)
                       && status.st_uid == ::geteuid() && (status.st_mode & (S_ISVTX | S_IWGRP | S_IWOTH)) == 0;
    // For example, this application's own folder found at 0755 is narrowed to 0700, while a folder
    // with a sticky bit or group or other write access keeps its mode.
    if (isOwn && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::chmod(name.constData(), S_IRWXU);
    }
    return true;
}

bool isPrivateDirectory(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        return false;
    }
    struct stat status = {};
    // This fails for a link even when it points to a folder, because S_ISDIR is tested on the link
    // itself.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
           && status.st_uid == ::geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

QString runtimeDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateDirectory(fromEnvironment)) {
        return QDir::cleanPath(fromEnvironment);
    }
    // Not the temporary folder Qt falls back on: another user can make that name first. The cache folder
    // is in the user's home, where nobody else plants anything.
    const QString cache = caches();
    // Never a relative path: a relative path would resolve against the working directory.
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
        return {};
    }
    const QString own = QDir(cache).filePath(QString::fromLatin1(BundleInfo::Identifier) + QStringLiteral("/runtime"));
    const QByteArray name = QFile::encodeName(own);
    if (!QDir().mkpath(QFileInfo(own).path())) {
        return {};
    }
    ::mkdir(name.constData(), S_IRWXU);
    struct stat status = {};
    // The mkdir result doesn't matter: whether the folder was just made or was already there, it
    // must be a real folder owned by this user.
    if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        return {};
    }
    // For example, a folder found at 0755 becomes 0700, and if chmod fails no folder is given.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(name.constData(), S_IRWXU) != 0) {
        return {};
    }
    return isPrivateDirectory(own) ? own : QString();
}

} // namespace plimsy::AppPaths
