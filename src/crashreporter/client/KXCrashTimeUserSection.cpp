/*
 * Prepares the client's part of a crash report while the process runs, so the crash-time writer
 * only reads what is already there. The setters serialize JSON into malloc'd C strings and swap
 * them into atomic pointers through kxReplaceCrashTimeText. write, the crash core's callback,
 * reads each buffer between kxBeginReadingCrashTimeText and kxEndReadingCrashTimeText and passes
 * it on as a raw JSON element. It then adds figures from the run context, breadcrumbs and feature
 * flags, touches the handled-crash flag file and calls the user's handler last. The flag path sits
 * in a fixed array, so write needs only open and close to create the file.
 */
#include "crashreporter/client/KXCrashTimeUserSection.h"

#include "crashcore/KXRunContextData.h"
#include "crashreporter/client/KestrixBreadcrumbs.h"
#include "crashreporter/model/KXCrashTimeText.h"
#include "crashreporter/model/KestrixSession.h"
#include "crashreporter/support/KXAtomicFeatureFlagStore.h"

#include <QFile>
#include <QJsonDocument>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kestrix {

std::atomic<char *> KXCrashTimeUserSection::metadataBuffer{nullptr};
std::atomic<char *> KXCrashTimeUserSection::stateBuffer{nullptr};

namespace {

std::atomic<char *> s_configuration{nullptr};
std::atomic<char *> s_usage{nullptr};
std::atomic<KestrixOnCrashHandler> s_crashHandler{nullptr};
char s_handledCrashFlagPath[PATH_MAX];

// An empty text stores nullptr, so that key is left out at crash time. If malloc fails, the
// function returns early and the earlier buffer stays in place.
void replace(std::atomic<char *> &buffer, const QByteArray &text)
{
    char *copy = nullptr;
    if (!text.isEmpty()) {
        copy = static_cast<char *>(malloc(static_cast<size_t>(text.size()) + 1));
        if (copy == nullptr) {
            return;
        }
        // The copy takes size + 1 bytes because QByteArray keeps a terminating zero after its
        // data, which makes the copy a C string.
        memcpy(copy, text.constData(), static_cast<size_t>(text.size()) + 1);
    }
    kxReplaceCrashTimeText(buffer, copy);
}

// The key is written only when a buffer is stored. The end call runs even when the read returned
// null, so every begin is matched by an end.
void addJSON(const KXCrashReportWriter *writer, const char *key, const std::atomic<char *> &buffer)
{
    if (const char *json = kxBeginReadingCrashTimeText(buffer)) {
        writer->addJSONElement(writer, key, json);
    }
    kxEndReadingCrashTimeText();
}

} // namespace

void KXCrashTimeUserSection::setConfiguration(const KestrixConfiguration &configuration)
{
    replace(s_configuration, QJsonDocument(configuration.dictionaryRepresentation()).toJson(QJsonDocument::Compact));
}

void KXCrashTimeUserSection::setUsage(const QJsonObject &usage)
{
    // An empty object becomes an empty QByteArray, which replace stores as nullptr, removing
    // "_usage".
    replace(s_usage, usage.isEmpty() ? QByteArray() : QJsonDocument(usage).toJson(QJsonDocument::Compact));
}

void KXCrashTimeUserSection::setHandledCrashFlagPath(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // A path longer than the array is cut to fit. For example, with PATH_MAX 4096, at most 4095
    // bytes are copied, followed by the terminator.
    const size_t length = std::min(static_cast<size_t>(encoded.size()), sizeof(s_handledCrashFlagPath) - 1);
    memcpy(s_handledCrashFlagPath, encoded.constData(), length);
    s_handledCrashFlagPath[length] = 0;
}

void KXCrashTimeUserSection::setCrashHandler(KestrixOnCrashHandler handler)
{
    s_crashHandler.store(handler);
}

void KXCrashTimeUserSection::write(const KXCrashReportWriter *writer, bool)
{
    KestrixSession::writeCrashTime(writer);
    addJSON(writer, "config", s_configuration);
    addJSON(writer, "metaData", metadataBuffer);
    addJSON(writer, "state", stateBuffer);

    const KXRunContextData *context = kxrunContext();
    writer->beginObject(writer, "app");
    if (context != nullptr) {
        const KXRunMemory memory = kxrunContextMemory(context);
        // A memory limit of 0 leaves out both freeMemory and memoryLimit. The footprint is checked
        // on its own.
        if (memory.memoryLimit != 0) {
            writer->addUIntegerElement(writer, "freeMemory", memory.memoryAvailable);
            writer->addUIntegerElement(writer, "memoryLimit", memory.memoryLimit);
        }
        if (memory.memoryFootprint != 0) {
            writer->addUIntegerElement(writer, "memoryUsage", memory.memoryFootprint);
        }
    }
    // The "app" object is opened and closed even without a run context, and then it stays empty.
    writer->endContainer(writer);
    // No performance library here, so no correlation.
    if (context != nullptr) {
        // These fields are read with relaxed atomic loads because the run context may be written
        // by another thread.
        writer->addBooleanElement(writer, "isLaunching", __atomic_load_n(&context->isLaunching, __ATOMIC_RELAXED));
        writer->addIntegerElement(
            writer, "thermalState", static_cast<int64_t>(__atomic_load_n(&context->thermalState, __ATOMIC_RELAXED)));
    }
    KestrixBreadcrumbs::writeCrashTime(writer);
    KXAtomicFeatureFlagStore::writeCrashTime(writer);

    // An empty path turns the flag off. The file is created with owner-only permissions and closed
    // at once, and only its existence matters. Without O_TRUNC, an existing file is left
    // unchanged.
    if (s_handledCrashFlagPath[0] != 0) {
        const int fd = open(s_handledCrashFlagPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
        }
    }
    addJSON(writer, "_usage", s_usage);
    // The handler runs after every other element, so whatever it adds comes last in the section.
    if (const KestrixOnCrashHandler handler = s_crashHandler.load()) {
        handler(writer);
    }
}

} // namespace kestrix
