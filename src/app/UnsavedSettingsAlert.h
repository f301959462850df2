#pragma once

#include "platform/AlertPresenter.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace plimsy {

class UserDefaults;

// Tells the user, once for each setting, which changes the disk refused and why, and closes that word
// once they are written after all. While some are still unsaved, a quit asks first: try again, cancel, or
// quit anyway; an unattended one (a signal's) does not ask. GUI thread.
class UnsavedSettingsAlert : public QObject
{
    Q_OBJECT

public:
    UnsavedSettingsAlert(UserDefaults &defaults, AlertPresenter &alerts, QObject *parent = nullptr);
    ~UnsavedSettingsAlert() override;

    // What the user changed in these settings, as they know it: "the account renamed “Work” and the Action
    // Bar shortcut".
    QString describe(const QStringList &keys) const;

private:
    // The accounts added, removed or renamed since the settings were last written, each named.
    QStringList accountChanges() const;
    void handleSaveFailed(const QStringList &keys, const QString &reason);
    void handleSaved();
    // The quit's last check: true when nothing is left unsaved, else it asks; an unattended quit goes on and
    // leaves what is lost for the next start to tell.
    bool mayQuit();
    // What the unsaved settings cost if Plimsy quits now, or (`told`, by the next start) what they cost.
    QString whatIsLost(const QStringList &unsaved, bool told) const;
    void handleQuitAnswer(AlertPresenter::AlertId id, int button);

    UserDefaults &m_defaults;
    AlertPresenter &m_alerts;
    std::optional<AlertPresenter::AlertId> m_shown;
    QStringList m_unsaved; // the keys the alert on screen names
    QString m_reason;      // why the last write failed
    std::optional<AlertPresenter::AlertId> m_quitQuestion;

    Q_DISABLE_COPY_MOVE(UnsavedSettingsAlert)
};

} // namespace plimsy
