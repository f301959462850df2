/*
 * Sends events to the intake, and keeps on disk whatever could not be sent. Events come from
 * memory (uploadEvent), from stored JSON files in the events directory, or from crash core
 * reports. Each one becomes an Operation that enqueue hands to the delivery queue. There run loads
 * it, filters it, runs the onSend callbacks, serializes it and posts it, then deletes or keeps the
 * file; finish then releases the bookkeeping and calls the completion. Events from memory are also
 * written to disk in parallel on the shared file-system queue. m_mutex guards the outstanding
 * count, the queued-file set, the scan count and this run's report names.
 */
#include "crashreporter/client/KXEventUploader.h"

#include "crashreporter/client/KXInternalErrorReporter.h"
#include "crashreporter/client/KXStoredReports.h"
#include "crashreporter/support/KXFileSystemQueue.h"
#include "crashreporter/support/KXFilesystem.h"
#include "crashreporter/support/KXLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <future>

namespace kestrix {

namespace {

// Wraps the text in a one-element array, serializes it and strips the brackets, leaving a quoted,
// escaped JSON string. For example, a"b becomes ["a\"b"], then "a\"b".
QByteArray jsonString(const QString &text)
{
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

enum class ReadResult
{
    Read,
    Missing,
    Unreadable,
};

// A file that cannot be opened now (no descriptors left, no permission) may be readable later.
ReadResult readFile(const QString &path, QByteArray &bytes, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Missing only when the file is absent and the failed open left ENOENT. Any other open or
        // read failure is Unreadable and carries Qt's message.
        if (!file.exists() && errno == ENOENT) {
            return ReadResult::Missing;
        }
        error = file.errorString();
        return ReadResult::Unreadable;
    }
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return ReadResult::Unreadable;
    }
    return ReadResult::Read;
}

QString newEventPath(const QString &directory)
{
    // Each name is a new random UUID. Order comes from file dates, not from names.
    return QDir(directory).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json"));
}

void logStoreFailure(const QString &error)
{
    kxLogError(QStringLiteral("Error encountered while saving event payload for retry: %1").arg(error));
}

void removeOnFileQueue(const QString &path)
{
    // The removal runs on the file queue, and waitUntilIdle blocks until that queue is empty, so
    // the file is gone, or the failure has been logged, on return. A file that is already missing
    // is not an error.
    KXFileSystemQueue::shared().async([path] {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            kxLogError(QStringLiteral("Error while deleting file: %1").arg(file.errorString()));
        }
    });
    KXFileSystemQueue::shared().waitUntilIdle();
}

// The file goes into an "unreadable" folder beside it, out of every scan, where the newest `keep` stay.
void setAsideOnFileQueue(const QString &path, uint64_t keep)
{
    KXFileSystemQueue::shared().async([path, keep] {
        const QFileInfo info(path);
        const QString aside = info.dir().filePath(QStringLiteral("unreadable"));
        // If the folder cannot be made or the rename fails, the file stays where it was and later
        // scans see it again.
        if (const std::optional<QString> error = KXFilesystem::makePrivateDirectory(aside)) {
            kxLogError(*error);
            return;
        }
        QFile file(path);
        if (!file.rename(QDir(aside).filePath(info.fileName()))) {
            kxLogError(QStringLiteral("Error while setting %1 aside: %2").arg(info.fileName(), file.errorString()));
            return;
        }
        kxLogInfo(QStringLiteral("Set %1 aside in %2").arg(info.fileName(), aside));
        // The list is oldest first, so takeFirst removes the oldest. For example, with keep 12 and
        // 14 files, the 2 oldest go. With keep 0, even the file just moved is removed.
        QStringList kept = kxSortedJsonFiles(aside);
        while (static_cast<uint64_t>(kept.size()) > keep) {
            QFile::remove(kept.takeFirst());
        }
    });
    KXFileSystemQueue::shared().waitUntilIdle();
}

} // namespace

QByteArray kxEventPayloadBody(const QString &apiKey, const QByteArray &eventJson, const KestrixNotifier &notifier)
{
    // Built by concatenation, so the event JSON goes in byte for byte, with fixed key order and
    // payloadVersion "4.0".
    return "{\"apiKey\":" + jsonString(apiKey) + ",\"events\":[" + eventJson + "],\"notifier\":"
           + QJsonDocument(notifier.toDict()).toJson(QJsonDocument::Compact) + ",\"payloadVersion\":\"4.0\"}";
}

