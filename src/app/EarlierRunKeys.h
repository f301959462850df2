#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

namespace plimsy {

class APIKeyManager;
class UserDefaults;

// What earlier runs of this profile left in the keyring, settled at the start: the accounts kept there while
// the settings could not be written go back into the list, and the keys that were stored for accounts never
// kept are removed. Only what this profile noted itself: other profiles may share the keyring, and a
// settings file restored from a backup names no key it does not know.
class EarlierRunKeys : public QObject
{
    Q_OBJECT

public:
    // Takes the notes as they were at the start, before this run can add to them.
    EarlierRunKeys(UserDefaults &defaults, APIKeyManager &keys, QObject *parent = nullptr);

    // Reads the keyring: run once the first refresh is under way. An account put back is refreshed at once,
    // or, while `isLoading`, right after that load.
    void settle(std::function<bool()> isLoading);

private:
    void refreshAfterLoading(const std::function<bool()> &isLoading);

    UserDefaults &m_defaults;
    APIKeyManager &m_keys;
    QStringList m_notedKeys;
    bool m_wasMigrated;
};

} // namespace plimsy
