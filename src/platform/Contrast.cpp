#include "platform/Contrast.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace plimsy {

namespace {

qreal channel(float value)
{
    return value <= 0.03928f ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// The relative luminance of the colour, as contrast ratios are measured.
qreal luminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

constexpr const char *ReadableProperty = "plimsyReadableTextColours";

constexpr QPalette::ColorGroup ReadableGroups[] = {QPalette::Active, QPalette::Inactive};
constexpr QPalette::ColorRole ReadableRoles[] = {QPalette::PlaceholderText, QPalette::Link, QPalette::LinkVisited};
// Disabled text and what it stands on: some schemes draw it in the colour of its background.
constexpr std::pair<QPalette::ColorRole, QPalette::ColorRole> DisabledInks[] = {
    {QPalette::WindowText, QPalette::Window},
    {QPalette::Text, QPalette::Base},
    {QPalette::ButtonText, QPalette::Button},
};

// A palette whose only colours of its own are the readable roles, as `from` has them.
QPalette readableRolesOf(const QPalette &from)
{
    QPalette roles;
    roles.setResolveMask(0);
    for (const QPalette::ColorGroup group : ReadableGroups) {
        for (const QPalette::ColorRole role : ReadableRoles) {
            roles.setColor(group, role, from.color(group, role));
        }
        roles.setColor(group, QPalette::HighlightedText, from.color(group, QPalette::HighlightedText));
    }
    for (const auto &[ink, background] : DisabledInks) {
        roles.setColor(QPalette::Disabled, ink, from.color(QPalette::Disabled, ink));
    }
    return roles;
}

} // namespace

qreal contrastRatio(const QColor &first, const QColor &second)
{
    const qreal one = luminance(first);
    const qreal other = luminance(second);
    return (std::max(one, other) + 0.05) / (std::min(one, other) + 0.05);
}

QColor legibleOn(const QColor &ink, const QColor &background, qreal least)
{
    const QColor base = background.toRgb();
    const qreal alpha = ink.alphaF();
    QColor shown = QColor::fromRgbF(float(ink.redF() * alpha + base.redF() * (1 - alpha)),
                                    float(ink.greenF() * alpha + base.greenF() * (1 - alpha)),
                                    float(ink.blueF() * alpha + base.blueF() * (1 - alpha)));
    // Away from the background's own lightness, in small steps so the hue stays as near as it can.
    const bool towardsDark = luminance(base) > 0.18;
    for (int step = 0; step < 40 && contrastRatio(shown, base) < least; ++step) {
        float hue = 0;
        float saturation = 0;
        float lightness = 0;
        shown.getHslF(&hue, &saturation, &lightness);
        lightness = std::clamp(lightness + (towardsDark ? -0.025f : 0.025f), 0.0f, 1.0f);
        shown = QColor::fromHslF(hue, saturation, lightness);
    }
    return shown;
}

QColor legibleInEitherState(const QColor &ink, const QPalette &palette, QPalette::ColorRole ground, qreal least)
{
    return legibleOn(legibleOn(ink, palette.color(QPalette::Active, ground), least),
                     palette.color(QPalette::Inactive, ground),
                     least);
}

QColor readableTextOn(const QColor &ink, const QColor &background)
{
    return legibleOn(ink, background, TextContrast + 0.1);
}

QPalette withReadableTextColours(QPalette palette)
{
    for (const QPalette::ColorGroup group : ReadableGroups) {
        const QColor window = palette.color(group, QPalette::Window);
        const QColor base = palette.color(group, QPalette::Base);
        for (const QPalette::ColorRole role : ReadableRoles) {
            const QColor ink = palette.color(group, role);
            const QColor readable = readableTextOn(readableTextOn(ink, window), base);
            if (readable.rgb() != ink.rgb() || ink.alpha() != 255) {
                palette.setColor(group, role, readable);
            }
        }
        // A selected row's text: Fusion's own light palette puts white on a mid blue, at 3.7:1.
        const QColor selected = palette.color(group, QPalette::HighlightedText);
        const QColor readable = readableTextOn(selected, palette.color(group, QPalette::Highlight));
        if (readable.rgb() != selected.rgb() || selected.alpha() != 255) {
            palette.setColor(group, QPalette::HighlightedText, readable);
        }
    }
    // Dimmed, but still made out: as a symbol is, at 3:1.
    for (const auto &[role, background] : DisabledInks) {
        const QColor ink = palette.color(QPalette::Disabled, role);
        const QColor visible = legibleOn(ink, palette.color(QPalette::Disabled, background));
        if (visible.rgb() != ink.rgb() || ink.alpha() != 255) {
            palette.setColor(QPalette::Disabled, role, visible);
        }
    }
    return palette;
}

ReadableTextColours::ReadableTextColours(QObject *parent)
    : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
    for (QWidget *window : QApplication::topLevelWidgets()) {
        apply(window);
    }
}

