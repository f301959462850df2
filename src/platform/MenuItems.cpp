#include "platform/MenuItems.h"

#include "platform/DisplayName.h"
#include "platform/NotificationCenter.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QSet>

#include <tuple>

namespace plimsy::MenuItems {

namespace {

constexpr const char *BuilderProperty = "plimsyMenuBuilder";
// The builder of a menu that may be emptied again once built, kept for its next opening.
constexpr const char *RebuilderProperty = "plimsyMenuRebuilder";
constexpr const char *ClickOnItsWayProperty = "plimsyClickOnItsWay";
constexpr const char *ContentKeyProperty = "plimsyContentKey";
const QString PlaceholderName = QStringLiteral("menuPlaceholderItem");

struct StateImages
{
    QIcon on;
    QIcon off;
    QIcon mixed;
};

// Everything the menus keep on an item, in the action's own data slot: one allocation per item, where a
// dynamic property each cost several and a name lookup on every read.
struct ItemData
{
    MenuTag tag;
    QVariant object;
    MenuItemState state = MenuItemState::Off;
    // Whether a state was ever set: an item without one is no check item.
    bool hasState = false;
    StateImages images;
};

struct Builder
{
    std::function<void(QMenu *)> build;
};

} // namespace

} // namespace plimsy::MenuItems

Q_DECLARE_METATYPE(plimsy::MenuItems::ItemData)
Q_DECLARE_METATYPE(plimsy::MenuItems::Builder)

namespace plimsy::MenuItems {

namespace {

const ItemData *itemData(const QVariant &stored)
{
    return stored.metaType() == QMetaType::fromType<ItemData>() ? static_cast<const ItemData *>(stored.constData())
                                                                : nullptr;
}

template <typename Read> auto readItem(const QAction *item, Read read)
{
    static const ItemData none;
    const QVariant stored = item->data();
    const ItemData *data = itemData(stored);
    return read(data ? *data : none);
}

bool same(const QIcon &a, const QIcon &b)
{
    return a.cacheKey() == b.cacheKey();
}

// Of one type too: QVariant calls 5 and 5L equal, and a reader asks for the type it stored.
bool same(const QVariant &a, const QVariant &b)
{
    return a.metaType() == b.metaType() && a == b;
}

template <typename Value> bool same(const Value &a, const Value &b)
{
    return a == b;
}

// Writes only a real change: the item announces each write of its data to its menus and through them to
// a D-Bus menu host, and a site check sets every site item's state again each pass.
template <typename Field, typename Value> void updateItem(QAction *item, Field field, const Value &value)
{
    ItemData data = readItem(item, [](const ItemData &current) { return current; });
    Value &slot = field(data);
    if (same(slot, value)) {
        return;
    }
    slot = value;
    item->setData(QVariant::fromValue(std::move(data)));
}

// Nothing to see, in the room a state image takes.
const QIcon &noStateImage()
{
    static const QIcon empty = [] {
        QPixmap clear(64, 64);
        clear.fill(Qt::transparent);
        return QIcon(clear);
    }();
    return empty;
}

void showState(QAction *item)
{
    auto [current, image, hasImages] = readItem(item, [](const ItemData &data) {
        const QIcon &shown = data.state == MenuItemState::On    ? data.images.on
                             : data.state == MenuItemState::Off ? data.images.off
                                                                : data.images.mixed;
        const bool any = !data.images.on.isNull() || !data.images.off.isNull() || !data.images.mixed.isNull();
        return std::tuple(data.state, shown, any);
    });
    // Without an image of its own, "on" is the usual check mark.
    const bool checkMark = current == MenuItemState::On && image.isNull();
    if (image.isNull() && hasImages && !checkMark) {
        // An item that shows its state by an image keeps the image's room while its state has none, so a
        // host never widens an open menu when the state comes.
        image = noStateImage();
    }
    item->setCheckable(checkMark);
    item->setChecked(checkMark);
    if (!same(item->icon(), image)) {
        item->setIcon(image); // announced even when unchanged
    }
    item->setIconVisibleInMenu(!image.isNull());
}

void runBuilder(QMenu *menu)
{
    const QVariant pending = menu->property(BuilderProperty);
    if (!pending.isValid()) {
        return;
    }
    // Cleared first: whatever the builder does, it runs once.
    menu->setProperty(BuilderProperty, QVariant());
    pending.value<Builder>().build(menu);
    // Dropped once the real items are in, so the menu is never empty on the way.
    removePlaceholder(menu);
}

void takeOutAll(QMenu *menu, QList<QObject *> &taken);

// Takes `item` out of `menu`, and the items of a submenu the menu owns out of that, all the way down: what the
// menus owned goes into `taken`, each object before the one holding it. A menu exported to a tray host has a
// host-side entry per item, which Qt deletes when the item leaves the menu but not when the menu is destroyed
// with it: items leave first, all the way down.
void takeOutItem(QMenu *menu, QAction *item, QList<QObject *> &taken)
{
    if (QMenu *submenu = item->menu(); submenu && submenu->parent() == menu) {
        takeOutAll(submenu, taken);
        taken.append(submenu);
    }
    menu->removeAction(item);
    if (item->parent() == menu) {
        taken.append(item);
    }
}

void takeOutAll(QMenu *menu, QList<QObject *> &taken)
{
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        takeOutItem(menu, item, taken);
    }
}

// In the order taken: an object goes before the one holding it.
void deleteTaken(const QList<QObject *> &taken)
{
    for (QObject *object : taken) {
        delete object;
    }
}

void deleteItem(QMenu *menu, QAction *item)
{
    QList<QObject *> taken;
    takeOutItem(menu, item, taken);
    deleteTaken(taken);
}

// Empties such a built menu back to its unmade state, what it held going into `taken`; any other menu stays.
void unbuild(QMenu *menu, QList<QObject *> &taken)
{
    const QVariant kept = menu->property(RebuilderProperty);
    if (kept.isValid() && isBuilt(menu)) {
        takeOutAll(menu, taken);
        setBuilder(menu, kept.value<Builder>().build);
    }
}

void indexInto(const QMenu *menu, QHash<MenuTag, QAction *> &index)
{
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        const MenuTag itemTag = tag(item);
        if (!itemTag.isNone() && !index.contains(itemTag)) {
            index.insert(itemTag, item);
        }
    }
    for (QAction *item : items) {
        if (const QMenu *submenu = item->menu()) {
            indexInto(submenu, index);
        }
    }
}

