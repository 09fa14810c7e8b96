// The settings row kit: the two-column measuring of a row (a table of widths, subview heights and
// baselines), and the kit's pieces in a window: the card's lines between rows, the row height of a
// switch row, the picker's trigger and menu, and a long value wrapping.

#include "Quillmere/Settings/SettingsRowLayout.h"

#include "Quillmere/Design/ControlMenuModel.h"

#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

using namespace qm;
using namespace qm::test;
using qm::ui::AppTheme;
using qm::ui::SettingsRowLayout;

namespace {

using Fit = SettingsRowLayout::Fit;

// A subview of fixed height and baseline that remembers the width it was offered.
struct FakeSubview {
    // The height is handed back whatever width is offered, so these fakes test how columns and
    // offsets are worked out, not how text reflows.
    double height = 0;
    // An empty baseline stands for content with none to align, such as a switch; the layout then
    // has no pair of baselines to match.
    std::optional<double> baseline;
    // Starts at -1, a width no table row expects, so a subview that was never asked fails even in
    // the rows that expect 0. Each later call overwrites it.
    double offered = -1;
    // The closure holds a pointer to this object, so the fake must outlive every use of it and
    // stay where it is. That is what lets a test read `offered` after the layout has run.
    SettingsRowLayout::Subview fn()
    {
        return [this](double width) {
            offered = width;
            return Fit{height, baseline};
        };
    }
};

// Wraps QML rows in an item that fills the window, so a test body names only the kit's types. The
// closing brace goes on its own line, which keeps a trailing line comment in the body from
// swallowing it.
QByteArray scene(const QByteArray& body)
{
    return "import Quillmere.Settings\nItem { anchors.fill: parent\n" + body + "\n}";
}

} // namespace

