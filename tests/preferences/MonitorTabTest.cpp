/*
 * Tests the Monitoring tab and its site settings sheet against defaults, the stored accounts and
 * the notification center. The fixture records monitoringSettingsChanged and accountsChanged in
 * posted. loadSites adds one account whose FakeForge organisation has a server with two sites,
 * turns monitoring on and lets the real status menu refresh until both sites are in appState.
 * openSiteSettings, selectSite and storedAlias drive the sheet and read aliases back from the
 * stored account. A parameterised suite checks which interval the picker shows for stored and
 * registered values without writing any.
 */
#include "preferences/MonitorTab.h"

#include "PreferencesFixture.h"
#include "core/NotificationNames.h"
#include "preferences/PreferencesNativeTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// The Monitoring tab with the real status menu beside it; sites come from a refresh against FakeForge.
class MonitorTabTest : public PreferencesFixture
{
protected:
    void SetUp() override
    {
        PreferencesFixture::SetUp();
        for (const auto name : {NotificationNames::monitoringSettingsChanged, NotificationNames::accountsChanged}) {
            NotificationCenter::defaultCenter().addObserver(
                name, &observer, [this](const Notification &n) { posted << n.name; });
        }
    }

    MonitorTab *openTab()
    {
        openWindow("Monitoring");
        return find<MonitorTab>("monitorTab");
    }

    // One account with a server "web-1" and two sites, loaded by the real menu; monitoring on.
    void loadSites()
    {
        // account is kept so storedAlias can find it by UUID; shop and blog hold forge's site ids,
        // used to select rows.
        account = addAccount("Main");
        const QString organization = forge.addOrganization("Acme").slug;
        const qint64 server = forge.addServer(organization, "web-1").id;
        shop = forge.addSite(server, "xn--bckerei-5wa.example").id;
        blog = forge.addSite(server, "blog.example").id;
        // Monitoring is switched on before start; the test then waits until the menu is idle and
        // asserts that two sites were loaded.
        defaults.setValue("monitorSites", true);
        start();
        networkUp();
        waitUntilIdle();
        ASSERT_EQ(appState.sites().size(), 2);
    }

    QPointer<QDialog> openSiteSettings(MonitorTab *tab)
    {
        click(tab, "siteSettingsButton");
        QPointer<QDialog> opened = sheet("siteMonitorSettingsSheet");
        EXPECT_TRUE(isOpen(opened));
        return opened;
    }

    void selectSite(QDialog *settings, qint64 id)
    {
        // Rows in the sites table are keyed by site id wrapped in a QVariant.
        find<PreferencesNativeTable>("sitesTable", settings)->selectId(QVariant(id));
        QCoreApplication::processEvents();
    }

    QString storedAlias(qint64 siteId)
    {
        return AccountManager::findAccount(*account.uuid, defaults)
            ->aliasSiteToURL.value_or(QMap<qint64, QString>())
            .value(siteId, "<none>");
    }

    Account account;
    qint64 shop = 0;
    qint64 blog = 0;
    QObject observer;
    QStringList posted;
};

// Only the switch is enabled at first, and turning it on enables the rest. Each settings change is
// then checked for whether it posts.
TEST_F(MonitorTabTest, TheSwitchEnablesTheRestAndEachChangeIsAnnouncedOnce)
{
    MonitorTab *tab = openTab();
    auto *enable = find<QCheckBox>("enableMonitoringCheckBox", tab);
    auto *interval = find<QComboBox>("monitorIntervalPicker", tab);
    auto *onLaunch = find<QCheckBox>("monitorOnLaunchCheckBox", tab);
    auto *siteSettings = find<QPushButton>("siteSettingsButton", tab);
    EXPECT_TRUE(enable->isEnabled());
    EXPECT_FALSE(enable->isChecked());
    for (QWidget *control : QList<QWidget *>{interval, onLaunch, siteSettings}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }

    enable->click();
    for (QWidget *control : QList<QWidget *>{interval, onLaunch, siteSettings}) {
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    }
    EXPECT_TRUE(defaults.boolValue("monitorSites"));
    EXPECT_EQ(posted, QStringList{"monitoringSettingsChanged"});

    // "12 hours" is stored as 720 minutes. The repeated pick posts nothing, so the count stays at
    // two.
    pick(interval, "12 hours");
    EXPECT_EQ(defaults.integer("monitorSitesInterval"), 720);
    pick(interval, "12 hours");
    EXPECT_EQ(posted.size(), 2);

    // The on-launch box stores its value without posting.
    onLaunch->click();
    EXPECT_TRUE(defaults.boolValue("monitorSitesOnLaunch"));
    EXPECT_EQ(posted.size(), 2);

    enable->click();
    EXPECT_FALSE(interval->isEnabled());
    EXPECT_EQ(posted.size(), 3);
}

// name labels the case. stored goes into defaults and registered into the registered defaults,
// each only when it is set. shown is the picker text expected.
struct IntervalRow
{
    const char *name;
    std::optional<int> stored;
    std::optional<int> registered;
    const char *shown;
};

// gtest calls this to print a parameter, so a failing case is shown by its name.
void PrintTo(const IntervalRow &row, std::ostream *out)
{
    *out << row.name;
}