// Every object's events come here, those of the web view's own items too: that library is built without
// type information, which the sanitizer's type check on `watched` cannot read.
__attribute__((no_sanitize("vptr"))) bool ReadableTextColours::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
        if (watched->isWidgetType() && !static_cast<QWidget *>(watched)->isWindow()) {
            inheritAgain(static_cast<QWidget *>(watched));
            break;
        }
        [[fallthrough]];
    case QEvent::Show:
    case QEvent::ApplicationPaletteChange:
    case QEvent::ThemeChange:
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
            apply(static_cast<QWidget *>(watched));
        }
        break;
    case QEvent::ParentChange:
        if (watched->isWidgetType() && !static_cast<QWidget *>(watched)->isWindow()) {
            release(static_cast<QWidget *>(watched));
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ReadableTextColours::apply(QWidget *window)
{
    // Its own change comes back here.
    if (m_applying) {
        return;
    }
    if (window->windowType() == Qt::ToolTip) {
        readableTip(window);
        return;
    }
    // A window whose palette another part set (a tool tip's) keeps it.
    if (window->testAttribute(Qt::WA_SetPalette) && !window->property(ReadableProperty).toBool()) {
        return;
    }
    m_applying = true;
    // Only these roles of its own: a copy of the whole palette would hold every other colour of the moment.
    const QPalette own = readableRolesOf(withReadableTextColours(QApplication::palette(window)));
    window->setProperty(ReadableProperty, true);
    window->setPalette(own);
    m_applying = false;
}

void ReadableTextColours::readableTip(QWidget *tip)
{
    // A tip keeps the palette of the day its kind was first shown, and some schemes give its text a third of the
    // contrast it needs: the colours of the moment, the text made readable on its ground.
    const QPalette current = QApplication::palette(tip);
    QPalette own = tip->palette();
    for (const QPalette::ColorGroup group : ReadableGroups) {
        const QColor ground = current.color(group, QPalette::ToolTipBase);
        own.setColor(group, QPalette::ToolTipBase, ground);
        own.setColor(group, QPalette::ToolTipText, readableTextOn(current.color(group, QPalette::ToolTipText), ground));
    }
    m_applying = true;
    tip->setPalette(own);
    m_applying = false;
}

void ReadableTextColours::inheritAgain(QWidget *widget)
{
    // A desktop theme sets its palette on every widget when it switches, whole or without the roles its scheme
    // leaves out (qt6ct's plain palette has no links). Held as the widget's own, it hides every colour its
    // window derives, the readable ones too: a palette of nothing but the application's colours goes back to
    // inheriting, as at a fresh start.
    const QPalette own = widget->palette();
    if (!widget->parentWidget() || own.resolveMask() == 0) {
        return;
    }
    const QPalette desktop = QApplication::palette(widget);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto each = QPalette::ColorRole(role);
            const auto bit = QPalette::ResolveMask(1) << (int(group) * int(QPalette::NColorRoles) + role);
            if ((own.resolveMask() & bit) != 0 && own.color(group, each) != desktop.color(group, each)) {
                return;
            }
        }
    }
    widget->setPalette(QPalette());
}

void ReadableTextColours::release(QWidget *widget)
{
    // A widget made before its parent was a window for a while, and had these colours of its own. Kept, they
    // would hide from it every later change of its window's.
    if (!widget->property(ReadableProperty).toBool()) {
        return;
    }
    widget->setProperty(ReadableProperty, QVariant());
    QPalette rest = widget->palette();
    rest.setResolveMask(rest.resolveMask() & ~readableRolesOf(rest).resolveMask());
    m_applying = true;
    widget->setPalette(rest);
    m_applying = false;
}

} // namespace plimsy
