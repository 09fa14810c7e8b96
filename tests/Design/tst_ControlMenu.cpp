// The popover menu: its keyboard rules, headers and height in the model, and the menu itself opening in
// a popover window, driven by the keys, closing before a row's action runs. And the popover window
// passing the keys its content leaves on to the window it came from.
#include "Quillmere/Design/ControlMenuModel.h"
#include "Quillmere/Design/PopoverKeyboardCapture.h"
#include "Quillmere/Design/Palette.h"
#include "Quillmere/Design/PopoverWindow.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Design/ThemeScope.h"

#include "common/app/QuickScene.h"

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

using namespace qm::ui;
using Item = ControlMenuModel::Item;

namespace {

// Rows from a compact description: one letter per row, '-' marks a disabled row, '*' a selected one.
std::vector<Item> rows(const QString& spec)
{
    std::vector<Item> items;
    for (const QString& row : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        Item item;
        item.id = QString(row.at(0));
        item.title = item.id.toUpper();
        item.enabled = !row.contains(QLatin1Char('-'));
        item.selected = row.contains(QLatin1Char('*'));
        items.push_back(item);
    }
    return items;
}

// Shows a scene whose ControlMenu is named "menu", with its window active and the menu holding the
// keyboard focus, and finds the menu's model and popover window.
bool showWithMenuFocused(qm::test::QuickScene& scene, QQuickItem*& menu, ControlMenuModel*& model,
                         PopoverWindow*& popover)
{
    if (!scene.show())
        return false;
    scene.window()->requestActivate();
    if (!QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == scene.window(); }))
        return false;
    menu = scene.item("menu");
    model = menu->property("model").value<ControlMenuModel*>();
    popover = menu->findChild<PopoverWindow*>(QStringLiteral("menuPopover"));
    if (!model || !popover)
        return false;
    menu->forceActiveFocus(Qt::TabFocusReason);
    return true;
}

// What hears a window itself, ahead of its items (as StopKey does): records the key presses that reach
// the window, but for those of the modifier keys alone, and takes `taken`, accepting it.
class WindowKeys : public QObject {
public:
    WindowKeys(QWindow* window, int taken) : m_taken(taken) { window->installEventFilter(this); }

    QList<int> heard;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWindowType())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Control || key->key() == Qt::Key_Shift)
            return false;
        heard << key->key();
        if (key->key() != m_taken)
            return false;
        key->accept();
        return true;
    }

private:
    int m_taken;
};

} // namespace

