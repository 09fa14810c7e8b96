/*
 * Answers accessibility queries for custom-drawn Qt Quick controls and for the application itself.
 * Once the factory is installed, a query for an item with an attached object gets an interface
 * that reads role, texts and state from that object on each call. Actions go the other way, from
 * the interface to the attached object, which emits a signal for the control to handle. Property
 * setters store the value, emit their signal and then send an accessibility event where one
 * applies. The application's interface lists its windows, and an event filter on the application
 * announces popups as they show and hide.
 */
#include "ControlAccessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace qm::ui {

namespace {

// Whether Qt Quick lists `item` in the accessibility tree: it carries a QML Accessible attached
// object that is not ignored, or our own (which the kit pairs with an Accessible one).
bool listedInTree(const QQuickItem* item)
{
    // Qt Quick's attached type is private, so it is recognised by class name and its `ignored`
    // flag is read as a property. The first such child decides: an ignored one makes the item
    // unlisted even when it also carries our object.
    for (QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return !child->property("ignored").toBool();
    }
    return ControlAccessibility::find(item) != nullptr;
}

// Whether the item is drawn where a person could see it.
bool shown(const QQuickItem* item)
{
    // An item outside any scene has no window. Item visibility already takes the ancestors into
    // account, so an item in a hidden parent is not shown.
    const QQuickWindow* window = item->window();
    return window && window->isVisible() && item->isVisible() && !qFuzzyIsNull(item->opacity());
}

QAccessible::Role accessibleRole(ControlAccessibility::Role role)
{
    // There is no default label, so compilers can warn when a new Role value has no case here.
    switch (role) {
    case ControlAccessibility::PopUpButton: return QAccessible::ComboBox;
    case ControlAccessibility::MenuItem: return QAccessible::MenuItem;
    case ControlAccessibility::Button: return QAccessible::Button;
    // Qt 6.4 has no switch or toggle-button role; a check box is the on/off control AT-SPI announces.
    case ControlAccessibility::Switch: return QAccessible::CheckBox;
    case ControlAccessibility::RadioButton: return QAccessible::RadioButton;
    case ControlAccessibility::ListItem: return QAccessible::ListItem;
    case ControlAccessibility::StaticText: return QAccessible::StaticText;
    case ControlAccessibility::EditableText: return QAccessible::EditableText;
    case ControlAccessibility::PageTab: return QAccessible::PageTab;
    }
    return QAccessible::Button;
}

// Calls an invokable method of a Qt Quick text input (TextInput and TextEdit share these); `fallback`
// when the input has no such method.
template <class Result, class... Arguments>
Result callText(QQuickItem* input, const char* method, Result fallback, Arguments... arguments)
{
    // The return argument below refers to this local, so the called method writes straight into
    // it. The call must be direct: the result has to be there before this function returns.
    Result result = fallback;
    // Qt compares this type name with the method's declared return type and refuses the call when
    // they differ.
    const QReturnArgument<Result> into(QMetaType::fromType<Result>().name(), result);
    if (!input || !QMetaObject::invokeMethod(input, method, Qt::DirectConnection, into, arguments...))
        return fallback;
    return result;
}

template <class... Arguments>
void callText(QQuickItem* input, const char* method, Arguments... arguments)
{
    if (input)
        QMetaObject::invokeMethod(input, method, Qt::DirectConnection, arguments...);
}

// What screen readers see of an item that carries the attached object. Over AT-SPI (Qt 6.4's bridge)
// the pop-up button is a combo box whose current choice is its text, the switch a check box, a menu
// row a menu item that is selected and checked when it is the current choice; the value of the other
// roles, which AT-SPI has no field for, is read as their description unless they have help. An
// editable text is the Qt Quick text input it is attached to, read and edited through it.
class ControlAccessibleInterface : public QAccessibleObject,
                                   public QAccessibleActionInterface,
                                   public QAccessibleTextInterface,
                                   public QAccessibleEditableTextInterface {
public:
    explicit ControlAccessibleInterface(QQuickItem* item)
        : QAccessibleObject(item)
    {
    }

    // The factory makes this interface only for items, so the cast holds. The object is null once
    // the item is destroyed, which is why callers check the result.
    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
    // Looked up on each call instead of being stored, so the interface never holds a pointer to an
    // attached object that has gone.
    ControlAccessibility* bridge() const { return object() ? ControlAccessibility::find(object()) : nullptr; }

    bool isValid() const override { return QAccessibleObject::isValid() && bridge(); }
    QWindow* window() const override { return item() ? item()->window() : nullptr; }

    QRect rect() const override
    {
        // Scene coordinates are relative to the window, so the window's global position is added
        // last. Rounding goes outwards to whole pixels: an item at scene x 10.4 and 20.2 wide ends
        // at 30.6, becomes 10 to 31, and in a window at global x 100 is reported from x 110 with
        // width 21.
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
        // Climbs past items that are not in the tree, so that the parent named here is one that
        // can be reached. The walk ends at a listed ancestor, at the window's content item, or at
        // null when the item hangs under neither.
        QQuickItem* ancestor = control->parentItem();
        while (ancestor && ancestor != content && !listedInTree(ancestor))
            ancestor = ancestor->parentItem();
        if (!ancestor)
            return nullptr;
        // The window's interface stands in for its content item.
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
        // An editable text reports what the input holds now, so `value` is not consulted for it.
        case QAccessible::Value: return editableText() ? text(0, characterCount()) : b->value();
        case QAccessible::Help: return b->help();
        case QAccessible::Description:
            if (!b->help().isEmpty() || b->role() == ControlAccessibility::PopUpButton)
                return b->help();
            return b->value();
        default: return {};
        }
    }

