#include "../menu/StatusMenuFixture.h"
#include "ApplicationFont.h"
#include "WindowManager.h"
#include "actionbar/ActionBarDataSource.h"
#include "actionbar/ActionBarListModel.h"
#include "actionbar/ActionBarPanel.h"
#include "actionbar/ActionBarSearchField.h"
#include "actionbar/ActionBarWindowController.h"
#include "actionbar/RecentCommandsManager.h"
#include "menu/FavoriteSitesStore.h"
#include "menu/MenuRepresenter.h"
#include "platform/DockVisibilityManager.h"
#include "platform/SystemAlertPresenter.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <map>
#include <set>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// The real status menu loaded from a FakeForge (web-1 and web-12, each with an "example.com" site, and
// shop.test on web-1), and the Action Bar over it.
class ActionBarWindowTest : public StatusMenuFixture
{
protected:
    void SetUp() override
    {
        StatusMenuFixture::SetUp();
        main = std::make_shared<const Account>(addAccount(QStringLiteral("Main")));
        forge.addOrganization(QStringLiteral("Acme"), QStringLiteral("acme"));
        web1 = forge.addServer(QStringLiteral("acme"), QStringLiteral("web-1")).id;
        web12 = forge.addServer(QStringLiteral("acme"), QStringLiteral("web-12")).id;
        example1 = forge.addSite(web1, QStringLiteral("example.com")).id;
        forge.addSite(web12, QStringLiteral("example.com"));
        shop = forge.addSite(web1, QStringLiteral("shop.test")).id;
        StatusMenuServices with = services();
        with.urlOpener = &browser;
        start(with);
        networkUp();
        waitUntilIdle();
        ASSERT_EQ(appState.siteList.size(), 3);
        bar = std::make_unique<ActionBarWindowController>(
            ActionBarServices{{&appState, &defaults, &webhooks}, &alerts, &recents});
    }

    void TearDown() override
    {
        bar.reset();
        StatusMenuFixture::TearDown();
    }

    ActionBarSearchField *field() const { return bar->window()->searchField(); }

    // Types and waits for the search that follows the pause.
    void type(const QString &text)
    {
        QTest::keyClicks(field(), text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownQuery == field()->text(); }, 20'000));
    }

    QStringList rowIds() const
    {
        QStringList ids;
        for (const FuzzyMatch &match : bar->filteredItems()) {
            ids << match.item().id;
        }
        return ids;
    }

    QList<FakeAlertPresenter::Shown> shownAlerts(const QString &title) const
    {
        QList<FakeAlertPresenter::Shown> found;
        for (const auto &shown : alerts.shown()) {
            if (shown.alert.messageText == title) {
                found << shown;
            }
        }
        return found;
    }

    qsizetype nginxReboots() const
    {
        const QList<RecordedRequest> requests = forge.requests();
        return std::count_if(requests.begin(), requests.end(), [](const RecordedRequest &r) {
            return r.method == "POST" && r.path.endsWith(QStringLiteral("/services/nginx/actions"));
        });
    }

    // Runs the nginx reboot of web-1 with the key, answers its question, and waits for the request.
    void rebootNginxWith(Qt::KeyboardModifiers modifiers, qsizetype expectedReboots)
    {
        bar->show();
        type(QStringLiteral("web-1 reboot nginx"));
        ASSERT_EQ(rowIds().value(0), QStringLiteral("reboot-nginx-%1").arg(web1));
        QTest::keyClick(field(), Qt::Key_Return, modifiers);
        EXPECT_FALSE(bar->isVisible());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return shownAlerts(QStringLiteral("Reboot Nginx on web-1?")).size() == expectedReboots; }, 20'000));
        alerts.answer(alerts.open().last().id, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return nginxReboots() == expectedReboots; }, 20'000));
    }

    std::shared_ptr<const Account> main;
    qint64 web1 = 0;
    qint64 web12 = 0;
    qint64 example1 = 0;
    qint64 shop = 0;
    RecordingUrlOpener browser;
    RecentCommandsManager recents{defaults, clock};
    std::unique_ptr<ActionBarWindowController> bar;
    QString shownQuery;
    QMetaObject::Connection watch;
};

