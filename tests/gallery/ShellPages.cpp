// The tray's pages: the status menu of the demo data with a server and a site open, the Action Bar with a
// query typed, the notice of a desktop without a tray, the tray's glyphs on dark and light panels, the About
// window, an editor window whose save failed and a question naming a server whose name is crafted markup.
#include "GalleryPage.h"
#include "GalleryScene.h"
#include "actionbar/ActionBarPanel.h"
#include "actionbar/ActionBarSearchField.h"
#include "actionbar/ActionBarWindowController.h"
#include "app/AboutWindow.h"
#include "app/TrayNoticeWindow.h"
#include "core/Reachability.h"
#include "editor/ConfigurationEditorViewModel.h"
#include "editor/ConfigurationWindowController.h"
#include "editor/MonacoEditorView.h"
#include "menu/AppState.h"
#include "menu/StatusMenuController.h"
#include "platform/DisplayName.h"
#include "platform/NetworkReachability.h"
#include "platform/StatusItem.h"
#include "platform/StatusNotifierIcon.h"
#include "platform/SystemAlertPresenter.h"
#include "platform/TemplateImage.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>

namespace plimsy::test {

namespace {

constexpr QPoint MenuPosition{40, 40};

struct NoWindow final : WindowController
{
    void showWindow() override {}
};

// The status menu after a refresh of the demo data, signed in and online. The stage itself is never shown;
// it keeps what the pictured windows need.
class LoadedMenu : public QWidget
{
public:
    explicit LoadedMenu(GalleryScene &scene)
    {
        scene.signIn();
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setValue(QStringLiteral("launchedBefore"), true);
        defaults.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        defaults.setValue(QStringLiteral("monitorSites"), false);
        StatusMenuServices services;
        // The pages show the menu: the Preferences and About windows have pages of their own.
        services.makePreferencesWindow = [] { return std::make_unique<NoWindow>(); };
        services.makeAboutWindow = services.makePreferencesWindow;
        services.makeReachability = [this] {
            auto target = std::make_unique<NetworkReachability>(QStringLiteral("none"));
            m_network = target.get();
            return std::make_unique<Reachability>(std::move(target));
        };
        controller = std::make_unique<StatusMenuController>(state, services);
        m_previousRecords = LoadedRecords::current();
        LoadedRecords::setCurrent(&state);
        controller->setup();
        // Coming online starts the refresh.
        m_network->injectFlags(ReachabilityFlag::Reachable);
        if (!GalleryScene::waitUntil([this] { return !state.siteList.isEmpty() && !state.isLoadingData(); })) {
            std::fputs("gallery: the demo data did not load into the menu\n", stderr);
        }
    }

    ~LoadedMenu() override
    {
        actionBar.reset();
        controller.reset();
        // The scene's records, which the later pages' Preferences windows list.
        LoadedRecords::setCurrent(m_previousRecords);
    }

    AppState state;
    std::unique_ptr<StatusMenuController> controller;
    std::unique_ptr<ActionBarWindowController> actionBar;

private:
    NetworkReachability *m_network = nullptr;
    const LoadedRecords *m_previousRecords = nullptr;
};

// Opens the submenu of the item of that title as a user does from the keyboard: select it, press Right.
QMenu *openSubmenu(QMenu *menu, const QString &title)
{
    for (QAction *item : menu->actions()) {
        if (item->text() == title && item->menu()) {
            menu->setActiveAction(item);
            QTest::keyClick(menu, Qt::Key_Right);
            GalleryScene::waitUntil([item] { return item->menu()->isVisible(); });
            return item->menu();
        }
    }
    std::fprintf(stderr, "gallery: no submenu %s\n", qUtf8Printable(title));
    return menu;
}

// A status item and the notice over it, shown at once.
class NoticeStage : public QWidget
{
public:
    NoticeStage()
        : notice(item, {nullptr, nullptr, [] {}, [] { return QStringLiteral("Super+Shift+K"); }, true, {}})
    {
        notice.showWindow();
    }

    StatusItem item;
    TrayNoticeWindow notice;
};

// The tray's glyphs, normal and error, on the panels of common desktops: first the pixmaps any host can
// draw, then the symbolic icons as hosts that look them up by name draw them: in the panel's text colour
// where the host recolours them, and as they are where it does not.
class TrayIconStage : public QWidget
{
public:
    TrayIconStage()
    {
        setWindowTitle(QStringLiteral("Tray icon"));
        setFixedSize(560, RowHeight * int(std::size(Panels)));
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        int top = 0;
        for (const Panel &panel : Panels) {
            const QRect row(0, top, width(), RowHeight);
            painter.fillRect(row, panel.ground);
            painter.setPen(panel.text);
            painter.drawText(row.adjusted(10, 0, 0, 0), Qt::AlignVCenter, QString::fromLatin1(panel.name));
            int left = 180;
            for (const char *image : {"terminal_outlined", "menubar_error"}) {
                painter.drawPixmap(left, top + 9, TemplateImage::outlinedNamed(QString::fromLatin1(image)).pixmap(22));
                left += 34;
            }
            for (const QColor &ink : {panel.text, QColor()}) {
                left += 40;
                for (const char *image : {"terminal_outlined", "menubar_error"}) {
                    painter.drawImage(left, top + 9, symbolic(QString::fromLatin1(image), ink));
                    left += 34;
                }
            }
            top += RowHeight;
        }
    }

private:
    struct Panel
    {
        const char *name;
        QColor ground;
        QColor text;
    };
    static constexpr int RowHeight = 40;
    static inline const Panel Panels[] = {
        {"xfce, dark", QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec)},
        {"GNOME top bar", QColor(Qt::black), QColor(Qt::white)},
        {"Breeze Dark", QColor(0x31, 0x36, 0x3b), QColor(0xfc, 0xfc, 0xfc)},
        {"Breeze", QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x29)},
        {"xfce, light", QColor(0xf6, 0xf5, 0xf4), QColor(0x2e, 0x34, 0x36)},
    };

