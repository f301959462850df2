/*
 * Builds the General preferences tab as three stacked sections: pickers for the terminal, the
 * Action Bar hotkey and the refresh interval; the updater controls; and the logging controls. Each
 * picker is bound to a user-defaults key and stores what is picked, except the hotkey picker,
 * which passes the choice to the hotkey manager and lets it do the storing. The hotkey status row
 * is rebuilt from the manager's state on every registration status change and on every show.
 * Showing the tab reloads every control from the stored values and the updater, so changes made
 * while it was hidden appear. The updater is optional: without one its controls are disabled and
 * clicks do nothing.
 */
#include "preferences/GeneralTab.h"

#include "actionbar/GlobalHotkeyManager.h"
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "menu/OpenTerminal.h"
#include "platform/NotificationCenter.h"
#include "platform/TerminalLauncher.h"
#include "preferences/DefaultsControls.h"
#include "preferences/PreferencesWidgets.h"
#include "preferences/UpdaterControl.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace plimsy {

namespace {

const QString HotkeyKey = QStringLiteral("actionBarHotkey");
const QString RefreshIntervalKey = QStringLiteral("autoRefreshInterval");
// Minutes used when nothing is stored under the refresh key; it is one of the values offered by
// refreshChoices.
constexpr qint64 DefaultRefreshInterval = 10;

// Each terminal application is stored as its integer value, the same form the current-value
// function in makeSettingsRows converts back.
QList<DefaultsPicker::Choice> terminalChoices()
{
    QList<DefaultsPicker::Choice> choices;
    for (const auto &[application, name] : TerminalLauncher::choices()) {
        choices.append({name, static_cast<qint64>(application)});
    }
    return choices;
}

// Each choice keeps the option's id as its value, which HotkeyOption::option turns back into the
// option when one is chosen.
QList<DefaultsPicker::Choice> hotkeyChoices()
{
    QList<DefaultsPicker::Choice> choices;
    for (const HotkeyOption &option : HotkeyOption::options()) {
        choices.append({option.displayName, option.id});
    }
    return choices;
}

QList<DefaultsPicker::Choice> refreshChoices()
{
    QList<DefaultsPicker::Choice> choices;
    // Values are in minutes and match DefaultRefreshInterval's unit; for example 15 is labelled
    // "15 minutes", and 60 is labelled "1 hour" instead of "60 minutes".
    for (const qint64 minutes : {5, 10, 15, 30, 60}) {
        choices.append({minutes == 60 ? QStringLiteral("1 hour") : QStringLiteral("%1 minutes").arg(minutes), minutes});
    }
    return choices;
}

QPushButton *makeButton(const QString &text, const QString &objectName)
{
    // Created without a parent; the layout it is added to reparents it.
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    return button;
}

} // namespace

GeneralTab::GeneralTab(PreferencesServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("generalTab"));
    QBoxLayout *layout = makeBareLayout(QBoxLayout::TopToBottom, this, 32);
    layout->addWidget(makeSettingsRows());
    layout->addWidget(makeUpdatesRow());
    layout->addWidget(makeDiagnosticsRow());
    // Keeps the sections at the top when the tab is taller than they need.
    layout->addStretch(1);
}

