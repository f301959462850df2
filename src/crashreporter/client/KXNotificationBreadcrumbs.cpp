/*
 * Turns notifications posted on a notification center into breadcrumbs. start() subscribes
 * handlers according to which breadcrumb types the configuration records, and each subscription
 * goes through observe(), which binds a member function to this object and registers it under one
 * QObject context owned by the instance. Each handler builds metadata from the notification's
 * object or user info, then passes the name to addBreadcrumb(), which maps it to a readable
 * message and hands both to the sink. The thermal handler compares against one last state shared
 * by the whole process, so a breadcrumb appears only when the state changes.
 */
#include "crashreporter/client/KXNotificationBreadcrumbs.h"

#include "crashcore/KXRunContextData.h"
#include "crashreporter/support/KXRunContext.h"

#include <QHash>
#include <QVariant>

#include <atomic>

namespace kestrix {

namespace {

// Maps each known notification name to its breadcrumb message. It is a function-local static,
// built once on first call; C++ makes that first initialization thread-safe, and the map lives
// until exit.
const QHash<QString, QString> &messages()
{
    static const QHash<QString, QString> map{
        {QStringLiteral("NSProcessInfoThermalStateDidChangeNotification"), QStringLiteral("Thermal State Changed")},
        {QStringLiteral("NSUndoManagerDidRedoChangeNotification"), QStringLiteral("Redo Operation")},
        {QStringLiteral("NSUndoManagerDidUndoChangeNotification"), QStringLiteral("Undo Operation")},
        {QStringLiteral("NSApplicationDidBecomeActiveNotification"), QStringLiteral("App Became Active")},
        {QStringLiteral("NSApplicationDidHideNotification"), QStringLiteral("App Did Hide")},
        {QStringLiteral("NSApplicationDidResignActiveNotification"), QStringLiteral("App Resigned Active")},
        {QStringLiteral("NSApplicationDidUnhideNotification"), QStringLiteral("App Did Unhide")},
        {QStringLiteral("NSApplicationWillTerminateNotification"), QStringLiteral("App Will Terminate")},
        {QStringLiteral("NSControlTextDidBeginEditingNotification"), QStringLiteral("Control Text Began Edit")},
        {QStringLiteral("NSControlTextDidEndEditingNotification"), QStringLiteral("Control Text Ended Edit")},
        {QStringLiteral("NSMenuWillSendActionNotification"), QStringLiteral("Menu Will Send Action")},
        {QStringLiteral("NSTableViewSelectionDidChangeNotification"), QStringLiteral("TableView Select Change")},
        {QStringLiteral("NSWindowDidBecomeKeyNotification"), QStringLiteral("Window Became Key")},
        {QStringLiteral("NSWindowDidEnterFullScreenNotification"), QStringLiteral("Window Entered Full Screen")},
        {QStringLiteral("NSWindowDidExitFullScreenNotification"), QStringLiteral("Window Exited Full Screen")},
        {QStringLiteral("NSWindowWillCloseNotification"), QStringLiteral("Window Will Close")},
        {QStringLiteral("NSWindowWillMiniaturizeNotification"), QStringLiteral("Window Will Miniaturize")},
        {QStringLiteral("NSWorkspaceScreensDidSleepNotification"), QStringLiteral("Workspace Screen Slept")},
        {QStringLiteral("NSWorkspaceScreensDidWakeNotification"), QStringLiteral("Workspace Screen Awoke")},
    };
    return map;
}

// Names that start() sends to the generic handler when State breadcrumbs are recorded. The menu
// and thermal notices get handlers of their own, and the table-view and text-control notices
// belong to other breadcrumb types.
const char *const StateNotifications[] = {
    "NSUndoManagerDidRedoChangeNotification",
    "NSUndoManagerDidUndoChangeNotification",
    "NSApplicationDidBecomeActiveNotification",
    "NSApplicationDidResignActiveNotification",
    "NSApplicationDidHideNotification",
    "NSApplicationDidUnhideNotification",
    "NSApplicationWillTerminateNotification",
    "NSWindowDidBecomeKeyNotification",
    "NSWindowDidEnterFullScreenNotification",
    "NSWindowDidExitFullScreenNotification",
    "NSWindowWillCloseNotification",
    "NSWindowWillMiniaturizeNotification",
};

// The last thermal state a breadcrumb recorded, for the whole process.
std::atomic<uint64_t> s_lastThermalState{0};

// A property the object lacks yields an invalid QVariant, whose toString() is empty, so
// insertText() then leaves the key out.
QString textProperty(const QObject *object, const char *name)
{
    return object->property(name).toString();
}

// Adds the key only for non-empty text, so metadata never holds empty strings for absent titles,
// labels or actions.
void insertText(QJsonObject &metadata, const char *key, const QString &text)
{
    if (!text.isEmpty()) {
        metadata.insert(QLatin1String(key), text);
    }
}

} // namespace

// The observer context is a fresh QObject, and observe() registers every handler under it.
KXNotificationBreadcrumbs::KXNotificationBreadcrumbs(const KestrixConfiguration &configuration,
                                                     KXBreadcrumbSink *sink,
                                                     plimsy::NotificationCenter &center)
    : m_configuration(configuration)
    , m_sink(sink)
    , m_center(center)
    , m_observerContext(std::make_unique<QObject>())
{
}

KXNotificationBreadcrumbs::~KXNotificationBreadcrumbs() = default;

// The lambda captures this and the member-function pointer and calls it through ->*, so one helper
// serves every handler with the Notification signature.
void KXNotificationBreadcrumbs::observe(const QString &name,
                                        void (KXNotificationBreadcrumbs::*handler)(const plimsy::Notification &))
{
    m_center.addObserver(name, m_observerContext.get(), [this, handler](const plimsy::Notification &notification) {
        (this->*handler)(notification);
    });
}

// Subscribes by breadcrumb type: state notices, including the menu and thermal ones, only when
// State is recorded; table selection only for Navigation; text editing begin and end only for
// User. A type that is switched off leaves its notices unobserved.
void KXNotificationBreadcrumbs::start()
{
    // No desktop here posts the workspace's screen sleep and wake notices.
    if (m_configuration.shouldRecordBreadcrumbType(KestrixBreadcrumbType::State)) {
        for (const char *name : StateNotifications) {
            observe(QLatin1String(name), &KXNotificationBreadcrumbs::addBreadcrumbForNotification);
        }
        observe(QStringLiteral("NSMenuWillSendActionNotification"),
                &KXNotificationBreadcrumbs::addBreadcrumbForMenuItemNotification);
        observe(QStringLiteral("NSProcessInfoThermalStateDidChangeNotification"),
                &KXNotificationBreadcrumbs::thermalStateDidChange);
    }
    if (m_configuration.shouldRecordBreadcrumbType(KestrixBreadcrumbType::Navigation)) {
        observe(QStringLiteral("NSTableViewSelectionDidChangeNotification"),
                &KXNotificationBreadcrumbs::addBreadcrumbForTableViewNotification);
    }
    if (m_configuration.shouldRecordBreadcrumbType(KestrixBreadcrumbType::User)) {
        observe(QStringLiteral("NSControlTextDidBeginEditingNotification"),
                &KXNotificationBreadcrumbs::addBreadcrumbForControlNotification);
        observe(QStringLiteral("NSControlTextDidEndEditingNotification"),
                &KXNotificationBreadcrumbs::addBreadcrumbForControlNotification);
    }
}

// Adds a state notice by name through the same generic handler, with no check of the configured
// types. A name starting with NSWindow that carries a window object still gets window metadata,
// and an unknown name gets a message derived by messageForNotificationName().
void KXNotificationBreadcrumbs::startListeningForStateChangeNotification(const QString &name)
{
    observe(name, &KXNotificationBreadcrumbs::addBreadcrumbForNotification);
}

// Known names take their fixed message. Any other name loses every occurrence of "Notification"
// (case-sensitive), e.g. "MyAppDidSyncNotification" gives "MyAppDidSync".
QString KXNotificationBreadcrumbs::messageForNotificationName(const QString &name)
{
    const auto known = messages().constFind(name);
    if (known != messages().constEnd()) {
        return *known;
    }
    return QString(name).remove(QStringLiteral("Notification"));
}

void KXNotificationBreadcrumbs::addBreadcrumb(KestrixBreadcrumbType type,
                                              const QString &notificationName,
                                              const QJsonObject &metadata)
{
    // The sink is dereferenced without a check, so it must be non-null. The mapped message, not
    // the raw name, becomes the breadcrumb text.
    m_sink->leaveBreadcrumb(messageForNotificationName(notificationName), metadata, type);
}

// Window notices carrying a usable window object get window metadata. Everything else, including a
// window notice with no such object, becomes a State breadcrumb with only its message.
void KXNotificationBreadcrumbs::addBreadcrumbForNotification(const plimsy::Notification &notification)
{
    if (!tryAddWindowNotification(notification)) {
        addBreadcrumb(KestrixBreadcrumbType::State, notification.name);
    }
}

// Applies only to names starting with NSWindow whose object is a QWindow (isWindowType) or a
// QWidget (isWidgetType). Otherwise it returns false so the caller falls back to the plain
// breadcrumb.
bool KXNotificationBreadcrumbs::tryAddWindowNotification(const plimsy::Notification &notification)
{
    const QObject *window = notification.object;
    if (!notification.name.startsWith(QLatin1String("NSWindow")) || window == nullptr
        || !(window->isWindowType() || window->isWidgetType())) {
        return false;
    }
    QJsonObject metadata;
    const QString objectName = window->objectName();
    const QString className = QString::fromLatin1(window->metaObject()->className());
    // The description is the class name alone, or class(objectName); e.g. a QMainWindow with
    // object name "editor" gives "QMainWindow(editor)".
    insertText(metadata,
               "description",
               objectName.isEmpty() ? className : QStringLiteral("%1(%2)").arg(className, objectName));
    // Widgets name their title "windowTitle"; windows "title".
    const QString title = textProperty(window, window->isWidgetType() ? "windowTitle" : "title");
    insertText(metadata, "title", title);
    // Read from the windowFilePath property; an object without that property, or with an empty
    // path, leaves the key out.
    insertText(metadata, "representedURL", textProperty(window, "windowFilePath"));
    addBreadcrumb(KestrixBreadcrumbType::State, notification.name, metadata);
    return true;
}

// Reads selectedRow and selectedColumn as properties of the posting object. A missing or
// non-numeric property converts to 0, so a 0 cannot be told apart from an absent value. With no
// object, the breadcrumb carries no metadata.
void KXNotificationBreadcrumbs::addBreadcrumbForTableViewNotification(const plimsy::Notification &notification)
{
    QJsonObject metadata;
    if (notification.object != nullptr) {
        metadata.insert(QStringLiteral("selectedRow"), notification.object->property("selectedRow").toInt());
        metadata.insert(QStringLiteral("selectedColumn"), notification.object->property("selectedColumn").toInt());
    }
    addBreadcrumb(KestrixBreadcrumbType::Navigation, notification.name, metadata);
}

// The MenuItem entry is either an object, whose text property names the action, or a plain string.
// Any other value, or none at all, gives a breadcrumb without an action.
void KXNotificationBreadcrumbs::addBreadcrumbForMenuItemNotification(const plimsy::Notification &notification)
{
    QJsonObject metadata;
    const QVariant item = notification.userInfo.value(QStringLiteral("MenuItem"));
    // The item itself (its "text"), or its title as the platform posts it.
    if (const QObject *action = item.value<QObject *>()) {
        insertText(metadata, "action", textProperty(action, "text"));
    } else if (item.typeId() == QMetaType::QString) {
        insertText(metadata, "action", item.toString());
    }
    addBreadcrumb(KestrixBreadcrumbType::State, notification.name, metadata);
}

// Labels the control by its accessibleName property. The breadcrumb is of type User even when
// there is no object.
void KXNotificationBreadcrumbs::addBreadcrumbForControlNotification(const plimsy::Notification &notification)
{
    QJsonObject metadata;
    if (notification.object != nullptr) {
        insertText(metadata, "label", textProperty(notification.object, "accessibleName"));
    }
    addBreadcrumb(KestrixBreadcrumbType::User, notification.name, metadata);
}

// Ignores the notice's contents and reads the current state from the run context with a relaxed
// atomic load; with no context, the state counts as 0. exchange() stores the new state and returns
// the previous one in one step, so two concurrent notices cannot both report the same transition.
// The last state starts at 0, so a first notice while the state is 0 adds nothing. With last 0 and
// state 2, the breadcrumb goes from the name of 0 to the name of 2.
void KXNotificationBreadcrumbs::thermalStateDidChange(const plimsy::Notification &notification)
{
    const KXRunContextData *context = kxrunContext();
    const uint64_t state = context != nullptr ? __atomic_load_n(&context->thermalState, __ATOMIC_RELAXED) : 0;
    const uint64_t last = s_lastThermalState.exchange(state);
    if (state == last) {
        return;
    }
    QJsonObject metadata;
    insertText(metadata, "from", KXRunContext::thermalStateName(last));
    insertText(metadata, "to", KXRunContext::thermalStateName(state));
    addBreadcrumb(KestrixBreadcrumbType::State, notification.name, metadata);
}

} // namespace kestrix
