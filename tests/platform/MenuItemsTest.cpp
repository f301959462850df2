/*
 * Tests the MenuItems helpers on plain QMenu and QAction objects: lookup by tag across kinds and
 * nested submenus, insertion by index, clearing, state images against check marks, how states
 * export over D-Bus, quiet re-sets, typed represented objects, and the notice posted before an
 * item's action. Each test builds its own stack QMenu, and submenus come from addSubmenu, so their
 * QMenu is parented to the menu above them.
 */
#include "platform/MenuItems.h"

#include "platform/DBusMenuItem.h"
#include "platform/NotificationCenter.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>

using namespace plimsy;

namespace {

// Makes a tagged item, hangs a new QMenu (a child of menu) under it and appends the item,
// returning the submenu so callers can nest further; the default tag is an empty MenuTag.
QMenu *addSubmenu(QMenu *menu, const QString &title, MenuTag tag = {})
{
    QAction *item = MenuItems::makeItem(menu, title, tag);
    auto *submenu = new QMenu(menu);
    item->setMenu(submenu);
    menu->addAction(item);
    return submenu;
}

} // namespace

TEST(MenuItemsTest, TagsOfDifferentKindsNeverMatchEachOther)
{
    QMenu menu;
    // A server whose id equals a section number, and a site with the same id as a server.
    QAction *section = MenuItems::makeSeparator(&menu, MenuTag::section(9998));
    menu.addAction(section);
    // The server's submenu item carries the same number as the section, so only the tag's kind
    // tells them apart.
    QMenu *server = addSubmenu(&menu, QStringLiteral("web-1"), MenuTag::server(9998));
    QAction *site = MenuItems::makeItem(server, QStringLiteral("example.com"), MenuTag::site(9998));
    server->addAction(site);

    EXPECT_EQ(MenuItems::itemWithTag(&menu, MenuTag::section(9998)), section);
    // The server tag finds the submenu's own item, not anything inside it, hence the title check.
    EXPECT_EQ(MenuItems::findItem(&menu, MenuTag::server(9998))->text(), QStringLiteral("web-1"));
    // The site lives inside the server's submenu, so this lookup must descend into submenus.
    EXPECT_EQ(MenuItems::findItem(&menu, MenuTag::site(9998)), site);
    EXPECT_EQ(MenuItems::findItem(&menu, MenuTag::site(1)), nullptr);

    // Removing by the section tag takes away one item only; the server item with the same number
    // stays, as the next line checks.
    EXPECT_EQ(MenuItems::removeItemsWithTag(&menu, MenuTag::section(9998)), 1);
    EXPECT_NE(MenuItems::findItem(&menu, MenuTag::server(9998)), nullptr);
}

TEST(MenuItemsTest, FindGivesTheFirstMatchInMenuOrderTwoLevelsDeep)
{
    QMenu menu;
    QMenu *first = addSubmenu(&menu, QStringLiteral("A"));
    QMenu *deep = addSubmenu(first, QStringLiteral("A1"));
    QAction *wanted = MenuItems::makeItem(deep, QStringLiteral("deep"), MenuTag::site(7));
    deep->addAction(wanted);
    QMenu *second = addSubmenu(&menu, QStringLiteral("B"));
    // B's site is only one level deep but comes later in menu order than the one under A, A1.
    second->addAction(MenuItems::makeItem(second, QStringLiteral("later"), MenuTag::site(7)));

    // Search is depth-first in menu order: A's subtree is searched fully before B is reached.
    EXPECT_EQ(MenuItems::findItem(&menu, MenuTag::site(7)), wanted);
    // indexTree keeps the same first match, so a later duplicate does not overwrite an earlier
    // one.
    EXPECT_EQ(MenuItems::indexTree(&menu).value(MenuTag::site(7)), wanted);
    // A null menu yields no item rather than failing.
    EXPECT_EQ(MenuItems::findItem(nullptr, MenuTag::site(7)), nullptr);
}

