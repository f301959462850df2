#include "platform/StatusNotifierIcon.h"

#include "FakeStatusNotifierWatcher.h"
#include "menu/MenuBarIconManager.h"
#include "menu/MenuResources.h"
#include "platform/StatusItem.h"
#include "platform/TemplateImage.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <tuple>

using namespace plimsy;
using namespace plimsy::test;

namespace {

constexpr int Limit = 20'000;

double luminance(QColor colour)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The strongest contrast a pixel of the picture, laid on the panel, makes with the panel.
double strongestContrast(const StatusIconPixmap &pixmap, QColor panel)
{
    const double ground = luminance(panel);
    double strongest = 1;
    for (qsizetype at = 0; at + 3 < pixmap.argb.size(); at += 4) {
        const auto byte = [&](int offset) { return double(uchar(pixmap.argb[at + offset])) / 255; };
        const double alpha = byte(0);
        const QColor laid = QColor::fromRgbF(float(byte(1) * alpha + panel.redF() * (1 - alpha)),
                                             float(byte(2) * alpha + panel.greenF() * (1 - alpha)),
                                             float(byte(3) * alpha + panel.blueF() * (1 - alpha)));
        const double light = std::max(luminance(laid), ground);
        const double dark = std::min(luminance(laid), ground);
        strongest = std::max(strongest, (light + 0.05) / (dark + 0.05));
    }
    return strongest;
}

// What a host reads of the item, asked over the bus as a host asks.
QVariantMap itemProperties(const QString &service, const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QStringLiteral("org.kde.StatusNotifierItem");
    QDBusPendingCallWatcher pending(QDBusConnection::sessionBus().asyncCall(call));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, Limit));
    EXPECT_FALSE(pending.isError()) << qPrintable(pending.error().message());
    const QDBusMessage reply = pending.reply();
    return reply.arguments().isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

// Where a run at another scale leaves the pixmaps it exported, for the run that compares them.
constexpr auto PixmapFolderVariable = "PLIMSY_TEST_PIXMAP_FOLDER";

void keepForComparison(const QString &image, const StatusIconPixmaps &pixmaps)
{
    const QString folder = qEnvironmentVariable(PixmapFolderVariable);
    if (folder.isEmpty()) {
        return;
    }
    for (const StatusIconPixmap &pixmap : pixmaps) {
        QFile file(QStringLiteral("%1/%2-%3x%4").arg(folder, image).arg(pixmap.width).arg(pixmap.height));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(pixmap.argb) == pixmap.argb.size());
    }
}

// A shown tray item with a one-entry menu, registered with the test's watcher.
class StatusNotifierIconTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureMenuResources();
        ASSERT_TRUE(watcher.isRunning());
        menu.addAction(QStringLiteral("Quit"));
        item.setMenu(&menu);
        item.setImage(QStringLiteral("terminal_outlined"));
        item.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.registeredItems().isEmpty(); }, Limit));
        // Qt names its item by its service alone; the path is then the standard one.
        service = watcher.registeredItems().constFirst();
    }

    FakeStatusNotifierWatcher watcher;
    QMenu menu;
    StatusItem item;
    QString service;
};

} // namespace

