/*
 * Hides a menu's separators that would stand at its top, right after another shown separator, or
 * at its bottom, and keeps doing so as items change. keepTidy gives the menu a Watcher that queues
 * at most one tidy per turn. Hidden separators are marked, so a later pass can show them again.
 */
#include "platform/MenuSeparators.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace plimsy::MenuSeparators {

namespace {

// Marks a separator hidden by tidy; one hidden by other code is left hidden.
constexpr const char *HiddenHereProperty = "plimsyHiddenAsDoubled";

// Watches one menu; a change of its items tidies it once, at the end of the turn.
class Watcher : public QObject
{
public:
    explicit Watcher(QMenu *menu)
        : QObject(menu)
        , m_menu(menu)
    {
        menu->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        // The flag folds many changes in one turn, such as a rebuild adding items, into one tidy.
        if (watched == m_menu && !m_isScheduled
            && (type == QEvent::ActionAdded || type == QEvent::ActionRemoved || type == QEvent::ActionChanged)) {
            m_isScheduled = true;
            QTimer::singleShot(0, this, [this] {
                m_isScheduled = false;
                tidy(m_menu);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMenu *m_menu;
    bool m_isScheduled = false;
};

} // namespace

void tidy(QMenu *menu)
{
    const QList<QAction *> items = menu->actions();
    // Whether what stands above, among the items shown, is nothing or a separator.
    bool isAfterBreak = true;
    QAction *lastShownSeparator = nullptr;
    for (QAction *item : items) {
        const bool isHiddenHere = item->property(HiddenHereProperty).toBool();
        if (!item->isSeparator()) {
            if (item->isVisible()) {
                isAfterBreak = false;
                lastShownSeparator = nullptr;
            }
            continue;
        }
        // A separator hidden elsewhere is skipped and counts as no break.
        if (!item->isVisible() && !isHiddenHere) {
            continue;
        }
        // Items A, separator, separator, B: the first separator shows, the second is hidden.
        const bool shows = !isAfterBreak;
        item->setProperty(HiddenHereProperty, !shows);
        item->setVisible(shows);
        if (shows) {
            isAfterBreak = true;
            lastShownSeparator = item;
        }
    }
    // Nothing below the last one shown.
    if (lastShownSeparator) {
        // Still set only when no shown item followed it, since each shown item clears it.
        lastShownSeparator->setProperty(HiddenHereProperty, true);
        lastShownSeparator->setVisible(false);
    }
}

void keepTidy(QMenu *menu)
{
    // Parented to the menu, so it is deleted with it.
    new Watcher(menu);
    tidy(menu);
}

} // namespace plimsy::MenuSeparators
