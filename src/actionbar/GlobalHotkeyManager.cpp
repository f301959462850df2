/*
 * Keeps the palette's system-wide hot key: the stored option is read at construction, the desktop
 * backend is made at the first registration, and its status reports drive everything after.
 * setHotkey marks a choice pending and registers it; once the backend gives a final status,
 * handleStatusChanged hands it to settleChoice, which stores the choice or, on Taken or Failed,
 * records a refusal and registers the earlier option again on a later event-loop turn. Presses go
 * from the backend through handleActivated to onHotkeyPressed, and every status report is logged
 * as needed and passed on through registrationStatusChanged.
 */
#include "actionbar/GlobalHotkeyManager.h"

#include "core/Logger.h"
#include "platform/UserDefaults.h"

#include <QTimer>

namespace plimsy {

// The current option comes from whatever HotkeyOption::option maps the stored integer to,
// including when the key is absent.
GlobalHotkeyManager::GlobalHotkeyManager(UserDefaults &defaults, ShortcutFactory makeShortcut, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_makeShortcut(std::move(makeShortcut))
    , m_currentOption(HotkeyOption::option(defaults.integer(defaultsKey)))
{
}

GlobalHotkeyManager::~GlobalHotkeyManager() = default;

GlobalHotkeyManager &GlobalHotkeyManager::shared()
{
    // Created on the first call and never deleted here, so the reference stays valid for the rest
    // of the process.
    static auto *s_manager = new GlobalHotkeyManager(UserDefaults::standard());
    return *s_manager;
}

void GlobalHotkeyManager::registerHotkey(quint32 keyCode, quint32 modifiers)
{
    // The backend and its two connections are made once; after unregisterHotkey resets it, the
    // next registration makes and connects a new one.
    if (!m_shortcut) {
        m_shortcut = m_makeShortcut();
        connect(m_shortcut.get(), &GlobalShortcut::activated, this, &GlobalHotkeyManager::handleActivated);
        connect(m_shortcut.get(), &GlobalShortcut::statusChanged, this, &GlobalHotkeyManager::handleStatusChanged);
    }
    // The name starts as the current option's and is replaced by the last listed option with
    // exactly this key and these modifiers; a combination no option lists keeps the current
    // option's name.
    m_registeredName = m_currentOption.displayName;
    for (const HotkeyOption &option : HotkeyOption::options()) {
        if (option.keyCode == keyCode && option.modifiers == modifiers) {
            m_registeredName = option.displayName;
        }
    }
    // The answer comes back through statusChanged, possibly later than this call.
    m_shortcut->grab(keyCode, modifiers);
}

void GlobalHotkeyManager::setHotkey(const HotkeyOption &option)
{
    // The refusal is cleared and the choice marked pending before registering, so a status the
    // backend reports from inside grab already finds it.
    m_refusal.clear();
    m_pending = option;
    if (m_shortcut) {
        m_shortcut->release();
    }
    registerHotkey(option.keyCode, option.modifiers);
}

void GlobalHotkeyManager::settleChoice(GlobalShortcut::Status status)
{
    // Takes the choice and clears it; handleStatusChanged calls this only while one is pending.
    const HotkeyOption chosen = *std::exchange(m_pending, std::nullopt);
    // Only Taken and Failed refuse the choice; Registered, Unavailable and any other final status
    // fall through to storing it.
    if (status == GlobalShortcut::Status::Taken || status == GlobalShortcut::Status::Failed) {
        m_refusal = chosen.displayName
                    + (status == GlobalShortcut::Status::Taken ? QStringLiteral(" is taken by another application")
                                                               : QStringLiteral(" could not be registered"));
        log(QStringLiteral("[Hotkey] ") + chosen.displayName + QStringLiteral(" was not stored; ")
            + m_currentOption.displayName + QStringLiteral(" stays the Action Bar's hot key"));
        // Not from inside the backend's own status report.
        QTimer::singleShot(0, this, [this] {
            // By then the backend may be gone or a newer choice pending; either way the earlier
            // option is not registered again.
            if (m_shortcut && !m_pending) {
                m_shortcut->release();
                registerHotkey(m_currentOption.keyCode, m_currentOption.modifiers);
            }
        });
        return;
    }
    // Held, or no way to hold any here: the choice is the user's either way.
    if (!m_defaults.setValue(defaultsKey, chosen.id)) {
        log(QStringLiteral("[Hotkey] The choice of ") + chosen.displayName
            + QStringLiteral(" could not be written to the settings file"));
    }
    m_currentOption = chosen;
}

void GlobalHotkeyManager::unregisterHotkey()
{
    // With nothing registered there is nothing to release and no signal.
    if (!m_shortcut) {
        return;
    }
    m_shortcut->release();
    m_shortcut.reset();
    Q_EMIT registrationStatusChanged();
}

GlobalShortcut::Status GlobalHotkeyManager::registrationStatus() const
{
    return m_shortcut ? m_shortcut->status() : GlobalShortcut::Status::NotRegistered;
}

QString GlobalHotkeyManager::registrationStatusText() const
{
    if (!m_shortcut) {
        return QStringLiteral("Not registered");
    }
    // Registered, but the desktop bound another trigger: the text names both the chosen
    // combination and the one in force.
    if (isRegistered() && !m_shortcut->isBoundAsAsked()) {
        return QStringLiteral("%1 is not bound: the desktop keeps %2 for the Action Bar")
            .arg(m_registeredName, m_shortcut->boundTrigger());
    }
    return m_shortcut->statusText();
}

QString GlobalHotkeyManager::boundName() const
{
    if (!isRegistered()) {
        return {};
    }
    return m_shortcut->isBoundAsAsked() ? m_registeredName : m_shortcut->boundTrigger();
}

void GlobalHotkeyManager::handleStatusChanged()
{
    const GlobalShortcut::Status status = m_shortcut->status();
    // Registering and NotRegistered are not answers, so a pending choice waits through them;
    // settleChoice runs before the logging below, which still names the refused combination
    // through m_registeredName.
    if (m_pending && status != GlobalShortcut::Status::Registering && status != GlobalShortcut::Status::NotRegistered) {
        settleChoice(status);
    }
    // Failures are said once, where they are handled; the application runs on without a hot key.
    switch (status) {
    case GlobalShortcut::Status::Taken:
        log(QStringLiteral("[Hotkey] ") + m_registeredName + QStringLiteral(" is taken by another application"));
        break;
    case GlobalShortcut::Status::Unavailable:
        log(QStringLiteral("[Hotkey] Global shortcuts are not available on this desktop (")
            + m_shortcut->unavailableReason() + QStringLiteral("): the Action Bar has no hot key"));
        break;
    case GlobalShortcut::Status::Failed:
        log(QStringLiteral("[Hotkey] ") + m_registeredName + QStringLiteral(" could not be registered"));
        break;
    case GlobalShortcut::Status::Registered:
        if (!m_shortcut->isBoundAsAsked()) {
            log(QStringLiteral("[Hotkey] ") + registrationStatusText());
        } else if (!m_shortcut->boundTrigger().isEmpty()) {
            log(QStringLiteral("[Hotkey] The desktop bound the Action Bar to ") + m_shortcut->boundTrigger());
        }
        break;
    default:
        break;
    }
    // Emitted for every report, intermediate ones included.
    Q_EMIT registrationStatusChanged();
}

void GlobalHotkeyManager::handleActivated()
{
    // Without a callback a press does nothing.
    if (onHotkeyPressed) {
        onHotkeyPressed();
    }
}

} // namespace plimsy