TEST_F(ActionBarWindowTest, OpensWithEverythingAndResizesDownwardsFromAFixedTop)
{
    const qint64 openWindows = DockVisibilityManager::windowCount();
    bar->show();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(DockVisibilityManager::windowCount(), openWindows + 1);
    // Four globals, two MySQL servers of 10 commands, three sites of 11.
    EXPECT_EQ(bar->filteredItems().size(), 4 + 2 * 10 + 3 * 11);
    const QModelIndexList selected = bar->window()->tableView()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 0);
    // The keyboard stays in the field: no row is current, so screen readers hear of one focused object.
    EXPECT_FALSE(bar->window()->tableView()->currentIndex().isValid());
    EXPECT_TRUE(field()->text().isEmpty());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = bar->window()->geometry();
    EXPECT_EQ(frame.size(), QSize(500, 8 * 36 + 92));
    // Centred on the offscreen screen, and kept below its top edge.
    ASSERT_EQ(available, QRect(0, 0, 800, 800));
    EXPECT_EQ(frame.topLeft(), QPoint(150, 0));
    EXPECT_TRUE(available.contains(frame));

    shownQuery = QStringLiteral("?");
    watch = QObject::connect(bar->window()->tableView()->model(), &QAbstractItemModel::modelReset, bar.get(), [this] {
        shownQuery = field()->text();
    });
    type(QStringLiteral("zzqq"));
    EXPECT_TRUE(bar->filteredItems().isEmpty());
    EXPECT_EQ(bar->window()->geometry(), QRect(frame.topLeft(), QSize(500, 36 + 92)));

    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(DockVisibilityManager::windowCount(), openWindows);
    bar->show();
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_EQ(bar->filteredItems().size(), 57);
}

TEST_F(ActionBarWindowTest, ScopesToEntitiesByTheFirstWordAndByTab)
{
    bar->show();
    watch = QObject::connect(bar->window()->tableView()->model(), &QAbstractItemModel::modelReset, bar.get(), [this] {
        shownQuery = field()->text();
    });
    // web-1's reboot commands, and those of web-12, whose name merely begins with it.
    type(QStringLiteral("web-1 reboot"));
    QStringList expected;
    for (const qint64 id : {web1, web12}) {
        for (const char *prefix : {"reboot-server-", "reboot-php-", "reboot-mysql-", "reboot-nginx-"}) {
            expected << QLatin1String(prefix) + QString::number(id);
        }
    }
    QStringList ids = rowIds();
    ids.sort();
    expected.sort();
    EXPECT_EQ(ids, expected);

    // Tab completes the duplicate site's whole name, spaces included, and scopes to that one site.
    field()->clear();
    type(QStringLiteral("exam"));
    QTest::keyClick(field(), Qt::Key_Tab);
    EXPECT_EQ(field()->text(), QStringLiteral("example.com (web-1) "));
    EXPECT_EQ(QApplication::focusWidget(), field());
    EXPECT_EQ(bar->filteredItems().size(), 11);
    for (const FuzzyMatch &match : bar->filteredItems()) {
        EXPECT_EQ(match.item().siteId, example1) << match.item().id.toStdString();
    }
    type(QStringLiteral("dep"));
    ASSERT_FALSE(bar->filteredItems().isEmpty());
    EXPECT_EQ(rowIds().first(), QStringLiteral("deploy-%1").arg(example1));
    for (const FuzzyMatch &match : bar->filteredItems()) {
        EXPECT_EQ(match.item().siteId, example1) << match.item().id.toStdString();
    }
}

// What the panel's parts measure in the fonts of the moment.
struct PanelSizes
{
    int rowHeight = 0;
    int rowFontPixels = 0;
    QRect field;
    int fieldFontPixels = 0;
    QRect hint;
    int hintFontPixels = 0;
    QSize panel;

    bool operator==(const PanelSizes &) const = default;

    static PanelSizes of(const ActionBarPanel *shown)
    {
        const QListView *list = shown->tableView();
        return {list->visualRect(list->model()->index(0, 0)).height(),
                QFontInfo(list->font()).pixelSize(),
                shown->searchField()->geometry(),
                QFontInfo(shown->searchField()->font()).pixelSize(),
                shown->hintLabel()->geometry(),
                QFontInfo(shown->hintLabel()->font()).pixelSize(),
                shown->size()};
    }
};

void PrintTo(const PanelSizes &sizes, std::ostream *out)
{
    const auto rect = [](const QRect &r) {
        return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
    };
    *out << "row " << sizes.rowHeight << " (" << sizes.rowFontPixels << " px), field " << rect(sizes.field) << " ("
         << sizes.fieldFontPixels << " px), hint " << rect(sizes.hint) << " (" << sizes.hintFontPixels << " px), panel "
         << sizes.panel.width() << 'x' << sizes.panel.height();
}

