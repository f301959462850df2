/*
 * Checks how the status menu is laid out: its fixed items, the Custom Servers and Favorites
 * sections, server and site submenus, account order, ids that collide with section tags, and long
 * names. Each test fills the fake Forge and the stores, starts the fixture's controller, and reads
 * the menu's titles once the work settles. After a store is saved, two rounds of event processing
 * let its change reach the menu before anything is checked. Forge data has to be in place before
 * start() and networkUp(), which is when it is loaded.
 */
#include "StatusMenuFixture.h"
#include "menu/CustomServerStore.h"
#include "menu/FavoriteSitesStore.h"
#include "menu/MainMenu.h"
#include "menu/MenuRepresenter.h"
#include "menu/MenuTags.h"
#include "menu/SiteMenu.h"

using namespace plimsy;
using namespace plimsy::test;

namespace {

// Adds nothing of its own; it runs the StatusMenuFixture helpers under this suite's name.
class MenuBuildersTest : public StatusMenuFixture
{
};

// With nothing between them, the second of two separators is not shown.
const QStringList FixedLayout{"Up to Date",
                              "-",
                              "[Open Terminal Here]",
                              "[Copy Path]",
                              "Refresh",
                              "-",
                              "[-]",
                              "Preferences…",
                              "-",
                              "About…",
                              "Quit"};

} // namespace

TEST_F(MenuBuildersTest, FixedLayoutWithAndWithoutCustomServers)
{
    // With no accounts or servers, only the fixed items are built.
    start();
    EXPECT_EQ(titles(menu()), FixedLayout);
    EXPECT_NE(MenuItems::itemWithTag(menu(), MenuTags::ServerAreaEnd), nullptr);
    // Counting from zero, index 6 is the bracketed "[-]" in FixedLayout, so the end of the server
    // area is the second separator, the one that is not shown.
    EXPECT_EQ(MenuItems::indexOf(menu(), MenuItems::itemWithTag(menu(), MenuTags::ServerAreaEnd)), 6);

    CustomServer box{QUuid::createUuid(), "Backup box", "backup.example.net", "admin", std::nullopt};
    CustomServerStore(defaults).save({box});
    // A single save is not checked until both rounds have run, since the rebuild may only happen
    // in the second.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The section comes after the server area's end and gets its own separator before Preferences.
    EXPECT_EQ(titles(menu()),
              (QStringList{"Up to Date",
                           "-",
                           "[Open Terminal Here]",
                           "[Copy Path]",
                           "Refresh",
                           "-",
                           "[-]",
                           "Custom Servers",
                           "-",
                           "Preferences…",
                           "-",
                           "About…",
                           "Quit"}));
    QAction *custom = MenuItems::itemWithTag(menu(), MenuTags::CustomServers);
    ASSERT_NE(custom, nullptr);
    ASSERT_EQ(custom->menu()->actions().size(), 1);
    // The one row holds the saved CustomServer as its represented object, and it is compared by
    // value.
    EXPECT_EQ(MenuItems::representedObject<CustomServer>(custom->menu()->actions().first()), box);

    // Rebuilding again never doubles the section; an empty list removes it.
    MainMenu(controller.get(), menu()).updateCustomServers();
    EXPECT_EQ(titles(menu()).count("Custom Servers"), 1);
    CustomServerStore(defaults).save({});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Saving an empty list removes both the section and its separator, which leaves exactly the
    // fixed layout.
    EXPECT_EQ(titles(menu()), FixedLayout);
}

TEST_F(MenuBuildersTest, CustomServersNeedTheEndOfTheServerArea)
{
    start();
    CustomServerStore(defaults).save({{QUuid::createUuid(), "box", "h", "u", 22}});
    // Once the anchor is gone, updateCustomServers has nowhere to put the section, so none is
    // added even though a server is saved.
    MenuItems::removeItemsWithTag(menu(), MenuTags::ServerAreaEnd);
    MainMenu(controller.get(), menu()).updateCustomServers();
    EXPECT_EQ(MenuItems::itemWithTag(menu(), MenuTags::CustomServers), nullptr);
}

