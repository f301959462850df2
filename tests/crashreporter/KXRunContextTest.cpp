/*
 * Tests the run-context record and its neighbours. They cover deciding whether the previous run
 * ended unexpectedly, reading a saved context back from its file, the crash-state file of the
 * kxstate functions, persistent device IDs and the v1 file locations. Most tests build their files
 * in a QTemporaryDir, while the locations test checks the real application-support paths.
 */
#include "crashreporter/support/KXRunContext.h"

#include "crashcore/KXCrashState.h"
#include "crashreporter/support/KXFileLocations.h"
#include "crashreporter/support/KXJSONSerialization.h"
#include "crashreporter/support/KXPersistentDeviceID.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

using namespace kestrix;

namespace {

// Baseline of a foreground, active run. Each ending row copies it, alters one field, and compares
// the result with a fresh copy standing for the current run.
KXRunContextData runningContext()
{
    KXRunContextData context{};
    context.structVersion = KXRunContextVersion;
    context.isForeground = true;
    context.isActive = true;
    context.bootTime = 1700000000000000ULL;
    memset(context.machoUUID, 0xAB, sizeof(context.machoUUID));
    strcpy(context.bundleVersion, "42");
    return context;
}

// isAppExtension is passed straight to endedUnexpectedly, and expected is the answer for the
// altered previous context.
struct EndingRow
{
    const char *name;
    void (*change)(KXRunContextData &previous);
    bool isAppExtension;
    bool expected;
};

std::ostream &operator<<(std::ostream &out, const EndingRow &row)
{
    return out << row.name;
}

// Only the unaltered context outside an app extension counts as unexpected. Each other row shows
// one change that rules it out, down to bootTime differing by one or a single byte of the build
// UUID.
const EndingRow EndingRows[] = {
    {"in_use_and_nothing_changed", [](KXRunContextData &) {}, false, true},
    {"in_an_app_extension", [](KXRunContextData &) {}, true, false},
    {"terminating", [](KXRunContextData &p) { p.isTerminating = true; }, false, false},
    {"debugger_attached", [](KXRunContextData &p) { p.isDebuggerAttached = true; }, false, false},
    {"rebooted", [](KXRunContextData &p) { p.bootTime += 1; }, false, false},
    {"other_version", [](KXRunContextData &p) { strcpy(p.bundleVersion, "43"); }, false, false},
    {"other_build", [](KXRunContextData &p) { p.machoUUID[15] = 0; }, false, false},
    {"in_background", [](KXRunContextData &p) { p.isForeground = false; }, false, false},
    {"not_active", [](KXRunContextData &p) { p.isActive = false; }, false, false},
};

class KXRunContextEndingTest : public ::testing::TestWithParam<EndingRow>
{
};

TEST_P(KXRunContextEndingTest, decidesWhetherThePreviousRunEndedUnexpectedly)
{
    const EndingRow &row = GetParam();
    KXRunContextData previous = runningContext();
    row.change(previous);
    // runningContext() is called again so the current run is the unaltered baseline.
    EXPECT_EQ(KXRunContext::endedUnexpectedly(&previous, runningContext(), row.isAppExtension), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, KXRunContextEndingTest, ::testing::ValuesIn(EndingRows), [](const auto &info) {
    return std::string(info.param.name);
});

TEST(KXRunContextTest, noPreviousRunWithoutAContextOrFromAFileOfAnotherSizeOrVersion)
{
    // A null previous context means there is no earlier run to judge.
    EXPECT_FALSE(KXRunContext::endedUnexpectedly(nullptr, runningContext(), false));
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("run_context"));
    const KXRunContextData context = runningContext();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The struct is written raw, byte for byte, as read expects it.
    file.write(reinterpret_cast<const char *>(&context), sizeof(context));
    file.close();
    const auto read = KXRunContext::read(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_STREQ(read->bundleVersion, "42");

    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    // One extra byte makes the file longer than the struct, and read refuses it.
    EXPECT_FALSE(KXRunContext::read(path).has_value());

    KXRunContextData older = context;
    // The size now matches but the version is 4, and read refuses this too, so it checks the
    // version as well as the size.
    older.structVersion = 4;
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char *>(&older), sizeof(older));
    file.close();
    EXPECT_FALSE(KXRunContext::read(path).has_value());
    // 3 maps to critical, and an unknown value such as 4 gives an empty string.
    EXPECT_EQ(KXRunContext::thermalStateName(3), QStringLiteral("critical"));
    EXPECT_TRUE(KXRunContext::thermalStateName(4).isEmpty());
}

TEST(KXCrashStateTest, aFailedWriteKeepsTheStateOfTheLastGoodOne)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("App-CrashState.json"));
    KXCrashState state;
    // A fresh state file holds version 1 and crashedLastLaunch false.
    ASSERT_TRUE(kxstateInitialize(&state, QFile::encodeName(path).constData(), false, true));
    EXPECT_EQ(KXJSONSerialization::readObjectFromFile(path).value_or(QJsonObject()),
              QJsonObject({{QStringLiteral("version"), 1}, {QStringLiteral("crashedLastLaunch"), false}}));
    state.crashedThisLaunch = true;
    // The write stores crashedThisLaunch under crashedLastLaunch, for the next launch to read.
    ASSERT_TRUE(kxstateWrite(&state));

    // With the temporary file's place taken, the write fails, and the recorded crash must stay.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".tmp")));
    state.crashedThisLaunch = false;
    EXPECT_FALSE(kxstateWrite(&state));
    EXPECT_TRUE(KXJSONSerialization::readObjectFromFile(path)->value(QStringLiteral("crashedLastLaunch")).toBool());
}