TEST_F(StatusNotifierIconTest, AHostFindsEachGlyphInOurThemeAndCanReadItsPixmapsOnAnyPanel)
{
    const QString path = QString::fromLatin1(StatusNotifierIcon::ItemPath);

    // The tooltip says what the icon says, the failure by its own title.
    const std::tuple<MenuBarIconState, QString, QString, QString> glyphs[] = {
        {MenuBarIconState::Normal,
         QStringLiteral("plimsy-terminal-outlined-symbolic"),
         QStringLiteral("Plimsy"),
         QStringLiteral("Plimsy")},
        {MenuBarIconState::Error,
         QStringLiteral("plimsy-menubar-error-symbolic"),
         QStringLiteral("Plimsy: servers could not be loaded"),
         QStringLiteral("No Connection")},
    };
    MenuBarIconManager icons(&item);
    icons.errorTitle = QStringLiteral("No Connection");
    for (const auto &[state, name, description, toolTip] : glyphs) {
        const QString image = MenuBarIconManager::imageName(state);
        SCOPED_TRACE(image.toStdString());
        icons.apply(state);
        QCoreApplication::processEvents();
        const QVariantMap exported = itemProperties(service, path);
        EXPECT_EQ(exported.value(QStringLiteral("IconName")).toString(), name);
        // Screen readers, and GNOME's host, which asks for both at every icon change.
        EXPECT_EQ(exported.value(QStringLiteral("IconAccessibleDesc")).toString(), description);
        EXPECT_EQ(exported.value(QStringLiteral("AttentionAccessibleDesc")).toString(), description);
        EXPECT_EQ(qdbus_cast<StatusToolTip>(exported.value(QStringLiteral("ToolTip"))).title, toolTip);

        // Where a host looks the name up: the item's theme folder, its hicolor theme, a scalable status icon.
        QFile svg(exported.value(QStringLiteral("IconThemePath")).toString()
                  + QStringLiteral("/hicolor/scalable/status/") + name + QStringLiteral(".svg"));
        ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << qPrintable(svg.fileName());
        const QByteArray drawing = svg.readAll();
        // Qt hosts recolour only what carries the scheme's text class; the dark edge stays for those that do not.
        EXPECT_TRUE(drawing.contains("ColorScheme-Text")) << drawing.toStdString();
        EXPECT_FALSE(QIcon(svg.fileName()).pixmap(22, 22).isNull());

        // A host without the theme draws the pixmaps: they must stand out on dark and light panels alike.
        const auto pixmaps = qdbus_cast<StatusIconPixmaps>(exported.value(QStringLiteral("IconPixmap")));
        keepForComparison(image, pixmaps);
        const auto side22 = std::find_if(
            pixmaps.cbegin(), pixmaps.cend(), [](const StatusIconPixmap &pixmap) { return pixmap.width == 22; });
        ASSERT_NE(side22, pixmaps.cend());
        EXPECT_EQ(side22->argb.size(), 22 * 22 * 4);
        for (const QColor panel :
             {QColor(Qt::black), QColor(0x35, 0x35, 0x35), QColor(0xef, 0xf0, 0xf1), QColor(Qt::white)}) {
            EXPECT_GE(strongestContrast(*side22, panel), 4.5) << qPrintable(panel.name());
        }
    }

    // The rest is still Qt's item: its menu, and a click that opens ours.
    const QVariantMap exported = itemProperties(service, path);
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(exported.value(QStringLiteral("Menu"))).path(), QStringLiteral("/MenuBar"));
    QDBusMessage click = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    click << 10 << 10;
    QDBusConnection::sessionBus().asyncCall(click);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, Limit));
}

// The desktop's theme turns dark and light again while the item shows: each time the host hears that the icon
// changed, and loads it again by its name, recoloured for its panel as the host's other items are.
TEST_F(StatusNotifierIconTest, ADesktopThemeChangeTellsTheHostToLoadTheIconAgain)
{
    // Stands for the host's handler of the announcement.
    QAction heard;
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(service,
                                                      QString::fromLatin1(StatusNotifierIcon::ItemPath),
                                                      QStringLiteral("org.kde.StatusNotifierItem"),
                                                      QStringLiteral("NewIcon"),
                                                      &heard,
                                                      SLOT(trigger())));
    QSignalSpy announced(&heard, &QAction::triggered);
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x29, 0x2c, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
    for (const QPalette &desktop : {dark, light}) {
        const qsizetype before = announced.size();
        QApplication::setPalette(desktop);
        EXPECT_TRUE(QTest::qWaitFor([&] { return announced.size() > before; }, Limit));
    }
    EXPECT_EQ(itemProperties(service, QString::fromLatin1(StatusNotifierIcon::ItemPath))
                  .value(QStringLiteral("IconName"))
                  .toString(),
              QStringLiteral("plimsy-terminal-outlined-symbolic"));
}

