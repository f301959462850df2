// Failures shown to the user: the error alert, which a newer one replaces and which closes itself
// after a while, and the error marker at the top of the menu; and, while a refresh runs, the marker that
// says it is loading.
#include "core/Logger.h"
#include "core/RunDetached.h"
#include "menu/MainMenu.h"
#include "menu/MenuAction.h"
#include "menu/MenuBarIconManager.h"
#include "menu/MenuLog.h"
#include "menu/MenuTags.h"
#include "menu/RowWidth.h"
#include "menu/StatusMenuController.h"
#include "platform/DisplayName.h"
#include "platform/DockVisibilityManager.h"
#include "platform/StatusItem.h"

#include <QAction>
#include <QEvent>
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
    // With several accounts the row on top alone does not say which one failed: its own submenu does,
    // above the servers of the last refresh it keeps.
    if (QMenu *accountMenu = m_accountMenus.value(*account->uuid)) {
        MainMenu(this, m_statusMenu.get()).setAccountRow(accountMenu, title, true);
    }
}

void StatusMenuController::showLoadingMarker(bool isLoading)
{
    m_isLoadingShown = isLoading;
    showStatusRow();
}

QString StatusMenuController::statusRowWords() const
{
    if (m_failureTitle) {
        return *m_failureTitle;
    }
    if (m_isLoadingShown) {
        return QStringLiteral("Loading\u2026");
    }
    return QStringLiteral("Up to Date");
}

void StatusMenuController::showStatusRow()
{
    m_isStatusRowDue = false;
    QMenu *menu = m_statusMenu.get();
    QAction *row = MenuItems::itemWithTag(menu, MenuTags::StatusRow);
    if (!row) {
        return;
    }
    // The failure's row opens the logs; the others do nothing. Said at once, whoever shows the menu.
    row->setEnabled(m_failureTitle.has_value());
    // Bounded, cut at its end as a sentence is: a failure's words may carry a name from outside.
    constexpr qsizetype MostCharacters = 120;
    QString full = DisplayName::visible(statusRowWords());
    if (full.size() > MostCharacters) {
        qsizetype kept = MostCharacters - 1;
        if (full.at(kept - 1).isHighSurrogate()) {
            --kept;
        }
        full = full.left(kept) + QChar(0x2026);
    }
    if (!m_statusItem->isMenuShown(menu)) {
        // Nobody sees the menu: its width may follow the words, whole.
        row->setText(MenuItems::literalTitle(full));
        return;
    }
    row->setText(MenuItems::literalTitle(wordsKeepingWidth(menu, row, full, QStringLiteral("Preferences\u2026"))));
}

bool StatusMenuController::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_statusMenu.get() && !m_isStatusRowDue
        && (type == QEvent::ActionAdded || type == QEvent::ActionRemoved || type == QEvent::ActionChanged)) {
        // Once the turn's changes are in.
        m_isStatusRowDue = true;
        QTimer::singleShot(0, this, &StatusMenuController::showStatusRow);
    }
    return QObject::eventFilter(watched, event);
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
            names = QStringLiteral("%1 and %2 more").arg(named.constFirst(), QString::number(named.size() - 1));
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