using ActionBarFontTest = WithEachDesktopFont<ActionBarWindowTest>;

// The rows, the search field and the hint line take the desktop's font size as a fresh bar does, and follow a
// font chosen while the bar is open, larger and smaller; each line of text has its whole height.
TEST_P(ActionBarFontTest, RowsFieldAndHintFollowTheFontSize)
{
    const auto freshAt = [this](int points) {
        font.choose(points);
        bar = std::make_unique<ActionBarWindowController>(
            ActionBarServices{{&appState, &defaults, &webhooks}, &alerts, &recents});
        bar->show();
        return PanelSizes::of(bar->window());
    };
    // Once the bar has laid itself out again.
    const auto followedTo = [this](int points, const PanelSizes &fresh) {
        font.choose(points);
        (void)QTest::qWaitFor([&] { return PanelSizes::of(bar->window()) == fresh; }, 5'000);
        return PanelSizes::of(bar->window());
    };
    const PanelSizes small = freshAt(9);
    const PanelSizes large = freshAt(14);
    EXPECT_GT(large.rowFontPixels, small.rowFontPixels);
    EXPECT_GT(large.fieldFontPixels, large.rowFontPixels);
    EXPECT_LT(large.hintFontPixels, large.rowFontPixels);
    EXPECT_GT(large.hintFontPixels, small.hintFontPixels);
    EXPECT_GT(large.rowHeight, small.rowHeight);
    EXPECT_GT(large.panel.height(), small.panel.height());
    const ActionBarPanel *shown = bar->window();
    EXPECT_GE(large.rowHeight, shown->tableView()->fontMetrics().height() + 8);
    EXPECT_GE(large.field.height(), shown->searchField()->fontMetrics().height() + 8);
    EXPECT_GE(large.hint.height(), shown->hintLabel()->fontMetrics().height());
    EXPECT_LE(large.hint.bottom(), large.panel.height());

    EXPECT_EQ(followedTo(9, small), small) << "9 points after a fresh 14";
    EXPECT_EQ(followedTo(14, large), large) << "14 points after 9";
}

INSTANTIATE_TEST_SUITE_P(DesktopFonts, ActionBarFontTest, ::testing::ValuesIn(DesktopFontFamilies), familyName);

// What a server's entry in GNOME's tray opens: the server's commands and those of its sites, narrowed
// further by typing.
TEST_F(ActionBarWindowTest, OpenedForAServerItListsItsCommandsAndItsSites)
{
    bar->showServer(web1, main);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(field()->text(), QStringLiteral("web-1 "));
    // As the server's submenu, it offers Restart Postgres on this MySQL server too.
    EXPECT_EQ(bar->filteredItems().size(), 11 + 2 * 11);
    watch = QObject::connect(bar->window()->tableView()->model(), &QAbstractItemModel::modelReset, bar.get(), [this] {
        shownQuery = field()->text();
    });
    type(QStringLiteral("deploy"));
    QStringList ids = rowIds();
    ASSERT_FALSE(ids.isEmpty());
    for (const FuzzyMatch &match : bar->filteredItems()) {
        EXPECT_EQ(match.item().serverId, web1) << match.item().id.toStdString();
    }
    EXPECT_TRUE(ids.contains(QStringLiteral("deploy-%1").arg(example1)));

    // Sites that could not be listed are said in a greyed row, which the selection passes over.
    bar->close();
    forge.failNext("GET", QStringLiteral("/api/orgs/acme/sites"), forge.errorResponse(500));
    forge.failNext("GET", QStringLiteral("/api/orgs/acme/servers/%1/sites").arg(web1), forge.errorResponse(500));
    refreshAndWait();
    bar->showServer(web1, main);
    type(QStringLiteral("load"));
    ASSERT_GE(rowIds().size(), 3);
    ASSERT_EQ(rowIds().first(), QStringLiteral("sites-failure-%1").arg(web1));
    const auto selected = [this] {
        const QModelIndexList rows = bar->window()->tableView()->selectionModel()->selectedIndexes();
        return rows.size() == 1 ? rows.first().row() : -1;
    };
    EXPECT_EQ(selected(), 1);
    QTest::keyClick(field(), Qt::Key_Up);
    EXPECT_EQ(selected(), 1);
    QTest::keyClick(field(), Qt::Key_Down);
    EXPECT_EQ(selected(), 2);
    QTest::keyClick(field(), Qt::Key_Up);
    EXPECT_EQ(selected(), 1);
}

// There each monitored site's rows show its last check as the site's menu entry does, and a refresh that
// renames the server renames it in the field, what was typed after it kept.
TEST_F(ActionBarWindowTest, OpenedForAServerItShowsSiteStatesAndFollowsARename)
{
    defaults.setValue(QStringLiteral("monitorSites"), true);
    monitoringStore.setStatus(MonitoringStatus::up(), example1);
    monitoringStore.setStatus(MonitoringStatus::down(), shop);
    bar = std::make_unique<ActionBarWindowController>(
        ActionBarServices{{&appState, &defaults, &webhooks, false, &monitoringStore}, &alerts, &recents});
    bar->showServer(web1, main);
    using Kind = MonitoringStatus::Kind;
    std::map<qint64, std::set<Kind>> states; // by site, 0 for the server's rows
    for (const FuzzyMatch &match : bar->filteredItems()) {
        states[match.item().siteId.value_or(0)].insert(match.item().siteState);
    }
    EXPECT_EQ(states[example1], std::set{Kind::Up});
    EXPECT_EQ(states[shop], std::set{Kind::Down});
    EXPECT_EQ(states[0], std::set{Kind::Unchecked});
    const QModelIndex up =
        bar->window()->tableView()->model()->index(int(rowIds().indexOf(QStringLiteral("deploy-%1").arg(example1))), 0);
    EXPECT_FALSE(up.data(ActionBarListModel::StateImageRole).value<QIcon>().isNull());
    defaults.setValue(QStringLiteral("monitorSites"), false);

    watch = QObject::connect(bar->window()->tableView()->model(), &QAbstractItemModel::modelReset, bar.get(), [this] {
        shownQuery = field()->text();
    });
    type(QStringLiteral("dep"));
    forge.server(web1)->attributes.insert(QStringLiteral("name"), QStringLiteral("web-1b"));
    refreshAndWait();
    EXPECT_EQ(field()->text(), QStringLiteral("web-1b dep"));
    EXPECT_EQ(field()->cursorPosition(), field()->text().size());
    EXPECT_EQ(rowIds().value(0), QStringLiteral("deploy-%1").arg(example1));
    for (const FuzzyMatch &match : bar->filteredItems()) {
        EXPECT_EQ(match.item().serverId, web1) << match.item().id.toStdString();
    }
}

// A refresh drops the checks' results and lists the sites again before the next checks answer: the bar
// open on the server shows what they answer once they have, as the menu does.
TEST_F(ActionBarWindowTest, OpenedForAServerItShowsTheChecksThatAnswerAfterARefresh)
{
    defaults.setValue(QStringLiteral("monitorSites"), true);
    monitoringStore.setStatus(MonitoringStatus::up(), example1);
    bar = std::make_unique<ActionBarWindowController>(
        ActionBarServices{{&appState, &defaults, &webhooks, false, &monitoringStore}, &alerts, &recents});
    bar->showServer(web1, main);
    using Kind = MonitoringStatus::Kind;
    const auto shownState = [&] {
        for (const FuzzyMatch &match : bar->filteredItems()) {
            if (match.item().siteId == example1) {
                return match.item().siteState;
            }
        }
        return Kind::Unchecked;
    };
    ASSERT_EQ(shownState(), Kind::Up);
    // The row arrowed to stays selected through the refresh and the checks answering, and runs on Return.
    const QString deploy = QStringLiteral("deploy-%1").arg(example1);
    const auto selected = [this] {
        const QModelIndexList rows = bar->window()->tableView()->selectionModel()->selectedIndexes();
        return rows.size() == 1 ? rowIds().value(rows.first().row()) : QString();
    };
    for (qsizetype step = 0; step < rowIds().size() && selected() != deploy; ++step) {
        QTest::keyClick(field(), Qt::Key_Down);
    }
    ASSERT_EQ(selected(), deploy);

    refreshAndWait();
    // The fake curl reaches no site: every check answers that it is down.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownState() == Kind::Down; }, 20'000));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(selected(), deploy);
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return shownAlerts(QStringLiteral("Are you sure you want to deploy?")).size() == 1; }, 20'000));
    defaults.setValue(QStringLiteral("monitorSites"), false);
}

