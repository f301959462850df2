#include "app/UnsavedSettingsAlert.h"

#include "core/AccountManager.h"
#include "core/Logger.h"
#include "menu/CustomServerStore.h"
#include "menu/FavoriteSitesStore.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace plimsy {

namespace {

struct Setting
{
    const char *key;
    const char *words;
};

constexpr Setting KnownSettings[] = {
    {AccountManager::AccountsKey, "your Forge accounts"},
    {FavoriteSitesStore::Key, "your favorite sites"},
    {"com.tindrel.plimsy.webhookRegistrations", "your deploy notifications"},
    {CustomServerStore::Key, "your custom servers"},
};

} // namespace

UnsavedSettingsAlert::UnsavedSettingsAlert(UserDefaults &defaults, AlertPresenter &alerts, QObject *parent)
    : QObject(parent)
    , m_alerts(alerts)
{
    connect(&defaults, &UserDefaults::saveFailed, this, &UnsavedSettingsAlert::handleSaveFailed);
    connect(&defaults, &UserDefaults::unsavedSaved, this, &UnsavedSettingsAlert::handleSaved);
}

QString UnsavedSettingsAlert::describe(const QStringList &keys)
{
    QStringList parts;
    for (const QString &key : keys) {
        const auto known = std::find_if(std::begin(KnownSettings), std::end(KnownSettings), [&key](const Setting &s) {
            return key == QLatin1String(s.key);
        });
        const QString words = QString::fromLatin1(known != std::end(KnownSettings) ? known->words : "your settings");
        if (!parts.contains(words)) {
            parts.append(words);
        }
    }
    if (parts.size() < 2) {
        return parts.value(0);
    }
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

void UnsavedSettingsAlert::handleSaveFailed(const QStringList &keys, const QString &reason)
{
    log(QStringLiteral("[Settings] Could not save %1: %2").arg(describe(keys), reason));
    // One alert names everything unsaved: a second failure while it is up replaces it.
    const bool isShowing = m_shown && m_alerts.isShowing(*m_shown);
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
    if (const auto shown = std::exchange(m_shown, std::nullopt); shown && m_alerts.isShowing(*shown)) {
        m_alerts.close(*shown);
    }
}

} // namespace plimsy
