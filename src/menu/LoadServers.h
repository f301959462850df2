#pragma once

#include "core/Account.h"
#include "core/Server.h"
#include "core/Site.h"

#include <QAction>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

class QMenu;

namespace plimsy {

class ForgeAPIController;
class StatusMenuController;

// Loads one account's servers and sites into the status menu for one refresh: lists the servers,
// drops revoked ones, sorts them, lists the sites per organisation (per server where an organisation's
// listing fails) and makes one item per server as it goes. The items made in one turn of the event loop
// go into the menu together at its end, in place of the same servers' items of the last refresh, which
// stay disabled until then. Reports to the controller once, with
// didFinishLoading or a failure. A loader whose refresh has been superseded stops at its next step and
// reports nothing, so it never adds to a newer refresh's menu or counts.
class LoadServers : public std::enable_shared_from_this<LoadServers>
{
public:
    // `targetPosition`: where the first server item goes in `parentMenu`; absent appends.
    LoadServers(StatusMenuController *delegate, QMenu *parentMenu, std::optional<int> targetPosition);
    ~LoadServers();

    // Starts the loading task and returns at once; the task keeps the loader alive.
    void start(const Account &account);
    bool checkCompletion() const;
    static QList<Site> applyAccountSettings(QList<Site> sites, const Account &account);

    qint64 expectedServerCount() const { return m_expectedServerCount; }
    qint64 processedServerCount() const { return m_processedServerCount; }

    // The account this load is for (set by start).
    const std::optional<Account> &account() const { return m_account; }
    // The account is gone: the load takes its items out of the menu and touches it no more. True when it
    // was a load of the current refresh that had not reported yet, which the controller then counts as ended.
    bool abandon();

private:
    // What became of one server's sites: the list, or why there is none.
    struct ServerSites
    {
        QList<Site> sites;
        std::optional<QString> failure;
        // The failure was of the kind a retry mends: no connection, or Forge's gateway not answering.
        bool isPassing = false;
        // Forge said it is overloaded: its gateway failing, or too many requests.
        bool isOverloaded = false;
        // Forge or the network is in trouble: the organisation's other servers would meet it too.
        bool isShared = false;
    };
    // The sites the organisation listings gave, by server, and the organisations whose listing worked.
    struct OrganizationSites
    {
        QHash<qint64, QList<Site>> byServer;
        QSet<QString> loaded;
        // Organisations whose servers are not asked one by one, and what their servers show instead.
        QHash<QString, ServerSites> failed;
        // Where each server id is listed last: its sites leave the map then, not to be held twice.
        QHash<qint64, qsizetype> lastListing;
    };
    // A server being handled: its stamped record and its item, not yet placed.
    struct ServerEntry
    {
        Server server;
        QPointer<QAction> item;
        bool isMonitoring = false;
    };

    static QCoro::Task<> load(std::shared_ptr<LoadServers> self,
                              std::shared_ptr<ForgeAPIController> forge,
                              std::shared_ptr<const Account> account);
    // The steps of a load, in order.
    static QCoro::Task<std::optional<QList<Server>>> listServers(std::shared_ptr<LoadServers> self,
                                                                 std::shared_ptr<ForgeAPIController> forge,
                                                                 std::shared_ptr<const Account> account);
    QList<Server> activeServers(QList<Server> listed, const Account &account) const;
    void expectServers(const QList<Server> &servers, const Account &account);
    static QCoro::Task<OrganizationSites> listOrganizationSites(std::shared_ptr<LoadServers> self,
                                                                std::shared_ptr<ForgeAPIController> forge,
                                                                QList<Server> servers);
    std::optional<ServerEntry> addServer(Server server, const Account &account);
    static ServerSites sitesFromOrganization(OrganizationSites &organizations, const Server &server, qsizetype index);
    static QCoro::Task<ServerSites> listServerSites(std::shared_ptr<ForgeAPIController> forge, Server server);
    static ServerSites failedSites(const std::exception &error);
    void showServer(const ServerEntry &entry, std::shared_ptr<const Account> account, ServerSites sites);
    void countServer(const Account &account);

    // The controller while this loader's refresh is still the current one.
    StatusMenuController *currentDelegate() const;
    // Says a server's sites could not be listed: in its submenu, or where its entry has none, below it.
    void addSitesFailureEntry(QMenu *submenu, const Server &server, const QString &failure);
    // Puts the server items made so far in place of the same servers' items of the last refresh, at once:
    // a tray host hears of one change, and entries that did not change keep theirs. The last placement of
    // a load that did not fail also takes away the items of servers that are gone. A menu a reader shows
    // gets them once it is released.
    void placeServerItems(bool isLast, bool isFailed = false);
    struct Placement;
    static void place(const Placement &placement);
    // The items of the parent menu that `fresh` replaces.
    static QList<QAction *>
    itemsReplacedBy(const Placement &placement, const QList<QAction *> &fresh, const QSet<QAction *> &placed);
    void schedulePlacement();
    // After a failed load: the items so far, and in an account's submenu left empty, what went wrong.
    void placeAfterFailure(const QString &why);
    void reportListingFailure(const Account &account, const std::exception &error);
    void reportCompletion(const Account &account, const QString &line);

    QPointer<StatusMenuController> m_delegate;
    std::optional<Account> m_account;
    QPointer<QMenu> m_parentMenu;
    std::optional<int> m_targetPosition;
    bool m_hasNotifiedCompletion = false;
    qint64 m_expectedServerCount = 0;
    qint64 m_processedServerCount = 0;
    quint64 m_generation = 0;
    // Items of this load owned by the parent menu: made but not yet in it, and placed.
    QList<QPointer<QAction>> m_pendingItems;
    // Placed, or handed to a placement that waits for the menu to be released.
    std::shared_ptr<QList<QPointer<QAction>>> m_placedItems = std::make_shared<QList<QPointer<QAction>>>();
    // The first pending items, whose servers have been handled; the one after waits for its sites.
    qsizetype m_readyCount = 0;
    bool m_isPlacementScheduled = false;

    Q_DISABLE_COPY_MOVE(LoadServers)
};

} // namespace plimsy