TEST_F(ActionBarWindowTest, ReturnAndCtrlReturnRunTheSelectedCommandOnce)
{
    watch = QObject::connect(bar->window()->tableView()->model(), &QAbstractItemModel::modelReset, bar.get(), [this] {
        shownQuery = field()->text();
    });
    rebootNginxWith(Qt::NoModifier, 1);
    rebootNginxWith(Qt::ControlModifier, 2);
    // The command and its server lead the empty list next time.
    bar->show();
    EXPECT_EQ(rowIds().first(), QStringLiteral("reboot-nginx-%1").arg(web1));
    EXPECT_EQ(recents.entityRecencyScore(QStringLiteral("web-1")), 80);
}

// A confirmed command chosen again while its question is open, from the bar or the menu, brings that question
// forward: answering it sends one request. Another command's question is asked as usual.
TEST_F(ActionBarWindowTest, ACommandChosenAgainWhileItsQuestionIsOpenAsksOnce)
{
    const QList<ActionBarItem> commands = ActionBarDataSource::allItems({&appState, &defaults, &webhooks});
    const auto command = [&](ActionBarCommandType type, qint64 id) {
        return *std::find_if(commands.begin(), commands.end(), [&](const ActionBarItem &item) {
            return item.type == type && item.siteId.value_or(item.serverId.value_or(0)) == id;
        });
    };
    const ActionBarItem reboot = command(ActionBarCommandType::rebootServer, web1);
    const ActionBarItem deploy = command(ActionBarCommandType::deploySite, example1);
    bar->executeItem(reboot);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownAlerts(QStringLiteral("Reboot web-1?")).size() == 1; }, 20'000));
    const AlertPresenter::AlertId asked = alerts.open().last().id;
    QAction *fromMenu =
        itemTitled(MenuItems::submenu(MenuItems::findItem(menu(), MenuTag::server(web1))), QStringLiteral("Reboot"));
    ASSERT_NE(fromMenu, nullptr);
    fromMenu->trigger();
    QCoreApplication::processEvents();
    bar->executeItem(reboot);
    bar->executeItem(deploy);
    bar->executeItem(deploy);
    EXPECT_EQ(shownAlerts(QStringLiteral("Reboot web-1?")).size(), 1);
    EXPECT_EQ(shownAlerts(QStringLiteral("Are you sure you want to deploy?")).size(), 1);
    ASSERT_EQ(alerts.open().size(), 2);
    EXPECT_EQ(alerts.broughtForward(), (QList<AlertPresenter::AlertId>{asked, asked, alerts.open().last().id}));

    const QString reboots = QStringLiteral("/api/orgs/acme/servers/%1/actions").arg(web1);
    const QString deployments =
        QStringLiteral("/api/orgs/acme/servers/%1/sites/%2/deployments").arg(web1).arg(example1);
    for (const auto &open : alerts.open()) {
        alerts.answer(open.id, 0);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return forge.requestCount("POST", reboots) > 0 && forge.requestCount("POST", deployments) > 0; },
        20'000));
    EXPECT_EQ(forge.requestCount("POST", reboots), 1);
    EXPECT_EQ(forge.requestCount("POST", deployments), 1);
    EXPECT_TRUE(alerts.open().isEmpty());
}