KXHeaderList kxEventHeaders(const QString &apiKey, const KestrixEvent &event)
{
    return {{"Kestrix-Api-Key", apiKey.toUtf8()},
            {"Kestrix-Payload-Version", "4.0"},
            {"Kestrix-Stacktrace-Types", event.stacktraceTypes().join(QLatin1Char(',')).toUtf8()}};
}

QDateTime kxFileCreationDate(const QString &path)
{
    const QFileInfo info(path);
    // Not every file system records a birth time. In that case the modification time is used
    // instead.
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

QStringList kxSortedJsonFiles(const QString &directory, const QString &excludedSuffix)
{
    QList<std::pair<QDateTime, QString>> dated;
    const QDir dir(directory);
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        // Callers use this suffix to skip the "-CrashState.json" files that sit beside crash
        // reports.
        if (!excludedSuffix.isEmpty() && name.endsWith(excludedSuffix)) {
            continue;
        }
        const QString path = dir.filePath(name);
        dated.append({kxFileCreationDate(path), path});
    }
    // Dates always exist (modification time at worst); names break ties so the order is stable.
    std::sort(dated.begin(), dated.end());
    QStringList paths;
    for (const auto &[date, path] : dated) {
        paths << path;
    }
    return paths;
}

// An in-memory event on its way into events/. The file queue writes it while the delivery queue
// may still be busy with an earlier request, so it is on disk before its own delivery starts.
struct KXEventUploader::PendingPayload
{
    explicit PendingPayload(KestrixEvent pendingEvent)
        : event(std::move(pendingEvent))
    {
    }

    KestrixEvent event;
    // Set on the file queue before done is fulfilled. The delivery reads it only after
    // finished.wait(), so the promise orders the write before the read.
    bool written = false;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
};

KXEventUploader::KXEventUploader(const KestrixConfiguration &configuration,
                                 KestrixNotifier notifier,
                                 QString eventsDirectory,
                                 QString crashReportsDirectory,
                                 KXDeliveryQueue &queue)
    : m_configuration(configuration)
    , m_notifier(std::move(notifier))
    , m_eventsDirectory(std::move(eventsDirectory))
    , m_crashReportsDirectory(std::move(crashReportsDirectory))
    , m_queue(queue)
{
}

void KXEventUploader::setLostCrashEventBuilder(LostCrashEventBuilder builder)
{
    m_lostCrashEventBuilder = std::move(builder);
}

void KXEventUploader::uploadEvent(KestrixEvent event, std::function<void()> completion)
{
    // Without an intake, the event is stored synchronously and the completion runs at once.
    if (!m_configuration.hasIntake()) {
        storeEvent(event); // kept for a build that has one
        if (completion) {
            completion();
        }
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Caps how many in-memory events can be in flight at once. Past the cap, the event is
        // dropped and its completion still runs.
        if (m_outstanding >= m_configuration.maxPersistedEvents()) {
            kxLogWarning(QStringLiteral("Dropping notification, %1 outstanding requests").arg(m_outstanding));
            if (completion) {
                completion();
            }
            return;
        }
    }
    // The file path is chosen now, so the background write and the later delete both use the same
    // file.
    enqueue({Source::Memory,
             std::nullopt,
             newEventPath(m_eventsDirectory),
             std::move(completion),
             std::make_shared<PendingPayload>(std::move(event))});
}

void KXEventUploader::uploadCrashCoreReportWithFile(const QString &file, std::function<void()> completion)
{
    enqueue({Source::CrashReport, std::nullopt, file, std::move(completion), nullptr});
}

void KXEventUploader::storeEvent(const KestrixEvent &event)
{
    // Works on a copy, so the caller's event is not changed by symbolication.
    KestrixEvent copy = event;
    copy.symbolicateIfNeeded();
    storeEventPayload(copy.toJsonData(m_configuration.redactedKeys));
}

void KXEventUploader::storeEventPayload(const QByteArray &eventJson)
{
    const QString path = newEventPath(m_eventsDirectory);
    bool written = false;
    // Capturing by reference depends on the waitUntilIdle below, which returns only after this job
    // has run. Files are trimmed only after a successful write.
    KXFileSystemQueue::shared().async([&] {
        QString error;
        written = KXFileSystemQueue::writeFile(path, eventJson, &error);
        if (!written) {
            logStoreFailure(error);
        }
    });
    KXFileSystemQueue::shared().waitUntilIdle();
    if (written) {
        QStringList files = sortedEventFiles();
        deleteExcessFiles(files);
    }
}

