// The segmented pills: Left and Right move the selection and the focus among the enabled options,
// wrapping around, in the model and in the control.
#include "Quillmere/Design/PillSegmentsModel.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "common/app/QuickScene.h"

#include <QSignalSpy>
#include <QTest>

using namespace qm::ui;

namespace {

// Options from a compact description: one letter per option, '-' marks a disabled one.
QVariantList optionsOf(const QString& spec)
{
    QVariantList list;
    for (const QString& option : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Value and title come from the first character, so "-b" yields "-" for both and is
        // disabled. A selection of "a" therefore matches nothing in "-a b", which the row with an
        // unknown selection relies on.
        list << QVariantMap{{QStringLiteral("value"), QString(option.at(0))},
                            {QStringLiteral("title"), QString(option.at(0)).toUpper()},
                            {QStringLiteral("enabled"), !option.contains(QLatin1Char('-'))}};
    }
    return list;
}

} // namespace

class tst_PillSegments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qm::test::setUpQuickTests();
        SystemAppearance::instance().setReduceMotion(true);
    }

    void move_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<int>("focused");
        // `steps` and `selections` run in parallel: letter i is the selection expected after step
        // i. +1 is Right and -1 is Left.
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QString>("selections");
        // A focused index of -1 means that no pill has the focus, so the first step starts from
        // the selection.
        QTest::addRow("right then left") << "a b c" << "b" << -1 << QList<int>{1, -1} << "cb";
        QTest::addRow("right on the last wraps") << "a b c" << "c" << -1 << QList<int>{1} << "a";
        QTest::addRow("left on the first wraps") << "a b c" << "a" << -1 << QList<int>{-1} << "c";
        // From a, Right passes the disabled option and lands on c, the next Right wraps to a, and
        // Left wraps back to c.
        QTest::addRow("a disabled option is skipped") << "a -b c" << "a" << -1 << QList<int>{1, 1, -1} << "cac";
        QTest::addRow("an unknown reference counts as the first") << "a b c" << "x" << -1 << QList<int>{1} << "b";
        // The unknown "x" stands at index 0, so Left wraps to the last option, just as it does
        // from a.
        QTest::addRow("an unknown reference, left") << "a b c" << "x" << -1 << QList<int>{-1} << "c";
        // The search goes all the way round and ends on b again.
        QTest::addRow("a single enabled option stays") << "-a b -c" << "b" << -1 << QList<int>{1, -1} << "bb";
        QTest::addRow("one enabled option, unknown selection") << "-a b" << "a" << -1 << QList<int>{1} << "b";
        // The focus is on b while a is selected. Right gives c, where starting from the selection
        // would give b.
        QTest::addRow("the focused pill is the reference") << "a b c" << "a" << 1 << QList<int>{1} << "c";
        // The value a is found at index 0, so Right gives b. Starting from the second a would wrap
        // to the first one.
        QTest::addRow("a duplicate value counts as the first") << "a b a" << "a" << -1 << QList<int>{1} << "b";
    }
    void move()
    {
        QFETCH(QString, options);
        QFETCH(QString, selection);
        QFETCH(int, focused);
        QFETCH(QList<int>, steps);
        QFETCH(QString, selections);
        PillSegmentsModel model;
        model.setOptions(optionsOf(options));
        model.setSelection(selection);
        model.setFocusedIndex(focused);
        // The spy is attached after the set-up, so it counts only what the steps emit.
        QSignalSpy chosen(&model, &PillSegmentsModel::chosen);
        for (int i = 0; i < steps.size(); ++i) {
            const int target = model.move(steps[i]);
            QCOMPARE(model.selection().toString(), QString(selections.at(i)));
            // The focused index follows each move, so the next step starts from the pill just
            // reached.
            QCOMPARE(model.focusedIndex(), target);
            QCOMPARE(model.valueAt(target).toString(), QString(selections.at(i)));
        }
        // Every step announces a choice, even one that lands on the option already selected.
        QCOMPARE(chosen.size(), steps.size());
    }

    void noEnabledOption()
    {
        PillSegmentsModel model;
        model.setOptions(optionsOf("-a -b"));
        model.setSelection(QStringLiteral("a"));
        QSignalSpy chosen(&model, &PillSegmentsModel::chosen);
        // With nothing to land on, move() returns -1, keeps the selection and emits nothing.
        QCOMPARE(model.move(1), -1);
        QCOMPARE(model.move(-1), -1);
        QCOMPARE(model.selection().toString(), QStringLiteral("a"));
        QCOMPARE(chosen.size(), 0);
        model.choose(1); // a click on a disabled pill
        QCOMPARE(chosen.size(), 0);
    }

    // In the control: the arrows move the focus with the selection, are always consumed, and clicks on
    // disabled pills do nothing.
    void keysAndClicks()
    {
        // The outer item counts key presses that the pills leave unaccepted, since those pass up
        // to the parent. Options that don't mention `enabled` count as enabled.
        qm::test::QuickScene scene("Item { anchors.fill: parent\n property int leaked: 0\n"
                                   " Keys.onPressed: leaked++\n"
                                   " PillSegments { objectName: 'pills'; x: 10; y: 10; width: 300; title: 'Filter'; selection: 'a';"
                                   "  options: [{ value: 'a', title: 'All' }, { value: 'b', title: 'Active', enabled: false },"
                                   "   { value: 'c', title: 'Failed' }] } }",
                                   AppTheme::Light, QSize(320, 60));
        QVERIFY(scene.show());
        QQuickItem* pills = scene.item("pills");
        // The control is known here only as a QQuickItem, so its signal has to be named as a
        // string.
        QSignalSpy chosen(pills, SIGNAL(chosen(QVariant)));
        // Focus the first pill, as Tab would.
        QList<QQuickItem*> row;
        // A std::function gives the lambda a name by which it can call itself. Pills are
        // recognised by having an `isSelected` property, and the rest of the test relies on
        // finding them in option order.
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            for (QQuickItem* child : item->childItems()) {
                if (child->property("isSelected").isValid())
                    row << child;
                collect(child);
            }
        };
        collect(pills);
        QCOMPARE(row.size(), 3);
        row[0]->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(scene.window(), Qt::Key_Right);
        QCOMPARE(pills->property("selection").toString(), QStringLiteral("c"));
        QVERIFY(row[2]->hasActiveFocus());
        QTest::keyClick(scene.window(), Qt::Key_Right);
        QCOMPARE(pills->property("selection").toString(), QStringLiteral("a"));
        QVERIFY(row[0]->hasActiveFocus());
        QTest::keyClick(scene.window(), Qt::Key_Left);
        QCOMPARE(pills->property("selection").toString(), QStringLiteral("c"));
        // One choice for each arrow press: a to c past the disabled pill, c round to a, and a back
        // round to c.
        QCOMPARE(chosen.size(), 3);
        QCOMPARE(scene.root()->property("leaked").toInt(), 0);

        // The disabled pill ignores clicks; an enabled one takes them.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, row[1]->mapToScene(QPointF(10, 10)).toPoint());
        QCOMPARE(pills->property("selection").toString(), QStringLiteral("c"));
        // mouseClick() takes window coordinates, so a point inside the pill is mapped to the scene
        // first.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, row[0]->mapToScene(QPointF(10, 10)).toPoint());
        QCOMPARE(pills->property("selection").toString(), QStringLiteral("a"));
        // The pills share the width equally.
        QCOMPARE(row[0]->width(), row[1]->width());
        QCOMPARE(row[1]->width(), row[2]->width());
    }
};

QTEST_MAIN(tst_PillSegments)
#include "tst_PillSegments.moc"