    QAccessible::Role role() const override
    {
        const ControlAccessibility* b = bridge();
        return b ? accessibleRole(b->role()) : QAccessible::Button;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const ControlAccessibility* b = bridge();
        QQuickItem* control = item();
        // The item or its attached object can go while a client still holds this interface; it
        // then reports itself invalid and nothing else.
        if (!b || !control) {
            state.invalid = true;
            return state;
        }
        state.disabled = !b->enabled();
        state.invisible = !shown(control);
        state.focusable = b->role() != ControlAccessibility::StaticText && b->enabled();
        state.focused = control->hasActiveFocus();
        state.expandable = b->expandable();
        state.expanded = b->expanded();
        // A control that cannot expand reports neither expanded nor collapsed. One that can
        // reports exactly one of them, since being expanded also makes it expandable.
        state.collapsed = state.expandable && !b->expanded();
        state.hasPopup = b->role() == ControlAccessibility::PopUpButton;
        state.checkable = b->checkable() || b->role() == ControlAccessibility::MenuItem;
        // A menu row takes its check mark from `selected`; its own `checked` value is not read.
        state.checked = state.checkable && (b->role() == ControlAccessibility::MenuItem ? b->selected() : b->checked());
        state.selectable = b->role() == ControlAccessibility::MenuItem || b->role() == ControlAccessibility::ListItem
                          || b->role() == ControlAccessibility::PageTab;
        state.selected = b->selected();
        // The choice is picked from a menu and not typed. For an editable text the block below
        // sets this flag again from the input.
        state.readOnly = b->role() == ControlAccessibility::PopUpButton;
        if (editableText()) {
            const bool readOnly = control->property("readOnly").toBool();
            state.readOnly = readOnly;
            state.editable = !readOnly && b->enabled();
            // QQuickTextEdit is the C++ class behind TextEdit; TextInput holds a single line.
            state.multiLine = control->inherits("QQuickTextEdit");
            state.selectableText = true;
        }
        return state;
    }

