#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plimsy::test {

namespace {

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return written;
}

// Whether some mount would pass a mount made under it on to another namespace.
bool hasSharedMounts()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    return !table.open(QIODevice::ReadOnly) || table.readAll().contains(" shared:");
}

// An empty text, or why this process has no mount namespace of its own.
QString enterOwnMountNamespace()
{
    const QString failed = QStringLiteral("cannot enter a mount namespace of its own: %1");
    if (::geteuid() != 0) {
        // A user namespace makes the mounts ours, and one where the mounts of others pass nothing back.
        const QByteArray uid = QByteArray::number(::getuid());
        const QByteArray gid = QByteArray::number(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return failed.arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (!writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", uid + ' ' + uid + " 1")
            || !writeProcFile("/proc/self/gid_map", gid + ' ' + gid + " 1")) {
            return failed.arg(QStringLiteral("the user namespace's ids cannot be mapped"));
        }
        return {};
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        return failed.arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // In a chroot the root is no mount point and cannot be made private: then no mount may be shared.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 && hasSharedMounts()) {
        return failed.arg(QStringLiteral("a shared mount would pass the test's mounts on"));
    }
    return {};
}

// Before main(): a process with threads cannot take all of them into a namespace.
const QString s_namespaceProblem = enterOwnMountNamespace();

} // namespace

SmallDisk::SmallDisk(qint64 bytes)
    : m_folder(QDir::tempPath() + QStringLiteral("/plimsy-small-disk-XXXXXX"))
{
    if (!s_namespaceProblem.isEmpty()) {
        m_problem = s_namespaceProblem;
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
        != 0) {
        m_problem = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_isMounted = true;
}

SmallDisk::~SmallDisk()
{
    if (m_isMounted) {
        ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
    }
}

QString SmallDisk::fillerPath() const
{
    return QDir(path()).filePath(QStringLiteral("filler"));
}

bool SmallDisk::fillLeaving(qint64 left)
{
    QFile filler(fillerPath());
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    // Giving back whole pages: a tmpfs counts its space in them.
    const qint64 size = QFileInfo(filler).size() - left;
    return size >= 0 && QFile::resize(fillerPath(), size) && freeBytes() == left;
}

bool SmallDisk::makeRoom()
{
    return QFile::remove(fillerPath());
}

qint64 SmallDisk::freeBytes() const
{
    struct statvfs disk = {};
    if (::statvfs(QFile::encodeName(path()).constData(), &disk) != 0) {
        return -1;
    }
    return static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_frsize);
}

} // namespace plimsy::test
