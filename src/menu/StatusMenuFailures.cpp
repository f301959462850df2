// Failures shown to the user: the error alert, which a newer one replaces and which closes itself
// after a while, and the error marker at the top of the menu; and, while a refresh runs, the marker that
// says it is loading.
#include "core/Logger.h"
#include "core/RunDetached.h"
#include "menu/MenuAction.h"
#include "menu/MenuBarIconManager.h"
#include "menu/MenuLog.h"
#include "menu/MenuTags.h"
#include "menu/StatusMenuController.h"
#include "platform/DisplayName.h"
#include "platform/DockVisibilityManager.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

namespace plimsy {

void StatusMenuController::showErrorAlert(const Account &account,
                                          const QString &title,
                                          const std::optional<QString> &detail)
{
    showAlert(Alert::Style::Warning, account, title, detail);
}

void StatusMenuController::showInformationalAlert(const Account &account,
                                                  const QString &title,
                                                  const std::optional<QString> &detail)
{
    showAlert(Alert::Style::Informational, account, title, detail);
}

void StatusMenuController::showAlert(Alert::Style style,
                                     const Account &account,
                                     const QString &title,
                                     const std::optional<QString> &detail,
                                     bool isAboutLoad)
{
    plimsyLog(title);
    if (detail) {
        plimsyLog(*detail);
    }
    const std::optional<QString> loadAccount =
        isAboutLoad ? std::optional<QString>(account.uuid.value_or(QString())) : std::nullopt;
    QTimer::singleShot(0, this, [this, style, name = account.name, title, detail, loadAccount] {
        if (m_alertWindow) {
            // A newer alert replaces the one on screen.
            m_alerts->close(*m_alertWindow);
        }
        QString informative;
        if (detail && name) {
            // A line of its own: put after "Run ssh-keygen first." or "…before trying again.", "for account:
            // Acme" would not read as part of the sentence.
            informative = *detail + QStringLiteral("\nAccount: ") + DisplayName::isolated(*name);
        } else if (detail) {
            informative = *detail;
        }
        DockVisibilityManager::countWindowOpened();
        m_alertWindow = m_alerts->show({title, informative, style, {}});
        m_alertLoadAccount = loadAccount;
        runDetached(runTimer(&StatusMenuController::m_alertGeneration,
                             ++m_alertGeneration,
                             AlertDisplayInterval,
                             false,
                             &StatusMenuController::closeAlertWindow));
    });
}

void StatusMenuController::closeLoadAlert(const Account &account)
{
    if (m_alertWindow && m_alertLoadAccount == account.uuid.value_or(QString())) {
        closeAlertWindow();
    }
}

void StatusMenuController::closeAlertWindow()
{
    ++m_alertGeneration;
    if (m_alertWindow) {
        // Only our own alert: a confirmation of another action on screen is left alone.
        m_alerts->close(*m_alertWindow);
    }
}

void StatusMenuController::handleAlertAnswered(AlertPresenter::AlertId id)
{
    if (!m_alertWindow || *m_alertWindow != id) {
        return;
    }
    m_alertWindow.reset();
    m_alertLoadAccount.reset();
    ++m_alertGeneration; // answered: its timer has nothing left to close
    DockVisibilityManager::countWindowClosed();
}

void StatusMenuController::reportError(const QString &title, const std::optional<QString> &detail)
{
    logFailure(title, detail);
    showFailureMarker(nullptr, title);
}

void StatusMenuController::reportError(const Account &account,
                                       const QString &title,
                                       const std::optional<QString> &detail)
{
    logFailure(title, detail);
    showFailureMarker(&account, title);
}

void StatusMenuController::logFailure(const QString &title, const std::optional<QString> &detail)
{
    plimsyLog(title);
    if (detail) {
        plimsyLog(*detail);
    }
}

void StatusMenuController::showFailureMarker(const Account *account, const QString &title)
{
    if (!m_hasErrors) {
        m_hasErrors = true;
        m_failureTitle = title;
        showStatusRow();
    }
    iconManager().hasError = true;
    iconManager().errorTitle = m_failureTitle.value_or(title);
    iconManager().apply(iconManager().currentState());
    if (!account || !account->uuid) {
        return;
    }
    // With several accounts the marker alone does not say which one failed: its own submenu does.
    const QList<QAction *> items = m_statusMenu->actions();
    for (QAction *item : items) {
        if (MenuItems::tag(item) != MenuTags::AccountItem || !item->menu()
            || MenuItems::representedObject<QString>(item) != account->uuid) {
            continue;
        }
        QAction *failure = MenuItems::makeItem(item->menu(), MenuItems::literalTitle(title), MenuTags::AccountFailure);
        MenuActions::connect(failure, this, &StatusMenuController::showLogsFolder);
        MenuItems::setContentKey(failure, title.toUtf8());
        MenuItems::replaceItems(item->menu(), item->menu()->actions(), {failure}, 0);
    }
}

void StatusMenuController::showLoadingMarker(bool isLoading)
{
    m_isLoadingShown = isLoading;
    showStatusRow();
}

bool StatusMenuController::isMenuHeldOpen() const
{
    return m_isMenuOpen && m_clock->monotonic() - m_menuOpenedAt <= MenuOpenLimit;
}

void StatusMenuController::showStatusRow()
{
    QMenu *menu = m_statusMenu.get();
    QAction *row = nullptr;
    QAction *separator = nullptr;
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        const MenuTag tag = MenuItems::tag(item);
        if (tag != MenuTags::ErrorMarker && tag != MenuTags::LoadingMarker) {
            break;
        }
        (item->isSeparator() ? separator : row) = item;
    }
    // A host showing the menu keeps every row where it stands, so a click lands where it was aimed: the
    // row on top changes its words, and comes or goes only once the menu has closed.
    const bool isHeldOpen = isMenuHeldOpen();
    if (!m_failureTitle && !m_isLoadingShown) {
        if (row && isHeldOpen) {
            row->setText(QStringLiteral("Up to Date"));
            row->setEnabled(false);
        } else if (row || separator) {
            MenuItems::removeItemsWithTag(menu, MenuTags::ErrorMarker);
            MenuItems::removeItemsWithTag(menu, MenuTags::LoadingMarker);
        }
        return;
    }
    const MenuTag tag = m_failureTitle ? MenuTags::ErrorMarker : MenuTags::LoadingMarker;
    const QString title = m_failureTitle ? MenuItems::literalTitle(*m_failureTitle) : QStringLiteral("Loading\u2026");
    if (!row) {
        if (isHeldOpen) {
            return;
        }
        row = MenuItems::makeItem(menu, title, tag);
        MenuActions::connect(row, this, &StatusMenuController::showLogsFolder);
        MenuItems::insertItem(menu, 0, row);
        separator = MenuItems::makeSeparator(menu, tag);
        MenuItems::insertItem(menu, 1, separator);
    }
    row->setText(title);
    // The failure's row opens the logs; the loading one does nothing.
    row->setEnabled(m_failureTitle.has_value());
    MenuItems::setTag(row, tag);
    if (separator) {
        MenuItems::setTag(separator, tag);
    }
}