// A server or a site is the same entry whatever it shows; any other item only while it shows the same.
bool isEntity(MenuTag itemTag)
{
    return itemTag.kind == MenuTagKind::Server || itemTag.kind == MenuTagKind::Site;
}

bool isSameEntry(const QAction *a, const QAction *b, bool byContent)
{
    if (tag(a) != tag(b)) {
        return false;
    }
    if (!byContent && isEntity(tag(a))) {
        return true;
    }
    return a->property(ContentKeyProperty) == b->property(ContentKeyProperty) && a->text() == b->text()
           && a->isSeparator() == b->isSeparator() && !a->menu() == !b->menu();
}

QList<QAction *>
placeItems(QMenu *menu, const QList<QAction *> &current, const QList<QAction *> &fresh, int index, bool adoptAll);

// Moves the item, and its submenu when `from` owns it, to `to`.
void handOver(QAction *item, QMenu *from, QMenu *to)
{
    from->removeAction(item);
    item->setParent(to);
    if (QMenu *submenu = item->menu(); submenu && submenu->parent() == from) {
        submenu->setParent(to, submenu->windowFlags());
    }
}

void adoptSubmenu(QMenu *menu, QAction *kept, QAction *fresh)
{
    QMenu *old = kept->menu();
    QMenu *now = fresh->menu();
    if (!old || !now || !isBuilt(old)) {
        // Nothing of it has been shown yet: the fresh submenu, or none, takes its place whole.
        fresh->setMenu(static_cast<QMenu *>(nullptr));
        if (now && now->parent() != menu) {
            now->setParent(menu, now->windowFlags());
        }
        kept->setMenu(now);
        if (old && old->parent() == menu) {
            clear(old);
            delete old;
        }
        return;
    }
    // A host may be showing it: its entries stay where fresh ones match them, and take what they show.
    const QList<QAction *> made = items(now);
    for (QAction *item : made) {
        handOver(item, now, old);
    }
    placeItems(old, old->actions(), made, 0, true);
}

// The kept item shows what the fresh one does, from the same place.
void adopt(QMenu *menu, QAction *kept, QAction *fresh)
{
    kept->setText(fresh->text());
    kept->setVisible(fresh->isVisible());
    kept->setEnabled(fresh->isEnabled());
    kept->setCheckable(fresh->isCheckable());
    kept->setChecked(fresh->isChecked());
    if (!same(kept->icon(), fresh->icon())) {
        kept->setIcon(fresh->icon());
    }
    kept->setIconVisibleInMenu(fresh->isIconVisibleInMenu());
    kept->setData(fresh->data());
    kept->setProperty(ContentKeyProperty, fresh->property(ContentKeyProperty));
    adoptSubmenu(menu, kept, fresh);
}

