#pragma once

#include "platform/SettingsFile.h"

#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <utility>

namespace plimsy {

// Typed settings over an INI file, with an in-memory layer of registered defaults that is rebuilt at
// every launch and never written. Every write puts a new file in place of the old one once all of it is on
// disk (SettingsFile::write); what someone else wrote to the file meanwhile is kept. A change the disk
// refused (full, read-only) stays in memory, is written with the next write and tried again every
// RetryInterval, and is announced by `saveFailed`. Safe to call from any thread; the signals are emitted on
// the thread that wrote.
class UserDefaults : public QObject
{
    Q_OBJECT

public:
    // The application's own defaults at $XDG_CONFIG_HOME/com.tindrel.Plimsy/Plimsy.conf.
    static UserDefaults &standard();
    // That file's path, known before any application object exists.
    static QString standardFilePath();

    static constexpr auto RetryInterval = std::chrono::seconds(30);

    // The file and the folder it sits in are made the owner's alone, created so or tightened when looser
    // and the folder is Plimsy's own (AppPaths::ensurePrivateDirectory): they hold the user's e-mail, names
    // and sign-in state.
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);

    QString filePath() const;
    // False when the file was there at the start but could not be read, or not all of it made sense.
    bool wasReadWhole() const;

    // Merges into the registered layer; stored values still win.
    void registerDefaults(const QVariantMap &defaults);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant object(const QString &key) const;
    // The value as the file holds it, without a change the disk refused.
    QVariant writtenObject(const QString &key) const;
    bool contains(const QString &key) const;

    // A stored value that does not read as the type asked for is logged once and left as it is; the
    // registered default stands in for it, as for a missing one.
    bool boolValue(const QString &key) const;
    qint64 integer(const QString &key) const;
    double doubleValue(const QString &key) const;
    QString string(const QString &key) const;

    // Record lists are kept as compact JSON text; an absent or unparsable value reads as undefined.
    QJsonValue json(const QString &key) const;
    // Such text as a JSON array or object; undefined when it is neither.
    static QJsonValue parseJson(const QByteArray &text);
    bool setJson(const QString &key, const QJsonValue &value);

    // True once the change is on disk. Either way it is what reads see from now on.
    bool setValue(const QString &key, const QVariant &value);
    // For what only remembers how something looked (a table's column widths): written like any value, but a
    // disk that refuses it makes no unsaved change, nothing announced or asked about at quit; a later write
    // that lands takes it along.
    bool setLayoutValue(const QString &key, const QVariant &value);
    bool remove(const QString &key);

    // The keys whose changes are not on disk yet.
    QStringList unsavedKeys() const;
    // Writes them now; true when nothing is left unsaved.
    bool saveUnsaved();
    // Why the last write that failed was refused, in words for the user ("the disk that holds … is full").
    QString lastProblem() const;

Q_SIGNALS:
    void valueChanged(const QString &key);
    // Changes of `keys` could not be written, for `reason`; emitted once for each key until it is saved.
    void saveFailed(const QStringList &keys, const QString &reason);
    // Every change is on disk again after a failure.
    void unsavedSaved();

private:
    // A change of one key: its new value, or none for a removal.
    using Change = std::pair<QString, std::optional<QVariant>>;
    struct SyncOutcome
    {
        bool synced = false;
        bool recovered = false;   // an earlier failure's changes are on disk now
        QStringList newlyUnsaved; // keys to announce
        QString reason;
    };

    bool write(const Change &change, bool isLayout = false);
    // The stored value when `reads` accepts it, else the registered default.
    QVariant readableObject(const QString &key, bool (*reads)(const QVariant &)) const;
    // Whether the settings hold the change's outcome already (as read, or as last written). Under the lock.
    bool holdsAlready(const Change &change) const;
    // Writes the file under the lock; on failure keeps `change` to write again.
    SyncOutcome syncLocked(const std::optional<Change> &change);
    // Reads the file again when someone else has replaced it, with the unsaved changes on top. Under the lock.
    QString catchUpLocked();
    // Forgets the unsaved changes that the file holds already (a change undone, say). Under the lock.
    void dropChangesOnDiskLocked();
    bool report(const SyncOutcome &outcome);

    mutable QMutex m_mutex;
    const QString m_filePath;
    QVariantMap m_values;
    // The file's values as last read or written, without the unsaved changes.
    QVariantMap m_written;
    // The file as last read or written; none while it could not be read, which no write may then replace.
    std::optional<SettingsFile::Stamp> m_stamp;
    bool m_wasReadWhole = true;
    QVariantMap m_registered;
    // Keys whose stored value could not be read, said once each.
    mutable QStringList m_unreadableSaid;
    // Changes the disk refused, each a value or none for a removal, and the keys already announced.
    QMap<QString, std::optional<QVariant>> m_unsaved;
    QStringList m_announced;
    QString m_lastProblem;
    QTimer m_retryTimer;

    Q_DISABLE_COPY_MOVE(UserDefaults)
};

} // namespace plimsy