TEST_F(ActionBarWindowTest, ReturnRightAfterTypingRunsTheFreshTopRow)
{
    bar->show();
    QTest::keyClicks(field(), QStringLiteral("web-1 reboot nginx"));
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return shownAlerts(QStringLiteral("Reboot Nginx on web-1?")).size() == 1; }, 20'000));
    EXPECT_EQ(recents.commandRecencyScore(QStringLiteral("global-refresh")), 0);
}

TEST_F(ActionBarWindowTest, SaysWhenACommandCannotRun)
{
    const auto waitForAlert = [this](const QString &informative) {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(alerts.shown().begin(), alerts.shown().end(), [&](const auto &shown) {
                    return shown.alert.messageText == QStringLiteral("Could not execute action")
                           && shown.alert.informativeText == informative;
                });
            },
            20'000);
    };
    ActionBarItem orphan;
    orphan.id = QStringLiteral("reboot-server-999");
    orphan.type = ActionBarCommandType::rebootServer;
    orphan.entityName = QStringLiteral("gone");
    bar->executeItem(orphan);
    EXPECT_TRUE(
        waitForAlert(QStringLiteral("Missing server or account data. Please refresh your servers and try again.")));

    StatusMenuControllerHolder::shared().controller = nullptr;
    bar->executeItem(ActionBarDataSource::globalItems().first());
    EXPECT_TRUE(waitForAlert(QStringLiteral("The menu controller is not available. Please try restarting Plimsy.")));
    StatusMenuControllerHolder::shared().controller = controller.get();
    // Recorded before the failure.
    EXPECT_EQ(recents.commandRecencyScore(QStringLiteral("reboot-server-999")), 100);
    EXPECT_EQ(nginxReboots(), 0);
}

