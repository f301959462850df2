#pragma once

#include "core/Account.h"
#include "platform/MenuItems.h"

#include <QMetaType>

#include <memory>
#include <optional>

namespace plimsy {

// What a server or site item acts on; the actions read it back from the clicked item.
struct MenuRepresenter
{
    qint64 serverId = 0;
    std::optional<qint64> siteId; // absent on server items
    std::shared_ptr<const Account> account;
};

} // namespace plimsy

Q_DECLARE_METATYPE(plimsy::MenuRepresenter)

namespace plimsy {

// What a question about `action` on the entry's server or site is about: the same action on the same target
// under the same account is one question, whichever entry asked it.
inline QString questionSubject(const QString &action, const MenuRepresenter &target)
{
    const QString site = target.siteId ? QString::number(*target.siteId) : QString();
    const QString account = target.account ? target.account->uuid.value_or(QString()) : QString();
    return action + u'/' + QString::number(target.serverId) + u'/' + site + u'/' + account;
}

// The clicked item's payload; none without an item or when it carries something else.
inline std::optional<MenuRepresenter> clickedRepresenter(const QAction *sender)
{
    return sender ? MenuItems::representedObject<MenuRepresenter>(sender) : std::nullopt;
}

} // namespace plimsy