void KXEventUploader::uploadStoredEvents()
{
    if (!m_configuration.hasIntake()) {
        // Nothing is sent; what is kept stays within its bound.
        m_queue.async([this] {
            QStringList files = sortedEventFiles();
            deleteExcessFiles(files);
        });
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // At most two scans can be queued or running. The second picks up files that arrive during
        // the first, and further calls are dropped. The count drops only after scan() returns
        // inside the job.
        if (m_scans >= 2) {
            return;
        }
        ++m_scans;
    }
    m_queue.async([this] {
        scan();
        std::lock_guard lock(m_mutex);
        --m_scans;
    });
}

void KXEventUploader::uploadStoredEventsAfterDelay(std::chrono::milliseconds delay)
{
    // After the delay, uploadStoredEvents runs on the queue thread and queues the scan itself.
    m_queue.asyncAfter(delay, [this] { uploadStoredEvents(); });
}

void KXEventUploader::uploadLatestStoredEvent(std::function<void()> completion)
{
    m_queue.async([this, completion = std::move(completion)]() mutable {
        processRecrashReports();
        // Recrash reports are handled first, so events rebuilt from lost crashes are listed. The
        // newest file is last in the list.
        const QStringList files = sortedEventFiles();
        if (files.isEmpty()) {
            kxLogWarning(QStringLiteral("Could not find a stored event to upload"));
            completion();
            return;
        }
        const QString latest = files.constLast();
        // The file is treated as a crash report when its folder matches the crash reports
        // directory.
        Operation operation{QFileInfo(latest).absolutePath() == QFileInfo(m_crashReportsDirectory).absoluteFilePath()
                                ? Source::CrashReport
                                : Source::StoredEvent,
                            std::nullopt,
                            latest,
                            std::move(completion),
                            nullptr};
        // Runs inside this job instead of through enqueue, so the file is not added to
        // m_queuedFiles.
        run(operation);
        finish(operation);
    });
}

void KXEventUploader::setReportsOfThisRun(const QString &crashReport, const QString &recrashReport)
{
    std::lock_guard lock(m_mutex);
    // Only file names are kept, so the directory does not matter when matching. An empty argument
    // would give an empty name, which is removed so it cannot match.
    m_reportsOfThisRun = {QFileInfo(crashReport).fileName(), QFileInfo(recrashReport).fileName()};
    m_reportsOfThisRun.remove(QString());
}

bool KXEventUploader::isReportOfThisRun(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    return m_reportsOfThisRun.contains(QFileInfo(path).fileName());
}

QStringList KXEventUploader::sortedEventFiles() const
{
    QStringList files = kxSortedJsonFiles(m_eventsDirectory);
    QStringList reports = kxSortedJsonFiles(m_crashReportsDirectory, QStringLiteral("-CrashState.json"));
    // This run's crash and recrash reports are left out of every listing.
    reports.removeIf([this](const QString &path) { return isReportOfThisRun(path); });
    files += reports;
    // stable_sort by date keeps events ahead of reports that have the same date.
    std::stable_sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        return kxFileCreationDate(a) < kxFileCreationDate(b);
    });
    return files;
}

void KXEventUploader::deleteExcessFiles(QStringList &sortedFiles) const
{
    // Takes from the front, the oldest, until the count fits. For example, with a maximum of 32
    // and 35 files, the 3 oldest are removed. Each removal waits on the file queue. Removed paths
    // also leave the list, so the caller enqueues only what is kept.
    while (static_cast<uint64_t>(sortedFiles.size()) > m_configuration.maxPersistedEvents()) {
        removeOnFileQueue(sortedFiles.takeFirst());
    }
}

void KXEventUploader::scan()
{
    // Recrash reports go first, because they may store new events that the listing below should
    // include.
    processRecrashReports();
    QStringList files = sortedEventFiles();
    deleteExcessFiles(files);
    enqueueFiles(files);
}

void KXEventUploader::enqueueFiles(const QStringList &files)
{
    const QString reports = QFileInfo(m_crashReportsDirectory).absoluteFilePath();
    for (const QString &file : files) {
        {
            std::lock_guard lock(m_mutex);
            // Files already waiting for delivery are skipped, so a file is not sent twice.
            if (m_queuedFiles.contains(file)) {
                continue;
            }
        }
        // Scanned files have no completion.
        enqueue({QFileInfo(file).absolutePath() == reports ? Source::CrashReport : Source::StoredEvent,
                 std::nullopt,
                 file,
                 {},
                 nullptr});
    }
}