// A refresh under way has taken the site away: the command chosen from the rows shown before it began says
// so at once, as the menu's entries do, and runs when chosen again once the site is loaded.
TEST_F(ActionBarWindowTest, ACommandChosenWhileARefreshLoadsSaysItDidNotRun)
{
    const QString loading = QStringLiteral("Plimsy is loading its servers and sites");
    watch = QObject::connect(bar->window()->tableView()->model(), &QAbstractItemModel::modelReset, bar.get(), [this] {
        shownQuery = field()->text();
    });
    const auto visitShop = [this] {
        bar->show();
        type(QStringLiteral("shop.test visit"));
        EXPECT_EQ(rowIds().value(0), QStringLiteral("visit-%1").arg(shop));
    };
    visitShop();
    forge.transformNext("GET", QStringLiteral("/api/orgs"), [](FakeResponse r) { return r.heldBack(); });
    controller->updateServers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forge.http().heldCount() == 1; }, 20'000));
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownAlerts(loading).size() == 1; }, 20'000));
    EXPECT_TRUE(browser.opened.isEmpty());

    forge.http().releaseHeld();
    waitUntilIdle();
    visitShop();
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("http://shop.test"))});
    EXPECT_EQ(shownAlerts(loading).size(), 1);
}

TEST_F(ActionBarWindowTest, OpeningClosingAndDeactivatingKeepTheWindowCountBalanced)
{
    const qint64 openWindows = DockVisibilityManager::windowCount();
    for (int cycle = 0; cycle < 10; ++cycle) {
        bar->toggle();
        EXPECT_EQ(DockVisibilityManager::windowCount(), openWindows + 1);
        bar->toggle();
    }
    EXPECT_EQ(DockVisibilityManager::windowCount(), openWindows);

    bar->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->window()->isActiveWindow(); }, 20'000));
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 20'000));
    EXPECT_EQ(DockVisibilityManager::windowCount(), openWindows);
}

} // namespace

// A site whose submenu was never opened: the palette's command does what the submenu's own item does,
// and leaves the submenu unmade.
TEST_F(ActionBarWindowTest, ACommandOnANeverOpenedSiteRunsAsFromTheMenu)
{
    QMenu *siteMenu = MenuItems::submenu(MenuItems::findItem(menu(), MenuTag::site(example1)));
    ASSERT_FALSE(MenuItems::isBuilt(siteMenu));
    const QString deployments = QStringLiteral("/deployments");
    // Runs one deploy and answers its question; what was asked and what was sent.
    const auto deploy = [&](const std::function<void()> &choose) {
        const qsizetype asked = alerts.shown().size();
        const qsizetype sent = forge.requests().size();
        choose();
        EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.shown().size() == asked + 1; }, 20'000));
        const Alert question = alerts.shown().last().alert;
        alerts.answer(alerts.open().last().id, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return forge.requests().size() > sent; }, 20'000));
        const RecordedRequest request = forge.requests().last();
        return QStringList{question.messageText, question.informativeText, request.method, request.path, request.body};
    };

    const QList<ActionBarItem> commands = ActionBarDataSource::allItems({&appState, &defaults, &webhooks});
    const auto command = std::find_if(commands.begin(), commands.end(), [&](const ActionBarItem &item) {
        return item.type == ActionBarCommandType::deploySite && item.siteId == example1;
    });
    ASSERT_NE(command, commands.end());
    const QStringList fromPalette = deploy([&] { bar->executeItem(*command); });
    EXPECT_TRUE(fromPalette.value(3).endsWith(deployments));
    EXPECT_FALSE(MenuItems::isBuilt(siteMenu));

    const QStringList fromMenu = deploy([&] {
        MenuItems::items(siteMenu).first()->trigger();
        QCoreApplication::processEvents();
    });
    EXPECT_EQ(fromMenu, fromPalette);
}

