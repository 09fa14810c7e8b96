#include "ControlAccessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace qm::ui {

namespace {

// Whether Qt Quick lists `item` in the accessibility tree: it carries a QML Accessible attached
// object that is not ignored, or our own.
bool listedInTree(const QQuickItem* item)
{
    if (ControlAccessibility::find(item))
        return true;
    for (QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return !child->property("ignored").toBool();
    }
    return false;
}

class ControlAccessibleInterface : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit ControlAccessibleInterface(QQuickItem* item)
        : QAccessibleObject(item)
    {
    }

    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
    ControlAccessibility* bridge() const { return object() ? ControlAccessibility::find(object()) : nullptr; }

    bool isValid() const override { return QAccessibleObject::isValid() && bridge(); }
    QWindow* window() const override { return item() ? item()->window() : nullptr; }

    QRect rect() const override
    {
        QQuickItem* control = item();
        if (!control || !control->window())
            return {};
        const QRectF scene = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
        return scene.toAlignedRect().translated(control->window()->mapToGlobal(QPoint(0, 0)));
    }

    QAccessibleInterface* parent() const override
    {
        QQuickItem* control = item();
        if (!control)
            return nullptr;
        QQuickWindow* window = control->window();
        QQuickItem* content = window ? window->contentItem() : nullptr;
        QQuickItem* ancestor = control->parentItem();
        while (ancestor && ancestor != content && !listedInTree(ancestor))
            ancestor = ancestor->parentItem();
        if (!ancestor)
            return nullptr;
        if (ancestor == content)
            return QAccessible::queryAccessibleInterface(window);
        return QAccessible::queryAccessibleInterface(ancestor);
    }

    // The bridge stands for the whole control: what is drawn inside it is not listed apart.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        const ControlAccessibility* b = bridge();
        if (!b)
            return {};
        switch (kind) {
        case QAccessible::Name: return b->title();
        case QAccessible::Value: return b->value();
        case QAccessible::Help:
        case QAccessible::Description: return b->help();
        default: return {};
        }
    }

    QAccessible::Role role() const override
    {
        const ControlAccessibility* b = bridge();
        switch (b ? b->role() : ControlAccessibility::Button) {
        case ControlAccessibility::PopUpButton: return QAccessible::ButtonMenu;
        case ControlAccessibility::MenuItem: return QAccessible::MenuItem;
        case ControlAccessibility::Button:
        case ControlAccessibility::Switch: return QAccessible::Button; // checkable: a toggle button
        case ControlAccessibility::RadioButton: return QAccessible::RadioButton;
        case ControlAccessibility::ListItem: return QAccessible::ListItem;
        case ControlAccessibility::StaticText: return QAccessible::StaticText;
        }
        return QAccessible::Button;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const ControlAccessibility* b = bridge();
        QQuickItem* control = item();
        if (!b || !control) {
            state.invalid = true;
            return state;
        }
        state.disabled = !b->enabled();
        state.invisible = !control->isVisible();
        state.focusable = b->role() != ControlAccessibility::StaticText;
        state.focused = control->hasActiveFocus();
        state.expandable = b->role() == ControlAccessibility::PopUpButton || b->expanded();
        state.expanded = b->expanded();
        state.collapsed = state.expandable && !b->expanded();
        state.hasPopup = b->role() == ControlAccessibility::PopUpButton;
        state.checkable = b->checkable();
        state.checked = b->checkable() && b->checked();
        state.selectable = b->role() == ControlAccessibility::MenuItem || b->role() == ControlAccessibility::ListItem;
        state.selected = b->selected();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        const ControlAccessibility* b = bridge();
        if (!b)
            return {};
        QStringList names{pressAction(), showMenuAction()};
        if (b->checkable())
            names.append(toggleAction());
        names.append(b->actions());
        return names;
    }

    void doAction(const QString& name) override
    {
        ControlAccessibility* b = bridge();
        if (!b)
            return;
        if (name == pressAction() || name == showMenuAction() || (name == toggleAction() && b->checkable()))
            b->press();
        else
            b->trigger(name);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* factory(const QString&, QObject* object)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || !ControlAccessibility::find(item))
        return nullptr;
    return new ControlAccessibleInterface(item);
}

} // namespace