void KXEventUploader::enqueue(Operation operation)
{
    {
        std::lock_guard lock(m_mutex);
        if (operation.source == Source::Memory) {
            // Raised here and lowered in finish, so it counts in-memory events from enqueue until
            // finish.
            ++m_outstanding;
        }
        if (!operation.file.isEmpty()) {
            m_queuedFiles.insert(operation.file); // a scan must not send it a second time
        }
    }
    if (operation.pending) {
        // The write starts before the delivery job is queued, so it can proceed while earlier
        // deliveries are still running.
        storeInBackground(operation);
    }
    m_queue.async([this, operation = std::move(operation)]() mutable {
        run(operation);
        finish(operation);
    });
}

void KXEventUploader::storeInBackground(const Operation &operation)
{
    KXFileSystemQueue::shared().async(
        [pending = operation.pending, path = operation.file, redactedKeys = m_configuration.redactedKeys] {
            try {
                pending->event.symbolicateIfNeeded();
                QString error;
                pending->written = KXFileSystemQueue::writeFile(path, pending->event.toJsonData(redactedKeys), &error);
                if (!pending->written) {
                    logStoreFailure(error);
                }
            } catch (const std::exception &exception) {
                logStoreFailure(QString::fromUtf8(exception.what())); // the delivery tries it once more
            }
            // Fulfilled after both the success path and the std::exception path, so load's wait
            // ends in either case.
            pending->done.set_value();
        });
}

bool KXEventUploader::isStored(const Operation &operation)
{
    // Anything read from disk counts as stored. An in-memory event counts only once its background
    // write has succeeded.
    return operation.source != Source::Memory || (operation.pending && operation.pending->written);
}

void KXEventUploader::finish(Operation &operation)
{
    {
        std::lock_guard lock(m_mutex);
        if (operation.source == Source::Memory) {
            --m_outstanding;
        }
        // Releasing the path lets a later scan pick up a file that stayed on disk for a retry.
        m_queuedFiles.remove(operation.file);
    }
    if (operation.completion) {
        operation.completion();
    }
}

