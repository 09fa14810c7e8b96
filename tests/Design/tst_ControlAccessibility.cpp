// What screen readers see of the kit's custom controls, read back through Qt's accessibility interfaces:
// role, name, value, help, states and the actions (press, show-menu, named ones).
#include "Quillmere/Design/ControlAccessibility.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "common/app/QuickScene.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

using namespace qm::ui;

namespace {

// Depth-first through the accessibility tree from `root`.
QAccessibleInterface* findByName(QAccessibleInterface* root, const QString& name, int depth = 0)
{
    // The root is depth 0, so elements down to depth 32 are looked at; the limit ends the search
    // even if the tree loops back on itself. A null child just ends its branch.
    if (!root || depth > 32)
        return nullptr;
    // An element is tested before its children and the name must match exactly, so of several with
    // the same name the first in depth-first order is returned.
    if (root->text(QAccessible::Name) == name)
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = findByName(root->child(i), name, depth + 1))
            return found;
    }
    return nullptr;
}

QStringList actionsOf(QAccessibleInterface* element)
{
    // An element without an action interface counts as having no actions, so callers can use
    // contains() on the result either way. The element itself must not be null.
    QAccessibleActionInterface* actions = element->actionInterface();
    return actions ? actions->actionNames() : QStringList();
}

} // namespace

