#include "DBusMenuReaders.h"
#include "FakeClock.h"
#include "FakeStatusNotifierWatcher.h"
#include "platform/DBusMenuExporter.h"
#include "platform/StatusItem.h"

#include <QMenu>
#include <QPixmap>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace plimsy;
using namespace plimsy::test;

namespace {

constexpr int Limit = 20'000;

// Each reader of the tray menu holds what it opened for itself: one closing or leaving never releases what
// another shows, Plimsy's own popup included; a reader that leaves the bus without a word releases what it
// held, and one that never says it closed a menu (xfce's panel) holds it for a bounded time after opening it.
TEST(StatusItemReadersTest, EachReaderHoldsWhatItOpenedUntilItClosesLeavesOrLapses)
{
    FakeClock clock;
    FakeSleeper sleeper(clock);
    sleeper.setManual(true);
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.isRunning());
    QMenu menu;
    menu.addAction(QStringLiteral("Refresh"));
    QMenu *account = menu.addMenu(QStringLiteral("Acme"));
    account->addAction(QStringLiteral("web-1"));
    auto item = std::make_unique<StatusItem>();
    const auto end = qScopeGuard([&] {
        item.reset();
        while (sleeper.pending() > 0) {
            clock.advance(std::chrono::hours(24));
            QCoreApplication::processEvents();
        }
    });
    // Time passes, and the waits that came due end.
    const auto advance = [&](std::chrono::milliseconds by) {
        clock.advance(by);
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
        }
    };
    item->setClock(clock, sleeper);
    item->setMenu(&menu);
    item->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.registeredItems().isEmpty(); }, Limit));
    const QString service = watcher.registeredItems().constFirst();
    qRegisterMetaType<QMenu *>();
    QSignalSpy released(item.get(), &StatusItem::menuReleased);
    const auto releasedMenus = [&] {
        QList<QMenu *> menus;
        for (const QList<QVariant> &signal : std::as_const(released)) {
            menus << signal.value(0).value<QMenu *>();
        }
        return menus;
    };

    DBusMenuReader panel(service);
    DBusMenuReader dock(service);
    const MenuRow *acme = panel.layout(0, 1).find(QStringLiteral("Acme"));
    ASSERT_NE(acme, nullptr);
    const int acmeId = acme->id;
    panel.aboutToShow(0);
    panel.event(0, QStringLiteral("opened"));
    panel.aboutToShow(acmeId);
    panel.event(acmeId, QStringLiteral("opened"));
    EXPECT_TRUE(item->isMenuShown(&menu));
    EXPECT_TRUE(item->isMenuShown(account));
    dock.aboutToShow(0);
    dock.event(0, QStringLiteral("opened"));
    dock.event(0, QStringLiteral("closed"));
    auto *exporter = item->findChild<DBusMenuExporter *>();
    ASSERT_NE(exporter, nullptr);
    ASSERT_EQ(exporter->readerCount(), 2);
    dock.leave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exporter->readerCount() == 1; }, Limit));
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, Limit));
    menu.hide();
    EXPECT_TRUE(item->isMenuShown(&menu));
    EXPECT_TRUE(item->isMenuShown(account));
    EXPECT_TRUE(released.isEmpty());

    // The panel closes the account's submenu: the menu holding it stays shown.
    panel.event(acmeId, QStringLiteral("closed"));
    EXPECT_EQ(releasedMenus(), QList<QMenu *>{account});
    EXPECT_TRUE(item->isMenuShown(&menu));
    panel.leave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !item->isMenuShown(&menu); }, Limit));
    EXPECT_EQ(releasedMenus(), (QList<QMenu *>{account, &menu}));

    // A reader that never says it closed a menu (and says a submenu opened, as xfce's panel does): opening
    // it again holds it anew with nothing released in between, as it shows its copy at once, and the new
    // hold lapses on the clock.
    DBusMenuReader xfce(service);
    xfce.aboutToShowGroup({0});
    xfce.settle();
    EXPECT_TRUE(item->isMenuShown(&menu));
    released.clear();
    advance(DBusMenuExporter::UnreportedHoldLimit / 2);
    xfce.aboutToShowGroup({0});
    xfce.aboutToShowGroup({acmeId});
    xfce.event(acmeId, QStringLiteral("opened"));
    EXPECT_TRUE(released.isEmpty());
    EXPECT_TRUE(item->isMenuShown(account));
    released.clear();
    advance(DBusMenuExporter::UnreportedHoldLimit - std::chrono::seconds(1));
    EXPECT_TRUE(item->isMenuShown(&menu));
    EXPECT_TRUE(released.isEmpty());
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return released.size() == 2; }, Limit));
    EXPECT_FALSE(item->isMenuShown(&menu));
    EXPECT_FALSE(item->isMenuShown(account));
}

// Plasma's panel grows a menu it shows to its whole length when an entry of it changes: the images of the
// entries of a shown menu (site states) reach the hosts once no reader shows it, those of other menus at once.
TEST(StatusItemReadersTest, TheImagesOfAShownMenuWaitUntilNoReaderShowsIt)
{
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.isRunning());
    QPixmap red(16, 16);
    red.fill(Qt::red);
    QPixmap green(16, 16);
    green.fill(Qt::green);
    QMenu menu;
    QAction *server = menu.addAction(QIcon(red), QStringLiteral("web-1"));
    QMenu *account = menu.addMenu(QStringLiteral("Acme"));
    QAction *other = account->addAction(QIcon(red), QStringLiteral("db-1"));
    StatusItem item;
    item.setMenu(&menu);
    item.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.registeredItems().isEmpty(); }, Limit));
    PlasmaReader plasma(watcher.registeredItems().constFirst());
    plasma.start();
    const MenuRow top = plasma.layout(0, 1);
    ASSERT_EQ(top.children.size(), 2);
    const int serverId = top.children.at(0).id;
    const int otherId = plasma.layout(top.children.at(1).id, 1).children.value(0).id;
    plasma.open(0);
    plasma.settle();
    plasma.takeChanged();

    server->setIcon(QIcon(green));
    other->setIcon(QIcon(green));
    plasma.settle();
    const QMultiHash<int, QString> whileShown = plasma.takeChanged();
    EXPECT_FALSE(whileShown.contains(serverId, QStringLiteral("icon-data")));
    EXPECT_TRUE(whileShown.contains(otherId, QStringLiteral("icon-data")));

    plasma.close(0);
    plasma.settle();
    EXPECT_TRUE(plasma.takeChanged().contains(serverId, QStringLiteral("icon-data")));
}

} // namespace
