#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace qm::ui {

// How a custom-drawn control presents itself to screen readers. Attached to the control's item, it
// replaces what Qt Quick would report with an exact role, name, value, help, enabled, expandable and
// expanded, checkable and checked state, and working actions: press and show-menu (both `perform`),
// plus named actions such as "Copy" and "Edit" (`actionTriggered`). Qt 6.4's QML Accessible has no value
// text, expanded state, show-menu or named actions, so this is a QAccessibleInterface of our own,
// installed for every item that carries the attached object (installFactory()).
//
//     ControlAccessibility.role: ControlAccessibility.PopUpButton
//     ControlAccessibility.title: "Project"
//     ControlAccessibility.onPerform: presented = !presented
//
// The control must also be marked accessible for Qt Quick to list it (any Accessible.* property, e.g.
// Accessible.role), which the kit's controls do. A disabled item (its effective enabled state) is
// reported disabled and its actions do nothing.
class ControlAccessibility : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ControlAccessibility is an attached property.")
    QML_ATTACHED(qm::ui::ControlAccessibility)
    Q_PROPERTY(Role role READ role WRITE setRole NOTIFY roleChanged FINAL)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged FINAL)
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged FINAL)
    Q_PROPERTY(QString help READ help WRITE setHelp NOTIFY helpChanged FINAL)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY stateChanged FINAL)
    // A disclosure that is closed is still expandable (a pop-up button always is).
    Q_PROPERTY(bool expandable READ expandable WRITE setExpandable NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool checkable READ checkable WRITE setCheckable NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool checked READ checked WRITE setChecked NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY stateChanged FINAL)
    Q_PROPERTY(QStringList actions READ actions WRITE setActions NOTIFY actionsChanged FINAL)
public:
    enum Role { PopUpButton, MenuItem, Button, Switch, RadioButton, ListItem, StaticText, EditableText, PageTab };
    Q_ENUM(Role)

    // The help every pop-up button carries.
    static QString popUpHelp();

    explicit ControlAccessibility(QObject* attachee);
    static ControlAccessibility* qmlAttachedProperties(QObject* attachee);
    // The attached object of `item`, if it has one.
    static ControlAccessibility* find(const QObject* item);
    // Makes Qt answer accessibility queries for items with the attached object. Idempotent.
    static void installFactory();

    QQuickItem* item() const;
    bool enabled() const;

    Role role() const { return m_role; }
    void setRole(Role role);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString value() const { return m_value; }
    void setValue(const QString& value);
    // The help text: the pop-up button's fixed sentence, else what was set.
    QString help() const;
    void setHelp(const QString& help);
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool expandable() const { return m_expandable || m_role == PopUpButton || m_expanded; }
    void setExpandable(bool expandable);
    bool checkable() const { return m_checkable || m_role == Switch || m_role == RadioButton; }
    void setCheckable(bool checkable);
    bool checked() const { return m_checked; }
    void setChecked(bool checked);
    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    QStringList actions() const { return m_actions; }
    void setActions(const QStringList& actions);

    // What an assistive technology's press or show-menu does; nothing while disabled.
    void press();
    // A named action; nothing while disabled or when the name is not one of `actions`.
    void trigger(const QString& name);

Q_SIGNALS:
    void roleChanged();
    void titleChanged();
    void valueChanged();
    void helpChanged();
    void stateChanged();
    void actionsChanged();
    void perform();
    void actionTriggered(const QString& name);

private:
    enum class Change { Title, Value, Help, Enabled, Expanded, Checked, Selected };
    // Tells assistive technologies what changed.
    void notify(Change change);

    Role m_role = Button;
    QString m_title;
    QString m_value;
    QString m_help;
    bool m_expanded = false;
    bool m_expandable = false;
    bool m_checkable = false;
    bool m_checked = false;
    bool m_selected = false;
    QStringList m_actions;
};

} // namespace qm::ui