TEST_F(MenuBuildersTest, FavoritesAboveTheServersLeavingOutWhatIsNotLoaded)
{
    const Account account = addAccount("Main");
    auto &server = forge.addServer(forge.addOrganization("Acme").slug, "web");
    const auto &named = forge.addSite(server.id, "shop.example");
    const auto &unnamed = forge.addSite(server.id, "blog.example");
    // With no name attribute, this site later shows as "Site".
    forge.site(unnamed.id)->attributes.remove("name");
    start();
    networkUp();
    waitUntilIdle();

    FavoriteSitesStore favorites(defaults);
    // Of the four entries, only the first and the last survive: site 999 was never loaded, and no
    // account has the uuid "gone".
    favorites.save({{*account.uuid, server.id, named.id},
                    {*account.uuid, server.id, 999},               // not loaded
                    {QStringLiteral("gone"), server.id, named.id}, // account removed
                    {*account.uuid, server.id, unnamed.id}});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QStringList items = titles(menu());
    ASSERT_GE(items.size(), 8);
    // The header goes at index 6, right after "Refresh" and its separator. The unnamed site reads
    // "Site", and a separator closes the section.
    EXPECT_EQ(items.mid(6, 4), (QStringList{"Favorites", "shop.example", "Site", "-"}));
    // The header is only a label and cannot be chosen.
    EXPECT_FALSE(itemTitled(menu(), "Favorites")->isEnabled());
    QAction *shop = itemTitled(menu(), "shop.example");
    ASSERT_NE(shop->menu(), nullptr);
    // The favourite row opens the site's own submenu, so its Favorite item shows as on.
    EXPECT_EQ(MenuItems::state(itemTitled(shop->menu(), "Favorite")), MenuItemState::On);

    // Every favourite left out: neither header nor separator.
    favorites.save({{*account.uuid, server.id, 999}});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(MenuItems::itemWithTag(menu(), MenuTags::Favorites), nullptr);
    EXPECT_EQ(MenuItems::itemWithTag(menu(), MenuTags::FavoritesSeparator), nullptr);
}