TEST_F(StatusNotifierIconTest, AWaylandSessionTellsTheHostToShowTheMenuItself)
{
    const QProcessEnvironment saved = QProcessEnvironment::systemEnvironment();

    const struct
    {
        const char *name;
        const char *sessionType;
        const char *waylandDisplay;
        bool isMenu;
    } rows[] = {
        {"wayland", "wayland", "wayland-1", true},
        {"x11", "x11", "", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        qputenv("XDG_SESSION_TYPE", row.sessionType);
        qputenv("WAYLAND_DISPLAY", row.waylandDisplay);
        const QVariantMap exported = itemProperties(service, QString::fromLatin1(StatusNotifierIcon::ItemPath));
        ASSERT_TRUE(exported.contains(QStringLiteral("ItemIsMenu")));
        EXPECT_EQ(exported.value(QStringLiteral("ItemIsMenu")).toBool(), row.isMenu);
    }
    for (const char *name : {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY"}) {
        const QString key = QString::fromLatin1(name);
        if (saved.contains(key)) {
            qputenv(name, saved.value(key).toLocal8Bit());
        } else {
            qunsetenv(name);
        }
    }
}

// At every scale of the screen the item exports the same pictures, size for size: a host asks for pixels.
TEST(StatusNotifierIconScalesTest, ThePixmapsAreTheSameAtEveryScale)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QMap<QString, QByteArray> byScale[3];
    const char *scales[] = {"1", "1.5", "2"};
    for (int at = 0; at < 3; ++at) {
        SCOPED_TRACE(scales[at]);
        const QString runFolder = folder.filePath(QString::fromLatin1(scales[at]));
        ASSERT_TRUE(QDir().mkpath(runFolder));
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scales[at]));
        environment.insert(QString::fromLatin1(PixmapFolderVariable), runFolder);
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=StatusNotifierIconTest.AHostFinds*")});
        ASSERT_TRUE(run.waitForFinished(Limit));
        const QByteArray output = run.readAllStandardOutput();
        ASSERT_EQ(run.exitCode(), 0) << output.toStdString();
        for (const QFileInfo &file : QDir(runFolder).entryInfoList(QDir::Files)) {
            QFile picture(file.filePath());
            ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
            byScale[at].insert(file.fileName(), picture.readAll());
        }
    }
    ASSERT_EQ(byScale[0].size(), 10) << byScale[0].keys().join(u' ').toStdString();
    EXPECT_EQ(byScale[1], byScale[0]);
    EXPECT_EQ(byScale[2], byScale[0]);
}

// What an XEmbed tray draws at the size it gives the icon, at each scale (12 px in trayer's lowest panel):
// the whole glyph with each side of its frame there, each pixel clear, edge or glyph, none a grey blend of
// a line spread over two pixels.
TEST(TrayIconPixelsTest, TheIconIsWholeAndCrispAtTheSizesTraysAsk)
{
    ensureMenuResources();
    const QRgb clear = 0, edge = qRgb(0x1a, 0x1a, 0x1a), glyph = qRgb(0xf4, 0xf4, 0xf4);
    for (const char *name : {"terminal_outlined", "menubar_error"}) {
        const QIcon icon = TemplateImage::outlinedNamed(QString::fromLatin1(name));
        for (const qreal scale : {1.0, 1.5, 2.0}) {
            for (int logical = 7; logical <= 32; ++logical) {
                const qreal side = logical * scale;
                if (side < 12 || side > 32 || side != std::floor(side)) {
                    continue;
                }
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(side) + " px, scale " + std::to_string(scale));
                const int pixels = int(side);
                QImage shown(pixels, pixels, QImage::Format_ARGB32);
                shown.fill(Qt::transparent);
                shown.setDevicePixelRatio(scale);
                QPainter painter(&shown);
                icon.paint(&painter, QRect(0, 0, logical, logical));
                painter.end();
                int blends = 0, left = shown.width(), right = -1;
                for (int y = 0; y < shown.height(); ++y) {
                    for (int x = 0; x < shown.width(); ++x) {
                        const QRgb pixel = shown.pixel(x, y);
                        blends += pixel != clear && pixel != edge && pixel != glyph;
                        if (pixel != clear) {
                            left = std::min(left, x);
                            right = std::max(right, x);
                        }
                    }
                }
                EXPECT_EQ(blends, 0);
                EXPECT_GE(right - left + 1, shown.width() - 2);
                // The frame is one closed line: the glyph pixels joined to its left side span the glyph.
                QRect frame;
                QList<QPoint> open;
                for (int x = 0; x < pixels / 2 && open.isEmpty(); ++x) {
                    if (shown.pixel(x, pixels / 2) == glyph) {
                        open.append(QPoint(x, pixels / 2));
                        shown.setPixel(open.constLast(), clear);
                    }
                }
                while (!open.isEmpty()) {
                    const QPoint at = open.takeLast();
                    frame |= QRect(at, QSize(1, 1));
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            const QPoint next = at + QPoint(dx, dy);
                            if (shown.rect().contains(next) && shown.pixel(next) == glyph) {
                                shown.setPixel(next, clear);
                                open.append(next);
                            }
                        }
                    }
                }
                EXPECT_GE(frame.width(), pixels - 4) << frame.width();
                EXPECT_GE(frame.height(), pixels / 2) << frame.height();
            }
        }
    }
}
