/*
 * Keeps typed settings in one file through SettingsFile. m_values holds what reads see, m_written
 * the file as last read or written, and m_registered the defaults. Every write runs write, then
 * syncLocked under the mutex. That step reloads the file if its stamp changed, drops unsaved
 * changes the file already holds, and writes the whole map. A failed change stays in m_unsaved and
 * is announced once per key. report emits the signals after the lock is released and drives the
 * retry timer, which calls saveUnsaved.
 */
#include "platform/UserDefaults.h"

#include "platform/AppPaths.h"
#include "platform/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <unistd.h>

#include <cmath>

namespace plimsy {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "plimsy.settings")

// Values as the text file gives them back: numbers and true/false as text. None for what reads as neither.
std::optional<double> numberOf(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    // Infinite and NaN results count as unreadable.
    return ok && std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// Checked in order: a real bool, then a number ("0" is false, "2.5" is true), then blank text or
// "false" in any case, then "true". Any other text, such as "yes", gives none.
std::optional<bool> flagOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    if (const std::optional<double> number = numberOf(value)) {
        return *number != 0;
    }
    const QString text = value.toString().trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    return std::nullopt;
}

// "2.5" and "true" read as numbers the way a typed store would convert them.
std::optional<qint64> integerOf(const QVariant &value)
{
    bool ok = false;
    // Whole-number text converts here directly; "2.5" fails and goes on to numberOf.
    const qint64 integral = value.toLongLong(&ok);
    if (ok) {
        return integral;
    }
    if (const std::optional<double> number = numberOf(value)) {
        // The cast truncates toward zero ("2.5" gives 2, "-2.7" gives -2). The bound keeps the
        // value inside qint64, whose limit is about 9.22e18; anything larger reads as none.
        return std::abs(*number) < 9.2e18 ? std::optional<qint64>(static_cast<qint64>(*number)) : std::nullopt;
    }
    if (const std::optional<bool> flag = flagOf(value)) {
        // Only text that neither number check accepted gets here, so "true" gives 1 and "false"
        // gives 0.
        return *flag ? 1 : 0;
    }
    return std::nullopt;
}