QList<QAction *>
placeItems(QMenu *menu, const QList<QAction *> &current, const QList<QAction *> &fresh, int index, bool adoptAll)
{
    QMultiHash<MenuTag, QAction *> byTag;
    for (auto item = current.crbegin(); item != current.crend(); ++item) {
        byTag.insert(tag(*item), *item); // found first to last
    }
    QSet<QAction *> kept;
    const auto match = [&](const QAction *item, bool byContent) -> QAction * {
        for (auto found = byTag.constFind(tag(item)); found != byTag.cend() && found.key() == tag(item); ++found) {
            if (!kept.contains(*found) && isSameEntry(*found, item, byContent)) {
                return *found;
            }
        }
        return nullptr;
    };
    QList<QAction *> wanted;
    for (QAction *item : fresh) {
        QAction *same = match(item, true);
        const bool isChanged = !same;
        if (!same) {
            same = match(item, false);
        }
        if (same) {
            kept.insert(same);
            if (same != item) {
                if (isChanged || adoptAll) {
                    adopt(menu, same, item);
                }
                deleteItem(menu, item);
            }
        }
        wanted.append(same ? same : item);
    }
    int position = current.isEmpty() ? index : indexOf(menu, current.constFirst());
    for (QAction *item : current) {
        if (!kept.contains(item)) {
            deleteItem(menu, item);
        }
    }
    for (QAction *item : wanted) {
        const QList<QAction *> items = menu->actions();
        if (position >= 0 && position < items.size() && items.at(position) == item) {
            ++position;
            continue;
        }
        if (kept.contains(item)) {
            // Out of order: moved, in the same turn, so a tray host keeps its entry.
            menu->removeAction(item);
        }
        insertItem(menu, position, item);
        position = position < 0 ? position : position + 1;
    }
    return wanted;
}

} // namespace

void setTag(QAction *item, MenuTag tag)
{
    updateItem(
        item, [](ItemData &data) -> MenuTag & { return data.tag; }, tag);
}

MenuTag tag(const QAction *item)
{
    return readItem(item, [](const ItemData &data) { return data.tag; });
}

void setRepresentedObject(QAction *item, const QVariant &object)
{
    updateItem(
        item, [](ItemData &data) -> QVariant & { return data.object; }, object);
}

QVariant representedObject(const QAction *item)
{
    return readItem(item, [](const ItemData &data) { return data.object; });
}

void setStateImage(QAction *item, MenuItemState forState, const QIcon &image)
{
    updateItem(
        item,
        [forState](ItemData &data) -> QIcon & {
            return forState == MenuItemState::On    ? data.images.on
                   : forState == MenuItemState::Off ? data.images.off
                                                    : data.images.mixed;
        },
        image);
    showState(item);
}

void setState(QAction *item, MenuItemState newState)
{
    updateItem(
        item, [](ItemData &data) -> bool & { return data.hasState; }, true);
    updateItem(
        item, [](ItemData &data) -> MenuItemState & { return data.state; }, newState);
    showState(item);
}

bool isCheckItem(const QAction *item)
{
    return readItem(item, [](const ItemData &data) {
        return data.hasState && data.images.on.isNull() && data.images.off.isNull() && data.images.mixed.isNull();
    });
}

MenuItemState state(const QAction *item)
{
    return readItem(item, [](const ItemData &data) { return data.state; });
}

QString literalTitle(const QString &name)
{
    QString title = DisplayName::visible(name);
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QAction *makeItem(QMenu *menu, const QString &title, MenuTag itemTag)
{
    auto *item = new QAction(title, menu);
    if (!itemTag.isNone()) {
        setTag(item, itemTag);
    }
    // Announced before the item's own action runs (connected first), with the title the user chose:
    // the crash reporter keeps it as the last thing the user did.
    QObject::connect(item, &QAction::triggered, item, [item] {
        NotificationCenter::defaultCenter().post(
            QStringLiteral("NSMenuWillSendActionNotification"), nullptr, {{QStringLiteral("MenuItem"), item->text()}});
    });
    return item;
}

QAction *makeSeparator(QMenu *menu, MenuTag itemTag)
{
    QAction *item = makeItem(menu, QString(), itemTag);
    item->setSeparator(true);
    return item;
}

void insertItem(QMenu *menu, int index, QAction *item)
{
    const QList<QAction *> items = menu->actions();
    if (index < 0 || index >= items.size()) {
        menu->addAction(item);
    } else {
        menu->insertAction(items.at(index), item);
    }
}

int indexOf(const QMenu *menu, const QAction *item)
{
    return static_cast<int>(menu->actions().indexOf(item));
}

QAction *itemWithTag(const QMenu *menu, MenuTag wanted)
{
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        if (tag(item) == wanted) {
            return item;
        }
    }
    return nullptr;
}

