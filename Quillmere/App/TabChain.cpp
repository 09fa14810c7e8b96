/*
 * Turns Tab, Shift+Tab and F6 presses on the root's window into focus moves. The event filter
 * picks out the keys, then move or movePane walks the visible, enabled item tree afresh for its
 * list of stops, so no order is cached between presses. Groups and panes are weak pointers, so an
 * item destroyed meanwhile simply drops out. The filter follows the root from window to window.
 */
#include "TabChain.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

#include <algorithm>

namespace qm::ui {

namespace {

// Whether `item` is the content of a list or scroll area, whose children stand where they are drawn.
bool isScrolledContent(const QQuickItem* item)
{
    // A parent without a contentItem property yields a null pointer, which never equals `item`.
    const QQuickItem* parent = item->parentItem();
    return parent && parent->property("contentItem").value<QQuickItem*>() == item;
}

} // namespace

bool TabChain::within(const QQuickItem* item, const QQuickItem* ancestor)
{
    // isAncestorOf is false for the item itself, hence the separate equality test; null on either
    // side gives false.
    return item && ancestor && (item == ancestor || ancestor->isAncestorOf(item));
}

TabChain::~TabChain()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void TabChain::setRoot(QQuickItem* root)
{
    if (m_root == root)
        return;
    // Otherwise the old root's windowChanged would still move the filter.
    if (m_root)
        disconnect(m_root, nullptr, this, nullptr);
    m_root = root;
    // windowChanged tells only later changes, so the window the root already has is taken here.
    watch(root ? root->window() : nullptr);
    if (root)
        connect(root, &QQuickItem::windowChanged, this, &TabChain::watch);
    Q_EMIT rootChanged();
}

QVariantList TabChain::items(const QList<QPointer<QQuickItem>>& list)
{
    QVariantList items;
    for (const QPointer<QQuickItem>& item : list) {
        if (item)
            items << QVariant::fromValue(item.data());
    }
    return items;
}

QList<QPointer<QQuickItem>> TabChain::pointers(const QVariantList& list)
{
    QList<QPointer<QQuickItem>> pointers;
    for (const QVariant& value : list) {
        // Values that are not items are dropped, so the list read back can be shorter than the one
        // set.
        if (auto* item = qobject_cast<QQuickItem*>(value.value<QObject*>()))
            pointers << item;
    }
    return pointers;
}

void TabChain::setGroups(const QVariantList& groups)
{
    m_groups = pointers(groups);
    Q_EMIT groupsChanged();
}

void TabChain::setPanes(const QVariantList& panes)
{
    m_panes = pointers(panes);
    Q_EMIT panesChanged();
}

void TabChain::watch(QWindow* window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

void TabChain::collect(QQuickItem* item, QList<QQuickItem*>& stops, bool grouped) const
{
    // Prunes the whole subtree: nothing below a hidden or disabled item can be a stop.
    if (!item->isVisible() || !item->isEnabled())
        return;
    for (const QPointer<QQuickItem>& group : m_groups) {
        // groupStop collects with `grouped` false, so a group nested in another is expanded into
        // its members.
        if (grouped && group == item) {
            if (QQuickItem* stop = groupStop(item))
                stops << stop;
            return;
        }
    }
    // A stop's children are not visited, so a control built of several items counts once; move
    // matches the focus inside it through within.
    if (item->activeFocusOnTab()) {
        stops << item;
        return;
    }
    QList<QQuickItem*> children = item->childItems();
    if (isScrolledContent(item)) {
        // Top to bottom, then left to right: children at (x, y) 0,40 then 50,0 then 0,0 come out
        // as 0,0 then 50,0 then 0,40. Equal positions keep their child order.
        std::stable_sort(children.begin(), children.end(), [](const QQuickItem* a, const QQuickItem* b) {
            return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
        });
    }
    for (QQuickItem* child : std::as_const(children))
        collect(child, stops, grouped);
}

QQuickItem* TabChain::groupStop(QQuickItem* group) const
{
    // The members: the group's own controls, in order.
    QList<QQuickItem*> members;
    const QList<QQuickItem*> children = group->childItems();
    for (QQuickItem* child : children)
        collect(child, members, false);
    if (members.isEmpty())
        return nullptr;
    // The member that has the focus, else the first of the current entry, else the first.
    for (QQuickItem* member : std::as_const(members)) {
        // Must come first: with any other member standing for the group, move would not find the
        // focus in the chain and would start over at an end.
        if (member->hasActiveFocus())
            return member;
    }
    if (auto* current = group->property("currentItem").value<QQuickItem*>()) {
        for (QQuickItem* member : std::as_const(members)) {
            if (within(member, current))
                return member;
        }
    }
    return members.constFirst();
}

QList<QQuickItem*> TabChain::stops() const
{
    QList<QQuickItem*> stops;
    if (m_root)
        collect(m_root, stops, true);
    return stops;
}

bool TabChain::move(bool forward)
{
    const QList<QQuickItem*> chain = stops();
    if (chain.isEmpty() || !m_root || !m_root->window())
        return false;
    QQuickItem* focus = m_root->window()->activeFocusItem();
    // The stop that holds the focus, or holds the control that does.
    qsizetype at = -1;
    // Without a focus item the loop does not run and `at` stays -1.
    for (qsizetype i = 0; focus && i < chain.size(); ++i) {
        if (within(focus, chain.at(i))) {
            at = i;
            break;
        }
    }
    qsizetype next;
    // Adding size - 1 steps back without going negative: in a chain of five, back from 0 is (0 +
    // 4) % 5 = 4, and on from 4 is 5 % 5 = 0.
    if (at < 0)
        next = forward ? 0 : chain.size() - 1;
    else
        next = (at + (forward ? 1 : chain.size() - 1)) % chain.size();
    chain.at(next)->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool TabChain::movePane(bool forward)
{
    const QList<QQuickItem*> chain = stops();
    QList<QQuickItem*> firsts;
    qsizetype at = -1;
    QQuickItem* focus = m_root && m_root->window() ? m_root->window()->activeFocusItem() : nullptr;
    for (const QPointer<QQuickItem>& pane : m_panes) {
        if (!pane)
            continue;
        const auto first = std::find_if(chain.begin(), chain.end(), [&](QQuickItem* stop) { return within(stop, pane); });
        if (first == chain.end())
            continue;
        // Taken before the append, so `at` indexes `firsts` and not m_panes. With three panes of
        // which the second has no stop, focus in the first gives at = 0 and F6 goes to index 1,
        // the third pane.
        if (within(focus, pane))
            at = firsts.size();
        firsts << *first;
    }
    if (firsts.isEmpty())
        return false;
    const qsizetype next = at < 0 ? (forward ? 0 : firsts.size() - 1)
                                  : (at + (forward ? 1 : firsts.size() - 1)) % firsts.size();
    firsts.at(next)->forceActiveFocus(Qt::OtherFocusReason);
    return true;
}

bool TabChain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress || !m_root)
        return false;
    // The keys move the keyboard of the window that has it: a key a popover over the window passes on
    // (its F6, a Tab it has no stop for) leaves the window's focus where it is.
    if (QGuiApplication::focusWindow() != m_window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    // Shift is let through, as it only sets the direction; Ctrl+Tab and the like go on to the
    // items.
    if ((!tab && key->key() != Qt::Key_F6) || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    // Only for the focus in the root's part of the window (or in none of it).
    QQuickItem* focus = m_root->window()->activeFocusItem();
    // A focus item above the root, such as the window's content item, counts as no focus.
    if (focus && !within(focus, m_root) && !focus->isAncestorOf(m_root))
        return false;
    // Shift+Tab can arrive as Backtab or as Tab with Shift; both go backward.
    const bool forward = key->key() != Qt::Key_Backtab && !(key->modifiers() & Qt::ShiftModifier);
    // With no stop to go to this is false, and the key goes on to the window as usual.
    return tab ? move(forward) : movePane(forward);
}

} // namespace qm::ui
