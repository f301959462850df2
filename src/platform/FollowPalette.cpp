#include "platform/FollowPalette.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace plimsy {

namespace {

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

} // namespace

void followPalette(QWidget *widget, std::function<void()> derive)
{
    new PaletteFollower(widget, std::move(derive));
}

QPalette inheritedPalette(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    return parent && !widget->isWindow() ? parent->palette() : QApplication::palette(widget);
}

void deriveColour(QWidget *widget, QPalette::ColorRole role, std::function<QColor(const QPalette &)> colour)
{
    followPalette(widget, [widget, role, colour = std::move(colour)] {
        // Only this role of its own: a copy of the whole palette would hold every other colour of the moment.
        QPalette own;
        own.setResolveMask(0);
        own.setColor(role, colour(inheritedPalette(widget)));
        widget->setPalette(own);
    });
}

} // namespace plimsy