    // Each base class sits at its own address inside this object, and the caller casts the void
    // pointer back to the interface it asked for. The cast to that exact base must therefore come
    // first. Null tells the client that the control has no such interface, as for the text of a
    // plain button.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::TextInterface && hasText())
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface && editableText())
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return nullptr;
    }

    // Actions.

    QStringList actionNames() const override
    {
        const ControlAccessibility* b = bridge();
        if (!b)
            return {};
        QStringList names;
        // An editable text is used by focusing and typing, so it offers no press. Keep these
        // conditions in step with doAction(), which tests the names again.
        if (!editableText())
            names.append(pressAction());
        if (b->role() == ControlAccessibility::PopUpButton)
            names.append(showMenuAction());
        if (b->checkable())
            names.append(toggleAction());
        if (state().focusable)
            names.append(setFocusAction());
        names.append(b->actions());
        return names;
    }

    void doAction(const QString& name) override
    {
        ControlAccessibility* b = bridge();
        if (!b)
            return;
        // Press, show-menu and toggle all end in press(), so the control handles one signal for
        // the three. A built-in name that does not apply to this role falls through to trigger(),
        // which ignores it unless the control listed that name itself.
        if ((name == pressAction() && !editableText())
            || (name == showMenuAction() && b->role() == ControlAccessibility::PopUpButton)
            || (name == toggleAction() && b->checkable()))
            b->press();
        else if (name == setFocusAction() && b->enabled())
            item()->forceActiveFocus(Qt::OtherFocusReason);
        else
            b->trigger(name);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // Text: an editable text's own; the pop-up button's current choice and a static text's words, read
    // only.

    QString text(int start, int end) const override
    {
        // Clients may pass any range. It is clamped to the text, and an end before the start gives
        // an empty result: with 5 characters, 3 to 99 becomes 3 to 5, and 4 to 2 becomes 4 to 4.
        const int length = characterCount();
        start = qBound(0, start, length);
        end = qBound(start, end, length);
        if (editableText())
            return callText<QString>(item(), "getText", QString(), Q_ARG(int, start), Q_ARG(int, end));
        return shownText().mid(start, end - start);
    }
    int characterCount() const override
    {
        // TextInput and TextEdit both have a `length` property, so neither class needs to be known
        // here.
        return editableText() ? item()->property("length").toInt() : int(shownText().size());
    }
    int cursorPosition() const override { return editableText() ? item()->property("cursorPosition").toInt() : 0; }
    void setCursorPosition(int position) override
    {
        if (editableText())
            item()->setProperty("cursorPosition", qBound(0, position, characterCount()));
    }
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        // There is at most one selection, with index 0. Any other index, or no selection, leaves
        // both ends at 0.
        if (index == 0 && selectionCount() == 1) {
            *start = item()->property("selectionStart").toInt();
            *end = item()->property("selectionEnd").toInt();
        }
    }
    int selectionCount() const override
    {
        if (!editableText())
            return 0;
        // Equal ends mean that nothing is selected: 4 and 4 count as none, 2 and 6 as one.
        return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (editableText() && index == 0)
            callText(item(), "deselect");
    }
    void setSelection(int index, int start, int end) override
    {
        if (!editableText() || index != 0)
            return;
        const int length = characterCount();
        callText(item(), "select", Q_ARG(int, qBound(0, start, length)), Q_ARG(int, qBound(0, end, length)));
    }
    QRect characterRect(int offset) const override
    {
        QQuickItem* input = item();
        if (!editableText() || !input->window())
            return {};
        // The input answers in its own coordinates, so the result is mapped to the screen in the
        // same way as in rect().
        const QRectF local = callText<QRectF>(input, "positionToRectangle", QRectF(), Q_ARG(int, offset));
        return input->mapRectToScene(local).toAlignedRect().translated(input->window()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        QQuickItem* input = item();
        if (!editableText() || !input->window())
            return -1;
        // The point comes in screen coordinates, while the input expects its own. The answer is -1
        // when the input has no method to call.
        const QPointF local = input->mapFromGlobal(QPointF(point));
        // TextEdit answers; TextInput's positionAt is for scripts only.
        return callText<int>(input, "positionAt", -1, Q_ARG(qreal, local.x()), Q_ARG(qreal, local.y()));
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

    // Editing, while the input takes it.

    void deleteText(int start, int end) override
    {
        if (!editable())
            return;
        const int length = characterCount();
        callText(item(), "remove", Q_ARG(int, qBound(0, start, length)), Q_ARG(int, qBound(0, end, length)));
    }
    void insertText(int offset, const QString& text) override
    {
        if (editable())
            callText(item(), "insert", Q_ARG(int, qBound(0, offset, characterCount())), Q_ARG(QString, text));
    }
    void replaceText(int start, int end, const QString& text) override
    {
        if (!editable())
            return;
        deleteText(start, end);
        insertText(qMin(start, end), text);
    }

private:
    bool editableText() const
    {
        // A true result also means that item() is not null, and callers rely on this to use the
        // item without another check.
        const ControlAccessibility* b = bridge();
        return b && b->role() == ControlAccessibility::EditableText && item();
    }
    // Asks state(), so edits are accepted under the same rule that clients are told: the input is
    // not read-only and the control is enabled.
    bool editable() const { return editableText() && state().editable; }
    bool hasText() const
    {
        const ControlAccessibility* b = bridge();
        return b
            && (b->role() == ControlAccessibility::PopUpButton || b->role() == ControlAccessibility::StaticText
                || b->role() == ControlAccessibility::EditableText);
    }
    QString shownText() const
    {
        const ControlAccessibility* b = bridge();
        if (!b)
            return {};
        // A static text's words are its title. For the pop-up button the title names the control
        // and the value is the current choice.
        return b->role() == ControlAccessibility::StaticText ? b->title() : b->value();
    }
};

// The application's root: every window, the open popups among them. Qt's own leaves popup windows out,
// and every menu and popover of the kit is one, so nothing in an open menu could be reached.
class ApplicationAccessible : public QAccessibleApplication {
public:
    // The list is built anew on each call, so an index holds only until a window appears, closes
    // or, for a popup, changes visibility.
    int childCount() const override { return int(windows().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(windows().indexOf(child->object())) : -1;
    }
    QAccessibleInterface* child(int index) const override
    {
        const QObjectList list = windows();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }

    static bool listed(const QWindow* window)
    {
        // A closed popup can live on as a hidden top-level window, so popups count only while
        // visible. Other windows count even when hidden.
        return window->type() != Qt::Desktop && (window->type() != Qt::Popup || window->isVisible());
    }

private:
    static QObjectList windows()
    {
        QObjectList list;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!listed(window))
                continue;
            if (QAccessibleInterface* root = window->accessibleRoot(); root && root->object())
                list.append(root->object());
        }
        return list;
    }
};