// The folder is made the owner's alone, and a file made looser before too; each write keeps it so.
void makePrivate(const QString &filePath)
{
    // When the folder cannot be made private, the file's permissions are left as they are.
    if (!AppPaths::ensurePrivateDirectory(QFileInfo(filePath).absolutePath())) {
        return;
    }
    // Only a file owned by this process's effective user is tightened to owner read and write.
    if (QFileInfo(filePath).ownerId() == ::geteuid()) {
        QFile::setPermissions(filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// A value set, or none removed.
void apply(QVariantMap &values, const QString &key, const std::optional<QVariant> &value)
{
    if (value) {
        values.insert(key, *value);
    } else {
        values.remove(key);
    }
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    // Created on first use and never deleted, so it stays usable until the process ends.
    static auto *s_standard = new UserDefaults(standardFilePath());
    return *s_standard;
}

QString UserDefaults::standardFilePath()
{
    // Laid out as <generic config folder>/<BundleInfo::Identifier>/Plimsy.conf.
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                               .filePath(QString::fromLatin1(BundleInfo::Identifier));
    return QDir(folder).filePath(QStringLiteral("Plimsy.conf"));
}

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    // Permissions are tightened before the first read.
    makePrivate(filePath);
    SettingsFile::Contents contents = SettingsFile::read(filePath);
    m_values = std::move(contents.values);
    m_written = m_values;
    m_stamp = contents.stamp;
    // A read without a stamp counts as not whole, even if every line parsed.
    m_wasReadWhole = contents.isWhole && contents.stamp;
    m_retryTimer.setInterval(RetryInterval);
    // The timer is only connected here; report starts and stops it.
    connect(&m_retryTimer, &QTimer::timeout, this, &UserDefaults::saveUnsaved);
}

QString UserDefaults::filePath() const
{
    return m_filePath;
}

bool UserDefaults::wasReadWhole() const
{
    QMutexLocker lock(&m_mutex);
    return m_wasReadWhole;
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        m_registered.insert(it.key(), it.value());
    }
}

QVariant UserDefaults::object(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto stored = m_values.constFind(key);
    // An absent key falls back to the registered layer; with no default there either, the result
    // is an invalid QVariant.
    return stored != m_values.cend() ? *stored : m_registered.value(key);
}

QVariant UserDefaults::writtenObject(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_written.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QVariant UserDefaults::readableObject(const QString &key, bool (*reads)(const QVariant &)) const
{
    QMutexLocker lock(&m_mutex);
    const auto stored = m_values.constFind(key);
    // A missing key is not a read failure: it gets the registered default without a warning.
    if (stored == m_values.cend() || reads(*stored)) {
        return stored != m_values.cend() ? *stored : m_registered.value(key);
    }
    // m_unreadableSaid is mutable so this const read can record that the key was already logged.
    // The bad value stays in m_values and in the file.
    if (!m_unreadableSaid.contains(key)) {
        m_unreadableSaid.append(key);
        qCWarning(lcSettings).noquote() << "The setting" << key << "in" << m_filePath << "cannot be read ("
                                        << stored->toString() << "); it is kept, and its default used";
    }
    return m_registered.value(key);
}

bool UserDefaults::boolValue(const QString &key) const
{
    const auto reads = [](const QVariant &value) { return flagOf(value).has_value(); };
    // The value is converted twice: once to check it, and again here. A registered default that
    // does not convert gives false, just as a missing one does.
    return flagOf(readableObject(key, reads)).value_or(false);
}

qint64 UserDefaults::integer(const QString &key) const
{
    const auto reads = [](const QVariant &value) { return integerOf(value).has_value(); };
    return integerOf(readableObject(key, reads)).value_or(0);
}

double UserDefaults::doubleValue(const QString &key) const
{
    const auto reads = [](const QVariant &value) { return numberOf(value).has_value(); };
    return numberOf(readableObject(key, reads)).value_or(0.0);
}

QString UserDefaults::string(const QString &key) const
{
    // No readability check: any stored value becomes text through QVariant.
    return object(key).toString();
}

QJsonValue UserDefaults::json(const QString &key) const
{
    const QVariant value = object(key);
    if (!value.isValid()) {
        return QJsonValue(QJsonValue::Undefined);
    }
    // The stored text is parsed each time; there is no cache.
    return parseJson(value.toString().toUtf8());
}

QJsonValue UserDefaults::parseJson(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return QJsonValue(QJsonValue::Undefined);
    }
    if (document.isArray()) {
        return document.array();
    }
    return document.object();
}

bool UserDefaults::setJson(const QString &key, const QJsonValue &value)
{
    QJsonDocument document;
    if (value.isArray()) {
        document = QJsonDocument(value.toArray());
    } else if (value.isObject()) {
        document = QJsonDocument(value.toObject());
    } else {
        // Null, bool, number and string values are not stored as JSON; they remove the key.
        return remove(key);
    }
    return setValue(key, QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    return write({key, value});
}

bool UserDefaults::setLayoutValue(const QString &key, const QVariant &value)
{
    return write({key, value}, true);
}

bool UserDefaults::remove(const QString &key)
{
    return write({key, std::nullopt});
}

bool UserDefaults::write(const Change &change, bool isLayout)
{
    SyncOutcome outcome;
    bool isLayoutOnly = false;
    {
        QMutexLocker lock(&m_mutex);
        // A write that changes nothing waits for no disk: the launch removes and sets some keys every time.
        // With changes still unsaved it is a chance to save them, as any write.
        if (m_unsaved.isEmpty() && holdsAlready(change)) {
            // The lock is released before emitting, so slots can read these settings again; QMutex
            // is not recursive by default.
            lock.unlock();
            // valueChanged is emitted even when nothing changed. For example, removing a key that
            // is absent, with nothing unsaved, returns true without touching the disk.
            Q_EMIT valueChanged(change.first);
            return true;
        }
        // The value is visible to reads before the disk is tried, so reads see it whether or not
        // the write lands.
        apply(m_values, change.first, change.second);
        outcome = syncLocked(change);
        if (isLayout && !outcome.synced) {
            // Not the user's change: it stays in memory, and goes along with the next write that lands.
            m_unsaved.remove(change.first);
            m_announced.removeAll(change.first);
            outcome.newlyUnsaved.removeAll(change.first);
            // Other keys left unsaved still go through report, so this call then returns false
            // through it and may start the retry. A refused layout value alone gets no retry.
            isLayoutOnly = m_unsaved.isEmpty();
        }
    }
    if (isLayoutOnly) {
        Q_EMIT valueChanged(change.first);
        return false;
    }
    Q_EMIT valueChanged(change.first);
    return report(outcome);
}

bool UserDefaults::holdsAlready(const Change &change) const
{
    const auto stored = m_values.constFind(change.first);
    if (!change.second) {
        return stored == m_values.cend();
    }
    return stored != m_values.cend() && *stored == *change.second;
}

QStringList UserDefaults::unsavedKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_unsaved.keys();
}

QString UserDefaults::lastProblem() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastProblem;
}