QString ControlAccessibility::popUpHelp()
{
    return QStringLiteral("Opens choices. Use arrow keys and Return to choose, Escape to close.");
}

ControlAccessibility::ControlAccessibility(QObject* attachee)
    : QObject(attachee)
{
    if (QQuickItem* control = item())
        connect(control, &QQuickItem::enabledChanged, this, [this] { notify(QAccessible::StateChanged); });
}

ControlAccessibility* ControlAccessibility::qmlAttachedProperties(QObject* attachee)
{
    if (ControlAccessibility* existing = find(attachee))
        return existing;
    return new ControlAccessibility(attachee);
}

ControlAccessibility* ControlAccessibility::find(const QObject* item)
{
    return item ? item->findChild<ControlAccessibility*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ControlAccessibility::installFactory()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
}

QQuickItem* ControlAccessibility::item() const
{
    return qobject_cast<QQuickItem*>(parent());
}

bool ControlAccessibility::enabled() const
{
    QQuickItem* control = item();
    return control && control->isEnabled();
}

void ControlAccessibility::setRole(Role role)
{
    if (m_role == role)
        return;
    m_role = role;
    Q_EMIT roleChanged();
    Q_EMIT helpChanged();
}

void ControlAccessibility::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
    notify(QAccessible::NameChanged);
}

void ControlAccessibility::setValue(const QString& value)
{
    if (m_value == value)
        return;
    m_value = value;
    Q_EMIT valueChanged();
    notify(QAccessible::ValueChanged);
}

QString ControlAccessibility::help() const
{
    return m_role == PopUpButton ? popUpHelp() : m_help;
}

void ControlAccessibility::setHelp(const QString& help)
{
    if (m_help == help)
        return;
    m_help = help;
    Q_EMIT helpChanged();
    notify(QAccessible::DescriptionChanged);
}

void ControlAccessibility::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    Q_EMIT stateChanged();
    notify(QAccessible::StateChanged);
}

void ControlAccessibility::setCheckable(bool checkable)
{
    if (m_checkable == checkable)
        return;
    m_checkable = checkable;
    Q_EMIT stateChanged();
    notify(QAccessible::StateChanged);
}

void ControlAccessibility::setChecked(bool checked)
{
    if (m_checked == checked)
        return;
    m_checked = checked;
    Q_EMIT stateChanged();
    notify(QAccessible::StateChanged);
}

void ControlAccessibility::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    Q_EMIT stateChanged();
    notify(QAccessible::StateChanged);
}

void ControlAccessibility::setActions(const QStringList& actions)
{
    if (m_actions == actions)
        return;
    m_actions = actions;
    Q_EMIT actionsChanged();
}

void ControlAccessibility::press()
{
    if (enabled())
        Q_EMIT perform();
}

void ControlAccessibility::trigger(const QString& name)
{
    if (enabled() && m_actions.contains(name))
        Q_EMIT actionTriggered(name);
}

void ControlAccessibility::notify(int eventType)
{
    QQuickItem* control = item();
    if (!control || !QAccessible::isActive())
        return;
    switch (QAccessible::Event(eventType)) {
    case QAccessible::ValueChanged: {
        QAccessibleValueChangeEvent event(control, m_value);
        QAccessible::updateAccessibility(&event);
        break;
    }
    case QAccessible::StateChanged: {
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        changed.checked = true;
        changed.selected = true;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(control, changed);
        QAccessible::updateAccessibility(&event);
        break;
    }
    default: {
        QAccessibleEvent event(control, QAccessible::Event(eventType));
        QAccessible::updateAccessibility(&event);
        break;
    }
    }
}

} // namespace qm::ui
