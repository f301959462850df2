#include "preferences/ThemeIcon.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace plimsy {

namespace {

// A session without a desktop (a bare X server) has only the "hicolor" base theme, which holds almost
// nothing: take the common GNOME theme there when it is installed.
void chooseThemeForBareSessions()
{
    const QString common = QStringLiteral("Adwaita");
    if (QIcon::themeName() != QLatin1String("hicolor")) {
        return;
    }
    for (const QString &folder : QIcon::themeSearchPaths()) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + common + QStringLiteral("/index.theme"))) {
            QIcon::setThemeName(common);
            return;
        }
    }
}

// Fills the source icon's shape at draw time, so every size and device pixel ratio stays sharp, in the
// colours of the palette at that time, so a change from light to dark and back is followed.
class TintedIconEngine final : public QIconEngine
{
public:
    TintedIconEngine(QIcon source, const QWidget *paletteOf, QPalette::ColorRole role)
        : m_source(std::move(source))
        , m_paletteOf(paletteOf)
        , m_role(role)
    {
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const QPalette palette = m_paletteOf ? m_paletteOf->palette() : QGuiApplication::palette();
        QPixmap pixmap = m_source.pixmap(size, 1.0, QIcon::Normal, state);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(),
                         mode == QIcon::Disabled   ? palette.color(QPalette::Disabled, m_role)
                         : mode == QIcon::Selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                                                   : palette.color(QPalette::Active, m_role));
        painter.end();
        return pixmap;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap shape = pixmap(rect.size() * ratio, mode, state);
        shape.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, shape);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State state) override
    {
        return m_source.actualSize(size, QIcon::Normal, state);
    }

    QIconEngine *clone() const override { return new TintedIconEngine(*this); }

private:
    TintedIconEngine(const TintedIconEngine &) = default;

    QIcon m_source;
    QPointer<const QWidget> m_paletteOf;
    QPalette::ColorRole m_role;
};

} // namespace

QIcon themeIcon(const QStringList &names)
{
    static const bool s_themeChosen = (chooseThemeForBareSessions(), true);
    Q_UNUSED(s_themeChosen)
    for (const QString &name : names) {
        if (QIcon::hasThemeIcon(name)) {
            return QIcon::fromTheme(name);
        }
    }
    return {};
}

QPixmap tintedPixmap(const QIcon &icon, int side, const QColor &colour)
{
    QPixmap pixmap = icon.pixmap(QSize(side, side), 1.0);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    return pixmap;
}

QIcon tintedIcon(const QIcon &icon, const QWidget *paletteOf, QPalette::ColorRole role)
{
    return icon.isNull() ? icon : QIcon(new TintedIconEngine(icon, paletteOf, role));
}

} // namespace plimsy