// Tells assistive technologies when a popup window joins the application's windows or leaves them.
class PopupAnnouncer : public QObject {
public:
    using QObject::QObject;

protected:
    // The filter sits on the application and so sees the events of its objects. It only observes:
    // the base class returns false, and the event goes on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // isWindowType() is what makes the cast below valid.
        if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->isWindowType()
            && QAccessible::isActive()) {
            auto* window = static_cast<QWindow*>(watched);
            // Only a popup without a parent window is top-level, and only those appear in the
            // application's list.
            if (window->type() == Qt::Popup && !window->parent()) {
                // Hiding is announced as destruction, even though the window object may be shown
                // again, because a hidden popup leaves the list.
                QAccessibleEvent change(window, event->type() == QEvent::Show ? QAccessible::ObjectCreated
                                                                              : QAccessible::ObjectDestroyed);
                QAccessible::updateAccessibility(&change);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The class name is ignored, because the choice depends on the object and whether it carries an
// attached one. Null leaves the object to Qt's other factories.
QAccessibleInterface* factory(const QString&, QObject* object)
{
    if (object && object == QCoreApplication::instance())
        return new ApplicationAccessible;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || !ControlAccessibility::find(item))
        return nullptr;
    return new ControlAccessibleInterface(item);
}

// Drops an interface of another kind that was made for `object` before ours could be, so the next
// query makes ours.
template <class Ours>
bool replaceCachedInterface(QObject* object)
{
    // This query creates an interface when none is cached. With our factory installed that is
    // already ours, so the result is false and the caller has nothing to announce.
    QAccessibleInterface* current = QAccessible::queryAccessibleInterface(object);
    if (!current || dynamic_cast<Ours*>(current))
        return false;
    // Qt's cache owns the interface and deletes it here, so `current` must not be used afterwards.
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
    return true;
}

} // namespace

QString ControlAccessibility::popUpHelp()
{
    return QStringLiteral("Opens choices. Use arrow keys and Return to choose, Escape to close.");
}

ControlAccessibility::ControlAccessibility(QObject* attachee)
    : QObject(attachee)
{
    // When attached to something other than an item, the object still stores its properties but
    // sends no events, and its actions do nothing.
    QQuickItem* control = item();
    if (!control)
        return;
    // The enabled state is not stored here but read from the item, so its change signal is the
    // only cue to send an event.
    connect(control, &QQuickItem::enabledChanged, this, [this] { notify(Change::Enabled); });
    // With accessibility on, Qt Quick announces a control as it is made, before this object exists,
    // and the interface it makes then would answer for the control from there on.
    if (QAccessible::isActive() && replaceCachedInterface<ControlAccessibleInterface>(control)) {
        // Announces the control again, so that assistive technologies query it anew and get our
        // interface.
        QAccessibleEvent created(control, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&created);
    }
}

ControlAccessibility* ControlAccessibility::qmlAttachedProperties(QObject* attachee)
{
    // find() returns a single object, so a second one on the same item would never be read.
    if (ControlAccessibility* existing = find(attachee))
        return existing;
    return new ControlAccessibility(attachee);
}

ControlAccessibility* ControlAccessibility::find(const QObject* item)
{
    // Searches direct children only. A deeper search would let a plain container answer with the
    // attached object of a control inside it.
    return item ? item->findChild<ControlAccessibility*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ControlAccessibility::installFactory()
{
    // A second run would add another event filter, and each popup would then be announced twice.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
    // The flag is already set by now, so the first call has to come after the application object
    // exists; later calls would not add the root interface or the announcer.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // Must follow the factory's installation, so that the next query for the application
        // reaches our factory. The announcer below belongs to the application and lives as long as
        // it does.
        replaceCachedInterface<ApplicationAccessible>(application);
        application->installEventFilter(new PopupAnnouncer(application));
    }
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
    // help() depends on the role: changing to or from PopUpButton swaps the fixed sentence and the
    // stored text.
    Q_EMIT helpChanged();
}

