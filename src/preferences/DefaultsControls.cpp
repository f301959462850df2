/*
 * Binds a combo box and a check box to single keys in UserDefaults. Each loads what it shows on
 * construction and in reload, and writes its key only in response to the user.
 */
#include "preferences/DefaultsControls.h"

#include "platform/UserDefaults.h"

namespace plimsy {

qint64 storedInteger(const UserDefaults &defaults, const QString &key, qint64 fallback)
{
    // An invalid object means the key holds no stored or registered value: a missing key with
    // fallback 5 gives 5.
    return defaults.object(key).isValid() ? defaults.integer(key) : fallback;
}

DefaultsPicker::DefaultsPicker(UserDefaults &defaults,
                               QString key,
                               const QList<Choice> &choices,
                               std::function<qint64()> shownValue,
                               QWidget *parent)
    : QComboBox(parent)
    , m_defaults(defaults)
    , m_key(std::move(key))
    , m_shownValue(std::move(shownValue))
{
    for (const auto &[title, value] : choices) {
        addItem(title, value);
    }
    reload();
    connect(this, &QComboBox::activated, this, &DefaultsPicker::handleActivated);
}

void DefaultsPicker::reload()
{
    m_shown = m_shownValue();
    // findData returns -1 when no item holds the shown value, which leaves the combo with no
    // current item.
    setCurrentIndex(findData(m_shown));
}

void DefaultsPicker::handleActivated(int index)
{
    const qint64 value = itemData(index).toLongLong();
    // Picking the item already shown writes nothing and emits nothing.
    if (value == m_shown) {
        return;
    }
    m_shown = value;
    // When storing is left to the receiver, only the signal goes out.
    if (m_storesChoice) {
        m_defaults.setValue(m_key, value);
    }
    Q_EMIT valueChosen(value);
}

DefaultsCheckBox::DefaultsCheckBox(
    const QString &text, UserDefaults &defaults, QString key, bool fallback, QWidget *parent)
    : QCheckBox(text, parent)
    , m_defaults(defaults)
    , m_key(std::move(key))
    , m_fallback(fallback)
{
    reload();
    // Only the user's clicks: showing the stored value writes nothing.
    connect(this, &QCheckBox::clicked, this, [this](bool isOn) {
        m_defaults.setValue(m_key, isOn);
        Q_EMIT valueChanged(isOn);
    });
}

void DefaultsCheckBox::reload()
{
    const QVariant stored = m_defaults.object(m_key);
    // A stored false counts as a value, so the fallback applies only while the key is empty.
    setChecked(stored.isValid() ? m_defaults.boolValue(m_key) : m_fallback);
}

} // namespace plimsy
