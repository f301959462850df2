/*
 * Builds stack frames from three sources and writes them back out as JSON. The sources are a
 * stored JSON form, a crash report's backtrace entries matched against its binary-image list, and
 * live addresses resolved against the process's loaded images. Crash-report frames take their
 * image name, UUID and VM address from a KXBinaryImageIndex keyed by load address, which can be
 * built once and shared by all frames of a report. Live frames are marked as needing symbolication
 * and get a method name and symbol address only when symbolicateIfNeeded runs. KestrixStacktrace
 * applies the per-frame readers to whole arrays and writes a vector as one JSON array.
 */
#include "crashreporter/model/KestrixStackframe.h"

#include "crashcore/KXBinaryImages.h"
#include "crashreporter/model/KXJSONFields.h"
#include "crashreporter/support/KXJSONWriter.h"
#include "crashreporter/support/KXLogger.h"

#include <QHash>
#include <QUuid>

#include <mutex>

namespace kestrix {

namespace {

// Reads a string field as hexadecimal, with or without a "0x" or "0X" prefix: "0x1a2b" gives 6699.
// Absent or unparsable text gives nullopt, and so does "0x" alone, because it leaves no digits.
std::optional<uint64_t> readHex(const QJsonObject &json, const char *key)
{
    const auto text = kxString(json, key);
    if (!text) {
        return std::nullopt;
    }
    QString digits = *text;
    if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X"))) {
        digits = digits.mid(2);
    }
    bool ok = false;
    const uint64_t value = digits.toULongLong(&ok, 16);
    return ok ? std::optional(value) : std::nullopt;
}

// Crash reports hold addresses as JSON numbers rather than hex text, so this reads an integer and
// casts it as is.
std::optional<uint64_t> readAddress(const QJsonObject &json, const char *key)
{
    const auto value = kxInteger(json, key);
    return value ? std::optional(static_cast<uint64_t>(*value)) : std::nullopt;
}

// Leaves the key out entirely when the address is absent, so an absent address is never written as
// null.
void writeHex(KXJSONWriter &writer, const char *key, const std::optional<uint64_t> &value)
{
    if (value) {
        writer.hex(key, *value);
    }
}

// Null and undefined both drop the key, so a number that was missing when the frame was read stays
// missing when it is written.
void writeIfDefined(KXJSONWriter &writer, const char *key, const QJsonValue &value)
{
    if (!value.isUndefined() && !value.isNull()) {
        writer.value(key, value);
    }
}

// Keeps the raw JSON value only for numbers and booleans, so it is written back unchanged. Text,
// arrays or objects under these keys become Undefined, which writeIfDefined then skips.
QJsonValue numberOrUndefined(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isDouble() || value.isBool() ? value : QJsonValue(QJsonValue::Undefined);
}

} // namespace

// Reads the form that writeJson produces, key for key. It never fails: missing fields stay empty,
// and isPC and isLR default to false.
KestrixStackframe KestrixStackframe::fromJson(const QJsonObject &json)
{
    KestrixStackframe frame;
    frame.machoFile = kxString(json, "machoFile");
    frame.method = kxString(json, "method");
    frame.machoUuid = kxString(json, "machoUUID");
    frame.type = kxString(json, "type");
    frame.codeIdentifier = kxString(json, "codeIdentifier");
    frame.file = kxString(json, "file");
    frame.isPc = kxBool(json, "isPC").value_or(false);
    frame.isLr = kxBool(json, "isLR").value_or(false);
    frame.columnNumber = numberOrUndefined(json, "columnNumber");
    frame.inProject = numberOrUndefined(json, "inProject");
    frame.lineNumber = numberOrUndefined(json, "lineNumber");
    // In this form addresses are hex strings, unlike the numbers used by crash reports.
    frame.machoVmAddress = readHex(json, "machoVMAddress");
    frame.frameAddress = readHex(json, "frameAddress");
    frame.symbolAddress = readHex(json, "symbolAddress");
    frame.machoLoadAddress = readHex(json, "machoLoadAddress");
    return frame;
}

QJsonObject KestrixStackframe::toDictionary() const
{
    return kxJsonObject(*this);
}

