#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QModelIndex>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qm::ui {

// Role values as views read them: text as QString, a missing value as empty text (identifiers, in
// their upper-case form) or an undefined value (numbers, times), times as UTC date-times.
inline QVariant roleValue(const std::string& text) { return QString::fromStdString(text); }
template <class T>
QVariant roleValue(const T& value)
    requires requires { value.toString(); }
{
    return QString::fromStdString(value.toString());
}
template <class Clock, class Duration>
QVariant roleValue(std::chrono::time_point<Clock, Duration> time)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(milliseconds.count(), Qt::UTC);
}
inline QVariant roleValue(double number) { return number; }
template <class T>
QVariant roleValue(const std::optional<T>& value)
{
    if (value)
        return roleValue(*value);
    if constexpr (std::is_same_v<T, std::string> || requires { value->toString(); })
        return QString();
    return {};
}

// A list model over a vector of plain records, each with an `id`, that takes every new version of
// its list as the few row changes that lead there: removes, moves, inserts and a `dataChanged` for
// each row whose record changed, in that order, so that views keep their delegates, selection and
// scroll position. Records with the same id are told apart by their order among the records with
// that id, so a list with repeated ids is shown as it is.
//
// A subclass names its roles and reads a role of one record. A new list that would take more than
// `maxSteps` separate steps (a whole reload, such as another account's data) resets the model
// instead: each step costs a pass over the rows, and a view gains nothing from a long train of them.
template <class Row>
class KeyedListModel : public QAbstractListModel {
public:
    static constexpr int maxSteps = 64;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        return roleData(m_rows[static_cast<std::size_t>(index.row())], role);
    }

    const std::vector<Row>& rows() const { return m_rows; }

    // Brings the rows to `rows` (see the class comment); emits nothing when they are equal.
    void apply(const std::vector<Row>& rows)
    {
        if (rows == m_rows)
            return;
        Plan plan = planFor(rows);
        if (plan.steps > maxSteps) {
            beginResetModel();
            m_rows = rows;
            endResetModel();
            return;
        }
        applyRemoves(plan);
        applyMoves(plan);
        applyInserts(rows, plan);
        applyChanges(rows);
    }

protected:
    virtual QVariant roleData(const Row& row, int role) const = 0;

