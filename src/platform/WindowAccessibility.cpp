#include "platform/WindowAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace plimsy {

namespace {

// The nearest Qt class the object is made from.
const char *nearestQtClass(const QObject *object)
{
    const QMetaObject *meta = object->metaObject();
    while (meta && qstrncmp(meta->className(), "Q", 1) != 0) {
        meta = meta->superClass();
    }
    return meta ? meta->className() : "";
}

// Asked with each class name from the object's own upwards: answers only for the object's own, and only
// for a window built on a plain QWidget, which Qt's own interfaces would give the role of a client area.
// Qt asks about every object that takes focus, QtWebEngine's page item among them. QtWebEngine builds its
// classes without RTTI, so UBSan's vptr check cannot see that item is a QObject and reports the first
// member call on it; the object is sound (Qt asks through it). That one check is off here, and no other.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *windowInterface(const QString &className, QObject *object)
{
    // Not qobject_cast: its member call is compiled apart from this function, and so checked.
    if (!object->isWidgetType()) {
        return nullptr;
    }
    auto *widget = static_cast<QWidget *>(object);
    if (!widget->isWindow() || className != QLatin1String(object->metaObject()->className())
        || qstrcmp(nearestQtClass(object), "QWidget") != 0) {
        return nullptr;
    }
    switch (widget->windowType()) {
    case Qt::Dialog:
    case Qt::Sheet:
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    case Qt::Window:
    case Qt::Tool:
        return new QAccessibleWidget(widget, QAccessible::Window);
    default:
        return nullptr;
    }
}

} // namespace

void installWindowAccessibility()
{
    static const bool s_installed = (QAccessible::installFactory(windowInterface), true);
    Q_UNUSED(s_installed)
}

} // namespace plimsy