// isPC and isLR are written only when true, so a false flag and a missing one read back the same.
void KestrixStackframe::writeJson(KXJSONWriter &writer, const char *key) const
{
    writer.beginObject(key);
    writer.optional("machoFile", machoFile);
    writer.optional("method", method);
    writer.optional("machoUUID", machoUuid);
    writeHex(writer, "frameAddress", frameAddress);
    writeHex(writer, "symbolAddress", symbolAddress);
    writeHex(writer, "machoLoadAddress", machoLoadAddress);
    writeHex(writer, "machoVMAddress", machoVmAddress);
    if (isPc) {
        writer.value("isPC", true);
    }
    if (isLr) {
        writer.value("isLR", true);
    }
    writer.optional("type", type);
    writer.optional("codeIdentifier", codeIdentifier);
    writeIfDefined(writer, "columnNumber", columnNumber);
    writer.optional("file", file);
    writeIfDefined(writer, "inProject", inProject);
    writeIfDefined(writer, "lineNumber", lineNumber);
    writer.endObject();
}

// m_count is the length of the whole array, including entries without "image_addr", and
// fromCrashReport uses it to decide whether to warn. Only the first image per load address is
// kept, and entries without an address are skipped.
KXBinaryImageIndex::KXBinaryImageIndex(const QJsonArray &binaryImages)
    : m_count(binaryImages.size())
{
    for (const QJsonValue &value : binaryImages) {
        const QJsonObject image = value.toObject();
        const auto address = readAddress(image, "image_addr");
        if (address && !m_images.contains(*address)) {
            m_images.insert(*address,
                            {kxString(image, "name"), kxString(image, "uuid"), readAddress(image, "image_vmaddr")});
        }
    }
}

// The pointer refers into the hash and stays valid only while the index is alive.
const KXBinaryImageIndex::Image *KXBinaryImageIndex::find(uint64_t loadAddress) const
{
    const auto found = m_images.constFind(loadAddress);
    return found != m_images.constEnd() ? &*found : nullptr;
}

// Builds a throwaway index on every call. For many frames of one report, the overload that takes
// an index avoids rebuilding it.
std::optional<KestrixStackframe> KestrixStackframe::fromCrashReport(const QJsonObject &entry,
                                                                    const QJsonArray &binaryImages)
{
    return fromCrashReport(entry, KXBinaryImageIndex(binaryImages));
}

std::optional<KestrixStackframe> KestrixStackframe::fromCrashReport(const QJsonObject &entry,
                                                                    const KXBinaryImageIndex &images)
{
    // A missing address gives nullopt, which does not compare equal to 1, so such an entry is kept
    // with no frame address. Only an address of exactly 1 drops the entry.
    const auto instruction = readAddress(entry, "instruction_addr");
    if (instruction == 1u) {
        return std::nullopt;
    }
    KestrixStackframe frame;
    frame.frameAddress = instruction;
    frame.machoFile = kxString(entry, "object_name");
    frame.machoLoadAddress = readAddress(entry, "object_addr");
    frame.method = kxString(entry, "symbol_name");
    frame.symbolAddress = readAddress(entry, "symbol_addr");
    frame.isPc = kxBool(entry, "isPC").value_or(false);
    frame.isLr = kxBool(entry, "isLR").value_or(false);

    // When "object_addr" matches an image, the image's name replaces "object_name", and its UUID
    // and VM address are added.
    if (const KXBinaryImageIndex::Image *image =
            frame.machoLoadAddress ? images.find(*frame.machoLoadAddress) : nullptr) {
        frame.machoFile = image->name;
        frame.machoUuid = image->uuid;
        frame.machoVmAddress = image->vmAddress;
        return frame;
    }
    // With no matching image, program-counter and link-register frames are dropped, while other
    // frames are kept without image details.
    if (frame.isPc || frame.isLr) {
        return std::nullopt;
    }
    // The warning appears only when the report lists two or more images. The address is printed in
    // hex, as 0 when absent.
    if (images.count() >= 2) {
        kxLogWarning(QStringLiteral("KestrixStackframe: no image found for address 0x%1")
                         .arg(frame.machoLoadAddress.value_or(0), 0, 16));
    }
    return frame;
}

