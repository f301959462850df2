#include "preferences/ThemeIcon.h"

#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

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

// Fills the source icon's shape at draw time, so every size and device pixel ratio stays sharp.
class TintedIconEngine final : public QIconEngine
{
public:
    TintedIconEngine(QIcon source, const QPalette &palette, QPalette::ColorRole role)
        : m_source(std::move(source))
        , m_normal(palette.color(QPalette::Active, role))
        , m_disabled(palette.color(QPalette::Disabled, role))
        , m_selected(palette.color(QPalette::Active, QPalette::HighlightedText))
    {
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap = m_source.pixmap(size, 1.0, QIcon::Normal, state);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(),
                         mode == QIcon::Disabled   ? m_disabled
                         : mode == QIcon::Selected ? m_selected
                                                   : m_normal);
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
    QColor m_normal;
    QColor m_disabled;
    QColor m_selected;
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

QIcon tintedIcon(const QIcon &icon, const QPalette &palette, QPalette::ColorRole role)
{
    return icon.isNull() ? icon : QIcon(new TintedIconEngine(icon, palette, role));
}

} // namespace plimsy