// For each recrash report not from this run: the first one that parses is reported internally (one
// per call). Then the crash report of the same name is checked. If that report is unreadable, both
// files wait for the next scan. If it is missing or does not parse, it is set aside when present,
// and an event built from the recrash JSON is stored. A crash report that parses stays for the
// scan to send. Unless the function stopped early, the recrash file is then removed.
void KXEventUploader::processRecrashReports()
{
    const QDir dir(m_crashReportsDirectory);
    bool reported = false;
    for (const QString &name : dir.entryList({QStringLiteral("RecrashReport-*.json")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        if (isReportOfThisRun(path)) {
            continue;
        }
        QByteArray bytes;
        QString error;
        if (readFile(path, bytes, error) == ReadResult::Unreadable) {
            kxLogError(error);
            continue; // kept until it can be read
        }
        const std::optional<QJsonObject> minimal = kxReadJsonObject(bytes);
        if (minimal && !reported) {
            reported = true;
            KXInternalErrorReporter::performBlock(
                [report = *minimal](KXInternalErrorReporter &reporter) { reporter.reportRecrash(report); });
        }

        const QString standard =
            dir.filePath(QString(name).replace(QStringLiteral("RecrashReport-"), QStringLiteral("CrashReport-")));
        QByteArray standardBytes;
        const ReadResult standardRead = readFile(standard, standardBytes, error);
        if (standardRead == ReadResult::Unreadable) {
            kxLogError(error);
            continue; // both wait for the next scan
        }
        if (standardRead == ReadResult::Missing || !kxReadCrashReport(standardBytes).event) {
            if (standardRead == ReadResult::Read) {
                setAsideOnFileQueue(standard, m_configuration.maxPersistedEvents());
            }
            // The crash still reaches the owner, told from the state the run left.
            if (minimal && m_lostCrashEventBuilder) {
                if (const auto event = m_lostCrashEventBuilder(*minimal)) {
                    storeEvent(*event);
                }
            }
        }
        removeOnFileQueue(path);
    }
}

std::optional<KestrixEvent> KXEventUploader::load(Operation &operation, bool &unusable)
{
    unusable = false;
    // An in-memory event is first waited on, until its background write has finished, and then
    // moved out of the payload.
    if (operation.source == Source::Memory) {
        operation.pending->finished.wait();
        operation.event = std::move(operation.pending->event);
        operation.event->symbolicateIfNeeded();
        return std::move(operation.event);
    }
    QByteArray bytes;
    QString error;
    switch (readFile(operation.file, bytes, error)) {
    case ReadResult::Missing:
        return std::nullopt;
    case ReadResult::Unreadable:
        kxLogError(QStringLiteral("Could not read %1: %2").arg(QFileInfo(operation.file).fileName(), error));
        return std::nullopt;
    case ReadResult::Read:
        break;
    }
    // From here on, a failed parse is blamed on the bytes. A missing or unreadable file leaves
    // unusable false, so it is neither set aside nor deleted.
    unusable = true;
    if (operation.source == Source::StoredEvent) {
        return kxReadStoredEvent(bytes);
    }
    return loadCrashReport(operation.file, bytes);
}

std::optional<KestrixEvent> KXEventUploader::loadCrashReport(const QString &file, const QByteArray &bytes)
{
    KXCrashReportReading reading = kxReadCrashReport(bytes);
    if (!reading.event) {
        // A report that does not parse is reported internally, with the reason and the sections
        // read before the damage.
        reportCorruptReport(file, reading.corruptReason, reading.errorDescription, reading.sectionsBeforeDamage);
        return std::nullopt;
    }
    if (!reading.event->app.type) {
        // The configured app type is filled in only when the report has none.
        reading.event->app.type = m_configuration.appType;
    }
    return std::move(reading.event);
}

void KXEventUploader::reportCorruptReport(const QString &file,
                                          const QString &reason,
                                          const QString &message,
                                          const QStringList &sections)
{
    const QFileInfo info(file);
    QJsonObject diagnostics{{QStringLiteral("fileName"), info.fileName()}};
    QJsonObject attributes{{QStringLiteral("size"), info.size()}};
    diagnostics.insert(QStringLiteral("fileAttributes"), attributes);
    const QDateTime created = kxFileCreationDate(file);
    // The interval is given in seconds. For example, a file created at 10:00:00.000 and modified
    // at 10:00:02.500 gives 2.5.
    if (created.isValid() && info.lastModified().isValid()) {
        diagnostics.insert(QStringLiteral("modificationInterval"),
                           static_cast<double>(created.msecsTo(info.lastModified())) / 1000.0);
    }
    if (!sections.isEmpty()) {
        diagnostics.insert(QStringLiteral("keys"), QJsonArray::fromStringList(sections));
    }
    // The diagnostics and strings are captured by copy for the reporter's block.
    KXInternalErrorReporter::performBlock([=](KXInternalErrorReporter &reporter) {
        reporter.reportErrorWithClass(QStringLiteral("Invalid crash report"), reason, message, diagnostics);
    });
}

void KXEventUploader::deleteEvent(const Operation &operation) const
{
    // An in-memory event whose write failed has no file, so nothing is removed.
    if (isStored(operation)) {
        removeOnFileQueue(operation.file);
    }
}

void KXEventUploader::prepareForRetry(const Operation &operation, const QByteArray &payloadToKeep, qsizetype bodySize)
{
    // An in-memory event with no file on disk is written now, from payloadToKeep, if the body is
    // within MaxBodyBytes. Otherwise it is dropped.
    if (operation.source == Source::Memory && !isStored(operation)) {
        if (bodySize <= MaxBodyBytes) {
            storeEventPayload(payloadToKeep);
        }
        return;
    }
    // An in-memory event already on disk and within size stays, and only the excess oldest files
    // are trimmed.
    if (operation.source == Source::Memory && bodySize <= MaxBodyBytes) {
        QStringList files = sortedEventFiles(); // it stays: the oldest go when there are too many
        deleteExcessFiles(files);
        return;
    }
    // Files from disk, and stored in-memory events that are too large, are deleted when the body
    // is too large or the file is older than MaxAgeSeconds. Otherwise they stay for the next scan.
    if (bodySize > MaxBodyBytes
        || kxFileCreationDate(operation.file).secsTo(QDateTime::currentDateTimeUtc()) > MaxAgeSeconds) {
        deleteEvent(operation);
    }
}

void KXEventUploader::run(Operation &operation)
{
    const QString name =
        operation.source == Source::Memory ? QStringLiteral("event") : QFileInfo(operation.file).fileName();
    bool unusable = false;
    std::optional<KestrixEvent> event = load(operation, unusable);
    if (!event) {
        kxLogError(QStringLiteral("Failed to load event %1").arg(name));
        if (unusable) {
            // Kept, not deleted: the fault may be the reader's, and a later one may read it.
            setAsideOnFileQueue(operation.file, m_configuration.maxPersistedEvents());
        }
        return;
    }
    // Events filtered out by release stage are deleted, not kept for a retry.
    if (!m_configuration.shouldSendReports() || !event->shouldBeSent()) {
        kxLogInfo(QStringLiteral("Discarding event %1 because releaseStage not in enabledReleaseStages").arg(name));
        deleteEvent(operation);
        return;
    }
    // The class comes from the first error, and is empty when there are none.
    const QString errorClass = event->errors.empty() ? QString() : event->errors.front().errorClass.value_or(QString());
    if (m_configuration.shouldDiscardErrorClass(errorClass)) {
        kxLogInfo(QStringLiteral("Discarding event %1 because errorClass \"%2\" matches configuration.discardClasses")
                      .arg(name, errorClass));
        deleteEvent(operation);
        return;
    }

    std::optional<QByteArray> beforeCallbacks;
    for (const auto &callback : m_configuration.onSendBlocks->callbacks()) {
        // The pre-callback JSON is taken once, and only if there is at least one callback.
        if (!beforeCallbacks) {
            beforeCallbacks = event->toJsonData(m_configuration.redactedKeys);
        }
        try {
            // A callback that returns false deletes the event. An exception from a callback is
            // logged, and the remaining callbacks still run.
            if (!callback(*event)) {
                deleteEvent(operation);
                return;
            }
        } catch (const std::exception &exception) {
            kxLogError(QStringLiteral("Ignoring exception thrown by onSend callback: %1")
                           .arg(QString::fromUtf8(exception.what())));
        }
    }

    QByteArray body;
    QByteArray payloadToKeep;
    const QString apiKey = event->apiKey().value_or(m_configuration.apiKey().value_or(QString()));
    try {
        // The length is capped at INT32_MAX so that it fits the cast to qsizetype.
        event->truncateStrings(
            static_cast<qsizetype>(std::min<uint64_t>(m_configuration.maxStringValueLength, INT32_MAX)));
        QByteArray eventJson = event->toJsonData(m_configuration.redactedKeys);
        // If the callbacks changed the event, the JSON from before them is what gets kept for a
        // retry, and a retry from disk runs the callbacks again. Otherwise the JSON that was sent
        // is kept.
        payloadToKeep = beforeCallbacks && *beforeCallbacks != eventJson ? *beforeCallbacks : eventJson;
        body = kxEventPayloadBody(apiKey, eventJson, m_notifier);
        // The breadcrumbs are asked to shed the excess plus 300 bytes. For example, a body 1000
        // bytes over the limit asks for 1300. The rebuilt body is not checked again here, but
        // prepareForRetry checks its final size.
        if (body.size() > MaxBodyBytes) {
            event->trimBreadcrumbs(body.size() - (MaxBodyBytes - 300));
            body = kxEventPayloadBody(apiKey, event->toJsonData(m_configuration.redactedKeys), m_notifier);
        }
    } catch (const std::exception &exception) {
        kxLogError(
            QStringLiteral("Discarding event %1 due to exception %2").arg(name, QString::fromUtf8(exception.what())));
        // A serialization failure is logged, reported internally, and the event is deleted.
        KXInternalErrorReporter::performBlock([what =
                                                   std::string(exception.what())](KXInternalErrorReporter &reporter) {
            reporter.reportException(std::runtime_error(what),
                                     {},
                                     QStringLiteral("KXEventUploadOperation -[runWithDelegate:completionHandler:]"));
        });
        deleteEvent(operation);
        return;
    }
    const std::optional<QUrl> url = m_configuration.notifyURL();
    // Without a URL, nothing is deleted.
    if (!url) {
        kxLogError(QStringLiteral("Could not upload event %1 because notifyURL was nil").arg(name));
        return;
    }
    QString error;
    // run is always called from a delivery-queue job, which post requires.
    const KXDeliveryStatus status = m_queue.post(*url, body, kxEventHeaders(apiKey, *event), &error);
    // Only Failed leads to a retry. Delivered and refused events are both deleted.
    if (status == KXDeliveryStatus::Failed) {
        kxLogWarning(QStringLiteral("Failed to send event %1: %2").arg(name, error));
        prepareForRetry(operation, payloadToKeep, body.size());
    } else {
        if (status == KXDeliveryStatus::Undeliverable) {
            kxLogWarning(QStringLiteral("Event %1 was refused: %2").arg(name, error));
        }
        deleteEvent(operation);
    }
}

} // namespace kestrix