// The first two tests call the layout directly with fakes and need no window. The others build QML
// scenes and find the parts by object name, so renaming an object in the kit breaks them.
class tst_SettingsRowKit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpQuickTests(); }
    // Qt Test runs this before each test function and again for each data row, so a warning counts
    // against the row that caused it.
    void init() { failOnAnyWarning(); }

    void measure_data()
    {
        // The column types must match the fetched types exactly, which is why the rows write 600.0
        // and not 600: an int in a double column stops the run.
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("labelHeight");
        QTest::addColumn<double>("labelBaseline");
        QTest::addColumn<double>("controlHeight");
        // Negative: the control has no baseline.
        QTest::addColumn<double>("controlBaseline");
        // From here on the columns are expected results; QTEST looks them up by these names.
        QTest::addColumn<double>("labelWidth");
        QTest::addColumn<double>("controlWidth");
        QTest::addColumn<double>("labelY");
        QTest::addColumn<double>("controlY");

        // The gap is 16 and the control takes half of the rest, at most 184: (600 - 16) / 2 = 292
        // is capped to 184, and the label gets 600 - 16 - 184 = 400.
        QTest::addRow("wide: control capped at 184") << 600.0 << 30.0 << 20.0 << 30.0 << -1.0 << 400.0 << 184.0 << 0.0 << 0.0;
        // Below the cap both columns are equal: (300 - 16) / 2 = 142.
        QTest::addRow("narrow: halves") << 300.0 << 30.0 << 20.0 << 30.0 << -1.0 << 142.0 << 142.0 << 0.0 << 0.0;
        // The boundary between the two cases: (384 - 16) / 2 is exactly 184, so halving and
        // capping agree.
        QTest::addRow("cap reached exactly") << 384.0 << 30.0 << 20.0 << 30.0 << -1.0 << 184.0 << 184.0 << 0.0 << 0.0;
        QTest::addRow("gap only") << 16.0 << 30.0 << 20.0 << 30.0 << -1.0 << 0.0 << 0.0 << 0.0 << 0.0;
        // From here to the infinite row, widths that leave no usable space must give zero columns,
        // never negative, NaN or infinite ones.
        QTest::addRow("narrower than the gap") << 10.0 << 30.0 << 20.0 << 30.0 << -1.0 << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::addRow("negative width") << -50.0 << 30.0 << 20.0 << 30.0 << -1.0 << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::addRow("not a number") << qQNaN() << 30.0 << 20.0 << 30.0 << -1.0 << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::addRow("infinite") << qInf() << 30.0 << 20.0 << 30.0 << -1.0 << 0.0 << 0.0 << 0.0 << 0.0;
        // The control's baseline is at 26 and the label's at 20, so the label starts 26 - 20 = 6
        // lower and the text lines up.
        QTest::addRow("control baseline lower: label moves down")
            << 600.0 << 30.0 << 20.0 << 40.0 << 26.0 << 400.0 << 184.0 << 6.0 << 0.0;
        // The mirror case: 20 - 15 = 5, and now the control moves. One of the two offsets stays 0,
        // so the pair starts at the top.
        QTest::addRow("label baseline lower: control moves down")
            << 600.0 << 50.0 << 20.0 << 30.0 << 15.0 << 400.0 << 184.0 << 0.0 << 5.0;
        QTest::addRow("baselines equal") << 600.0 << 30.0 << 20.0 << 30.0 << 20.0 << 400.0 << 184.0 << 0.0 << 0.0;
    }
    void measure()
    {
        QFETCH(double, width);
        QFETCH(double, labelHeight);
        QFETCH(double, labelBaseline);
        QFETCH(double, controlHeight);
        QFETCH(double, controlBaseline);
        FakeSubview label{labelHeight, labelBaseline};
        // Turns the table's negative marker into a missing baseline, since a plain double column
        // cannot hold an empty value.
        FakeSubview control{controlHeight, controlBaseline < 0 ? std::nullopt : std::optional<double>(controlBaseline)};

        const auto m = SettingsRowLayout::measure(width, label.fn(), control.fn());
        QTEST(m.label.width(), "labelWidth");
        QTEST(m.control.width(), "controlWidth");
        QTEST(m.labelY, "labelY");
        QTEST(m.controlY, "controlY");
        // Heights must come back as the subviews reported them, even when the column is 0 wide.
        QCOMPARE(m.label.height(), labelHeight);
        QCOMPARE(m.control.height(), controlHeight);
        // Each subview is asked with its own column's width.
        QTEST(label.offered, "labelWidth");
        // The rows with unequal columns, 400 and 184, are the ones that would show the two widths
        // being swapped; in the halved rows both are the same.
        QTEST(control.offered, "controlWidth");
    }

    // The height asked for and where the two subviews go.
    void fitAndPlace()
    {
        // A title-only switch row: 48 high, both 9 points down.
        FakeSubview label{30, 20};
        FakeSubview control{30, std::nullopt};
        // Both subviews are only 30 high, so the 48 is the row's minimum height and not a sum of
        // its content.
        QCOMPARE(SettingsRowLayout::fittingHeight(600.0, label.fn(), control.fn()), 48.0);
        // The spare height is split evenly: (48 - 30) / 2 = 9 above and below.
        const auto placed = SettingsRowLayout::place(QRectF(0, 0, 600, 48), label.fn(), control.fn());
        QCOMPARE(placed.label, QRectF(0, 9, 400, 30));
        QCOMPARE(placed.control, QRectF(416, 9, 184, 30));

        // Nobody proposes a width: 400 is measured.
        QCOMPARE(SettingsRowLayout::fittingHeight(std::nullopt, label.fn(), control.fn()), 48.0);
        // `offered` now holds the width from the call just made: (400 - 16) / 2 = 192 is capped to
        // 184, leaving the label 200.
        QCOMPARE(label.offered, 400.0 - 16 - 184);

        // Taller content sets the height; bounds smaller than the content start it at the top.
        FakeSubview tall{70, 20};
        FakeSubview button{30, 26};
        // The baselines differ by 26 - 20 = 6, so the label spans 6 to 76. The offset counts
        // towards the height, which is why 70 would be too little.
        QCOMPARE(SettingsRowLayout::fittingHeight(600.0, tall.fn(), button.fn()), 76.0);
        // The bounds start at (10, 5) to show that the origin is added. Centring 76 in 40 would
        // give -18; the content starts at the top edge instead.
        const auto top = SettingsRowLayout::place(QRectF(10, 5, 600, 40), tall.fn(), button.fn());
        QCOMPARE(top.label, QRectF(10, 5 + 6, 400, 70));
        QCOMPARE(top.control, QRectF(610 - 184, 5, 184, 30));
    }

    // Three rows in a card: lines above the second and third only, 16 points short of both edges; a
    // switch row is 64 high with its title and switch 9 points below the inset; detail before error.
    void cardOfRows()
    {
        QuickScene s(scene("SettingsGroup { objectName: 'group'; width: 600; title: 'Messages'\n"
                           "  SettingsToggle { objectName: 'first'; title: 'Show message cost' }\n"
                           "  SettingsRow { objectName: 'second'; title: 'Balance'; detail: 'Detail line'; error: 'It failed.'\n"
                           "    SettingsButton { text: 'Refresh balance'; role: SettingsButton.Destructive } }\n"
                           "  SettingsValue { objectName: 'third'; title: 'Version'; value: '1.0' }\n"
                           "}"),
                     AppTheme::Light, QSize(640, 400));
        QVERIFY(s.show());
        QQuickItem* first = s.item("first");
        QQuickItem* second = s.item("second");
        QQuickItem* third = s.item("third");
        // Every row has a separator under the same object name, so the search starts at the row
        // and not at the scene's root.
        const auto separator = [](QQuickItem* row) { return findItem(row, QStringLiteral("separator")); };
        QVERIFY(!separator(first)->isVisible());
        QVERIFY(separator(second)->isVisible());
        QVERIFY(separator(third)->isVisible());
        QCOMPARE(separator(second)->x(), 16.0);
        QCOMPARE(separator(second)->width(), 600.0 - 32);

        // The 48 minimum plus 8 of inset above and below.
        QCOMPARE(first->height(), 64.0);
        QQuickItem* title = findItem(first, QStringLiteral("labelBlock"));
        QQuickItem* toggle = findItem(first, QStringLiteral("controlSlot"));
        // The block is nested inside the row, so its own y would be relative to its parent;
        // mapping its origin gives the distance from the row's top.
        QCOMPARE(title->mapToItem(first, QPointF()).y(), 8.0 + 9);
        QCOMPARE(toggle->mapToItem(first, QPointF()).y(), 8.0 + 9);
        QCOMPARE(toggle->width(), 184.0);
        QCOMPARE(toggle->mapToItem(first, QPointF()).x() + toggle->width(), 600.0 - 16);

        QQuickItem* detail = findItem(second, QStringLiteral("rowDetail"));
        QQuickItem* error = findItem(second, QStringLiteral("rowError"));
        QVERIFY(detail->isVisible() && error->isVisible());
        QVERIFY(error->y() > detail->y());
        QVERIFY(second->height() > 64);
        // A row without a detail still has the item, only hidden, so the lookup here must succeed.
        QVERIFY(!findItem(first, QStringLiteral("rowDetail"))->isVisible());
        for (const auto theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            s.setTheme(theme);
            s.grab(QStringLiteral("SettingsGroup"), QStringLiteral("three-rows"));
        }
    }

    // The picker's trigger and menu rows, from its options and selection.
    void picker_data()
    {
        // Options and selection are QML source spliced into the scene, so a string value carries
        // its own quotes ('Default') while true stays bare.
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QByteArray>("selection");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QStringList>("selectedRows");
        QTest::addColumn<QStringList>("disabledRows");
        const QByteArray sizes = "[{value: 'Small', title: 'Small'}, {value: 'Default', title: 'Default'},"
                                 " {value: 'Large', title: 'Large', enabled: false}]";
        // The row lists hold entry ids, which are the option's index as text: Default is "1" and
        // the disabled Large is "2".
        QTest::addRow("a match") << sizes << QByteArray("'Default'") << "Default" << QStringList{"1"} << QStringList{"2"};
        QTest::addRow("no match") << sizes << QByteArray("'Huge'") << QStringLiteral("Choose\u2026") << QStringList{}
                                  << QStringList{"2"};
        QTest::addRow("no options") << QByteArray("[]") << QByteArray("'Default'") << QStringLiteral("Choose\u2026")
                                    << QStringList{} << QStringList{};
        QTest::addRow("equal values: first title, both selected")
            << QByteArray("[{value: true, title: 'Enter'}, {value: true, title: 'Return'}, {value: false, title: 'Other'}]")
            << QByteArray("true") << "Enter" << QStringList{"0", "1"} << QStringList{};
    }
    void picker()
    {
        QFETCH(QByteArray, options);
        QFETCH(QByteArray, selection);
        QuickScene s(scene("SettingsPicker { objectName: 'picker'; width: 600; title: 'Text size'; options: " + options
                           + "; selection: " + selection + " }"),
                     AppTheme::Light, QSize(640, 120));
        QVERIFY(s.show());
        QObject* menu = findItem(s.item("picker"), QStringLiteral("settingsPicker"));
        QVERIFY(menu);
        QTEST(menu->property("title").toString(), "trigger");
        // The conversion gives null if the property holds another type, hence the check before the
        // entries are read.
        auto* model = menu->property("model").value<ui::ControlMenuModel*>();
        QVERIFY(model);
        QStringList selected, disabled;
        for (const auto& item : model->entries()) {
            if (item.selected)
                selected << item.id;
            if (!item.enabled)
                disabled << item.id;
        }
        QTEST(selected, "selectedRows");
        QTEST(disabled, "disabledRows");
    }

    // Choosing a row hands its value to the owner, which keeps the selection.
    void pickerHandsTheChoiceOver()
    {
        QuickScene s(scene("SettingsPicker { objectName: 'picker'; width: 600; title: 'Send messages with'\n"
                           "  options: [{value: true, title: 'Enter'}, {value: false, title: '\u2318 Enter'}]\n"
                           "  selection: true; onPicked: (value) => selection = value }"),
                     AppTheme::Light, QSize(640, 120));
        QVERIFY(s.show());
        QObject* menu = findItem(s.item("picker"), QStringLiteral("settingsPicker"));
        auto* model = menu->property("model").value<ui::ControlMenuModel*>();
        // Runs the second entry's action directly, without opening the menu; its value is false.
        model->entries().at(1).action();
        QCOMPARE(s.item("picker")->property("selection").toBool(), false);
        // A missing property would also convert to false above, so the changed title confirms that
        // the choice came back through the selection.
        QCOMPARE(menu->property("title").toString(), QStringLiteral("\u2318 Enter"));
    }

    // A long value wraps at the trailing edge and the row grows; a switch shows what its owner keeps.
    void valueWrapsAndSwitchFollowsOwner()
    {
        QuickScene s(scene("Column { width: 600\n"
                           "  SettingsValue { objectName: 'value'; title: 'Email'; value: 'a.very.long.address.that.goes.on@example.org is not short at all, it wraps' }\n"
                           "  SettingsToggle { objectName: 'toggle'; title: 'Web search'; property int writes: 0\n"
                           "    onToggled: (on) => { writes += 1; checked = on } }\n"
                           "}"),
                     AppTheme::Light, QSize(640, 300));
        QVERIFY(s.show());
        QQuickItem* value = s.item("value");
        QVERIFY2(value->height() > 64, qPrintable(QString::number(value->height())));
        QQuickItem* text = findItem(value, QStringLiteral("settingsValue"));
        // Maps the text's right edge into the row: it must end at 584, the 16 point inset.
        QCOMPARE(text->mapToItem(value, QPointF(text->width(), 0)).x(), 600.0 - 16);

        QQuickItem* toggle = s.item("toggle");
        QQuickItem* button = findItem(toggle, QStringLiteral("settingsSwitch"));
        QTest::mouseClick(s.window(), Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        // Exactly one write per click; a second would mean the switch also reports the change its
        // owner makes in reply.
        QCOMPARE(toggle->property("writes").toInt(), 1);
        QCOMPARE(toggle->property("checked").toBool(), true);
        QCOMPARE(button->property("checked").toBool(), true);
        // Changes the owner's value after a click. Had the click assigned the switch's own
        // `checked`, the QML binding would be gone and the switch would stay on.
        toggle->setProperty("checked", false);
        QCOMPARE(button->property("checked").toBool(), false);
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// below.
QTEST_MAIN(tst_SettingsRowKit)
#include "tst_SettingsRowKit.moc"
