/*
 * Holds a popover menu's rows as a flat list model and decides which row is highlighted, which
 * should have the keyboard focus and how tall the panel is. Rows come from QML through setItems,
 * which turns script records into Items for setEntries, or from C++ through setEntries directly.
 * Highlight and focus are stored as row numbers, -1 for none, so each replacement of the rows must
 * map them again. Opening and keyboard moves set both; the pointer and reported focus changes set
 * the highlight alone. Commit ends in choose, which emits closeRequested, runs the action, then
 * emits triggered.
 */
#include "ControlMenuModel.h"

#include <QSet>

#include <algorithm>

#include <cmath>

namespace qm::ui {

ControlMenuModel::ControlMenuModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void ControlMenuModel::setEntries(std::vector<Item> items)
{
    // The highlight and the focus belong to a row, not a position: they follow their row's id through
    // the change and go only with the row. A highlighted row that became disabled keeps the highlight;
    // moving and Return treat it as no highlight.
    const QString highlightedId = highlighted();
    const QString focusedId = m_focused >= 0 && m_focused < count() ? m_items[size_t(m_focused)].id : QString();
    // The four-iterator form also compares lengths, so an added or removed row counts as a change.
    const bool sameRows = std::equal(m_items.begin(), m_items.end(), items.begin(), items.end(),
                                     [](const Item& old, const Item& now) { return old.id == now.id; });
    const int previousHighlight = m_highlighted;
    const int previousFocus = m_focused;
    if (sameRows) {
        // The same rows in the same order: their delegates stay, and with them the keyboard focus.
        m_items = std::move(items);
        // An empty list has no first and last index to announce.
        if (count() > 0)
            Q_EMIT dataChanged(index(0), index(count() - 1));
    } else {
        // Gives the new position of an id, the first one if it occurs twice, or -1. With b
        // highlighted in a, b, c, the new rows c, a, b give 2 and the new rows a, c give -1.
        auto rowOf = [&items](const QString& id) {
            if (id.isEmpty())
                return -1;
            const auto found = std::find_if(items.begin(), items.end(), [&id](const Item& item) { return item.id == id; });
            return found == items.end() ? -1 : int(found - items.begin());
        };
        // Both lookups read the incoming rows, so they must come before the move below empties
        // them.
        const int highlight = rowOf(highlightedId);
        const int focus = rowOf(focusedId);
        beginResetModel();
        m_items = std::move(items);
        // Set inside the reset, so views that read the model again at its end find the highlight
        // on the right row.
        m_highlighted = highlight;
        m_focused = focus;
        endResetModel();
    }
    Q_EMIT itemsChanged();
    if (m_highlighted != previousHighlight)
        Q_EMIT highlightedChanged();
    // The rows were made anew: the panel puts the focus back on its row.
    if (!sameRows && (m_focused >= 0 || previousFocus >= 0))
        Q_EMIT focusedRowChanged();
}

void ControlMenuModel::setItems(const QJSValue& items)
{
    m_script = items;
    std::vector<Item> entries;
    // A value without a length gives 0 and so clears the menu.
    const int length = items.property(QStringLiteral("length")).toInt();
    entries.reserve(size_t(qMax(0, length)));
    // Calling toString on undefined or null would give the words "undefined" or "null" as visible
    // text.
    auto optionalText = [](const QJSValue& value) -> std::optional<QString> {
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return value.toString();
    };
    for (int i = 0; i < length; ++i) {
        const QJSValue entry = items.property(quint32(i));
        Item item;
        item.id = entry.property(QStringLiteral("itemId")).toString();
        item.title = entry.property(QStringLiteral("title")).toString();
        item.subtitle = optionalText(entry.property(QStringLiteral("subtitle")));
        item.shortcut = optionalText(entry.property(QStringLiteral("shortcut")));
        item.symbol = optionalText(entry.property(QStringLiteral("symbol")));
        item.selected = entry.property(QStringLiteral("selected")).toBool();
        item.destructive = entry.property(QStringLiteral("destructive")).toBool();
        const QJSValue enabled = entry.property(QStringLiteral("enabled"));
        // Only an absent value defaults to enabled; null converts to false and disables the row.
        item.enabled = enabled.isUndefined() || enabled.toBool();
        item.section = optionalText(entry.property(QStringLiteral("section")));
        const QJSValue action = entry.property(QStringLiteral("action"));
        if (action.isCallable())
            item.action = [action]() mutable { action.call(); };
        entries.push_back(std::move(item));
    }
    setEntries(std::move(entries));
}

QString ControlMenuModel::highlighted() const
{
    // No upper bound check is needed: setEntries maps the highlight to the new rows, and the other
    // callers check the row before setting it.
    return m_highlighted >= 0 ? m_items[size_t(m_highlighted)].id : QString();
}

qreal ControlMenuModel::naturalHeight(const std::vector<Item>& items)
{
    QSet<QString> sections;
    qreal rows = 0;
    for (const Item& item : items) {
        if (item.section)
            sections.insert(*item.section);
        // Three rows in two sections, one with a subtitle, give 8 + 2 x 28 + (52 + 34 + 34) = 184.
        rows += (item.subtitle ? 48 : 30) + 4;
    }
    return 8 + 28 * qreal(sections.size()) + rows;
}

qreal ControlMenuModel::panelHeight() const
{
    // Twelve plain rows need 8 + 12 x 34 = 416, so at the usual limit the panel stays at 360.
    return qMin(naturalHeight(m_items), m_maximumHeight);
}

void ControlMenuModel::setMaximumHeight(qreal height)
{
    // Never below the usual limit, nor anything that is no size.
    height = std::isfinite(height) ? qMax(height, maximumPanelHeight) : maximumPanelHeight;
    // The comparison is relative and would fail near zero, but both values are at least 360 here.
    if (qFuzzyCompare(height, m_maximumHeight))
        return;
    m_maximumHeight = height;
    Q_EMIT itemsChanged();
}

QString ControlMenuModel::selectedTitle() const
{
    // A disabled row counts here, unlike in open, since it can still be the current choice.
    for (const Item& item : m_items) {
        if (item.selected)
            return item.title;
    }
    return {};
}

bool ControlMenuModel::available(int row) const
{
    // Also rejects -1 and rows past the end, so callers may pass a row number unchecked.
    return row >= 0 && row < count() && m_items[size_t(row)].enabled;
}

bool ControlMenuModel::startsSection(int row) const
{
    // The row must exist; data checks its index first. Rows with the sections none, A, A, B give
    // false, true, false, true.
    const Item& item = m_items[size_t(row)];
    if (!item.section)
        return false;
    if (row == 0)
        return true;
    return m_items[size_t(row - 1)].section != item.section;
}

void ControlMenuModel::open()
{
    // The second search runs only if no selected row is enabled. With no enabled row at all, -1
    // clears both highlight and focus.
    int initial = -1;
    for (int row = 0; row < count() && initial < 0; ++row) {
        if (available(row) && m_items[size_t(row)].selected)
            initial = row;
    }
    for (int row = 0; row < count() && initial < 0; ++row) {
        if (available(row))
            initial = row;
    }
    setHighlighted(initial);
    setFocused(initial);
}

void ControlMenuModel::move(int step)
{
    // Stepping through this list of enabled row numbers, not the rows themselves, is what skips
    // disabled rows.
    std::vector<int> rows;
    for (int row = 0; row < count(); ++row) {
        if (available(row))
            rows.push_back(row);
    }
    if (rows.empty())
        return;
    const int size = int(rows.size());
    // Starting point when the highlight is absent or on a disabled row: Down goes from -1 to 0, Up
    // from 0 to -1, which wraps to the last.
    int index = step >= 1 ? -1 : 0;
    for (int i = 0; i < size; ++i) {
        if (rows[size_t(i)] == m_highlighted) {
            index = i;
            break;
        }
    }
    // The remainder of a negative number is negative in C++, hence the added size. With three
    // enabled rows, Up from index 0 gives -1, then 2.
    const int target = rows[size_t((((index + step) % size) + size) % size)];
    setHighlighted(target);
    setFocused(target);
}

void ControlMenuModel::commit()
{
    if (available(m_highlighted))
        choose(m_highlighted);
}

void ControlMenuModel::choose(int row)
{
    if (!available(row))
        return;
    // The row may be replaced by what the menu's closing or the action does: keep what runs.
    const QString id = m_items[size_t(row)].id;
    const std::function<void()> action = m_items[size_t(row)].action;
    Q_EMIT closeRequested();
    if (action)
        action();
    Q_EMIT triggered(id);
}

void ControlMenuModel::hover(int row)
{
    if (available(row))
        setHighlighted(row);
}

void ControlMenuModel::focusMoved(int row)
{
    // A disabled row is accepted here, unlike in hover. The focus is already there, so setFocused
    // is not called and the panel is not asked to move it again.
    if (row >= 0 && row < count())
        setHighlighted(row);
}

void ControlMenuModel::setHighlighted(int row)
{
    if (m_highlighted == row)
        return;
    const int previous = m_highlighted;
    // Stored before the signals, because data compares against it when views read the two rows
    // again.
    m_highlighted = row;
    for (int changed : {previous, row}) {
        if (changed >= 0 && changed < count())
            Q_EMIT dataChanged(index(changed), index(changed), {HighlightedRole});
    }
    Q_EMIT highlightedChanged();
}

void ControlMenuModel::setFocused(int row)
{
    if (m_focused == row) {
        // Asked again (the same row after the focus wandered): tell the panel anyway.
        Q_EMIT focusedRowChanged();
        return;
    }
    m_focused = row;
    Q_EMIT focusedRowChanged();
}

int ControlMenuModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ControlMenuModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Item& item = m_items[size_t(index.row())];
    switch (role) {
    case IdRole: return item.id;
    case Qt::DisplayRole:
    case TitleRole: return item.title;
    case SubtitleRole: return item.subtitle.value_or(QString());
    case ShortcutRole: return item.shortcut.value_or(QString());
    case SymbolRole: return item.symbol.value_or(QString());
    case SelectedRole: return item.selected;
    case DestructiveRole: return item.destructive;
    case EnabledRole: return item.enabled;
    case SectionRole: return item.section.value_or(QString());
    case HeaderRole: return startsSection(index.row());
    case HighlightedRole: return index.row() == m_highlighted;
    default: return {};
    }
}

QHash<int, QByteArray> ControlMenuModel::roleNames() const
{
    // The flag that setItems reads as "enabled" reaches delegates under the name "rowEnabled".
    return {{IdRole, "itemId"},           {TitleRole, "title"},         {SubtitleRole, "subtitle"},
            {SymbolRole, "symbol"},       {SelectedRole, "selected"},   {DestructiveRole, "destructive"},
            {EnabledRole, "rowEnabled"},   {SectionRole, "section"},     {HeaderRole, "startsSection"},
            {HighlightedRole, "highlighted"}, {ShortcutRole, "shortcut"}};
}

} // namespace qm::ui
