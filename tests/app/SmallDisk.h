#pragma once

#include <QString>
#include <QTemporaryDir>

namespace plimsy::test {

// A tmpfs of a given size for one test, so that a disk can be filled for real. It is mounted in a mount
// namespace of the test process's own, which the process enters before main(), while it has one thread
// (SmallDisk.cpp): nothing outside the process sees the mount, and it goes with the process. That needs
// root, or a user namespace where the system allows one; otherwise `problem()` says why, and the test fails.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();

    bool isMounted() const { return m_isMounted; }
    QString problem() const { return m_problem; }
    QString path() const { return m_folder.path(); }

    // Fills the disk with a file of its own until `left` bytes are free.
    bool fillLeaving(qint64 left);
    // Takes that file away again.
    bool makeRoom();
    qint64 freeBytes() const;

private:
    QString fillerPath() const;

    QTemporaryDir m_folder;
    bool m_isMounted = false;
    QString m_problem;

    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
};

} // namespace plimsy::test