bool UserDefaults::saveUnsaved()
{
    SyncOutcome outcome;
    {
        QMutexLocker lock(&m_mutex);
        if (m_unsaved.isEmpty()) {
            return true;
        }
        outcome = syncLocked(std::nullopt);
    }
    return report(outcome);
}

UserDefaults::SyncOutcome UserDefaults::syncLocked(const std::optional<Change> &change)
{
    SyncOutcome outcome;
    // Whether earlier changes were still waiting, which decides the recovered flag on success.
    const bool failedBefore = !m_unsaved.isEmpty();
    if (change) {
        m_unsaved.insert(change->first, change->second);
    }
    QString problem = catchUpLocked();
    if (problem.isEmpty()) {
        // A change undone, or one to what the file holds already, is nothing to write and nothing to tell.
        dropChangesOnDiskLocked();
        const std::optional<SettingsFile::Outcome> written =
            m_unsaved.isEmpty() ? std::nullopt : std::optional(SettingsFile::write(m_filePath, m_values));
        if (!written || written->isWritten) {
            if (written) {
                m_stamp = written->stamp;
                m_written = m_values;
            }
            outcome.synced = true;
            // For example, "a" refused earlier and then set back to what the file holds is dropped
            // by dropChangesOnDiskLocked. Nothing is written, and recovered leads report to emit
            // unsavedSaved.
            outcome.recovered = failedBefore;
            m_unsaved.clear();
            m_announced.clear();
            return outcome;
        }
        problem = written->problem;
    }
    // Only keys not announced before go into newlyUnsaved, so saveFailed names each key once until
    // it is saved.
    for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it) {
        if (!m_announced.contains(it.key())) {
            m_announced.append(it.key());
            outcome.newlyUnsaved.append(it.key());
        }
    }
    outcome.reason = problem;
    // A failed catch-up also lands here with the read's problem, so no write happens while the
    // file cannot be read.
    m_lastProblem = problem;
    return outcome;
}

QString UserDefaults::catchUpLocked()
{
    // An unchanged stamp means the file is still as this process last saw it, so it is not read
    // again.
    if (m_stamp && SettingsFile::stampOf(m_filePath) == *m_stamp) {
        return {};
    }
    SettingsFile::Contents contents = SettingsFile::read(m_filePath);
    if (!contents.stamp) {
        // What could not be read is not replaced by what this process knows of it.
        return contents.problem;
    }
    // Values from the file replace the in-memory ones, and the unsaved changes are then put back
    // on top.
    m_values = std::move(contents.values);
    m_written = m_values;
    for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it) {
        apply(m_values, it.key(), it.value());
    }
    m_stamp = contents.stamp;
    return {};
}

void UserDefaults::dropChangesOnDiskLocked()
{
    for (auto it = m_unsaved.begin(); it != m_unsaved.end();) {
        const auto onDisk = m_written.constFind(it.key());
        const bool isOnDisk =
            it.value() ? onDisk != m_written.cend() && *onDisk == *it.value() : onDisk == m_written.cend();
        if (isOnDisk) {
            m_announced.removeAll(it.key());
            it = m_unsaved.erase(it);
        } else {
            ++it;
        }
    }
}

bool UserDefaults::report(const SyncOutcome &outcome)
{
    // Emitted on the writing thread, outside the lock.
    if (!outcome.newlyUnsaved.isEmpty()) {
        Q_EMIT saveFailed(outcome.newlyUnsaved, outcome.reason);
    }
    if (outcome.recovered) {
        Q_EMIT unsavedSaved();
    }
    // A plain success with no earlier failure needs no timer work.
    if (outcome.synced && !outcome.recovered) {
        return true;
    }
    // The timer belongs to this object's thread.
    QMetaObject::invokeMethod(this, [this, synced = outcome.synced] {
        // On recovery the retry stops; on failure a running timer is left alone, so retries keep
        // their interval.
        if (synced) {
            m_retryTimer.stop();
        } else if (!m_retryTimer.isActive()) {
            m_retryTimer.start();
        }
    });
    return outcome.synced;
}

} // namespace plimsy
