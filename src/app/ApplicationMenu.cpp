/*
 * Builds the two hidden application menus. build() wires About…, Preferences… and Quit to the
 * status menu controller, passing each triggering item as the argument. buildMainMenu() makes a
 * Quit item and an Edit menu whose items call the focused widget's slot of the same name. Because
 * the menu is never shown, buildMainMenu also installs an application-wide key filter, parented to
 * the returned menu, so Ctrl+Q keeps working only while that menu lives.
 */
#include "app/ApplicationMenu.h"

#include "menu/StatusMenuController.h"
#include "platform/ApplicationQuit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

namespace plimsy {

namespace {

// Ctrl+Q quits from any window of the application. The menu is never shown, so its own shortcuts would
// not reach the windows.
class QuitKeyFilter final : public QObject
{
public:
    explicit QuitKeyFilter(QObject *parent)
        : QObject(parent)
    {
        // Filtering on the application object sees key presses for every window before the focused
        // widget does.
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // The modifiers must equal Control exactly, so Ctrl+Shift+Q passes through untouched;
            // returning true consumes the press so no widget also handles it.
            if (key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier) {
                ApplicationQuit::request();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Runs the slot of that name on the focused widget, when it has one (line edits and text editors do).
void sendToFocusWidget(const char *slot)
{
    QWidget *focus = QApplication::focusWidget();
    // indexOfSlot needs the signature, so "undo" is looked up as "undo()"; a focused widget
    // without such a no-argument slot is silently skipped.
    if (focus && focus->metaObject()->indexOfSlot(QByteArray(slot) + "()") >= 0) {
        QMetaObject::invokeMethod(focus, slot);
    }
}

void addEditItem(QMenu *menu, const QString &title, const char *slot, const QKeySequence &keys)
{
    QAction *item = menu->addAction(title);
    item->setShortcut(keys);
    // A widget-scoped shortcut on a never-shown menu takes no keys from the text fields, which
    // handle Ctrl+Z and the rest themselves.
    item->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(item, &QAction::triggered, menu, [slot] { sendToFocusWidget(slot); });
}

} // namespace

ApplicationMenu::ApplicationMenu(StatusMenuController *target)
    : m_target(target)
{
}

std::unique_ptr<QMenu> ApplicationMenu::build() const
{
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("applicationMenu"));
    QMenu *application = menu->addMenu(QStringLiteral("Application"));
    StatusMenuController *target = m_target;
    QAction *about = application->addAction(QStringLiteral("About…"));
    // Using target as the context object drops the connection if the controller is destroyed
    // first.
    QObject::connect(about, &QAction::triggered, target, [target, about] { target->about(about); });
    application->addSeparator();
    QAction *preferences = application->addAction(QStringLiteral("Preferences…"));
    QObject::connect(
        preferences, &QAction::triggered, target, [target, preferences] { target->preferences(preferences); });
    application->addSeparator();
    QAction *quit = application->addAction(QStringLiteral("Quit"));
    QObject::connect(quit, &QAction::triggered, target, [target, quit] { target->quit(quit); });
    return menu;
}

std::unique_ptr<QMenu> ApplicationMenu::buildMainMenu()
{
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("mainMenu"));
    // The application submenu is left untitled.
    QMenu *application = menu->addMenu(QString());
    QAction *quit = application->addAction(QStringLiteral("Quit Plimsy"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(quit, &QAction::triggered, menu.get(), [] { ApplicationQuit::request(); });
    // The menu owns the filter, so destroying the menu removes it; no pointer is kept.
    new QuitKeyFilter(menu.get());

    QMenu *edit = menu->addMenu(QStringLiteral("Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    addEditItem(edit, QStringLiteral("Undo"), "undo", QKeySequence(Qt::CTRL | Qt::Key_Z));
    addEditItem(edit, QStringLiteral("Redo"), "redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    edit->addSeparator();
    addEditItem(edit, QStringLiteral("Cut"), "cut", QKeySequence(Qt::CTRL | Qt::Key_X));
    addEditItem(edit, QStringLiteral("Copy"), "copy", QKeySequence(Qt::CTRL | Qt::Key_C));
    addEditItem(edit, QStringLiteral("Paste"), "paste", QKeySequence(Qt::CTRL | Qt::Key_V));
    addEditItem(edit, QStringLiteral("Select All"), "selectAll", QKeySequence(Qt::CTRL | Qt::Key_A));
    return menu;
}

} // namespace plimsy