TEST(KXCrashStateTest, durationsFollowTheForeground)
{
    QTemporaryDir directory;
    KXCrashState state;
    // With true as the third argument crashedLastLaunch starts true; the return value is not
    // checked here.
    kxstateInitialize(&state, QFile::encodeName(directory.filePath(QStringLiteral("s.json"))).constData(), true, true);
    EXPECT_TRUE(state.crashedLastLaunch);
    state.appStateTransitionTime -= 2000000000ULL; // two seconds in the foreground
    // Leaving the foreground adds the time since appStateTransitionTime to the active duration.
    // EXPECT_GE allows for real time that also passed.
    kxstateNotifyForeground(&state, false);
    EXPECT_GE(state.activeDurationSinceLaunch, 2.0);
    EXPECT_EQ(state.backgroundDurationSinceLaunch, 0.0);
    state.appStateTransitionTime -= 3000000000ULL;
    // The app is now in the background, so the crash adds the shifted three seconds to the
    // background duration.
    kxstateNotifyCrash(&state);
    EXPECT_GE(state.backgroundDurationSinceLaunch, 3.0);
    EXPECT_TRUE(state.crashedThisLaunch);
}

TEST(KXPersistentDeviceIDTest, staysTheSameAcrossLoadsAndCompletesAPartialFile)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("shared/device-id.json"));
    // The "shared" folder does not exist yet. The second load returning the same IDs shows the
    // first one saved them.
    const KXPersistentDeviceID first = KXPersistentDeviceID::load(path);
    EXPECT_EQ(first.external().size(), 40);
    EXPECT_EQ(first.internal().size(), 40);
    EXPECT_NE(first.external(), first.internal());
    const KXPersistentDeviceID second = KXPersistentDeviceID::load(path);
    EXPECT_EQ(second.external(), first.external());
    EXPECT_EQ(second.internal(), first.internal());

    // A file holding only deviceID: load keeps it as the external ID, generates the internal one
    // and writes that back under internalDeviceID.
    ASSERT_TRUE(KXJSONSerialization::writeObjectToFile(
        QJsonObject({{QStringLiteral("deviceID"), QStringLiteral("0123456789abcdef0123456789abcdef01234567")}}), path));
    const KXPersistentDeviceID completed = KXPersistentDeviceID::load(path);
    EXPECT_EQ(completed.external(), QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    EXPECT_EQ(completed.internal().size(), 40);
    EXPECT_EQ(KXJSONSerialization::readObjectFromFile(path)->value(QStringLiteral("internalDeviceID")).toString(),
              completed.internal());
}

TEST(KXFileLocationsTest, keepsEverythingAndTheDeviceIDInApplicationSupport)
{
    const KXFileLocations locations = KXFileLocations::v1();
    const QString support = plimsy::AppPaths::applicationSupport();
    EXPECT_EQ(locations.events, support + QStringLiteral("/com.kestrix.Kestrix/com.tindrel.Plimsy/v1/events"));
    // The report, feature-flag and device-ID folders are expected to exist as directories once the
    // locations are built.
    EXPECT_TRUE(QFileInfo(locations.crashCoreReports).isDir());
    EXPECT_TRUE(QFileInfo(locations.featureFlags).isDir());
    EXPECT_EQ(locations.persistentDeviceID,
              support + QStringLiteral("/kestrix-shared-com.tindrel.Plimsy/device-id.json"));
    EXPECT_TRUE(QFileInfo(QFileInfo(locations.persistentDeviceID).path()).isDir());
    // The device ID file must lie outside the caches folder.
    EXPECT_FALSE(locations.persistentDeviceID.startsWith(plimsy::AppPaths::caches()));
}

} // namespace