void StatusMenuController::reportNotRunDuringRefresh()
{
    // Told at once rather than run later: by then the server or site may have changed or be gone.
    showAlert(Alert::Style::Informational,
              Account{},
              QStringLiteral("Plimsy is loading its servers and sites"),
              QStringLiteral("What you chose did not run. Choose it again once the menu has loaded."));
}

void StatusMenuController::reportEntryHeldUp(const QAction *item)
{
    log(QStringLiteral("[StatusMenu] Not run while its data loads again: ") + item->text());
    reportNotRunDuringRefresh();
}

void StatusMenuController::reportIfRefreshing()
{
    if (isRefreshUnderWay()) {
        reportNotRunDuringRefresh();
    }
}

void StatusMenuController::noteSitesFailure(const QString &serverName,
                                            const QString &failure,
                                            bool isPassing,
                                            bool isOverloaded)
{
    m_sitesFailures.append({serverName, failure});
    m_isSitesFailurePassing = m_isSitesFailurePassing || isPassing;
    m_isForgeOverloaded = m_isForgeOverloaded || isOverloaded;
}

QString StatusMenuController::sitesFailureDetail() const
{
    // Many servers with one failure are one line: beyond three, the first and how many more.
    constexpr qsizetype NamedServers = 3;
    QStringList failures;
    QList<QStringList> servers;
    for (const auto &[server, failure] : m_sitesFailures) {
        const qsizetype index = failures.indexOf(failure);
        if (index < 0) {
            failures.append(failure);
            servers.append({server});
        } else {
            servers[index].append(server);
        }
    }
    QStringList lines;
    for (qsizetype i = 0; i < failures.size(); ++i) {
        const QStringList &named = servers.at(i);
        QString names;
        if (named.size() > NamedServers) {
            names = QStringLiteral("%1 and %2 more").arg(named.constFirst()).arg(named.size() - 1);
        } else if (named.size() > 1) {
            names =
                named.mid(0, named.size() - 1).join(QLatin1String(", ")) + QStringLiteral(" and ") + named.constLast();
        } else {
            names = named.constFirst();
        }
        lines.append(names + QStringLiteral(": ") + failures.at(i));
    }
    // One log line: a line break would show as its code point.
    return lines.join(QLatin1String("; "));
}

} // namespace plimsy
