// plimsy-gallery: photographs the application's windows, tabs, sheets and alerts on the demo data.
// Run it through scripts/gallery, which seals it off and gives it an X display:
//
//     plimsy-gallery <output folder> [page...]    writes <output folder>/<page>.png
//     plimsy-gallery --list                       names the pages
//
// It stores demo accounts, keys and settings as it goes, so it runs only inside scripts/sealed: a throw-away
// home and a private session bus with its own keyring.
//
// PLIMSY_GALLERY_COLOURS=<qt6ct colour scheme file> photographs in that palette (with the Fusion style),
// PLIMSY_GALLERY_POINT_SIZE=<n> at that font size; QT_SCALE_FACTOR scales as usual.
#include "GalleryPage.h"
#include "GalleryScene.h"
#include "editor/EditorWebEngine.h"
#include "platform/Contrast.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace plimsy::test;

namespace {

constexpr int Margin = 8;

constexpr const char *Usage = "usage: plimsy-gallery <output folder> [page...]\n"
                              "       plimsy-gallery --list\n"
                              "Run it through scripts/gallery <build folder> [page...].\n";

// The scene writes the demo's accounts into the settings and its keys into the keyring: only a sealed
// session's throw-away home and the private bus it names will do, never the person's own.
bool isSealedSession()
{
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (qgetenv("PLIMSY_SEALED_SESSION") != "1" || bus.isEmpty() || bus != qgetenv("PLIMSY_TEST_BUS")) {
        return false;
    }
    const passwd *user = getpwuid(getuid());
    const QByteArray home = qgetenv("HOME");
    return !home.isEmpty() && (!user || !user->pw_dir || home != user->pw_dir);
}

QList<GalleryPage> allPages()
{
    return shellPages() + preferencesPages() + preferencesSettingsPages() + onboardingPages();
}

// Without a window manager the screen around the windows is bare: a plain backdrop under everything
// frames sheets that stand out over their window's edge.
std::unique_ptr<QWidget> showBackdrop()
{
    auto backdrop =
        std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    backdrop->setObjectName(QStringLiteral("galleryBackdrop"));
    backdrop->setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop->setAutoFillBackground(true);
    backdrop->setBackgroundRole(QPalette::Mid);
    backdrop->show();
    return backdrop;
}

QList<QWidget *> shownWindows()
{
    QList<QWidget *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() != QLatin1String("galleryBackdrop")) {
            shown.append(widget);
        }
    }
    return shown;
}

// The page's window with every sheet and alert it opened, as the screen shows them.
QPixmap photograph()
{
    QRect frame;
    for (QWidget *window : shownWindows()) {
        if (!QTest::qWaitForWindowExposed(window)) {
            std::fprintf(stderr, "gallery: %s was never shown\n", qUtf8Printable(window->windowTitle()));
        }
        window->repaint();
        frame = frame.united(window->frameGeometry());
    }
    QCoreApplication::processEvents();
    frame = frame.adjusted(-Margin, -Margin, Margin, Margin);
    return QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

// A palette as a qt6ct colour scheme file lists it: "active_colors=", "disabled_colors=" and
// "inactive_colors=" each name the colours of the roles in QPalette::ColorRole order.
bool applyColourScheme(const QString &path)
{
    const QSettings scheme(path, QSettings::IniFormat);
    QPalette palette = QApplication::palette();
    for (const auto &[key, group] : {std::pair{"ColorScheme/active_colors", QPalette::Active},
                                     std::pair{"ColorScheme/inactive_colors", QPalette::Inactive},
                                     std::pair{"ColorScheme/disabled_colors", QPalette::Disabled}}) {
        const QStringList colours = scheme.value(QString::fromLatin1(key)).toStringList();
        if (colours.isEmpty()) {
            return false;
        }
        for (int role = 0; role < std::min(int(colours.size()), int(QPalette::NColorRoles)); ++role) {
            palette.setColor(group, QPalette::ColorRole(role), QColor(colours.at(role).trimmed()));
        }
    }
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(palette);
    return true;
}

void applyLook()
{
    if (const QString colours = qEnvironmentVariable("PLIMSY_GALLERY_COLOURS");
        !colours.isEmpty() && !applyColourScheme(colours)) {
        std::fprintf(stderr, "gallery: no colour scheme in %s\n", qUtf8Printable(colours));
    }
    if (const int size = qEnvironmentVariableIntValue("PLIMSY_GALLERY_POINT_SIZE"); size > 0) {
        QFont font = QApplication::font();
        font.setPointSize(size);
        QApplication::setFont(font);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
    }
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    if (argv[1][0] == '-' && std::strcmp(argv[1], "--list") != 0) {
        std::fprintf(stderr, "gallery: unknown option %s\n%s", argv[1], Usage);
        return 2;
    }
    if (std::strcmp(argv[1], "--list") == 0) {
        for (const GalleryPage &page : allPages()) {
            std::printf("%s\n", page.name);
        }
        return 0;
    }
    if (!isSealedSession()) {
        std::fputs("gallery: not running: it stores demo accounts and keys, so it runs only in a sealed session "
                   "(scripts/gallery), never against your own settings and keyring\n",
                   stderr);
        return 2;
    }
    // As the application does, for the editor's page.
    plimsy::prepareEditorWebEngine();
    QApplication app(argc, argv);
    plimsy::editorWebEngineApplicationMade();
    QApplication::setQuitOnLastWindowClosed(false);
    applyLook();
    // As the application keeps it.
    const plimsy::ReadableTextColours readableText;
    const QList<GalleryPage> pages = allPages();
    QStringList arguments = QApplication::arguments().mid(1);
    const QDir output(arguments.takeFirst());
    for (const QString &wanted : std::as_const(arguments)) {
        if (std::none_of(pages.cbegin(), pages.cend(), [&](const GalleryPage &p) { return wanted == p.name; })) {
            std::fprintf(stderr, "gallery: no page named %s (see --list)\n", qUtf8Printable(wanted));
            return 2;
        }
    }

    GalleryScene scene;
    const std::unique_ptr<QWidget> backdrop = showBackdrop();
    int failures = 0;
    for (const GalleryPage &page : pages) {
        const QString name = QString::fromLatin1(page.name);
        if (!arguments.isEmpty() && !arguments.contains(name)) {
            continue;
        }
        std::unique_ptr<QWidget> window = page.stage(scene);
        const QString path = output.filePath(name + QStringLiteral(".png"));
        // The strongest compression: some pages are kept in the repository.
        if (photograph().save(path, "PNG", 0)) {
            std::printf("gallery: %s\n", qUtf8Printable(path));
        } else {
            std::fprintf(stderr, "gallery: could not write %s\n", qUtf8Printable(path));
            ++failures;
        }
        for (QWidget *shown : shownWindows()) {
            shown->close();
        }
        window.reset();
        QCoreApplication::processEvents();
    }
    return failures == 0 ? 0 : 1;
}