namespace {

// One organisation shared by two accounts, in GNOME's form of the menu: a server's entry under each account
// opens the bar narrowed to it.
class SharedServerActionBarTest : public StatusMenuFixture
{
protected:
    void SetUp() override
    {
        StatusMenuFixture::SetUp();
        FakeForge::Organization &shared = forge.addOrganization(QStringLiteral("Shared"), QStringLiteral("shared"));
        shared.keys = {QStringLiteral("key-Acme"), QStringLiteral("key-Zeta")};
        forge.setValidKeys(shared.keys);
        db1 = forge.addServer(shared.slug, QStringLiteral("db-1")).id;
        app = forge.addSite(db1, QStringLiteral("app.example.com")).id;
        for (const QString &name : {QStringLiteral("Acme"), QStringLiteral("Zeta")}) {
            accounts << addAccount(name);
        }
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        StatusMenuServices with = services();
        if (controllerAlerts) {
            with.alerts = controllerAlerts;
        }
        with.openServerActions = [this](const MenuRepresenter &server) {
            if (bar) {
                bar->showServer(server.serverId, server.account);
            }
        };
        start(with);
        networkUp();
        waitUntilIdle();
        ASSERT_EQ(appState.serverList.size(), 2);
    }

    void TearDown() override
    {
        bar.reset();
        StatusMenuFixture::TearDown();
        qputenv("XDG_CURRENT_DESKTOP", desktop);
    }

    // Clicks db-1's entry under the account and runs the narrowed bar's row of that command.
    void runFromEntryUnder(const QString &account, const QString &commandId)
    {
        QAction *holder = itemTitled(menu(), account);
        ASSERT_TRUE(holder && holder->menu());
        QAction *entry = itemTitled(holder->menu(), QStringLiteral("db-1"));
        ASSERT_TRUE(entry && !entry->menu());
        entry->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 20'000));
        const auto row = std::find_if(bar->filteredItems().cbegin(),
                                      bar->filteredItems().cend(),
                                      [&](const FuzzyMatch &match) { return match.item().id == commandId; });
        ASSERT_NE(row, bar->filteredItems().cend());
        bar->executeItem(ActionBarItem(row->item()));
    }

    QList<Account> accounts;
    qint64 db1 = 0;
    qint64 app = 0;
    // Where the controller asks its questions; the fake when none.
    AlertPresenter *controllerAlerts = nullptr;
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    RecentCommandsManager recents{defaults, clock};
    std::unique_ptr<ActionBarWindowController> bar = std::make_unique<ActionBarWindowController>(
        ActionBarServices{{&appState, &defaults, &webhooks, true}, &alerts, &recents});
};

} // namespace

// Each account's entry acts under that account: its key on the write, its uuid on the favourite.
TEST_F(SharedServerActionBarTest, TheNarrowedBarActsForTheAccountWhoseEntryOpenedIt)
{
    const QString reboots = QStringLiteral("/api/orgs/shared/servers/%1/actions").arg(db1);
    QList<QByteArray> sentWith;
    for (const Account &account : std::as_const(accounts)) {
        ASSERT_NO_FATAL_FAILURE(runFromEntryUnder(*account.name, QStringLiteral("reboot-server-%1").arg(db1)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.open().isEmpty(); }, 20'000));
        EXPECT_EQ(alerts.open().last().alert.messageText, QStringLiteral("Reboot db-1?"));
        alerts.answer(alerts.open().last().id, 0);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return forge.requestCount("POST", reboots) == sentWith.size() + 1; }, 20'000));
        sentWith << forge.requests().last().header("authorization");
        ASSERT_NO_FATAL_FAILURE(runFromEntryUnder(*account.name, QStringLiteral("favorite-%1").arg(app)));
    }
    EXPECT_EQ(sentWith, (QList<QByteArray>{"Bearer key-Acme", "Bearer key-Zeta"}));
    EXPECT_EQ(FavoriteSitesStore(defaults).load(),
              (QList<FavoriteSite>{{*accounts.at(0).uuid, db1, app}, {*accounts.at(1).uuid, db1, app}}));
}

