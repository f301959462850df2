#pragma once

#include "actionbar/FuzzySearch.h"

#include <QAbstractListModel>
#include <QList>

namespace plimsy {

// The palette's rows: the current matches, best first.
class ActionBarListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // A site's state image, as its menu entry shows it; null where the row shows none.
    static constexpr int StateImageRole = Qt::UserRole + 1;
    // The row's two parts: the server's or site's name (empty on a global row) and the command.
    static constexpr int EntityRole = Qt::UserRole + 2;
    static constexpr int CommandRole = Qt::UserRole + 3;

    using QAbstractListModel::QAbstractListModel;

    void setMatches(QList<FuzzyMatch> matches);
    const QList<FuzzyMatch> &matches() const { return m_matches; }

    int rowCount(const QModelIndex &parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The row's label ("entity → title"), also its accessible name; its icon and state image; the label
    // and the subtitle as tool tip.
    QVariant data(const QModelIndex &index, int role) const override;

    static QString label(const ActionBarItem &item);
    static QString label(const QString &entity, const QString &command);
    static QIcon symbol(ActionBarCommandType type);
    // The image a site's menu entry shows for its last check.
    static QIcon stateImage(MonitoringStatus::Kind state);

private:
    QList<FuzzyMatch> m_matches;

    Q_DISABLE_COPY_MOVE(ActionBarListModel)
};

} // namespace plimsy