TEST(MenuItemsTest, InsertByIndexAndClearDeletesSubmenus)
{
    QMenu menu;
    for (const char *title : {"a", "c"}) {
        menu.addAction(MenuItems::makeItem(&menu, QString::fromLatin1(title)));
    }
    MenuItems::insertItem(&menu, 1, MenuItems::makeItem(&menu, QStringLiteral("b")));
    // An index past the end appends, so "d" lands after "c".
    MenuItems::insertItem(&menu, 99, MenuItems::makeItem(&menu, QStringLiteral("d")));
    QStringList titles;
    for (const QAction *item : menu.actions()) {
        titles << item->text();
    }
    EXPECT_EQ(titles, (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(MenuItems::indexOf(&menu, menu.actions().at(2)), 2);

    QPointer<QMenu> submenu = addSubmenu(&menu, QStringLiteral("sub"));
    MenuItems::clear(&menu);
    EXPECT_TRUE(menu.actions().isEmpty());
    // The QPointer turns null only when the submenu is deleted, so clear deletes submenus rather
    // than only detaching their actions.
    EXPECT_TRUE(submenu.isNull());
}

TEST(MenuItemsTest, StateShowsItsImageOrACheckMark)
{
    QMenu menu;
    QAction *item = MenuItems::makeItem(&menu, QStringLiteral("site"));
    QPixmap green(8, 8);
    green.fill(Qt::green);
    MenuItems::setState(item, MenuItemState::On);
    EXPECT_TRUE(item->isChecked());
    // With no image for On, the state is shown by the check mark alone.
    EXPECT_TRUE(item->icon().isNull());

    MenuItems::setStateImage(item, MenuItemState::On, QIcon(green));
    // Once On has an image, the image replaces the check mark.
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(item->icon().isNull());

    // A state without an image of its own shows a blank one, which keeps the room the image takes.
    MenuItems::setState(item, MenuItemState::Off);
    EXPECT_EQ(MenuItems::state(item), MenuItemState::Off);
    ASSERT_FALSE(item->icon().isNull());
    EXPECT_EQ(item->icon().pixmap(16).toImage().pixelColor(8, 8).alpha(), 0);
    EXPECT_FALSE(item->isChecked());
}

// An item that shows its state by the check mark alone reads over D-Bus as a check item off as well as on,
// so a host draws it alike either way.
TEST(MenuItemsTest, ACheckItemIsOneOnAndOff)
{
    QMenu menu;
    QAction *item = MenuItems::makeItem(&menu, QStringLiteral("Favorite"));
    // Returning to Off after On checks that the toggle type survives the round trip.
    for (const MenuItemState state : {MenuItemState::Off, MenuItemState::On, MenuItemState::Off}) {
        MenuItems::setState(item, state);
        const QVariantMap exported = DBusMenuItem::properties(item);
        EXPECT_EQ(exported.value(QStringLiteral("toggle-type")), QStringLiteral("checkmark"));
        EXPECT_EQ(exported.value(QStringLiteral("toggle-state")), state == MenuItemState::On ? 1 : 0);
    }
    // An item never given a state exports no toggle type at all.
    EXPECT_FALSE(DBusMenuItem::properties(MenuItems::makeItem(&menu, QStringLiteral("About…")))
                     .contains(QStringLiteral("toggle-type")));
}

// A site check sets every site item's state again each pass: only a change may reach the menu (and a
// D-Bus host behind it).
TEST(MenuItemsTest, SettingWhatAnItemAlreadyHoldsAnnouncesNothing)
{
    QMenu menu;
    QAction *item = MenuItems::makeItem(&menu, QStringLiteral("site"), MenuTag::site(7));
    menu.addAction(item);
    QPixmap red(8, 8);
    red.fill(Qt::red);
    const QIcon off(red);
    MenuItems::setStateImage(item, MenuItemState::Off, off);
    MenuItems::setState(item, MenuItemState::Off);

    // The spy starts after the first set-up, so only the re-sets below are counted.
    QSignalSpy changes(item, &QAction::changed);
    MenuItems::setTag(item, MenuTag::site(7));
    MenuItems::setStateImage(item, MenuItemState::Off, off);
    // Same tag, same icon and same state as already held: none of these may emit changed.
    MenuItems::setState(item, MenuItemState::Off);
    EXPECT_EQ(changes.count(), 0);

    MenuItems::setState(item, MenuItemState::On);
    // Greater-than rather than one, since a single state change may emit more than once.
    EXPECT_GT(changes.count(), 0);
    EXPECT_EQ(MenuItems::tag(item), MenuTag::site(7));
}

TEST(MenuItemsTest, RepresentedObjectIsReadBackOnlyAsItsOwnType)
{
    QMenu menu;
    QAction *item = MenuItems::makeItem(&menu, QStringLiteral("account"));
    EXPECT_FALSE(MenuItems::representedObject<QString>(item).has_value());
    MenuItems::setRepresentedObject(item, QStringLiteral("uuid-1"));
    EXPECT_EQ(MenuItems::representedObject<QString>(item), QStringLiteral("uuid-1"));
    // A stored QString does not read back as qint64.
    EXPECT_FALSE(MenuItems::representedObject<qint64>(item).has_value());
    MenuItems::setRepresentedObject(item, 5);
    // Setting qint64(5) over int(5) must still replace the stored value, or the qint64 read below
    // would come back empty.
    MenuItems::setRepresentedObject(item, qint64(5)); // equal as a QVariant, not the same type
    EXPECT_EQ(MenuItems::representedObject<qint64>(item), 5);
}

TEST(MenuItemsTest, ChoosingAnItemAnnouncesItsTitleBeforeItsActionRuns)
{
    QMenu menu;
    QAction *item = MenuItems::makeItem(&menu, QStringLiteral("Deploy Now"));
    QStringList seen;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("NSMenuWillSendActionNotification"), &context, [&seen](const Notification &notification) {
            seen << notification.userInfo.value(QStringLiteral("MenuItem")).toString();
        });
    QObject::connect(item, &QAction::triggered, [&seen] { seen << QStringLiteral("action"); });
    item->trigger();
    // The observer's entry, the item's title taken from the notice's "MenuItem" value, precedes
    // the triggered slot's entry.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Deploy Now"), QStringLiteral("action")}));
}
