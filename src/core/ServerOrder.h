#pragma once

#include "core/Server.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace plimsy {

// Sorts by name ignoring case, keeping the order of equal names. Each name is worked out once; the records
// are then put in order where they stand, so a large listing's records are never held twice.
template <typename T> void stableSortByName(QList<T> &items, const std::function<QString(const T &)> &nameOf)
{
    QList<std::pair<QString, qsizetype>> keyed;
    keyed.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        keyed.append({nameOf(items.at(i)), i});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    // Position i takes the record that was at keyed[i].second: each cycle of that permutation in turn.
    std::vector<bool> placed(size_t(items.size()), false);
    for (qsizetype start = 0; start < items.size(); ++start) {
        if (placed[size_t(start)]) {
            continue;
        }
        T held = std::move(items[start]);
        qsizetype at = start;
        for (qsizetype from = keyed.at(at).second; from != start; from = keyed.at(at).second) {
            items[at] = std::move(items[from]);
            placed[size_t(at)] = true;
            at = from;
        }
        items[at] = std::move(held);
        placed[size_t(at)] = true;
    }
}

// What a refresh shows of an account's listed servers: those not revoked, by name, in the listing's own
// storage. `revoked` tells how many were left out.
QList<Server> activeServersByName(QList<Server> servers, qsizetype &revoked);

} // namespace plimsy
