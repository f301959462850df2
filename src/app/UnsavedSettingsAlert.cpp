/*
 * Turns the settings store's save failures into one warning alert and holds a quit while changes
 * remain unsaved. A saveFailed signal merges the failed keys into those the open alert names and
 * shows it again; unsavedSaved clears them and closes it. The constructor registers mayQuit as the
 * quit's last check: it retries the save, then either notes the loss for the next start when the
 * quit is unattended, or asks the user, whose answer comes back through the presenter's answered
 * signal. describe turns keys into readable phrases and names each account added, removed or
 * renamed.
 */
#include "app/UnsavedSettingsAlert.h"

#include "app/UpdateController.h"
#include "core/AccountManager.h"
#include "core/Logger.h"
#include "menu/CustomServerStore.h"
#include "menu/FavoriteSitesStore.h"
#include "menu/OpenTerminal.h"
#include "platform/ApplicationQuit.h"
#include "platform/DisplayName.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace plimsy {

namespace {

// Pairs a stored key with the phrase the user is shown for it.
struct Setting
{
    const char *key;
    const char *words;
};

// Each setting the user changes, as Preferences and the menu show it.
constexpr Setting KnownSettings[] = {
    {AccountManager::AccountsKey, "your Forge accounts"},
    {FavoriteSitesStore::Key, "your favorite sites"},
    {"com.tindrel.plimsy.webhookRegistrations", "your deploy notifications"},
    {CustomServerStore::Key, "your custom servers"},
    {"actionBarHotkey", "the Action Bar shortcut"},
    {OpenTerminal::DefaultKey, "the terminal Plimsy opens"},
    {"autoRefreshInterval", "how often Forge data is refreshed"},
    {"verboseLogging", "verbose logging"},
    {UpdateController::AutomaticChecksKey, "automatic update checks"},
    {"monitorSites", "site monitoring"},
    {"monitorSitesInterval", "how often sites are checked"},
    {"monitorSitesOnLaunch", "checking sites when Plimsy starts"},
};

// An account's name, from the user or Forge, as the display rule shows it inside a sentence.
QString quoted(const std::optional<QString> &name)
{
    // A missing name gives empty quotation marks.
    return QStringLiteral("\u201C%1\u201D").arg(DisplayName::isolated(DisplayName::bounded(name.value_or(QString()))));
}

} // namespace