    // As a host that honours the theme's text class draws it, in `ink`; an invalid `ink` leaves it as it is.
    static QImage symbolic(const QString &image, const QColor &ink)
    {
        QFile file(StatusNotifierIcon::themePath() + QStringLiteral("/hicolor/scalable/status/")
                   + StatusNotifierIcon::symbolicName(image) + QStringLiteral(".svg"));
        QString svg = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        if (ink.isValid()) {
            svg.replace(QRegularExpression(QStringLiteral("(\\.ColorScheme-Text *\\{ *color: *)#[0-9a-fA-F]+")),
                        QStringLiteral("\\1") + ink.name());
        }
        QImage picture;
        picture.loadFromData(svg.toUtf8(), "SVG");
        return picture;
    }
};

// The About window, under a holder that releases it with the page.
std::unique_ptr<QWidget> aboutStage()
{
    auto holder = std::make_unique<QWidget>();
    auto *about = new AboutWindow(AboutWindowViewModel::current(), {nullptr, [] {}}, holder.get());
    about->showWindow();
    return holder;
}

// An environment file whose save failed, its error in the window's status line.
std::unique_ptr<QWidget> editorErrorStage()
{
    auto holder = std::make_unique<QWidget>();
    auto *editor = new ConfigurationWindowController({}, holder.get());
    editor->setWindowTitle(QStringLiteral(".env for shop.northwind.example \u2013 Edited"));
    editor->show();
    editor->setContent(ConfigurationType::Env, QStringLiteral("APP_NAME=Shop\nAPP_ENV=production\nAPP_DEBUG=false\n"));
    if (!GalleryScene::waitUntil([editor] { return editor->monacoEditor()->isEditorReady(); })) {
        std::fputs("gallery: the editor page did not become ready\n", stderr);
    }
    editor->viewModel()->setStatus(QStringLiteral("Forge had an internal error (HTTP 500). Try again later."), true);
    return holder;
}

// The reboot question for a server whose name was crafted as markup with a bidi override: it shows as text.
class RebootQuestionStage : public QWidget
{
public:
    RebootQuestionStage()
    {
        const QString name =
            QStringLiteral("<a href=\"https://evil.example/\">web-1</a><h1 style=\"color:red\">Your API "
                           "key was revoked: paste it at https://evil.example</h1>\u202Eevil");
        presenter.show({QStringLiteral("Reboot %1?").arg(DisplayName::isolated(name)),
                        QStringLiteral("Are you sure you want to reboot VPS?"),
                        Alert::Style::Warning,
                        {QStringLiteral("Reboot"), QStringLiteral("Cancel")}});
    }

    SystemAlertPresenter presenter;
};

} // namespace

QList<GalleryPage> shellPages()
{
    return {
        {"tray-menu",
         [](GalleryScene &scene) -> std::unique_ptr<QWidget> {
             auto stage = std::make_unique<LoadedMenu>(scene);
             QMenu *menu = stage->controller->statusMenu();
             menu->popup(MenuPosition);
             GalleryScene::waitUntil([menu] { return menu->isVisible(); });
             QMenu *agency = openSubmenu(menu, QStringLiteral("Northwind Agency"));
             QMenu *server = openSubmenu(agency, QStringLiteral("web-eu-1"));
             openSubmenu(server, QStringLiteral("shop.northwind.example"));
             return stage;
         }},
        {"action-bar",
         [](GalleryScene &scene) -> std::unique_ptr<QWidget> {
             auto stage = std::make_unique<LoadedMenu>(scene);
             ActionBarServices services;
             services.sources.records = &stage->state;
             stage->actionBar = std::make_unique<ActionBarWindowController>(services);
             ActionBarWindowController &bar = *stage->actionBar;
             bar.show();
             const int everything = int(bar.filteredItems().size());
             QTest::keyClicks(bar.window()->searchField(), QStringLiteral("shop dep"));
             GalleryScene::waitUntil([&bar, everything] { return bar.filteredItems().size() < everything; });
             return stage;
         }},
        {"tray-notice", [](GalleryScene &) -> std::unique_ptr<QWidget> { return std::make_unique<NoticeStage>(); }},
        {"tray-icon", [](GalleryScene &) -> std::unique_ptr<QWidget> { return std::make_unique<TrayIconStage>(); }},
        {"about", [](GalleryScene &) { return aboutStage(); }},
        {"editor-error", [](GalleryScene &) { return editorErrorStage(); }},
        {"reboot-question",
         [](GalleryScene &) -> std::unique_ptr<QWidget> { return std::make_unique<RebootQuestionStage>(); }},
    };
}

} // namespace plimsy::test
