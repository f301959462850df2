#include "platform/UserDefaults.h"

#include "platform/AppPaths.h"
#include "platform/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <unistd.h>

namespace plimsy {

namespace {

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Each sync writes a new file and renames it over the old one, keeping the old one's mode: so the file
// made 0600 here stays so.
void makePrivate(const QString &filePath)
{
    if (!AppPaths::ensurePrivateDirectory(QFileInfo(filePath).absolutePath())) {
        return;
    }
    QFile file(filePath);
    if (file.open(QIODevice::Append, OwnerOnly)) {
        file.close();
    }
    if (QFileInfo(filePath).ownerId() == ::geteuid()) {
        file.setPermissions(OwnerOnly); // one made looser before
    }
}

// Why the settings file cannot be written, in the system's words where it has some.
QString writeProblem(const QString &filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("the folder %1 cannot be created").arg(folder);
    }
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".Plimsy.XXXXXX")));
    if (!probe.open()) {
        return probe.errorString();
    }
    const QByteArray block(4096, '\n');
    if (probe.write(block) != block.size() || !probe.flush() || ::fsync(probe.handle()) != 0) {
        return probe.errorString().isEmpty() ? QStringLiteral("the disk refused the data") : probe.errorString();
    }
    return QStringLiteral("%1 cannot be written").arg(filePath);
}

// A value set, or none removed.
void apply(QSettings &settings, const QString &key, const std::optional<QVariant> &value)
{
    if (value) {
        settings.setValue(key, *value);
    } else {
        settings.remove(key);
    }
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    static UserDefaults *s_standard = [] {
        const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                                   .filePath(QString::fromLatin1(BundleInfo::Identifier));
        return new UserDefaults(QDir(folder).filePath(QStringLiteral("Plimsy.conf")));
    }();
    return *s_standard;
}

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    makePrivate(filePath);
    m_retryTimer.setInterval(RetryInterval);
    connect(&m_retryTimer, &QTimer::timeout, this, &UserDefaults::saveUnsaved);
}

QString UserDefaults::filePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->fileName();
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
    QVariant stored = m_settings->value(key);
    return stored.isValid() ? stored : m_registered.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

bool UserDefaults::boolValue(const QString &key) const
{
    return object(key).toBool();
}

qint64 UserDefaults::integer(const QString &key) const
{
    const QVariant value = object(key);
    bool ok = false;
    const qint64 integral = value.toLongLong(&ok);
    if (ok) {
        return integral;
    }
    // "2.5" and "true" read as numbers the way a typed store would convert them.
    const double real = value.toDouble(&ok);
    return ok ? static_cast<qint64>(real) : (value.toBool() ? 1 : 0);
}

double UserDefaults::doubleValue(const QString &key) const
{
    return object(key).toDouble();
}

QString UserDefaults::string(const QString &key) const
{
    return object(key).toString();
}

QJsonValue UserDefaults::json(const QString &key) const
{
    const QVariant value = object(key);
    if (!value.isValid()) {
        return QJsonValue(QJsonValue::Undefined);
    }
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
        return remove(key);
    }
    return setValue(key, QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    return write({key, value});
}

bool UserDefaults::remove(const QString &key)
{
    return write({key, std::nullopt});
}

bool UserDefaults::write(const Change &change)
{
    SyncOutcome outcome;
    {
        QMutexLocker lock(&m_mutex);
        // A write that changes nothing waits for no disk: the launch removes and sets some keys every time.
        // With changes still unsaved it is a chance to save them, as any write.
        if (m_unsaved.isEmpty() && holdsAlready(change)) {
            lock.unlock();
            Q_EMIT valueChanged(change.first);
            return true;
        }
        apply(*m_settings, change.first, change.second);
        outcome = syncLocked(change);
    }
    Q_EMIT valueChanged(change.first);
    return report(outcome);
}

bool UserDefaults::holdsAlready(const Change &change) const
{
    if (!change.second) {
        return !m_settings->contains(change.first);
    }
    return m_settings->contains(change.first) && m_settings->value(change.first) == *change.second;
}

QStringList UserDefaults::unsavedKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_unsaved.keys();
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
    const bool failedBefore = !m_unsaved.isEmpty();
    if (change) {
        m_unsaved.insert(change->first, change->second);
    }
    if (failedBefore) {
        // QSettings keeps its first error for good: a fresh one, given every change not yet on disk,
        // tells this attempt's outcome.
        auto fresh = std::make_unique<QSettings>(m_settings->fileName(), QSettings::IniFormat);
        for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it) {
            apply(*fresh, it.key(), it.value());
        }
        m_settings = std::move(fresh);
    }
    m_settings->sync();
    if (m_settings->status() == QSettings::NoError) {
        outcome.synced = true;
        outcome.recovered = failedBefore;
        m_unsaved.clear();
        m_announced.clear();
        return outcome;
    }
    for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it) {
        if (!m_announced.contains(it.key())) {
            m_announced.append(it.key());
            outcome.newlyUnsaved.append(it.key());
        }
    }
    if (!outcome.newlyUnsaved.isEmpty()) {
        outcome.reason = writeProblem(m_settings->fileName());
    }
    return outcome;
}

bool UserDefaults::report(const SyncOutcome &outcome)
{
    if (!outcome.newlyUnsaved.isEmpty()) {
        Q_EMIT saveFailed(outcome.newlyUnsaved, outcome.reason);
    }
    if (outcome.recovered) {
        Q_EMIT unsavedSaved();
    }
    if (outcome.synced && !outcome.recovered) {
        return true;
    }
    // The timer belongs to this object's thread.
    QMetaObject::invokeMethod(this, [this, synced = outcome.synced] {
        if (synced) {
            m_retryTimer.stop();
        } else if (!m_retryTimer.isActive()) {
            m_retryTimer.start();
        }
    });
    return outcome.synced;
}

} // namespace plimsy