// Each test builds a small QML scene of its own, takes the accessible element of a named item and
// reads it as a screen reader would. It then runs actions through that element and checks both
// sides: the control's QML properties and the states the element reports. Elements are kept across
// changes, so the later reads also show that they report the control's current state rather than
// the one at the time of the query.
class tst_ControlAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qm::test::setUpQuickTests();
        // The setting is made once on the shared instance, before the first test, and holds for
        // all tests in the class.
        SystemAppearance::instance().setReduceMotion(true);
    }

    void menuButton()
    {
        qm::test::QuickScene scene("Item { anchors.fill: parent\n"
                                   " ControlMenu { objectName: 'menu'; menuTitle: 'Project'; title: 'Beta';"
                                   "  items: [{ itemId: 'a', title: 'Alpha' }, { itemId: 'b', title: 'Beta', selected: true }] } }",
                                   AppTheme::Light, QSize(300, 200));
        QVERIFY(scene.show());
        QQuickItem* menu = scene.item("menu");
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(menu);
        QVERIFY(element && element->isValid());
        QCOMPARE(element->role(), QAccessible::ComboBox); // AT-SPI reads its choice as its text
        QCOMPARE(element->text(QAccessible::Name), QStringLiteral("Project"));
        QCOMPARE(element->text(QAccessible::Value), QStringLiteral("Beta")); // the selected row's title
        QCOMPARE(element->text(QAccessible::Help), ControlAccessibility::popUpHelp());
        QVERIFY(element->state().expandable);
        QVERIFY(!element->state().expanded);
        QVERIFY(element->state().hasPopup);
        const QStringList actions = actionsOf(element);
        QVERIFY(actions.contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(actions.contains(QAccessibleActionInterface::showMenuAction()));

        // It is found from the window, and its parent leads back there.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(scene.window());
        // Qt keeps one interface per object, so the search from the window must arrive at the very
        // pointer queried from the item, not merely at an element with the same name.
        QCOMPARE(findByName(window, QStringLiteral("Project")), element);
        QVERIFY(element->parent());

        // Pressing opens the menu (expanded), show-menu toggles it again.
        element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Checked without waiting: the action must have changed the property by the time
        // doAction() returns.
        QVERIFY(menu->property("presented").toBool());
        QVERIFY(element->state().expanded);
        // The menu is open at this point, so the same action that could open it has to close it.
        element->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QVERIFY(!menu->property("presented").toBool());

        // An explicit selected value wins over the selected row.
        menu->setProperty("selectedValue", QStringLiteral("Project: Beta; Agent: none"));
        // The items are untouched and "Beta" is still the selected row; the value changes only
        // because selectedValue is now set.
        QCOMPARE(element->text(QAccessible::Value), QStringLiteral("Project: Beta; Agent: none"));

        // Disabled: reported so, and neither action does anything.
        menu->setEnabled(false);
        QVERIFY(element->state().disabled);
        element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        element->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QVERIFY(!menu->property("presented").toBool());
    }

    void menuRows()
    {
        qm::test::QuickScene scene("Item { anchors.fill: parent\n property var log: []\n"
                                   " ControlMenu { objectName: 'menu'; menuTitle: 'Project'; title: 'P';"
                                   "  items: [{ itemId: 'a', title: 'Alpha', subtitle: 'first', action: () => parent.log.push('a') },"
                                   "   { itemId: 'b', title: 'Beta', selected: true }] } }",
                                   AppTheme::Light, QSize(300, 200));
        QVERIFY(scene.show());
        QQuickItem* menu = scene.item("menu");
        // Opened through the property rather than an action, since this test is about the rows.
        menu->setProperty("presented", true);
        auto* popover = menu->findChild<QQuickWindow*>(QStringLiteral("menuPopover"));
        // The rows live in the popover's own window, so they are looked up under its content item
        // and not in the scene. They may take some turns of the event loop to appear; waiting for
        // the last one comes before both are fetched.
        QTRY_VERIFY(qm::test::findItem(popover->contentItem(), QStringLiteral("row-b")));
        QQuickItem* alpha = qm::test::findItem(popover->contentItem(), QStringLiteral("row-a"));
        QQuickItem* beta = qm::test::findItem(popover->contentItem(), QStringLiteral("row-b"));
        QVERIFY(alpha && beta);
        QAccessibleInterface* first = QAccessible::queryAccessibleInterface(alpha);
        QAccessibleInterface* second = QAccessible::queryAccessibleInterface(beta);
        QCOMPARE(first->role(), QAccessible::MenuItem);
        QCOMPARE(first->text(QAccessible::Name), QStringLiteral("Alpha"));
        // The value depends on the row: "Alpha" is not selected and gives its subtitle, "first",
        // while "Beta" has no subtitle, is selected and gives "Selected".
        QCOMPARE(first->text(QAccessible::Value), QStringLiteral("first"));
        QCOMPARE(first->text(QAccessible::Help), QString());
        QCOMPARE(second->text(QAccessible::Value), QStringLiteral("Selected"));
        QVERIFY(second->state().selected);
        QVERIFY(!first->state().selected);
        // Pressing a row closes the menu and runs its action.
        first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!menu->property("presented").toBool());
        // The action pushes its id to the root's log, so exactly one "a" means that the press ran
        // it once and not twice.
        QCOMPARE(scene.root()->property("log").toStringList(), QStringList{QStringLiteral("a")});
    }

    void switchControl()
    {
        qm::test::QuickScene scene("Item { anchors.fill: parent\n ControlSwitch { objectName: 'toggle'; width: 200; text: 'Show aurora' } }");
        QVERIFY(scene.show());
        QQuickItem* toggle = scene.item("toggle");
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(toggle);
        QCOMPARE(element->role(), QAccessible::CheckBox); // AT-SPI's on/off control
        QCOMPARE(element->text(QAccessible::Name), QStringLiteral("Show aurora"));
        QVERIFY(element->state().checkable);
        QVERIFY(!element->state().checked);
        QVERIFY(actionsOf(element).contains(QAccessibleActionInterface::toggleAction()));
        // The switch starts unchecked: toggle turns it on, and the press below turns it off again,
        // so both actions do the same thing to it.
        element->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(toggle->property("checked").toBool());
        QVERIFY(element->state().checked);
        element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!toggle->property("checked").toBool());
    }

    void pillGroup()
    {
        qm::test::QuickScene scene("Item { anchors.fill: parent\n PillSegments { objectName: 'pills'; width: 300; title: 'Filter';"
                                   " selection: 'all'; options: [{ value: 'all', title: 'All' }, { value: 'active', title: 'Active' },"
                                   " { value: 'paused', title: 'Paused', enabled: false }] } }",
                                   AppTheme::Light, QSize(320, 80));
        QVERIFY(scene.show());
        QQuickItem* pills = scene.item("pills");
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(pills);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), QStringLiteral("Filter"));
        // The disabled option counts too: it stays in the tree as a child and is reported as
        // disabled instead of being left out.
        QCOMPARE(group->childCount(), 3);
        QStringList names;
        for (int i = 0; i < group->childCount(); ++i)
            names << group->child(i)->text(QAccessible::Name);
        // Each name joins the group's title and the option's, so the option "All" under "Filter"
        // reads "Filter: All", in the order of the options.
        QCOMPARE(names, (QStringList{"Filter: All", "Filter: Active", "Filter: Paused"}));
        QAccessibleInterface* all = group->child(0);
        QAccessibleInterface* active = group->child(1);
        QAccessibleInterface* paused = group->child(2);
        QCOMPARE(active->role(), QAccessible::RadioButton);
        QVERIFY(all->state().checked);
        QVERIFY(!active->state().checked);
        QVERIFY(paused->state().disabled);
        // The way up must lead to the same group the child was reached from, or a reader could not
        // get back from an option to its group.
        QCOMPARE(active->parent(), group);

        // Moves the selection from "all" to "active". Checking both children afterwards shows that
        // the old option is given up as the new one is taken, so one stays checked.
        active->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(pills->property("selection").toString(), QStringLiteral("active"));
        QVERIFY(active->state().checked);
        QVERIFY(!all->state().checked);
        // The disabled option still has an action interface, and calling it must leave the
        // selection at "active".
        paused->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(pills->property("selection").toString(), QStringLiteral("active"));
    }

    // A message in a transcript: a list item whose name is its text, with named actions.
    void messageWithNamedActions()
    {
        // A plain Rectangle with no control behind it: its role, name and actions come from the
        // attached properties alone, and a triggered action reaches QML as a signal carrying the
        // action's name.
        qm::test::QuickScene scene("Rectangle { objectName: 'message'; width: 200; height: 40; property var log: []\n"
                                   " Accessible.role: Accessible.ListItem\n"
                                   " ControlAccessibility.role: ControlAccessibility.ListItem\n"
                                   " ControlAccessibility.title: 'You: Hello there'\n"
                                   " ControlAccessibility.actions: ['Copy', 'Edit']\n"
                                   " ControlAccessibility.onActionTriggered: (name) => log.push(name) }");
        QVERIFY(scene.show());
        QQuickItem* message = scene.item("message");
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(message);
        QCOMPARE(element->role(), QAccessible::ListItem);
        QCOMPARE(element->text(QAccessible::Name), QStringLiteral("You: Hello there"));
        QCOMPARE(element->text(QAccessible::Help), QString()); // only pop-up buttons get the help
        const QStringList actions = actionsOf(element);
        // Tested with contains() rather than by comparing the whole list, so further actions
        // beside the two named ones would be accepted.
        QVERIFY(actions.contains(QStringLiteral("Copy")));
        QVERIFY(actions.contains(QStringLiteral("Edit")));
        QVERIFY(!element->state().expandable);
        element->actionInterface()->doAction(QStringLiteral("Edit"));
        element->actionInterface()->doAction(QStringLiteral("Delete")); // not one of its actions
        element->actionInterface()->doAction(QStringLiteral("Copy"));
        // The unknown name between the two calls leaves no entry and does not stop the next one:
        // three calls give two entries, in the order they were made.
        QCOMPARE(message->property("log").toStringList(), (QStringList{"Edit", "Copy"}));
        // rect() is in screen coordinates, so its position depends on where the window stands; the
        // width, 200 as in the QML, does not.
        QVERIFY(element->rect().width() == 200);
    }
};

// Makes the main function that runs the class's private slots as tests. The class is declared in
// this source file, so its moc output has to be included here, after the declaration.
QTEST_MAIN(tst_ControlAccessibility)
#include "tst_ControlAccessibility.moc"