TEST_F(MenuBuildersTest, SiteSubmenuItemsCarryTheirSiteAndState)
{
    const Account account = addAccount("Main");
    auto &server = forge.addServer(forge.addOrganization("Acme").slug, "web");
    auto &site = forge.addSite(server.id, "shop.example");
    // The branch " main " is trimmed, which gives "Deploy Site (main)".
    forge.site(site.id)->attributes.insert("repository",
                                           QJsonObject{{"provider", "github"}, {"url", "x"}, {"branch", " main "}});
    auto &plain = forge.addSite(server.id, "blog.example");
    // A branch of spaces only counts as no branch, so the deploy item reads just "Deploy Site".
    forge.site(plain.id)->attributes.insert("repository", QJsonObject{{"provider", "github"}, {"branch", "  "}});
    // A stored webhook for this site is what turns "Notify on Deploy" on.
    webhooks.save({site.id, server.id, 77, QDateTime::currentDateTimeUtc()});
    start();
    networkUp();
    waitUntilIdle();

    QAction *serverItem = MenuItems::findItem(menu(), MenuTag::server(server.id));
    ASSERT_NE(serverItem, nullptr);
    // The sites come after the server's actions in name order. shop was added before blog, yet
    // blog is listed first.
    EXPECT_EQ(titles(serverItem->menu()),
              (QStringList{"Open Terminal",
                           "Copy IP Address",
                           "Open Forge",
                           "-",
                           "Reboot",
                           "Restart PHP",
                           "Restart MySQL",
                           "Restart Nginx",
                           "Restart Postgres",
                           "-",
                           "Upload SSH Key",
                           "Logs",
                           "-",
                           "blog.example",
                           "shop.example"}));
    // An action on the server carries the server and its account but no site id.
    const auto serverPayload = MenuItems::representedObject<MenuRepresenter>(itemTitled(serverItem->menu(), "Reboot"));
    ASSERT_TRUE(serverPayload.has_value());
    EXPECT_EQ(serverPayload->serverId, server.id);
    EXPECT_FALSE(serverPayload->siteId.has_value());
    EXPECT_EQ(serverPayload->account->uuid, account.uuid);

    QAction *siteItem = MenuItems::findItem(menu(), MenuTag::site(site.id));
    ASSERT_NE(siteItem, nullptr);
    QMenu *siteMenu = siteItem->menu();
    EXPECT_EQ(titles(siteMenu),
              (QStringList{"Deploy Site (main)",
                           "Reboot PHP",
                           "Deployment Log",
                           "Site Log",
                           "-",
                           "Open Terminal",
                           "-",
                           "Deployment Script",
                           "Edit .env",
                           "Nginx Configuration",
                           "Notify on Deploy",
                           "Favorite",
                           "-",
                           "Visit Site",
                           "Open Forge"}));
    EXPECT_EQ(MenuItems::state(itemTitled(siteMenu, "Notify on Deploy")), MenuItemState::On);
    EXPECT_EQ(MenuItems::state(itemTitled(siteMenu, "Favorite")), MenuItemState::Off);
    // Site actions carry both the site id and the server id.
    const auto payload = MenuItems::representedObject<MenuRepresenter>(itemTitled(siteMenu, "Edit .env"));
    EXPECT_EQ(payload->siteId, site.id);
    EXPECT_EQ(payload->serverId, server.id);

    QAction *plainItem = MenuItems::findItem(menu(), MenuTag::site(plain.id));
    EXPECT_EQ(MenuItems::items(plainItem->menu()).first()->text(), QStringLiteral("Deploy Site"));
    EXPECT_EQ(MenuItems::state(itemTitled(plainItem->menu(), "Notify on Deploy")), MenuItemState::Off);
}

TEST_F(MenuBuildersTest, ReorderAccountsOnlyWithACompleteList)
{
    start();
    QMenu &m = *menu();
    // New rows are inserted after the first three fixed items, so the three account rows sit at
    // indices 3 to 5.
    int index = 3;
    for (const char *id : {"a", "b", "c"}) {
        QAction *item = MenuItems::makeItem(&m, QString::fromLatin1(id).toUpper(), MenuTags::AccountItem);
        MenuItems::setRepresentedObject(item, QString::fromLatin1(id));
        MenuItems::insertItem(&m, index++, item);
    }
    const auto accountTitles = [&] { return titles(&m).mid(3, 3); };
    ASSERT_EQ(accountTitles(), (QStringList{"A", "B", "C"}));
    // This list names only two of the three account rows, so it is ignored and the order stays A,
    // B, C.
    MainMenu::reorderAccounts(&m, {"c", "a"});
    EXPECT_EQ(accountTitles(), (QStringList{"A", "B", "C"}));
    // A list that names every row reorders the rows by their represented ids.
    MainMenu::reorderAccounts(&m, {"c", "a", "b"});
    EXPECT_EQ(accountTitles(), (QStringList{"C", "A", "B"}));
}