void ControlAccessibility::setTitle(const QString& title)
{
    // The setters return early on an equal value, so a binding that yields the same result again
    // is not announced twice. The field is stored before the signal and the event, because clients
    // may read it back as soon as they are told.
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
    notify(Change::Title);
}

void ControlAccessibility::setValue(const QString& value)
{
    if (m_value == value)
        return;
    m_value = value;
    Q_EMIT valueChanged();
    notify(Change::Value);
}

QString ControlAccessibility::help() const
{
    // Help set on a pop-up button is kept but not reported; it shows once the role changes.
    return m_role == PopUpButton ? popUpHelp() : m_help;
}

void ControlAccessibility::setHelp(const QString& help)
{
    if (m_help == help)
        return;
    m_help = help;
    Q_EMIT helpChanged();
    notify(Change::Help);
}

void ControlAccessibility::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    // The five state properties share this signal, so bindings to any of them are evaluated again.
    // That matters here because expandable() also depends on this field.
    Q_EMIT stateChanged();
    notify(Change::Expanded);
}

void ControlAccessibility::setExpandable(bool expandable)
{
    if (m_expandable == expandable)
        return;
    m_expandable = expandable;
    Q_EMIT stateChanged();
    // Sent as an expansion change because whether the control counts as collapsed depends on this
    // flag.
    notify(Change::Expanded);
}

void ControlAccessibility::setCheckable(bool checkable)
{
    if (m_checkable == checkable)
        return;
    m_checkable = checkable;
    Q_EMIT stateChanged();
    // A control that is not checkable never reports itself checked, so this flag can change the
    // checked state too.
    notify(Change::Checked);
}

void ControlAccessibility::setChecked(bool checked)
{
    if (m_checked == checked)
        return;
    m_checked = checked;
    Q_EMIT stateChanged();
    notify(Change::Checked);
}

void ControlAccessibility::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    Q_EMIT stateChanged();
    notify(Change::Selected);
}

void ControlAccessibility::setActions(const QStringList& actions)
{
    if (m_actions == actions)
        return;
    m_actions = actions;
    // No accessibility event is sent; clients get the new names when they next ask for the
    // actions.
    Q_EMIT actionsChanged();
}

void ControlAccessibility::press()
{
    // Only emits the signal; the control's own handler does the work and updates the properties,
    // which then announce the result.
    if (enabled())
        Q_EMIT perform();
}

void ControlAccessibility::trigger(const QString& name)
{
    if (enabled() && m_actions.contains(name))
        Q_EMIT actionTriggered(name);
}

void ControlAccessibility::notify(Change change)
{
    QQuickItem* control = item();
    // Without an active assistive technology no event is built.
    if (!control || !QAccessible::isActive())
        return;
    auto send = [control](QAccessible::Event type) {
        QAccessibleEvent event(control, type);
        QAccessible::updateAccessibility(&event);
    };
    // The bits in `changed` say which states changed, not what they are now; a client reads the
    // new values from state(). That is why the marks below are set to true in both directions, for
    // instance `disabled` when a control becomes enabled.
    auto sendState = [control](auto mark) {
        QAccessible::State changed;
        mark(changed);
        QAccessibleStateChangeEvent event(control, changed);
        QAccessible::updateAccessibility(&event);
    };
    switch (change) {
    case Change::Title: send(QAccessible::NameChanged); break;
    case Change::Value:
        // A pop-up button's value is its visible choice, so the event carries the new text. For
        // other roles the value is heard only as the description, and set help hides it there, so
        // in that case nothing is sent.
        if (m_role == PopUpButton) {
            QAccessibleValueChangeEvent event(control, m_value);
            QAccessible::updateAccessibility(&event);
        } else if (m_help.isEmpty()) {
            send(QAccessible::DescriptionChanged); // the value is read as the description
        }
        break;
    case Change::Help: send(QAccessible::DescriptionChanged); break;
    case Change::Enabled: sendState([](QAccessible::State& state) { state.disabled = true; }); break;
    case Change::Expanded:
        // Both bits are marked because they flip together: opening turns expanded on and collapsed
        // off.
        sendState([](QAccessible::State& state) {
            state.expanded = true;
            state.collapsed = true;
        });
        break;
    case Change::Checked: sendState([](QAccessible::State& state) { state.checked = true; }); break;
    case Change::Selected:
        // A menu row is checked while it is the current choice.
        if (m_role == MenuItem)
            sendState([](QAccessible::State& state) { state.checked = true; });
        // Sent for every role, so a menu row reports both its check mark and its selection.
        send(m_selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
        break;
    }
}

} // namespace qm::ui
