/*
 * Sets up crash capture for the process through a single shared instance. install picks a fresh
 * report ID, derives the crash, recrash and crash-state paths from the directory, and copies them
 * as fixed-size C strings into the core context. It then loads the last launch's crash state,
 * installs the sentries and stores the system info as compact JSON. Once installed, notifications
 * for becoming or resigning active update the crash state's foreground flag, and setCrashTypes
 * swaps sentries in place.
 */
#include "crashreporter/support/KX_CrashCore.h"

#include "crashcore/KXBinaryImages.h"
#include "crashcore/KXCrashCoreContext.h"
#include "crashcore/KXRunContextData.h"
#include "crashreporter/support/KXFilesystem.h"
#include "crashreporter/support/KXJSONSerialization.h"
#include "crashreporter/support/KXLogger.h"
#include "crashreporter/support/KX_SystemInfo.h"
#include "platform/BundleInfo.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QUuid>

#include <errno.h>

#include <cstring>

namespace kestrix {

namespace {

// Truncates to size minus one bytes and always terminates: a 10-byte text in an 8-byte buffer
// keeps 7 bytes plus a zero. size must be at least 1.
void copyText(char *destination, size_t size, const QByteArray &text)
{
    const size_t length = std::min(static_cast<size_t>(text.size()), size - 1);
    memcpy(destination, text.constData(), length);
    destination[length] = 0;
}

// Uses glibc's program_invocation_short_name, the name the program was run under, without its
// directory.
QString processName()
{
    return QString::fromLocal8Bit(program_invocation_short_name);
}

} // namespace

KX_CrashCore &KX_CrashCore::sharedInstance()
{
    static KX_CrashCore instance;
    return instance;
}

// Until install or setCrashTypes changes it, crashTypes() reports every type.
KX_CrashCore::KX_CrashCore()
{
    kxcoreContext()->crashTypes = KXCrashTypeAll;
}

// A second call changes nothing and returns the types installed so far. The result comes from
// kxsentryInstall, not from the request.
uint32_t KX_CrashCore::install(uint32_t crashTypes, const QString &directory)
{
    KXCrashCoreContext *context = kxcoreContext();
    if (m_isInstalled) {
        return context->crashTypes;
    }
    m_directory = directory;
    // One ID names both report files of this launch, "CrashReport-<ID>.json" and
    // "RecrashReport-<ID>.json".
    const QString reportID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QDir dir(directory);
    const QString crashReportPath = dir.filePath(QStringLiteral("CrashReport-%1.json").arg(reportID));
    const QString recrashReportPath = dir.filePath(QStringLiteral("RecrashReport-%1.json").arg(reportID));
    const QString bundleName = QString::fromLatin1(plimsy::BundleInfo::Name);
    // Named after the bundle, or after the process when the bundle name is empty, so the same file
    // is found on every launch, unlike the report files.
    m_crashStatePath =
        dir.filePath(QStringLiteral("%1-CrashState.json").arg(bundleName.isEmpty() ? processName() : bundleName));
    context->crashTypes = crashTypes;

    // A failure to create the directory is only logged, and install goes on.
    if (const auto error = KXFilesystem::ensurePathExists(directory)) {
        kxLogError(*error);
    }
    kximagesRefresh();
    copyText(context->reportID, sizeof(context->reportID), reportID.toLatin1());
    copyText(context->reportDirectory, sizeof(context->reportDirectory), QFile::encodeName(directory));
    copyText(context->crashReportPath, sizeof(context->crashReportPath), QFile::encodeName(crashReportPath));
    copyText(context->recrashReportPath, sizeof(context->recrashReportPath), QFile::encodeName(recrashReportPath));
    // Must come after m_crashStatePath is set, because it reads that path.
    loadAndStartCrashState();
    context->crashTypes = kxsentryInstall(&context->sentry, crashTypes, kxcoreOnCrash, context);
    kximagesIndexInBackground(); // once the sentries are in, so its thread starts with its signal stack

    QJsonObject info = KX_SystemInfo::systemInfo();
    bool jailbroken = false;
    // jailbroken becomes true when the name of any loaded image contains the searched text.
    for (const KXBinaryImage *image : kximagesList()) {
        jailbroken = jailbroken || strstr(image->name, "MobileSubstrate") != nullptr;
    }
    info.insert(QStringLiteral("jailbroken"), jailbroken);
    const QByteArray json = QJsonDocument(info).toJson(QJsonDocument::Compact);
    if (json.isEmpty()) {
        kxLogError(QStringLiteral("Could not serialize system info. Crash reports will be missing vital data."));
    } else {
        // The strdup copy stays in the context for the life of the process. When serialization
        // yields nothing, the field is left as it was.
        context->systemInfoJSON = strdup(json.constData());
    }
    copyText(context->processName, sizeof(context->processName), processName().toUtf8());
    m_isInstalled = true;
    observeApplicationState();
    return context->crashTypes;
}

// Only a readable file with "version" 1 supplies crashedLastLaunch; a missing file, a read error
// or another version leaves it false. Foreground is passed as true only when a run context exists
// and has isForeground set.
void KX_CrashCore::loadAndStartCrashState()
{
    bool crashedLastLaunch = false;
    if (m_crashStatePath.isEmpty()) {
        kxLogError(QStringLiteral("Invalid path: %1").arg(m_crashStatePath));
    } else if (QFile::exists(m_crashStatePath)) {
        QString error;
        const auto object = KXJSONSerialization::readObjectFromFile(m_crashStatePath, &error);
        if (!object) {
            kxLogError(QStringLiteral("%1: Could not load file: %2").arg(m_crashStatePath, error));
        } else if (object->value(QStringLiteral("version")).toInt(-1) != 1) {
            kxLogError(QStringLiteral("Version mismatch"));
        } else {
            crashedLastLaunch = object->value(QStringLiteral("crashedLastLaunch")).toBool();
        }
    }
    const KXRunContextData *run = kxrunContext();
    kxstateInitialize(&kxcoreContext()->state,
                      QFile::encodeName(m_crashStatePath).constData(),
                      crashedLastLaunch,
                      run != nullptr && run->isForeground);
}

void KX_CrashCore::observeApplicationState()
{
    // Replacing the pointer destroys any earlier context object.
    m_observerContext = std::make_unique<QObject>();
    auto &center = plimsy::NotificationCenter::defaultCenter();
    center.addObserver(QStringLiteral("NSApplicationDidResignActiveNotification"),
                       m_observerContext.get(),
                       [this](const plimsy::Notification &) { applicationDidEnterBackground(); });
    center.addObserver(QStringLiteral("NSApplicationDidBecomeActiveNotification"),
                       m_observerContext.get(),
                       [this](const plimsy::Notification &) { applicationWillEnterForeground(); });
}

uint32_t KX_CrashCore::crashTypes() const
{
    return kxcoreContext()->crashTypes;
}

// Before install it only records the types. After install it removes the sentries whose types are
// in the old set but not the new one, then installs the new set: old 0b0111 and new 0b0101 remove
// 0b0010.
void KX_CrashCore::setCrashTypes(uint32_t crashTypes)
{
    KXCrashCoreContext *context = kxcoreContext();
    if (!m_isInstalled) {
        context->crashTypes = crashTypes;
        return;
    }
    kxsentryUninstall(context->crashTypes & ~crashTypes);
    context->crashTypes = kxsentryInstall(&context->sentry, crashTypes, kxcoreOnCrash, context);
}

void KX_CrashCore::setUserSectionCallback(KXCrashUserSectionCallback callback)
{
    kxcoreContext()->userSectionCallback = callback;
}

void KX_CrashCore::setThreadTracingEnabled(bool enabled)
{
    kxcoreContext()->sentry.threadTracingEnabled = enabled;
}

void KX_CrashCore::setCrashTimeDeliveryCallback(void (*callback)())
{
    kxcoreContext()->sentry.crashTimeDeliveryCallback = callback;
}

// Returns a reference into the shared core context, so it reflects later changes to the state.
const KXCrashState &KX_CrashCore::crashState() const
{
    return kxcoreContext()->state;
}

void KX_CrashCore::applicationDidBecomeActive()
{
    kxstateNotifyForeground(&kxcoreContext()->state, true);
}

void KX_CrashCore::applicationWillResignActive()
{
    kxstateNotifyForeground(&kxcoreContext()->state, true);
}

void KX_CrashCore::applicationWillEnterForeground()
{
    kxstateNotifyForeground(&kxcoreContext()->state, true);
}

void KX_CrashCore::applicationDidEnterBackground()
{
    kxstateNotifyForeground(&kxcoreContext()->state, false);
}

QString KX_CrashCore::reportID() const
{
    return QString::fromLatin1(kxcoreContext()->reportID);
}

QString KX_CrashCore::crashReportPath() const
{
    return QFile::decodeName(kxcoreContext()->crashReportPath);
}

QString KX_CrashCore::recrashReportPath() const
{
    return QFile::decodeName(kxcoreContext()->recrashReportPath);
}

QString KX_CrashCore::crashStatePath() const
{
    return m_crashStatePath;
}

} // namespace kestrix
