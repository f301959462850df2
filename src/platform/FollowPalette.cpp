/*
 * Keeps a widget's colours and fonts made from what it inherits. It does this by parenting small
 * helper objects to the widget that filter its events and re-run a callback. Being the widget's
 * children, the helpers and their filters go when it is deleted. The free functions only create
 * these helpers or compute the palettes they set.
 */
#include "platform/FollowPalette.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace plimsy {

namespace {

// Re-runs derive on each event that can change the palette the widget inherits or how it is drawn,
// then passes the event on.
class PaletteFollower final : public QObject
{
public:
    PaletteFollower(QWidget *widget, std::function<void()> derive)
        : QObject(widget)
        , m_derive(std::move(derive))
    {
        widget->installEventFilter(this);
        run();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::ThemeChange:
        case QEvent::StyleChange:
        case QEvent::ParentChange:
            run();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void run()
    {
        // derive usually sets the widget's palette, which sends PaletteChange to this filter at
        // once; without this guard derive would call itself again from inside, without end.
        if (m_running) {
            return;
        }
        m_running = true;
        m_derive();
        m_running = false;
    }

    std::function<void()> m_derive;
    bool m_running = false;
};

// Makes a widget's font again, from the font it inherits, whenever that changes. A font of its own hides a change
// of the parent's from it, so the parent is watched as well.
class FontFollower final : public QObject
{
public:
    FontFollower(QWidget *widget, std::function<QFont(const QFont &)> make)
        : QObject(widget)
        , m_widget(widget)
        , m_make(std::move(make))
    {
        widget->installEventFilter(this);
        watchParent();
        run();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The widget's own FontChange, which run() causes through setFont, is not handled, so
        // setting the font never re-enters.
        if (watched == m_widget) {
            if (event->type() == QEvent::ParentChange) {
                watchParent();
                run();
            } else if (event->type() == QEvent::ApplicationFontChange) {
                run();
            }
        } else if (watched == m_parent && event->type() == QEvent::FontChange) {
            run();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watchParent()
    {
        if (m_parent) {
            m_parent->removeEventFilter(this);
        }
        // A window takes the application's font, not its parent's, so then no parent is watched;
        // the QPointer turns null if the parent is destroyed first.
        m_parent = m_widget->isWindow() ? nullptr : m_widget->parentWidget();
        if (m_parent) {
            m_parent->installEventFilter(this);
        }
    }

    void run() { m_widget->setFont(m_make(m_parent ? m_parent->font() : QApplication::font(m_widget))); }

    QWidget *m_widget;
    QPointer<QWidget> m_parent;
    std::function<QFont(const QFont &)> m_make;
};

class FontChangeRefit final : public QObject
{
public:
    FontChangeRefit(QWidget *window, std::function<void()> refit)
        : QObject(window)
        , m_refit(std::move(refit))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // std::exchange sets the flag and yields its old value, so only the first FontChange
        // before the timer fires schedules a refit: several font changes in one turn give one
        // call.
        if (event->type() == QEvent::FontChange && !std::exchange(m_isPending, true)) {
            // A zero timeout runs on the next turn of the event loop; the timer is tied to this
            // object, so it is dropped if the window goes first.
            QTimer::singleShot(0, this, [this] {
                m_isPending = false;
                m_refit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_refit;
    bool m_isPending = false;
};

} // namespace

void refitAfterFontChange(QWidget *window, std::function<void()> refit)
{
    new FontChangeRefit(window, std::move(refit));
}

void followFixedFont(QWidget *widget)
{
    // The desktop chooses it apart from the font the widget inherits; it changes along with that one.
    new FontFollower(widget, [](const QFont &) { return QFontDatabase::systemFont(QFontDatabase::FixedFont); });
}

void scaleFont(QWidget *widget, qreal scale, const QFont &traits)
{
    new FontFollower(widget, [scale, traits](const QFont &inherited) {
        // Only the size and the traits of its own: the family and the rest follow the parent's.
        QFont own = traits;
        // A font is sized in points or in pixels, the other reading -1: 10 pt at scale 0.8 gives 8
        // pt, and 13 px gives qRound(10.4) = 10 px, never below 1.
        if (inherited.pointSizeF() > 0) {
            own.setPointSizeF(inherited.pointSizeF() * scale);
        } else {
            own.setPixelSize(std::max(1, qRound(inherited.pixelSize() * scale)));
        }
        return own;
    });
}

void followPalette(QWidget *widget, std::function<void()> derive)
{
    new PaletteFollower(widget, std::move(derive));
}

QPalette inheritedPalette(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    return parent && !widget->isWindow() ? parent->palette() : QApplication::palette(widget);
}

QPalette derivedRole(QPalette from, QPalette::ColorRole role, const std::function<QColor(const QPalette &)> &colour)
{
    // Only this role of its own: a copy of the whole palette would hold every other colour of the moment.
    QPalette own;
    // A zero resolve mask marks every role unset, so only the role set below counts as the
    // widget's own and the rest resolve from what it inherits.
    own.setResolveMask(0);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // colour reads from's current group, so that group is switched before each call.
        from.setCurrentColorGroup(group);
        own.setColor(group, role, colour(from));
    }
    return own;
}

void deriveColour(QWidget *widget, QPalette::ColorRole role, std::function<QColor(const QPalette &)> colour)
{
    followPalette(widget, [widget, role, colour = std::move(colour)] {
        widget->setPalette(derivedRole(inheritedPalette(widget), role, colour));
    });
}

} // namespace plimsy