QWidget *GeneralTab::makeSettingsRows()
{
    UserDefaults &defaults = m_services.userDefaults();
    const QString terminalKey = QString::fromLatin1(OpenTerminal::DefaultKey);
    // Shows the terminal the stored choice opens; the stored value stays until the user picks another.
    m_terminal = new DefaultsPicker(defaults, terminalKey, terminalChoices(), [&defaults, terminalKey] {
        // Reads 0 when nothing is stored under the key.
        return static_cast<qint64>(TerminalLauncher::openedApplication(storedInteger(defaults, terminalKey, 0)));
    });
    m_terminal->setObjectName(QStringLiteral("terminalPicker"));

    m_hotkey = new DefaultsPicker(
        defaults, HotkeyKey, hotkeyChoices(), [&defaults] { return storedInteger(defaults, HotkeyKey, 0); });
    m_hotkey->setObjectName(QStringLiteral("hotkeyPicker"));
    // Stored by the manager once the desktop holds the combination: a taken one is never stored.
    m_hotkey->leaveStoringToReceiver();
    // The chosen id goes to the manager as an option, so the value is stored only if the manager
    // stores it.
    connect(m_hotkey, &DefaultsPicker::valueChosen, this, [this](qint64 id) {
        m_services.hotkeys().setHotkey(HotkeyOption::option(id));
    });
    m_hotkeyStatus = makeCaptionLabel(QString());
    m_hotkeyStatus->setObjectName(QStringLiteral("hotkeyStatusLabel"));
    // Each registration status change rewrites the status text and shows or hides its row.
    connect(
        &m_services.hotkeys(), &GlobalHotkeyManager::registrationStatusChanged, this, &GeneralTab::showHotkeyStatus);

    m_refreshInterval = new DefaultsPicker(defaults, RefreshIntervalKey, refreshChoices(), [&defaults] {
        return storedInteger(defaults, RefreshIntervalKey, DefaultRefreshInterval);
    });
    m_refreshInterval->setObjectName(QStringLiteral("refreshIntervalPicker"));
    // The picker has already stored the new interval; the notification only tells listeners to
    // read it again.
    connect(m_refreshInterval, &DefaultsPicker::valueChosen, this, [] {
        NotificationCenter::defaultCenter().post(NotificationNames::autoRefreshIntervalChanged);
    });

    for (DefaultsPicker *picker : {m_terminal, m_hotkey, m_refreshInterval}) {
        // The design's width, or what the longest choice needs at a larger font ("Super+Shift+K" whole).
        picker->setMinimumWidth(PickerWidth);
    }
    // Under the picker while the key is not held, so a choice that does nothing does not look effective.
    m_hotkeyStatusRow = makePreferenceRow(QString(), m_hotkeyStatus);
    QWidget *stack = makeStack(
        QBoxLayout::TopToBottom,
        QList<QWidget *>{
            makePreferenceRow(QStringLiteral("Open Terminal in:"), m_terminal, Qt::AlignLeft | Qt::AlignVCenter),
            makePreferenceRow(QStringLiteral("Action Bar Shortcut:"), m_hotkey, Qt::AlignLeft | Qt::AlignVCenter),
            m_hotkeyStatusRow,
            makePreferenceRow(
                QStringLiteral("Refresh Forge data every:"), m_refreshInterval, Qt::AlignLeft | Qt::AlignVCenter)},
        12,
        Qt::AlignLeft);
    // The full width, as a wrapped text is only given the height its lines need across the width it has.
    stack->layout()->setAlignment(m_hotkeyStatusRow, {});
    return stack;
}

QWidget *GeneralTab::makeUpdatesRow()
{
    m_automaticUpdates = new QCheckBox(QStringLiteral("Check automatically"));
    m_automaticUpdates->setObjectName(QStringLiteral("automaticUpdatesCheckBox"));
    // Connected to clicked, not toggled: setChecked in reloadUpdater emits no clicked, so
    // reloading never writes the updater's own setting back to it.
    connect(m_automaticUpdates, &QCheckBox::clicked, this, [this](bool isOn) {
        if (m_services.updater) {
            m_services.updater->setAutomaticallyChecksForUpdates(isOn);
        }
    });
    m_checkNow = makeButton(QStringLiteral("Check Now"), QStringLiteral("checkNowButton"));
    connect(m_checkNow, &QPushButton::clicked, this, &GeneralTab::checkNow);
    return makePreferenceRow(
        QStringLiteral("Updates:"),
        makeStack(QBoxLayout::TopToBottom, QList<QWidget *>{m_automaticUpdates, m_checkNow}, 12, Qt::AlignLeft),
        Qt::AlignTop);
}

QWidget *GeneralTab::makeDiagnosticsRow()
{
    // Stored under "verboseLogging", false when nothing is stored.
    m_verboseLogging = new DefaultsCheckBox(
        QStringLiteral("Verbose logging (for debugging)"), m_services.userDefaults(), "verboseLogging", false);
    m_verboseLogging->setObjectName(QStringLiteral("verboseLoggingCheckBox"));
    QPushButton *viewLogs = makeButton(QStringLiteral("View Logs…"), QStringLiteral("viewLogsButton"));
    connect(viewLogs, &QPushButton::clicked, this, [this] {
        // The callable may be empty, and then the button does nothing.
        if (m_services.showLogsFolder) {
            m_services.showLogsFolder();
        }
    });
    QPushButton *clearLogs = makeButton(QStringLiteral("Clear Logs"), QStringLiteral("clearLogsButton"));
    // Clears the logs at once, with no confirmation.
    connect(clearLogs, &QPushButton::clicked, this, [] { Logger::shared().clearLogs(); });
    QWidget *buttons = makeStack(QBoxLayout::LeftToRight, QList<QWidget *>{viewLogs, clearLogs}, 6, Qt::AlignLeft);
    return makePreferenceRow(
        QStringLiteral("Diagnostics:"),
        makeStack(QBoxLayout::TopToBottom, QList<QWidget *>{m_verboseLogging, buttons}, 12, Qt::AlignLeft),
        Qt::AlignTop);
}

void GeneralTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Values may have changed elsewhere while the tab was hidden, so every control reads its
    // stored value again.
    for (DefaultsPicker *picker : {m_terminal, m_hotkey, m_refreshInterval}) {
        picker->reload();
    }
    m_verboseLogging->reload();
    showHotkeyStatus();
    reloadUpdater();
}

// Puts together the status text from the registration status, the bound and chosen names and any
// refusal. isWorking holds while the chosen combination is still being registered, or once it is
// registered under the same name. With status Taken and a status text T, the text becomes
// "<chosen> is T.". A refusal replaces that with which combination stays in use, or says that none
// does. When nothing is registered and nothing is pending, the relaunch hint is added, after a
// full stop if the text has none.
void GeneralTab::showHotkeyStatus()
{
    const GlobalHotkeyManager &hotkeys = m_services.hotkeys();
    const GlobalShortcut::Status status = hotkeys.registrationStatus();
    // A combination the desktop kept in place of the chosen one is said, so that the user knows which works.
    const bool isWorking =
        (status == GlobalShortcut::Status::Registered && hotkeys.boundName() == hotkeys.currentOption().displayName)
        || status == GlobalShortcut::Status::Registering;
    const QString current = hotkeys.currentOption().displayName;
    QString text = hotkeys.registrationStatusText();
    if (status == GlobalShortcut::Status::Taken) {
        text = current + QStringLiteral(" is ") + text + u'.';
    }
    // The picker shows the stored choice again once the desktop has answered.
    if (!hotkeys.isChoicePending()) {
        m_hotkey->reload();
    }
    const QString refusal = hotkeys.refusal();
    // The combination that stays in use is the bound one once registered; while registering it is
    // the chosen one.
    if (!refusal.isEmpty() && (isWorking || hotkeys.isRegistered())) {
        const QString kept = hotkeys.isRegistered() ? hotkeys.boundName() : current;
        text = refusal + QStringLiteral(". Choose another shortcut; ") + kept + QStringLiteral(" stays in use.");
    } else if (!refusal.isEmpty()) {
        // The one kept in its place is held by another application too: none works.
        text = refusal + QStringLiteral(", and ") + current
               + (status == GlobalShortcut::Status::Taken ? QStringLiteral(" is taken too")
                                                          : QStringLiteral(" does not work either"))
               + QStringLiteral(": no shortcut opens the Action Bar.");
    }
    // No combination is held and none is pending, so the text ends by pointing to the only route
    // left.
    if (!hotkeys.isRegistered() && status != GlobalShortcut::Status::Registering) {
        // The way that is left: a second start opens the bar, and the desktop may give that command a key.
        if (!text.endsWith(u'.')) {
            text += u'.';
        }
        text += QStringLiteral(" Starting Plimsy again (the plimsy command, or Plimsy in the application list) "
                               "opens the Action Bar; the desktop's keyboard settings can give that command a key.");
    }
    m_hotkeyStatus->setText(text);
    // Hidden only while a combination works and nothing was refused.
    m_hotkeyStatusRow->setVisible(!isWorking || !refusal.isEmpty());
}

void GeneralTab::reloadUpdater()
{
    // The updater's own setting, not the last click: it may have changed elsewhere.
    m_automaticUpdates->setEnabled(m_services.updater != nullptr);
    m_checkNow->setEnabled(m_services.updater != nullptr);
    // Checked only when an updater exists and reports that it checks automatically.
    m_automaticUpdates->setChecked(m_services.updater && m_services.updater->automaticallyChecksForUpdates());
}

void GeneralTab::checkNow()
{
    // Does nothing when no updater was provided.
    if (m_services.updater) {
        m_services.updater->checkForUpdates();
    }
}

} // namespace plimsy