TEST_F(MenuBuildersTest, ServersAndSitesWhoseIdsEqualSectionNumbersLeaveTheSectionsIntact)
{
    const Account account = addAccount("Main");
    const QString organization = forge.addOrganization("Acme").slug;
    // Forge ids are free to equal the numbers of the menu's own sections and each other.
    const qint64 areaEnd = MenuTags::ServerAreaEnd.value;
    const qint64 favorites = MenuTags::Favorites.value;
    forge.addServer(organization, "alpha", areaEnd);
    forge.addServer(organization, "beta", favorites);
    // The site "shop" belongs to server alpha (id areaEnd) and has the Favorites number as its own
    // id; "blog" is the reverse case, on beta with the id areaEnd.
    const auto &shop = forge.addSite(areaEnd, "shop.example", favorites);
    const auto &blog = forge.addSite(favorites, "blog.example", areaEnd);
    CustomServerStore(defaults).save({{QUuid::createUuid(), "Backup box", "backup.example.net", "admin", 22}});
    start();
    networkUp();
    waitUntilIdle();
    FavoriteSitesStore(defaults).save({{*account.uuid, areaEnd, shop.id}});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // A second announcement rebuilds both sections in place.
    CustomServerStore(defaults).save({{QUuid::createUuid(), "Spare box", "spare.example.net", "admin", 22}});
    FavoriteSitesStore(defaults).save({{*account.uuid, areaEnd, shop.id}});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // Each section still appears exactly once: Favorites above the servers, then Custom Servers
    // with only the latest save. No server or site row has replaced a section marker.
    EXPECT_EQ(titles(menu()),
              (QStringList{"Up to Date",
                           "-",
                           "[Open Terminal Here]",
                           "[Copy Path]",
                           "Refresh",
                           "-",
                           "Favorites",
                           "shop.example",
                           "-",
                           "alpha",
                           "beta",
                           "-",
                           "Custom Servers",
                           "-",
                           "Preferences…",
                           "-",
                           "About…",
                           "Quit"}));
    EXPECT_EQ(titles(MenuItems::itemWithTag(menu(), MenuTags::CustomServers)->menu()), QStringList{"Spare box"});
    // A lookup by MenuTag::server(areaEnd) finds the server alpha, not the end-of-area marker that
    // shares its number.
    EXPECT_EQ(controller->serverMenuItem(MenuTag::server(areaEnd), menu())->text(), "alpha");
    EXPECT_EQ(controller->serverMenuItem(MenuTag::server(favorites), menu())->text(), "beta");
    // The blog site's id equals ServerAreaEnd's number, yet its lookup still finds the site row.
    QAction *blogItem = controller->serverMenuItem(MenuTag::site(blog.id), menu());
    ASSERT_NE(blogItem, nullptr);
    EXPECT_EQ(blogItem->text(), QStringLiteral("blog.example"));
}

// Rows whose actions differ read differently: a site two accounts list, made a favourite from each, names
// the account. A name without end shows its start and its end (the domain), never its whole length.
TEST_F(MenuBuildersTest, TwoFavouritesOfOneSiteNameTheirAccountsAndLongNamesAreBounded)
{
    const Account acme = addAccount("Acme");
    const Account zeta = addAccount("Zeta");
    const QString organization = forge.addOrganization("Partner").slug;
    const qint64 server = forge.addServer(organization, "partner-web").id;
    const qint64 shop = forge.addSite(server, "shop.partner.example").id;
    // 20,000 letters followed by a domain, so any bound on the title's length has to cut it.
    const QString endless = QString(20'000, QLatin1Char('a')) + QStringLiteral(".example.com");
    forge.addSite(server, endless);
    FavoriteSitesStore(defaults).save({{*acme.uuid, server, shop}, {*zeta.uuid, server, shop}});
    start();
    networkUp();
    waitUntilIdle();

    // The same site, made a favourite from two accounts, would give two identical rows, so each
    // row adds its account's name in parentheses.
    EXPECT_EQ(titles(menu()).mid(6, 3),
              (QStringList{"Favorites", "shop.partner.example (Acme)", "shop.partner.example (Zeta)"}));
    QAction *long_ = nullptr;
    for (QAction *item : MenuItems::items(controller->serverMenuItem(MenuTag::server(server), menu())->menu())) {
        // The row is found by how its text ends, because the shortened title keeps the domain but
        // not the whole name.
        if (item->text().endsWith(QStringLiteral("a.example.com"))) {
            long_ = item;
        }
    }
    ASSERT_NE(long_, nullptr);
    // The title is at most 64 characters long, however long the site's name is.
    EXPECT_LE(long_->text().size(), 64);
}