int removeItemsWithTag(QMenu *menu, MenuTag wanted)
{
    int removed = 0;
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        if (tag(item) == wanted) {
            deleteItem(menu, item);
            ++removed;
        }
    }
    return removed;
}

QAction *findItem(const QMenu *menu, MenuTag wanted)
{
    if (!menu) {
        return nullptr;
    }
    if (QAction *own = itemWithTag(menu, wanted)) {
        return own;
    }
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        if (QAction *found = findItem(item->menu(), wanted)) {
            return found;
        }
    }
    return nullptr;
}

QHash<MenuTag, QAction *> indexTree(const QMenu *menu)
{
    QHash<MenuTag, QAction *> index;
    if (menu) {
        indexInto(menu, index);
    }
    return index;
}

void clear(QMenu *menu)
{
    QList<QObject *> taken;
    takeOutAll(menu, taken);
    deleteTaken(taken);
}

void removeItem(QMenu *menu, QAction *item)
{
    deleteItem(menu, item);
}

void setContentKey(QAction *item, const QByteArray &key)
{
    item->setProperty(ContentKeyProperty, key);
}

QList<QAction *> replaceItems(QMenu *menu, const QList<QAction *> &current, const QList<QAction *> &fresh, int index)
{
    return placeItems(menu, current, fresh, index, false);
}

void setBuilder(QMenu *menu, std::function<void(QMenu *)> build)
{
    const bool connected = menu->property(BuilderProperty).isValid();
    if (menu->actions().isEmpty()) {
        auto *placeholder = new QAction(QStringLiteral("Loading\u2026"), menu);
        placeholder->setObjectName(PlaceholderName);
        placeholder->setEnabled(false);
        menu->addAction(placeholder);
    }
    menu->setProperty(BuilderProperty, QVariant::fromValue(Builder{std::move(build)}));
    if (!connected) {
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { runBuilder(menu); });
    }
}

void removePlaceholder(QMenu *menu)
{
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        if (item->objectName() == PlaceholderName) {
            menu->removeAction(item);
            delete item;
        }
    }
}

bool isBuilt(const QMenu *menu)
{
    return !menu->property(BuilderProperty).isValid();
}

void setRebuilder(QMenu *menu, std::function<void(QMenu *)> build)
{
    menu->setProperty(RebuilderProperty, QVariant::fromValue(Builder{build}));
    setBuilder(menu, std::move(build));
}

void unbuildSubmenus(const QMenu *menu, const std::function<bool(const QMenu *)> &isShown, QList<QObject *> &taken)
{
    if (isShown(menu)) {
        return;
    }
    const QList<QAction *> all = menu->actions();
    for (QAction *item : all) {
        if (QMenu *submenu = item->menu(); submenu && !isShown(submenu)) {
            unbuild(submenu, taken);
        }
    }
}

void noteClickOnItsWay(QAction *item)
{
    item->setProperty(ClickOnItsWayProperty, true);
}

void noteClickCarriedOut(QAction *item)
{
    item->setProperty(ClickOnItsWayProperty, QVariant());
}

bool isClickOnItsWay(const QAction *item)
{
    return item->property(ClickOnItsWayProperty).isValid();
}

QList<QAction *> items(QMenu *menu)
{
    runBuilder(menu);
    return menu->actions();
}

QMenu *submenu(QAction *item)
{
    const QList<QObject *> holders = item->associatedObjects();
    for (QObject *holder : holders) {
        if (auto *menu = qobject_cast<QMenu *>(holder)) {
            runBuilder(menu);
        }
    }
    return item->menu();
}

void buildTree(QMenu *menu)
{
    const QList<QAction *> all = items(menu);
    for (QAction *item : all) {
        if (QMenu *below = item->menu()) {
            buildTree(below);
        }
    }
}

} // namespace plimsy::MenuItems