private:
    using Key = std::pair<decltype(Row::id), std::size_t>;

    struct Plan {
        // For each current row, its place in the new list, or -1 when it goes.
        std::vector<std::ptrdiff_t> target;
        // For each new row, whether it is one of the current rows.
        std::vector<bool> kept;
        int steps = 0;
    };

    static std::vector<Key> keysOf(const std::vector<Row>& rows)
    {
        std::map<decltype(Row::id), std::size_t> seen;
        std::vector<Key> keys;
        keys.reserve(rows.size());
        for (const Row& row : rows)
            keys.emplace_back(row.id, seen[row.id]++);
        return keys;
    }

    // The positions, in `sequence`, of one longest increasing run (not necessarily contiguous):
    // the rows that stay where they are while the others move around them.
    static std::vector<bool> longestIncreasing(const std::vector<std::ptrdiff_t>& sequence)
    {
        std::vector<std::size_t> tails;   // index into sequence of the smallest tail of each length
        std::vector<std::ptrdiff_t> previous(sequence.size(), -1);
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            const auto at = std::lower_bound(tails.begin(), tails.end(), sequence[i],
                                             [&](std::size_t t, std::ptrdiff_t value) { return sequence[t] < value; });
            if (at != tails.begin())
                previous[i] = static_cast<std::ptrdiff_t>(*(at - 1));
            if (at == tails.end())
                tails.push_back(i);
            else
                *at = i;
        }
        std::vector<bool> stays(sequence.size(), false);
        for (std::ptrdiff_t i = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); i >= 0; i = previous[static_cast<std::size_t>(i)])
            stays[static_cast<std::size_t>(i)] = true;
        return stays;
    }

    Plan planFor(const std::vector<Row>& rows) const
    {
        const std::vector<Key> oldKeys = keysOf(m_rows);
        const std::vector<Key> newKeys = keysOf(rows);
        std::map<Key, std::ptrdiff_t> newPlace;
        for (std::size_t j = 0; j < newKeys.size(); ++j)
            newPlace.emplace(newKeys[j], static_cast<std::ptrdiff_t>(j));
        std::map<Key, bool> old;
        for (const Key& key : oldKeys)
            old.emplace(key, true);

        Plan plan;
        plan.target.reserve(m_rows.size());
        bool removing = false;
        for (const Key& key : oldKeys) {
            const auto found = newPlace.find(key);
            plan.target.push_back(found == newPlace.end() ? -1 : found->second);
            if (found == newPlace.end() && !removing)
                ++plan.steps;
            removing = found == newPlace.end();
        }
        plan.kept.reserve(rows.size());
        bool inserting = false;
        for (const Key& key : newKeys) {
            plan.kept.push_back(old.count(key) != 0);
            if (!plan.kept.back() && !inserting)
                ++plan.steps;
            inserting = !plan.kept.back();
        }
        std::vector<std::ptrdiff_t> survivors;
        for (std::ptrdiff_t t : plan.target)
            if (t >= 0)
                survivors.push_back(t);
        const std::vector<bool> stays = longestIncreasing(survivors);
        plan.steps += static_cast<int>(std::count(stays.begin(), stays.end(), false));
        return plan;
    }

    // Each run of rows that goes, as one remove, from the end so earlier positions hold.
    void applyRemoves(Plan& plan)
    {
        std::size_t end = m_rows.size();
        while (end > 0) {
            if (plan.target[end - 1] >= 0) {
                --end;
                continue;
            }
            std::size_t first = end - 1;
            while (first > 0 && plan.target[first - 1] < 0)
                --first;
            beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
            m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(first), m_rows.begin() + static_cast<std::ptrdiff_t>(end));
            plan.target.erase(plan.target.begin() + static_cast<std::ptrdiff_t>(first),
                              plan.target.begin() + static_cast<std::ptrdiff_t>(end));
            endRemoveRows();
            end = first;
        }
        // The survivors' places among themselves, 0 to n-1.
        std::vector<std::ptrdiff_t> sorted = plan.target;
        std::sort(sorted.begin(), sorted.end());
        for (std::ptrdiff_t& t : plan.target)
            t = std::lower_bound(sorted.begin(), sorted.end(), t) - sorted.begin();
    }

    // The rows outside the longest run already in order move, in the order they end up in, each to
    // just after the row that precedes it in the new list.
    void applyMoves(Plan& plan)
    {
        std::vector<std::ptrdiff_t>& target = plan.target;
        const std::vector<bool> stays = longestIncreasing(target);
        std::vector<std::ptrdiff_t> moving;
        for (std::size_t i = 0; i < target.size(); ++i)
            if (!stays[i])
                moving.push_back(target[i]);
        std::sort(moving.begin(), moving.end());
        const auto positionOf = [&](std::ptrdiff_t value) {
            return static_cast<int>(std::find(target.begin(), target.end(), value) - target.begin());
        };
        for (std::ptrdiff_t value : moving) {
            const int from = positionOf(value);
            // The row before it in the new order is already in place among the rows placed so far.
            const int to = value == 0 ? 0 : positionOf(value - 1) + 1;
            if (to == from || to == from + 1)
                continue;
            beginMoveRows({}, from, from, {}, to);
            const auto shift = [&](auto& items) {
                if (from < to)
                    std::rotate(items.begin() + from, items.begin() + from + 1, items.begin() + to);
                else
                    std::rotate(items.begin() + to, items.begin() + from, items.begin() + from + 1);
            };
            shift(m_rows);
            shift(target);
            endMoveRows();
        }
    }

    // Each run of new rows, as one insert at its place in the new list.
    void applyInserts(const std::vector<Row>& rows, const Plan& plan)
    {
        std::size_t j = 0;
        while (j < rows.size()) {
            if (plan.kept[j]) {
                ++j;
                continue;
            }
            std::size_t end = j + 1;
            while (end < rows.size() && !plan.kept[end])
                ++end;
            beginInsertRows({}, static_cast<int>(j), static_cast<int>(end - 1));
            m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(j), rows.begin() + static_cast<std::ptrdiff_t>(j),
                          rows.begin() + static_cast<std::ptrdiff_t>(end));
            endInsertRows();
            j = end;
        }
    }

    void applyChanges(const std::vector<Row>& rows)
    {
        for (std::size_t j = 0; j < rows.size(); ++j) {
            if (m_rows[j] == rows[j])
                continue;
            m_rows[j] = rows[j];
            const QModelIndex changed = index(static_cast<int>(j));
            Q_EMIT dataChanged(changed, changed);
        }
    }

    std::vector<Row> m_rows;
};

} // namespace qm::ui