namespace {

// The same under a window manager, the questions asked in real message boxes, the keys typed on the X
// display as a user types them.
class ActionBarOverQuestionX11 : public SharedServerActionBarTest
{
protected:
    ActionBarOverQuestionX11() { controllerAlerts = &questions; }

    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(windowManager.start());
        SharedServerActionBarTest::SetUp();
    }

    void TearDown() override
    {
        // Cancelled, so no action is left waiting on its answer.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible()) {
                box->reject();
            }
        }
        QCoreApplication::processEvents();
        SharedServerActionBarTest::TearDown();
    }

    static QMessageBox *shownQuestion(const QString &text)
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible() && box->text() == text) {
                return box;
            }
        }
        return nullptr;
    }

    static void type(const QString &text)
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("type"), text});
        ASSERT_TRUE(xdotool.waitForFinished(20'000));
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    }

    WindowManager windowManager;
    SystemAlertPresenter questions;
};

} // namespace

// A reboot question stands, with the keyboard; the bar opened over it, from GNOME's entry or by the hot
// key, takes the keys typed next: their space presses nothing in the question.
TEST_F(ActionBarOverQuestionX11, KeysTypedIntoTheBarNeverAnswerTheQuestionBehindIt)
{
    const QString reboots = QStringLiteral("/api/orgs/shared/servers/%1/actions").arg(db1);
    ASSERT_NO_FATAL_FAILURE(runFromEntryUnder(QStringLiteral("Acme"), QStringLiteral("reboot-server-%1").arg(db1)));
    QPointer<QMessageBox> question;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = shownQuestion(QStringLiteral("Reboot db-1?"))); }, 20'000));
    // The user turns to it: it has the keyboard.
    question->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return question->isActiveWindow(); }, 20'000));

    const std::pair<std::function<void()>, QString> openings[] = {
        {[&] { itemTitled(itemTitled(menu(), QStringLiteral("Acme"))->menu(), QStringLiteral("db-1"))->trigger(); },
         QStringLiteral("x y")},
        {[&] { bar->toggle(); }, QStringLiteral("reboot serv")},
    };
    for (const auto &[open, typed] : openings) {
        SCOPED_TRACE(typed.toStdString());
        open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->window()->isActiveWindow(); }, 20'000))
            << "the bar stands over the question without the keyboard";
        type(typed);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return bar->window()->searchField()->text().endsWith(typed) || forge.requestCount("POST", reboots) > 0;
            },
            20'000));
        QCoreApplication::processEvents();
        EXPECT_EQ(forge.requestCount("POST", reboots), 0);
        EXPECT_TRUE(question && question->isVisible());
        bar->close();
    }
}

namespace {

struct PlacementRow
{
    const char *name;
    QRect available;
    int height;
    QPoint expected;
};

class ActionBarPlacementTest : public ::testing::TestWithParam<PlacementRow>
{
};

} // namespace

TEST_P(ActionBarPlacementTest, ThePanelAtItsTallestStaysInsideTheFreeArea)
{
    const PlacementRow &row = GetParam();
    // Eight rows of 36 pixels and the field and hints around them, at the desktop's usual font.
    const int tallest = 8 * 36 + 92;
    const QPoint at = ActionBarPanel::placement(row.available, QSize(ActionBarPanel::WindowWidth, row.height), tallest);
    EXPECT_EQ(at, row.expected);
    if (row.available.height() >= tallest) {
        EXPECT_TRUE(row.available.contains(QRect(at, QSize(ActionBarPanel::WindowWidth, tallest))));
    }
}

INSTANTIATE_TEST_SUITE_P(Screens,
                         ActionBarPlacementTest,
                         ::testing::Values(
                             // Room enough: centred, the lower edge 100 px above the middle.
                             PlacementRow{"Roomy", {0, 0, 1920, 1080}, 128, {710, 312}},
                             PlacementRow{"RoomyRightScreen", {1920, 32, 2560, 1408}, 380, {2950, 256}},
                             // A 1366x768 laptop under a 27 px top bar, and 1600x1000 at 2x (800x500 logical).
                             PlacementRow{"Laptop", {0, 27, 1366, 741}, 380, {433, 27}},
                             PlacementRow{"DoubleScale", {0, 0, 800, 500}, 380, {150, 0}},
                             // Shorter than the panel: the search field stays on screen.
                             PlacementRow{"TooShort", {0, 20, 640, 300}, 380, {70, 20}}),
                         [](const ::testing::TestParamInfo<PlacementRow> &info) {
                             return std::string(info.param.name);
                         });
