#include "platform/TemplateImage.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <vector>

namespace plimsy::TemplateImage {

namespace {

constexpr int Sides[] = {16, 22, 24, 32, 48, 64};

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/images/%1.svg").arg(name);
}

// Paints every pixel of the image in one colour, keeping its coverage.
void recolour(QImage &image, const QColor &ink)
{
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), ink);
}

// The image's shape filled with one colour.
QImage shapeIn(const QIcon &source, int side, const QColor &ink)
{
    QImage image = source.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull()) {
        recolour(image, ink);
    }
    return image;
}

// Paints the pixels the shape encloses (those no path of clear pixels joins to the border) in one colour.
void fillEnclosed(QImage &image, const QImage &shape, const QColor &ink)
{
    const int width = shape.width();
    const int height = shape.height();
    const auto clear = [&](int x, int y) { return qAlpha(shape.pixel(x, y)) < 64; };
    std::vector<bool> outside(std::size_t(width) * height, false);
    std::vector<QPoint> open;
    const auto reach = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height && !outside[std::size_t(y) * width + x] && clear(x, y)) {
            outside[std::size_t(y) * width + x] = true;
            open.emplace_back(x, y);
        }
    };
    for (int x = 0; x < width; ++x) {
        reach(x, 0);
        reach(x, height - 1);
    }
    for (int y = 0; y < height; ++y) {
        reach(0, y);
        reach(width - 1, y);
    }
    while (!open.empty()) {
        const QPoint at = open.back();
        open.pop_back();
        reach(at.x() + 1, at.y());
        reach(at.x() - 1, at.y());
        reach(at.x(), at.y() + 1);
        reach(at.x(), at.y() - 1);
    }
    const QRgb filled = qPremultiply(ink.rgba());
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (!outside[std::size_t(y) * width + x] && clear(x, y)) {
                line[x] = filled;
            }
        }
    }
}

// The shape at exactly `side` device pixels, each pixel either in or out. A tray draws the icon at its own
// size (14 to 32 px and more): a line of the drawing that falls between two pixels would spread into two
// grey ones, which the edge then doubles.
QImage crispShape(const QIcon &source, int side, const QColor &ink)
{
    const QImage drawn =
        source.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (drawn.isNull()) {
        return drawn;
    }
    QImage shape(side, side, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    const QRgb filled = qPremultiply(ink.rgba());
    // Below 14 px the drawing's lines are thinner than a pixel and cover less than half of any pixel they
    // cross, so that half coverage would break them up: there three eighths make a pixel part of the shape.
    const int least = side < 14 ? 96 : 128;
    const int left = (side - drawn.width()) / 2;
    const int top = (side - drawn.height()) / 2;
    for (int y = 0; y < drawn.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(shape.scanLine(top + y));
        for (int x = 0; x < drawn.width(); ++x) {
            if (qAlpha(in[x]) >= least) {
                out[left + x] = filled;
            }
        }
    }
    return shape;
}

// The shape in near-white inside a near-black edge, `side` device pixels square.
QImage outlined(const QIcon &source, int side)
{
    const QColor dark(0x1a, 0x1a, 0x1a);
    const QImage edge = crispShape(source, side, dark);
    if (edge.isNull()) {
        return edge;
    }
    // The edge is the shape spread by about a pixel in every direction, and what the shape encloses is
    // filled too: a light line between two dark ones would read as two lines on a light panel.
    const int reach = std::max(1, side / 20);
    QImage image(edge.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            if (dx * dx + dy * dy <= reach * reach + 1) {
                painter.drawImage(dx, dy, edge);
            }
        }
    }
    painter.end();
    fillEnclosed(image, edge, dark);
    // The same crisp shape in the light colour: its pixels are fully in or out, so recolouring is exact.
    QImage light = edge;
    recolour(light, QColor(0xf4, 0xf4, 0xf4));
    painter.begin(&image);
    painter.drawImage(0, 0, light);
    painter.end();
    return image;
}

// Draws the outlined image afresh for every size asked, in device pixels: a picture made for one size and
// scaled to another blurs, and one made at a high density ratio and drawn at another leaves a corner.
class OutlinedIconEngine final : public QIconEngine
{
public:
    explicit OutlinedIconEngine(QIcon source)
        : m_source(std::move(source))
    {
    }

    QIconEngine *clone() const override { return new OutlinedIconEngine(m_source); }
    QString key() const override { return QStringLiteral("plimsy-outlined"); }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : Sides) {
            sizes.append(QSize(side, side));
        }
        return sizes;
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        const int side = qRound(std::min(size.width(), size.height()) * scale);
        if (side <= 0) {
            return {};
        }
        auto found = m_drawn.find(side);
        if (found == m_drawn.end()) {
            found = m_drawn.insert(side, QPixmap::fromImage(outlined(m_source, side)));
        }
        QPixmap pixmap = *found;
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        const QPixmap pixmap = scaledPixmap(rect.size(), mode, state, scale);
        const QSizeF shown = QSizeF(pixmap.size()) / scale;
        painter->drawPixmap(QRectF(QPointF(rect.x() + (rect.width() - shown.width()) / 2,
                                           rect.y() + (rect.height() - shown.height()) / 2),
                                   shown),
                            pixmap,
                            QRectF(pixmap.rect()));
    }

private:
    QIcon m_source;
    QHash<int, QPixmap> m_drawn;
};

} // namespace

QIcon named(const QString &name)
{
    // One icon per image, shared: each new icon would parse and keep its own copy of the drawing, and a
    // menu of hundreds of servers asks for the same few images hundreds of times. GUI thread only.
    static QHash<QString, QIcon> s_loaded;
    if (const auto found = s_loaded.constFind(name); found != s_loaded.cend()) {
        return *found;
    }
    const QString path = resourcePath(name);
    const QIcon icon = QFile::exists(path) ? QIcon(path) : QIcon();
    s_loaded.insert(name, icon);
    return icon;
}

QIcon templateNamed(const QString &name)
{
    const QIcon source = named(name);
    if (source.isNull()) {
        return {};
    }
    const QColor ink = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    QIcon tinted;
    for (const int side : Sides) {
        const QImage image = shapeIn(source, side, ink);
        if (!image.isNull()) {
            tinted.addPixmap(QPixmap::fromImage(image));
        }
    }
    return tinted.isNull() ? source : tinted;
}

QIcon outlinedNamed(const QString &name)
{
    const QIcon source = named(name);
    if (source.isNull()) {
        return {};
    }
    return QIcon(new OutlinedIconEngine(source));
}

} // namespace plimsy::TemplateImage