class tst_ControlMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qm::test::setUpQuickTests();
        SystemAppearance::instance().setReduceMotion(true);
    }

    // The keyboard table: from the initial highlight, a sequence of moves and the highlight after each.
    void keyboard_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<QString>("highlights");
        QTest::addRow("first enabled row without a selection") << "a b c" << "a" << QList<int>{1, 1, 1} << "bca";
        QTest::addRow("the selected row") << "a b* c" << "b" << QList<int>{1, -1, -1} << "cba";
        QTest::addRow("down from the last wraps to the first") << "a b c*" << "c" << QList<int>{1} << "a";
        QTest::addRow("up from the first wraps to the last") << "a* b c" << "a" << QList<int>{-1} << "c";
        QTest::addRow("disabled rows are skipped") << "a -b c -d" << "a" << QList<int>{1, 1, -1} << "cac";
        QTest::addRow("a disabled selected row is not the start") << "-a* b c" << "b" << QList<int>{-1} << "c";
        QTest::addRow("all disabled: nothing highlights") << "-a -b" << "" << QList<int>{1, -1} << "__";
        QTest::addRow("a single row stays") << "a" << "a" << QList<int>{1, -1} << "aa";
    }
    void keyboard()
    {
        QFETCH(QString, items);
        QFETCH(QString, initial);
        QFETCH(QList<int>, moves);
        QFETCH(QString, highlights);
        ControlMenuModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setEntries(rows(items));
        model.open();
        QCOMPARE(model.highlighted(), initial);
        QCOMPARE(model.focusedRow(), model.highlightedRow());
        for (int i = 0; i < moves.size(); ++i) {
            model.move(moves[i]);
            const QString expected = highlights.at(i) == QLatin1Char('_') ? QString() : QString(highlights.at(i));
            QCOMPARE(model.highlighted(), expected);
            QCOMPARE(model.focusedRow(), model.highlightedRow());
        }
    }

    void moveWithoutHighlight()
    {
        ControlMenuModel model;
        model.setEntries(rows("a b c"));
        model.move(1);
        QCOMPARE(model.highlighted(), QStringLiteral("a"));
        ControlMenuModel other;
        other.setEntries(rows("a b c"));
        other.move(-1);
        QCOMPARE(other.highlighted(), QStringLiteral("c"));
    }

    // The rows change while the menu is open (Down has highlighted "b"): the highlight stays on its row
    // while the row is there, and the keys go on from it; a highlighted row that became disabled counts
    // as no highlight, so Down starts at the first row, Up at the last and Return does nothing.
    void itemsChangeWhileOpen_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("highlight"); // right after the change; "" for none
        QTest::addColumn<QString>("down");
        QTest::addColumn<QString>("up");
        QTest::addColumn<QString>("chosen");    // by Return; "" when nothing happens
        QTest::addRow("another row changes") << "a* b c" << "b" << "c" << "a" << "b";
        QTest::addRow("a row comes before it") << "x a b c" << "b" << "c" << "a" << "b";
        QTest::addRow("its row moves") << "b a c" << "b" << "a" << "c" << "b";
        QTest::addRow("its row goes") << "a c" << "" << "a" << "c" << "";
        QTest::addRow("its row is disabled") << "a b- c" << "b" << "a" << "c" << "";
        QTest::addRow("every row is disabled") << "a- b- c-" << "b" << "b" << "b" << "";
    }
    void itemsChangeWhileOpen()
    {
        QFETCH(QString, after);
        QFETCH(QString, highlight);
        QFETCH(QString, down);
        QFETCH(QString, up);
        QFETCH(QString, chosen);
        // Each key from the same state, on a model of its own.
        auto changed = [&](ControlMenuModel& model) {
            model.setEntries(rows(QStringLiteral("a b c")));
            model.open();
            model.move(1);
            model.setEntries(rows(after));
        };
        ControlMenuModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        changed(model);
        QCOMPARE(model.highlighted(), highlight);
        QCOMPARE(model.focusedRow(), model.highlightedRow());
        model.move(1);
        QCOMPARE(model.highlighted(), down);

        ControlMenuModel upwards;
        changed(upwards);
        upwards.move(-1);
        QCOMPARE(upwards.highlighted(), up);

        ControlMenuModel returning;
        changed(returning);
        QSignalSpy closing(&returning, &ControlMenuModel::closeRequested);
        QSignalSpy triggered(&returning, &ControlMenuModel::triggered);
        returning.commit();
        QCOMPARE(closing.size(), chosen.isEmpty() ? 0 : 1);
        QCOMPARE(triggered.size(), chosen.isEmpty() ? 0 : 1);
        if (!chosen.isEmpty())
            QCOMPARE(triggered[0][0].toString(), chosen);
    }

    void pointer()
    {
        ControlMenuModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setEntries(rows("a -b c"));
        model.open();
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.hover(2);
        QCOMPARE(model.highlighted(), QStringLiteral("c"));
        QCOMPARE(model.focusedRow(), 0); // hovering moves no focus
        QCOMPARE(changes.size(), 2);     // the old and the new row, the highlight role only
        QCOMPARE(changes[0].at(2).value<QList<int>>(), QList<int>{ControlMenuModel::HighlightedRole});
        model.hover(1); // disabled
        QCOMPARE(model.highlighted(), QStringLiteral("c"));
        model.focusMoved(0);
        QCOMPARE(model.highlighted(), QStringLiteral("a"));
        model.focusMoved(-1); // the focus left the rows: the highlight stays
        QCOMPARE(model.highlighted(), QStringLiteral("a"));
    }

    // Choosing closes the menu first and then runs the row's action, in the same turn.
    void commitClosesThenActs_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        QTest::addRow("Return on the highlight") << "a b* c" << "commit" << "close act:b";
        QTest::addRow("click") << "a b c" << "click c" << "close act:c";
        QTest::addRow("click on a disabled row") << "a -b c" << "click b" << "";
        QTest::addRow("Return without a highlight") << "-a -b" << "commit" << "";
    }
    void commitClosesThenActs()
    {
        QFETCH(QString, items);
        QFETCH(QString, how);
        QFETCH(QString, expected);
        ControlMenuModel model;
        QStringList log;
        std::vector<Item> entries = rows(items);
        for (Item& item : entries)
            item.action = [&log, id = item.id] { log << QStringLiteral("act:") + id; };
        model.setEntries(std::move(entries));
        connect(&model, &ControlMenuModel::closeRequested, this, [&log] { log << QStringLiteral("close"); });
        QSignalSpy triggered(&model, &ControlMenuModel::triggered);
        model.open();
        if (how == QLatin1String("commit"))
            model.commit();
        else
            model.choose(how.back().toLatin1() - 'a');
        QCOMPARE(log.join(QLatin1Char(' ')), expected);
        QCOMPARE(triggered.size(), expected.isEmpty() ? 0 : 1);
    }

    void height_data()
    {
        QTest::addColumn<QStringList>("sections"); // one per row; "" for none
        QTest::addColumn<int>("subtitles");        // how many rows have one
        QTest::addColumn<qreal>("height");
        QTest::addColumn<QList<bool>>("headers");
        QTest::addRow("P P none Q") << QStringList{"P", "P", "", "Q"} << 0 << 200.0 << QList<bool>{true, false, false, true};
        QTest::addRow("P Q P counts two sections") << QStringList{"P", "Q", "P"} << 0 << 166.0 << QList<bool>{true, true, true};
        QTest::addRow("one row with a subtitle") << QStringList{""} << 1 << 60.0 << QList<bool>{false};
        QStringList twenty;
        for (int i = 0; i < 20; ++i)
            twenty << QString();
        QTest::addRow("twenty rows stop at 360") << twenty << 0 << 360.0 << QList<bool>(20, false);
        QTest::addRow("empty") << QStringList{} << 0 << 8.0 << QList<bool>{};
    }
    void height()
    {
        QFETCH(QStringList, sections);
        QFETCH(int, subtitles);
        QFETCH(qreal, height);
        QFETCH(QList<bool>, headers);
        std::vector<Item> items;
        for (int i = 0; i < sections.size(); ++i) {
            Item item;
            item.id = QString::number(i);
            item.title = item.id;
            if (!sections[i].isEmpty())
                item.section = sections[i];
            if (i < subtitles)
                item.subtitle = QStringLiteral("detail");
            items.push_back(item);
        }
        ControlMenuModel model;
        model.setEntries(items);
        QCOMPARE(model.panelHeight(), height);
        for (int i = 0; i < headers.size(); ++i)
            QCOMPARE(model.data(model.index(i), ControlMenuModel::HeaderRole).toBool(), headers[i]);
        if (sections.size() == 20)
            QCOMPARE(ControlMenuModel::naturalHeight(items), 688.0);
    }

    void itemsFromQml()
    {
        qm::test::QuickScene scene("Item { ControlMenuModel { objectName: 'model'; property var log: [];"
                                   " items: [{ itemId: 'x', title: 'X', subtitle: 'sub', selected: true, action: () => log.push('x') },"
                                   " { itemId: 'y', title: 'Y', enabled: false, section: 'S', destructive: true }] } }");
        auto* model = qobject_cast<ControlMenuModel*>(scene.object("model"));
        QVERIFY(model);
        QCOMPARE(model->count(), 2);
        const Item& x = model->entries()[0];
        QCOMPARE(x.subtitle, std::optional<QString>(QStringLiteral("sub")));
        QVERIFY(x.selected && x.enabled && !x.section && !x.symbol);
        const Item& y = model->entries()[1];
        QVERIFY(!y.enabled && y.destructive);
        QCOMPARE(y.section, std::optional<QString>(QStringLiteral("S")));
        QCOMPARE(model->selectedTitle(), QStringLiteral("X"));
        model->choose(0);
        QCOMPARE(model->property("log").toStringList(), QStringList{QStringLiteral("x")});
    }

    void placement_data()
    {
        QTest::addColumn<int>("edge");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QPoint>("expected");
        const QRect anchor(400, 300, 100, 30);
        QTest::addRow("below, centred") << int(PopoverWindow::Bottom) << anchor << QPoint(310, 330);
        QTest::addRow("above") << int(PopoverWindow::Top) << anchor << QPoint(310, 100);
        QTest::addRow("trailing") << int(PopoverWindow::Trailing) << anchor << QPoint(500, 215);
        QTest::addRow("leading") << int(PopoverWindow::Leading) << anchor << QPoint(120, 215);
        QTest::addRow("no room below: above") << int(PopoverWindow::Bottom) << QRect(400, 700, 100, 30) << QPoint(310, 500);
        QTest::addRow("kept on screen sideways") << int(PopoverWindow::Bottom) << QRect(0, 300, 40, 30) << QPoint(0, 330);
    }
    void placement()
    {
        QFETCH(int, edge);
        QFETCH(QRect, anchor);
        QFETCH(QPoint, expected);
        const QRect screen(0, 0, 1000, 800);
        const QRect placed = PopoverWindow::placement(anchor, QSize(280, 200), PopoverWindow::Edge(edge), screen, false);
        QCOMPARE(placed.topLeft(), expected);
        QCOMPARE(placed.size(), QSize(280, 200));
    }

    // The whole menu: Down on the trigger opens the popover window with the selected row highlighted;
    // the keys drive it; Return closes it, returns the focus to the trigger and only then acts.
    void menuInAPopoverWindow()
    {
        qm::test::QuickScene scene(
            "Item { anchors.fill: parent\n property var log: []\n"
            " ControlMenu { objectName: 'menu'; x: 20; y: 20; menuTitle: 'Project'; title: 'Two';"
            "  onPresentedChanged: parent.log.push(presented ? 'open' : 'closed')\n"
            "  items: [{ itemId: 'one', title: 'One', action: () => parent.log.push('one:' + presented + ':' + focus) },"
            "   { itemId: 'two', title: 'Two', selected: true },"
            "   { itemId: 'three', title: 'Three', enabled: false },"
            "   { itemId: 'four', title: 'Four', action: () => parent.log.push('four:' + presented + ':' + focus) }] } }",
            AppTheme::Light, QSize(400, 300));
        QQuickItem* menu = nullptr;
        ControlMenuModel* model = nullptr;
        PopoverWindow* popover = nullptr;
        QVERIFY(showWithMenuFocused(scene, menu, model, popover));

        QTest::keyClick(scene.window(), Qt::Key_Down);
        QTRY_VERIFY(popover->isVisible());
        QVERIFY(menu->property("presented").toBool());
        QCOMPARE(popover->transientParent(), scene.window());
        QCOMPARE(model->highlighted(), QStringLiteral("two"));
        QCOMPARE(popover->width(), 290);
        QCOMPARE(popover->height(), int(model->panelHeight()) + 10);
        QTRY_COMPARE(QGuiApplication::focusWindow(), popover);
        const QImage open = scene.grab(popover, QStringLiteral("menu"), QStringLiteral("open"));
        // The rows sit on the card's surface, the highlighted one on the selection fill.
        QM_COMPARE_COLOR(qm::test::pixel(open, QPointF(open.width() / 2.0, 5 + 6 + 34 + 15)), Palette::defaultPalette().selectedRow);
        QM_COMPARE_COLOR(qm::test::pixel(open, QPointF(10, open.height() / 2.0)), Palette::defaultPalette().surface);

        // Down skips the disabled row; Down again wraps to the first.
        QTest::keyClick(popover, Qt::Key_Down);
        QCOMPARE(model->highlighted(), QStringLiteral("four"));
        QTest::keyClick(popover, Qt::Key_Down);
        QCOMPARE(model->highlighted(), QStringLiteral("one"));
        // Chords and other keys pass.
        QTest::keyClick(popover, Qt::Key_Down, Qt::AltModifier);
        QTest::keyClick(popover, Qt::Key_Right);
        QCOMPARE(model->highlighted(), QStringLiteral("one"));
        QTest::keyClick(popover, Qt::Key_Up);
        QCOMPARE(model->highlighted(), QStringLiteral("four"));

        QTest::keyClick(popover, Qt::Key_Return);
        QVERIFY(!popover->isVisible());
        QTRY_VERIFY(menu->hasActiveFocus());
        QCOMPARE(scene.root()->property("log").toStringList(),
                 (QStringList{"open", "closed", "four:false:true"}));

        // Escape closes without acting; Up on the trigger opens too.
        QTest::keyClick(scene.window(), Qt::Key_Up);
        QTRY_VERIFY(popover->isVisible());
        QTest::keyClick(popover, Qt::Key_Escape);
        QVERIFY(!menu->property("presented").toBool());
        QVERIFY(!popover->isVisible());
        QTRY_VERIFY(menu->hasActiveFocus());
        QCOMPARE(scene.root()->property("log").toStringList().size(), 5);
    }

    // The same in an open menu: rows that change under the keyboard keep its place, and the focused row
    // keeps the focus while only the rows' contents change.
    void itemsChangeInAnOpenMenu()
    {
        qm::test::QuickScene scene(
            "Item { id: root; anchors.fill: parent\n property string note\n property bool bOff: false\n property var log: []\n"
            " ControlMenu { objectName: 'menu'; x: 20; y: 20; menuTitle: 'Project'; title: 'P';"
            "  items: [{ itemId: 'a', title: 'A', subtitle: root.note || undefined },"
            "   { itemId: 'b', title: 'B', enabled: !root.bOff, action: () => root.log.push('b') },"
            "   { itemId: 'c', title: 'C' }] } }",
            AppTheme::Light, QSize(400, 300));
        QQuickItem* menu = nullptr;
        ControlMenuModel* model = nullptr;
        PopoverWindow* popover = nullptr;
        QVERIFY(showWithMenuFocused(scene, menu, model, popover));
        QTest::keyClick(scene.window(), Qt::Key_Down);
        QTRY_COMPARE(QGuiApplication::focusWindow(), popover);
        QTest::keyClick(popover, Qt::Key_Down);
        QCOMPARE(model->highlighted(), QStringLiteral("b"));
        QQuickItem* rowB = qm::test::findItem(popover->contentItem(), QStringLiteral("row-b"));
        QTRY_VERIFY(rowB && rowB->hasActiveFocus());

        scene.root()->setProperty("note", QStringLiteral("Main branch"));
        QCOMPARE(model->entries()[0].subtitle, std::optional<QString>(QStringLiteral("Main branch")));
        QCOMPARE(model->highlighted(), QStringLiteral("b"));
        QCOMPARE(qm::test::findItem(popover->contentItem(), QStringLiteral("row-b")), rowB);
        QVERIFY(rowB->hasActiveFocus());
        QTest::keyClick(popover, Qt::Key_Down);
        QCOMPARE(model->highlighted(), QStringLiteral("c"));
        QTest::keyClick(popover, Qt::Key_Up);
        QCOMPARE(model->highlighted(), QStringLiteral("b"));

        // Its row becomes disabled: Return does nothing and the menu stays; Down starts at the first row.
        scene.root()->setProperty("bOff", true);
        QTest::keyClick(popover, Qt::Key_Return);
        QVERIFY(menu->property("presented").toBool());
        QVERIFY(popover->isVisible());
        QCOMPARE(scene.root()->property("log").toStringList(), QStringList());
        QTest::keyClick(popover, Qt::Key_Down);
        QCOMPARE(model->highlighted(), QStringLiteral("a"));
        QTRY_VERIFY(qm::test::findItem(popover->contentItem(), QStringLiteral("row-a"))->hasActiveFocus());
    }

    // A key the popover's content leaves goes on to the window it came from, through a popover opened
    // from another, where only what hears that window itself gets it: nothing is typed into the field
    // that had the keyboard there. Where the window takes the key, every popover it went through closes
    // and the keys go back to the window. Keys the content takes stay in the popover.
    void popoverPassesOnWhatItLeaves()
    {
        qm::test::QuickScene scene(
            "Item { anchors.fill: parent\n"
            " TextInput { objectName: 'below'; width: 200; height: 30; focus: true }\n"
            " Item { id: spot; x: 20; y: 60; width: 20; height: 20 }\n"
            " PopoverWindow { objectName: 'outer'; anchor: spot\n"
            "  Rectangle { implicitWidth: 160; implicitHeight: 60\n"
            "   TextInput { objectName: 'field'; width: 160; height: 30; focus: true }\n"
            "   Item { id: innerSpot; y: 30; width: 20; height: 20 }\n"
            "   PopoverWindow { objectName: 'inner'; anchor: innerSpot; edge: PopoverWindow.Trailing\n"
            "    Rectangle { implicitWidth: 100; implicitHeight: 40 } } } } }",
            AppTheme::Light, QSize(400, 300));
        QVERIFY(scene.show());
        scene.window()->requestActivate();
        QVERIFY(qm::test::waitForKeyboard(scene.window()));
        WindowKeys window(scene.window(), Qt::Key_F2);
        auto* outer = scene.root()->findChild<PopoverWindow*>(QStringLiteral("outer"));
        QVERIFY(outer);
        QSignalSpy outerDismissed(outer, &PopoverWindow::dismissed);
        QQuickItem* below = scene.item("below");

        outer->setOpen(true);
        QVERIFY(qm::test::waitForKeyboard(outer));
        QQuickItem* field = qm::test::findItem(outer->contentItem(), QStringLiteral("field"));
        QVERIFY(field && field->hasActiveFocus());
        // The field's keys stay in the popover.
        qm::test::typeText(outer, QStringLiteral("ab"));
        QTest::keyClick(outer, Qt::Key_Left);
        QCOMPARE(field->property("text").toString(), QStringLiteral("ab"));
        QCOMPARE(window.heard, QList<int>());
        // The rest go on; untaken, they leave the popover open.
        QTest::keyClick(outer, Qt::Key_F5);
        QTest::keyClick(outer, Qt::Key_Period, Qt::ControlModifier);
        QCOMPARE(window.heard, (QList<int>{Qt::Key_F5, Qt::Key_Period}));
        QVERIFY(outer->isOpen());
        QCOMPARE(QGuiApplication::focusWindow(), outer);
        // With nothing in the popover to take them, letters go on too, and type nothing below.
        field->setFocus(false);
        qm::test::typeText(outer, QStringLiteral("x"));
        QCOMPARE(window.heard, (QList<int>{Qt::Key_F5, Qt::Key_Period, Qt::Key_X}));
        QCOMPARE(below->property("text").toString(), QString());
        QCOMPARE(field->property("text").toString(), QStringLiteral("ab"));

        // Taken by the window: the popover closes and the window has the keyboard again, its field too.
        QTest::keyClick(outer, Qt::Key_F2);
        QCOMPARE(window.heard.size(), 4);
        QVERIFY(!outer->isOpen());
        QVERIFY(!outer->isVisible());
        QCOMPARE(outerDismissed.size(), 1);
        QVERIFY(qm::test::waitForKeyboard(scene.window()));
        QTRY_VERIFY(below->hasActiveFocus());
        QCOMPARE(below->property("text").toString(), QString());

        // From a popover opened from another: through the one below, which takes nothing here either.
        outer->setOpen(true);
        QVERIFY(qm::test::waitForKeyboard(outer));
        auto* inner = scene.root()->findChild<PopoverWindow*>(QStringLiteral("inner"));
        QVERIFY(inner);
        QSignalSpy innerDismissed(inner, &PopoverWindow::dismissed);
        inner->setOpen(true);
        QTRY_COMPARE(QGuiApplication::focusWindow(), inner);
        QCOMPARE(inner->transientParent(), outer);
        qm::test::typeText(inner, QStringLiteral("y"));
        QCOMPARE(window.heard.size(), 5);
        QCOMPARE(window.heard.constLast(), int(Qt::Key_Y));
        QCOMPARE(field->property("text").toString(), QStringLiteral("ab"));
        QVERIFY(inner->isOpen());
        QVERIFY(outer->isOpen());
        QTest::keyClick(inner, Qt::Key_F2);
        QCOMPARE(window.heard.size(), 6);
        QVERIFY(!inner->isOpen());
        QVERIFY(!outer->isOpen());
        QCOMPARE(innerDismissed.size(), 1);
        QCOMPARE(outerDismissed.size(), 2);
        QVERIFY(qm::test::waitForKeyboard(scene.window()));
        QCOMPARE(below->property("text").toString(), QString());
    }

    void clickOutsideAndDisablingClose()
    {
        qm::test::QuickScene scene("Item { anchors.fill: parent\n ControlMenu { objectName: 'menu'; x: 20; y: 20; menuTitle: 'M'; title: 'M';"
                                   " items: [{ itemId: 'a', title: 'A' }] } }",
                                   AppTheme::Dark, QSize(400, 300));
        QVERIFY(scene.show());
        QQuickItem* menu = scene.item("menu");
        auto* popover = menu->findChild<PopoverWindow*>(QStringLiteral("menuPopover"));
        QSignalSpy dismissed(popover, &PopoverWindow::dismissed);

        menu->setProperty("presented", true);
        QTRY_VERIFY(popover->isVisible());
        // The popover follows the theme of the window that opened it.
        QCOMPARE(ThemeScope::of(popover->contentItem())->theme(), AppTheme::Dark);
        QTest::mousePress(popover, Qt::LeftButton, {}, QPoint(-20, -20));
        QVERIFY(!popover->isVisible());
        QCOMPARE(dismissed.size(), 1);
        QVERIFY(!menu->property("presented").toBool());

        menu->setProperty("presented", true);
        QTRY_VERIFY(popover->isVisible());
        menu->setEnabled(false);
        QVERIFY(!menu->property("presented").toBool());
        QVERIFY(!popover->isVisible());
        QCOMPARE(dismissed.size(), 1); // closed by its owner, not dismissed

        // Another window taking the focus from it dismisses it (a change that reaches it before it had
        // the focus is the one it was opened in, and does not).
        menu->setEnabled(true);
        menu->setProperty("presented", true);
        QTRY_VERIFY(popover->isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), popover);
        QQuickWindow other;
        other.show();
        other.requestActivate();
        QTRY_VERIFY(!popover->isVisible());
        QCOMPARE(dismissed.size(), 2);
        QVERIFY(!menu->property("presented").toBool());
    }
};

QTEST_MAIN(tst_ControlMenu)
#include "tst_ControlMenu.moc"