UnsavedSettingsAlert::UnsavedSettingsAlert(UserDefaults &defaults, AlertPresenter &alerts, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_alerts(alerts)
{
    // The presenter's answered signal carries the answer to every alert it shows; handleQuitAnswer
    // keeps only the quit question's.
    connect(&defaults, &UserDefaults::saveFailed, this, &UnsavedSettingsAlert::handleSaveFailed);
    connect(&defaults, &UserDefaults::unsavedSaved, this, &UnsavedSettingsAlert::handleSaved);
    connect(&alerts, &AlertPresenter::answered, this, &UnsavedSettingsAlert::handleQuitAnswer);
    // The lambda captures this, which is why the destructor clears the check again.
    ApplicationQuit::setLastCheck([this] { return mayQuit(); });
}

UnsavedSettingsAlert::~UnsavedSettingsAlert()
{
    ApplicationQuit::setLastCheck({});
    // A quit still waiting on the question is called off, since its answer can no longer be
    // handled.
    if (m_quitQuestion) {
        ApplicationQuit::callOff();
    }
}

QStringList UnsavedSettingsAlert::accountChanges() const
{
    const QString key = QLatin1String(AccountManager::AccountsKey);
    // The written value is compared with the one in memory, and accounts are matched by uuid, so a
    // rename is a new name under the same uuid. Example: written {A “Work”}, now {A “Job”, B
    // “Home”} gives “the account renamed “Job”” and “the account “Home” you added”.
    const QList<Account> before = AccountManager::decodeAccounts(m_defaults.writtenObject(key).toString().toUtf8());
    const QList<Account> now = AccountManager::decodeAccounts(m_defaults.object(key).toString().toUtf8());
    const auto find = [](const QList<Account> &accounts, const Account &account) {
        return std::find_if(accounts.cbegin(), accounts.cend(), [&account](const Account &other) {
            return other.uuid == account.uuid;
        });
    };
    QStringList changes;
    for (const Account &account : now) {
        const auto earlier = find(before, account);
        if (earlier == before.cend()) {
            changes << QStringLiteral("the account %1 you added").arg(quoted(account.name));
        } else if (earlier->name != account.name) {
            changes << QStringLiteral("the account renamed %1").arg(quoted(account.name));
        }
    }
    for (const Account &account : before) {
        if (find(now, account) == now.cend()) {
            changes << QStringLiteral("the removal of the account %1").arg(quoted(account.name));
        }
    }
    return changes;
}

QString UnsavedSettingsAlert::describe(const QStringList &keys) const
{
    QStringList parts;
    for (const QString &key : keys) {
        // An accounts change with no named difference, such as a reorder, falls through to the
        // table's generic phrase.
        if (key == QLatin1String(AccountManager::AccountsKey)) {
            // A change of order alone has no name of its own.
            if (const QStringList changes = accountChanges(); !changes.isEmpty()) {
                parts << changes;
                continue;
            }
        }
        const auto known = std::find_if(std::begin(KnownSettings), std::end(KnownSettings), [&key](const Setting &s) {
            return key == QLatin1String(s.key);
        });
        // Unknown keys share one fallback phrase, and the contains check keeps it, and any other
        // phrase, from appearing twice.
        const QString words = QString::fromLatin1(known != std::end(KnownSettings) ? known->words : "your settings");
        if (!parts.contains(words)) {
            parts.append(words);
        }
    }
    // Example: phrases A, B and C give "A, B and C"; a single phrase is returned alone; no phrases
    // give an empty string.
    if (parts.size() < 2) {
        return parts.value(0);
    }
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

void UnsavedSettingsAlert::handleSaveFailed(const QStringList &keys, const QString &reason)
{
    log(QStringLiteral("[Settings] Could not save %1: %2").arg(describe(keys), reason));
    m_reason = reason;
    // One alert names everything unsaved: a second failure while it is up replaces it.
    const bool isShowing = m_shown && m_alerts.isShowing(*m_shown);
    // While the alert is still up its keys are kept and added to; once it was dismissed, only the
    // new failure's keys are named.
    if (isShowing) {
        m_alerts.close(*m_shown);
    } else {
        m_unsaved.clear();
    }
    for (const QString &key : keys) {
        if (!m_unsaved.contains(key)) {
            m_unsaved.append(key);
        }
    }
    const QString what = describe(m_unsaved);
    // The id is kept so a later failure, a successful save or the quit question can close this
    // alert.
    m_shown = m_alerts.show({QStringLiteral("Settings Not Saved"),
                             QStringLiteral("Plimsy could not save %1: %2. It keeps the changes and saves them as "
                                            "soon as it can; if Plimsy quits before then, they are lost.")
                                 .arg(what, reason),
                             Alert::Style::Warning,
                             {},
                             nullptr});
}

void UnsavedSettingsAlert::handleSaved()
{
    log(QStringLiteral("[Settings] The settings that could not be saved are saved now"));
    m_unsaved.clear();
    // The exchange clears the stored id even when the alert was already dismissed.
    if (const auto shown = std::exchange(m_shown, std::nullopt); shown && m_alerts.isShowing(*shown)) {
        m_alerts.close(*shown);
    }
}

QString UnsavedSettingsAlert::whatIsLost(const QStringList &unsaved, bool told) const
{
    // A reason, when known, follows the description after a colon; with none, the description ends
    // the first sentence. The second sentence is in the past tense for the next start's note and
    // in the present for the quit question.
    QString words = QStringLiteral("Plimsy could not save %1%2. %3")
                        .arg(describe(unsaved),
                             m_reason.isEmpty() ? QString() : QStringLiteral(": ") + m_reason,
                             told ? QStringLiteral("When Plimsy last quit, these changes were lost")
                                  : QStringLiteral("If Plimsy quits now, these changes are lost"));
    // An account added meanwhile waits in the keyring for the next start of these settings.
    if (unsaved.contains(QLatin1String(AccountManager::AccountsKey)) && AccountManager::hasKeptUnsavedAccount()) {
        words += told ? QStringLiteral(", but for the accounts you added: the keyring kept them, and this start "
                                       "puts them back")
                      : QStringLiteral(", but for the accounts you added: the keyring keeps them, and the next "
                                       "start puts them back");
    }
    return words + u'.';
}

bool UnsavedSettingsAlert::mayQuit()
{
    // The disk may have room by now.
    if (m_defaults.saveUnsaved()) {
        return true;
    }
    // Read after the retry, so only the keys that still failed are named.
    const QStringList unsaved = m_defaults.unsavedKeys();
    // Returning true lets the unattended quit proceed; the note is left for the next start to
    // show.
    if (ApplicationQuit::isUnattended()) {
        // Nobody is there to answer: what could be kept is, and the next start says what was not.
        log(QStringLiteral("[Settings] Quitting with %1 unsaved, unattended").arg(describe(unsaved)));
        ApplicationQuit::noteForNextStart(whatIsLost(unsaved, true));
        return true;
    }
    log(QStringLiteral("[Settings] Quitting with %1 unsaved: asking").arg(describe(unsaved)));
    // One alert: the question says all the notice said.
    if (const auto shown = std::exchange(m_shown, std::nullopt); shown && m_alerts.isShowing(*shown)) {
        m_alerts.close(*shown);
    }
    // Returning false holds the quit until handleQuitAnswer resumes, stops or completes it; the
    // buttons answer by index: 0 Try Again, 1 Cancel, 2 Quit Anyway.
    m_quitQuestion =
        m_alerts.show({QStringLiteral("Quit Without Saving Your Settings?"),
                       whatIsLost(unsaved, false),
                       Alert::Style::Warning,
                       {QStringLiteral("Try Again"), QStringLiteral("Cancel"), QStringLiteral("Quit Anyway")},
                       nullptr});
    return false;
}

void UnsavedSettingsAlert::handleQuitAnswer(AlertPresenter::AlertId id, int button)
{
    // Answers to other alerts, such as the save-failure notice, are ignored.
    if (id != m_quitQuestion) {
        return;
    }
    // Cleared before acting, so the destructor never calls off a quit that was already answered.
    m_quitQuestion.reset();
    switch (button) {
    case 0:
        log(QStringLiteral("[Settings] Trying again to save before quitting"));
        // The quit's last check saves, and asks again if the disk still refuses.
        ApplicationQuit::goOn();
        return;
    case 2:
        log(QStringLiteral("[Settings] Quitting without the unsaved settings"));
        ApplicationQuit::now();
        return;
    // Cancel, or any index other than 0 and 2, calls the quit off and keeps the application
    // running.
    default:
        ApplicationQuit::callOff();
        return;
    }
}

} // namespace plimsy
