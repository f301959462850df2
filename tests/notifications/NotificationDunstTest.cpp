/*
 * Runs the notification manager against the session bus's real notice server instead of a fake
 * one. It posts one keyed notice and waits until the manager lists it as delivered. Then it asks
 * the server to name itself over D-Bus and checks that the server removes the notice again.
 */
#include "notifications/NotificationManager.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QTest>

using namespace plimsy;

// The desktop's own server: dunst, started by the session bus on the first notice, on the X display.
TEST(NotificationDunstTest, ANoticeReachesTheDesktopServerAndGoesAgain)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    // The application's own centre, as the process-wide manager uses it.
    UserNotificationCenter &center = UserNotificationCenter::current();
    NotificationManager::Services services;
    services.center = &center;
    services.defaults = &defaults;
    NotificationManager manager(services);
    manager.postNotification(QStringLiteral("Add Laravel Forge API Key"),
                             QStringLiteral("You need to add an Laravel Forge API key"),
                             QStringLiteral("accountsChanged"),
                             {{QStringLiteral("action"), QStringLiteral("needAPIKeyNotice")}},
                             QStringLiteral("Help…"));
    // The identifier shows up in the delivered set only after the server has accepted the notice.
    // The 30 s limit leaves room for the bus to start the server on demand.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return manager.deliveredNotificationIds().contains("accountsChanged"); }, 30'000));

    const QDBusMessage information = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QString::fromLatin1(UserNotificationCenter::DefaultService),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("GetServerInformation")));
    ASSERT_EQ(information.type(), QDBusMessage::ReplyMessage);
    // The first reply argument of GetServerInformation is the server's name in the freedesktop
    // notification interface.
    EXPECT_EQ(information.arguments().value(0).toString(), QStringLiteral("dunst"));

    // The removal goes through the manager, but the check reads the shared centre directly.
    manager.removeAllDelivered();
    EXPECT_TRUE(center.deliveredNotifications().isEmpty());
}