class MonitorTabIntervalTest : public MonitorTabTest, public ::testing::WithParamInterface<IntervalRow>
{
};

TEST_P(MonitorTabIntervalTest, ThePopUpShowsWhatTheMonitorUsesAndWritesNothing)
{
    const IntervalRow &row = GetParam();
    if (row.registered) {
        defaults.registerDefaults({{"monitorSitesInterval", *row.registered}});
    }
    if (row.stored) {
        defaults.setValue("monitorSitesInterval", *row.stored);
    }
    MonitorTab *tab = openTab();
    EXPECT_EQ(find<QComboBox>("monitorIntervalPicker", tab)->currentText(), row.shown);
    // contains is true only when a value was stored: neither a registered default nor the shown
    // choice gets written.
    EXPECT_EQ(defaults.contains("monitorSitesInterval"), row.stored.has_value());
    EXPECT_TRUE(posted.isEmpty());
}

// A stored value that is not a listed choice still shows one: 5 reads as "10 minutes" and 45 as "1
// hour".
const IntervalRow IntervalRows[] = {
    {"NothingStored", std::nullopt, std::nullopt, "10 minutes"},
    {"RegisteredDefault", std::nullopt, 60, "1 hour"},
    {"BelowTheFirst", 5, std::nullopt, "10 minutes"},
    {"NotOneOfTheFive", 45, std::nullopt, "1 hour"},
    {"OneOfTheFive", 1440, std::nullopt, "24 hours"},
};

INSTANTIATE_TEST_SUITE_P(Stored, MonitorTabIntervalTest, ::testing::ValuesIn(IntervalRows), [](const auto &info) {
    return std::string(info.param.name);
});

TEST_F(MonitorTabTest, TheSiteSheetAnnouncesOnlyAChangeAndOnlyWhenItEnds)
{
    loadSites();
    MonitorTab *tab = openTab();
    QPointer<QDialog> settings = openSiteSettings(tab);
    // Listed by name: blog before shop, the first selected with its server.
    EXPECT_EQ(find<QLabel>("siteNameLabel", settings)->text(), "blog.example");
    EXPECT_EQ(find<QLabel>("serverNameLabel", settings)->text(), "web-1");
    // An internationalised name reads as the menu shows it.
    EXPECT_EQ(find<PreferencesNativeTable>("sitesTable", settings)->tableModel().index(1, 0).data(),
              "bäckerei.example");
    // Selecting shop moves the name label to that site.
    selectSite(settings, shop);
    EXPECT_EQ(find<QLabel>("siteNameLabel", settings)->text(), "bäckerei.example");
    click(settings, "doneButton");
    EXPECT_FALSE(isOpen(settings));
    EXPECT_TRUE(posted.isEmpty());

    settings = openSiteSettings(tab);
    // Toggling the box twice ends where it began, and nothing is posted while the sheet is open.
    find<QCheckBox>("disableMonitoringCheckBox", settings)->click();
    find<QCheckBox>("disableMonitoringCheckBox", settings)->click();
    EXPECT_TRUE(posted.isEmpty());
    // Escape ends the sheet as well as "Done".
    QTest::keyClick(settings, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(isOpen(settings));
    // Closing after the two toggles posts accountsChanged once, and the stored ignored list is
    // empty.
    EXPECT_EQ(posted, QStringList{"accountsChanged"});
    EXPECT_EQ(AccountManager::findAccount(*account.uuid, defaults)->ignoredMonitoringSites, QList<qint64>{});
}

TEST_F(MonitorTabTest, TheAliasIsStoredOnReturnAndOnDoneButNotBySelectingAnotherSite)
{
    loadSites();
    MonitorTab *tab = openTab();
    QPointer<QDialog> settings = openSiteSettings(tab);
    auto *alias = find<QLineEdit>("urlAliasField", settings);
    QTest::keyClicks(alias, "blog.example.org");
    // Text that was typed but not confirmed is dropped when another site is selected: nothing is
    // stored for blog and the field is cleared.
    selectSite(settings, shop);
    EXPECT_EQ(storedAlias(blog), "<none>");
    EXPECT_EQ(alias->text(), "");
    selectSite(settings, blog);
    EXPECT_EQ(alias->text(), "");

    alias->setFocus();
    // The spaces around the alias are trimmed before it is stored.
    QTest::keyClicks(alias, " blog.example.org ");
    QTest::keyClick(alias, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(storedAlias(blog), "blog.example.org");
    // Return stored the field's alias and nothing else: the sheet stays open for another site's.
    ASSERT_TRUE(isOpen(settings));
    EXPECT_EQ(posted, QStringList{});

    selectSite(settings, shop);
    QTest::keyClicks(alias, "shop.example.org");
    // Done stores the field's alias for the selected site, keeps blog's alias, closes the sheet
    // and posts accountsChanged once.
    click(settings, "doneButton");
    EXPECT_EQ(storedAlias(shop), "shop.example.org");
    EXPECT_EQ(storedAlias(blog), "blog.example.org");
    EXPECT_FALSE(isOpen(settings));
    EXPECT_EQ(posted, QStringList{"accountsChanged"});
    // After the next refresh the site carries its alias.
    waitUntilIdle();
    EXPECT_EQ(firstWithId(appState.sites(), shop)->URLAlias, "shop.example.org");
}

} // namespace