namespace {

// What a frame takes from its image, made once per image: a backtrace passes the same few many times.
struct ImageFields
{
    QString name;
    std::optional<QString> uuid;
};

// Image records are never freed, so their addresses identify them for the life of the process.
ImageFields fieldsOf(const KXBinaryImage *image)
{
    // Shared by every thread that calls withAddress, so the mutex covers both the lookup and the
    // insert. Entries are never removed.
    static std::mutex mutex;
    static QHash<const KXBinaryImage *, ImageFields> known;
    std::lock_guard lock(mutex);
    if (const auto found = known.constFind(image); found != known.constEnd()) {
        return *found;
    }
    ImageFields fields{QString::fromUtf8(image->name), std::nullopt};
    if (image->uuid != nullptr) {
        // Takes 16 bytes as an RFC 4122 UUID and formats them as uppercase 8-4-4-4-12 hex digits
        // without braces.
        const QByteArray bytes(reinterpret_cast<const char *>(image->uuid), 16);
        fields.uuid = QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
    }
    known.insert(image, fields);
    return fields;
}

} // namespace

// Fills the image fields from the loaded image containing the address, if one is found; otherwise
// only the address is set. The method and symbol address come later, from symbolicateIfNeeded.
KestrixStackframe KestrixStackframe::withAddress(uint64_t address)
{
    KestrixStackframe frame;
    frame.frameAddress = address;
    frame.needsSymbolication = true;
    if (const KXBinaryImage *image = kximagesForAddress(static_cast<uintptr_t>(address))) {
        ImageFields fields = fieldsOf(image);
        frame.machoFile = std::move(fields.name);
        frame.machoLoadAddress = image->address;
        frame.machoVmAddress = image->vmAddress;
        frame.machoUuid = std::move(fields.uuid);
    }
    return frame;
}

// Skips addresses equal to 1, as fromCrashReport does. Reserving count means the vector never
// reallocates while it fills.
std::vector<KestrixStackframe> KestrixStackframe::fromBacktrace(const uintptr_t *addresses, size_t count)
{
    std::vector<KestrixStackframe> frames;
    frames.reserve(count);
    for (size_t i = 0; i < count; i++) {
        if (addresses[i] != 1) {
            frames.push_back(withAddress(addresses[i]));
        }
    }
    return frames;
}

void KestrixStackframe::symbolicateIfNeeded()
{
    if (!needsSymbolication || !frameAddress) {
        return;
    }
    // Cleared before the lookup, so a failed lookup is not retried on a later call.
    needsSymbolication = false;
    // A return address points after its call; x86_64 instructions have no alignment to strip.
    const uint64_t lookup = isPc ? *frameAddress : *frameAddress - 1;
    KXSymbolInfo info = {};
    if (!kximagesLookup(static_cast<uintptr_t>(lookup), &info)) {
        return;
    }
    // A zero address or null name from the lookup leaves the frame's existing value in place.
    if (info.symbolAddress != 0) {
        symbolAddress = info.symbolAddress;
    }
    if (info.symbolName != nullptr) {
        method = QString::fromUtf8(info.symbolName);
    }
}

// Non-object elements are skipped silently, and the order of the rest is kept.
std::vector<KestrixStackframe> KestrixStacktrace::fromJson(const QJsonArray &json)
{
    std::vector<KestrixStackframe> frames;
    for (const QJsonValue &value : json) {
        if (value.isObject()) {
            frames.push_back(KestrixStackframe::fromJson(value.toObject()));
        }
    }
    return frames;
}

// Stops once MaxCrashReportFrames frames have been kept; dropped entries do not count toward the
// limit. A non-object entry reads as an empty object and yields a frame with no fields.
std::vector<KestrixStackframe> KestrixStacktrace::fromCrashReport(const QJsonArray &entries,
                                                                  const KXBinaryImageIndex &images)
{
    std::vector<KestrixStackframe> frames;
    for (const QJsonValue &entry : entries) {
        if (frames.size() >= MaxCrashReportFrames) {
            break;
        }
        if (auto frame = KestrixStackframe::fromCrashReport(entry.toObject(), images)) {
            frames.push_back(std::move(*frame));
        }
    }
    return frames;
}

// Each frame is written as an unnamed object inside the array named by key.
void KestrixStacktrace::write(KXJSONWriter &writer, const char *key, const std::vector<KestrixStackframe> &frames)
{
    writer.beginArray(key);
    for (const KestrixStackframe &frame : frames) {
        frame.writeJson(writer);
    }
    writer.endArray();
}

} // namespace kestrix
