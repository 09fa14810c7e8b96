// The control kit drawn offscreen: buttons, switch, pills, fields and symbols in every theme and state,
// with a few pixel facts per image. With QM_SCREENSHOT_DIR set, every image is also saved there as
// <control>-<theme>-<state>.png for a person to look at.
#include "Quillmere/Design/Palette.h"
#include "Quillmere/Design/SymbolGlyph.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "common/app/Contrast.h"
#include "common/app/QuickScene.h"

#include <QFontInfo>
#include <QPainter>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace qm::ui;
using qm::test::QuickScene;

namespace {

QRectF sceneRect(QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QString themeName(AppTheme::Value theme)
{
    return AppTheme::rawValue(theme);
}

// Whether some pixel of `area` is within `tolerance` of `colour`.
bool contains(const QImage& image, const QRectF& area, const QColor& colour, int tolerance = 12)
{
    const QRect pixels = area.toAlignedRect().intersected(image.rect());
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (qm::test::near(image.pixelColor(x, y), colour, tolerance))
                return true;
        }
    }
    return false;
}

using qm::test::contrast;

// The pixels of `area` that stand out from `background` by at least `ratio`.
int standingOut(const QImage& image, const QRectF& area, const QColor& background, double ratio)
{
    int count = 0;
    const QRect pixels = area.toAlignedRect().intersected(image.rect());
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            count += contrast(image.pixelColor(x, y), background) >= ratio ? 1 : 0;
    }
    return count;
}

} // namespace

class tst_Controls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qm::test::setUpQuickTests();
        // State changes apply at once, so every grab shows the final look.
        SystemAppearance::instance().setReduceMotion(true);
        SystemAppearance::instance().setColorScheme(ColorScheme::Light);
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("state");
        for (const char* type : {"PrimaryButton", "SecondaryButton", "GhostButton", "IconButton", "DropdownButton"}) {
            for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
                for (const char* state : {"rest", "hover", "pressed", "focused", "disabled"})
                    QTest::addRow("%s %s %s", type, qPrintable(themeName(theme)), state) << type << int(theme) << state;
            }
        }
    }
    void buttons()
    {
        QFETCH(QString, type);
        QFETCH(int, theme);
        QFETCH(QString, state);
        const bool icon = type == QLatin1String("IconButton");
        const QByteArray label = icon ? "symbol: 'paperclip'" : "text: 'Save'";
        QuickScene scene("Item { anchors.fill: parent\n " + type.toUtf8() + " { objectName: 'button'; x: 20; y: 20; "
                             + label + "; enabled: " + (state == QLatin1String("disabled") ? "false" : "true") + " } }",
                         AppTheme::Value(theme), QSize(200, 80));
        QVERIFY(scene.show());
        QQuickItem* button = scene.item("button");
        const QRectF bounds = sceneRect(button);
        const Palette palette = Palette::make(AppTheme::Value(theme), ColorScheme::Light);
        const QColor background = palette.surface;

        // Geometry: 30 high (28 for icons), square for icons, capsule ends otherwise.
        QCOMPARE(bounds.height(), icon ? 28.0 : 30.0);
        if (icon)
            QCOMPARE(bounds.width(), 28.0);

        const QPointF inside(bounds.left() + 5, bounds.center().y());
        if (state == QLatin1String("hover")) {
            qm::test::hover(scene.window(), bounds.center().toPoint());
            QTRY_VERIFY(button->property("hovered").toBool());
        } else if (state == QLatin1String("pressed")) {
            qm::test::hover(scene.window(), bounds.center().toPoint());
            QTest::mousePress(scene.window(), Qt::LeftButton, {}, bounds.center().toPoint());
            QTRY_VERIFY(button->property("pressed").toBool());
        } else if (state == QLatin1String("focused")) {
            button->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY(button->property("visualFocus").toBool());
        }
        const QImage image = scene.grab(type, state);
        if (qEnvironmentVariableIsSet("QM_DEBUG")) {
            auto* background = button->property("background").value<QQuickItem*>();
            for (QQuickItem* layer : background->childItems())
                qDebug() << layer << layer->opacity() << layer->isVisible() << layer->property("color");
            qDebug() << "button opacity" << button->opacity() << button->property("pressOpacity") << button->property("motion");
        }
        if (state == QLatin1String("pressed"))
            QTest::mouseRelease(scene.window(), Qt::LeftButton, {}, bounds.center().toPoint());

        QColor fill;
        const bool filledAtRest = type == QLatin1String("SecondaryButton") || type == QLatin1String("DropdownButton");
        if (type == QLatin1String("PrimaryButton"))
            fill = palette.brand;
        else if (filledAtRest)
            fill = palette.userBubble;
        else
            fill = background;
        if (state == QLatin1String("hover")) {
            if (type == QLatin1String("PrimaryButton")) {
                QColor tint = palette.onAccent;
                tint.setAlphaF(0.08f);
                fill = qm::test::over(tint, palette.brand);
            } else {
                fill = filledAtRest ? palette.selectedRow : qm::test::over(palette.hover, background);
            }
        } else if (state == QLatin1String("pressed")) {
            QColor pressed = palette.selectedRow;
            if (type == QLatin1String("PrimaryButton")) {
                QColor tint = palette.onAccent;
                tint.setAlphaF(0.08f);
                pressed = qm::test::over(tint, palette.brand);
            }
            pressed.setAlphaF(0.78f);
            fill = qm::test::over(pressed, background);
        } else if (state == QLatin1String("disabled")) {
            QColor faded = fill;
            faded.setAlphaF(0.4f);
            fill = qm::test::over(faded, background);
            // Faded by its parts' colours, not by its own opacity: a symbol's texture drawn at an
            // opacity needs a shader of its own in every window that shows one.
            QCOMPARE(button->opacity(), 1.0);
        }
        QM_COMPARE_COLOR(qm::test::pixel(image, inside), fill);

        // The focus ring lies 1 to 3 points outside the edge, in the brand colour, only when focused.
        const QPointF ring(bounds.left() - 2, bounds.center().y());
        QM_COMPARE_COLOR(qm::test::pixel(image, ring), state == QLatin1String("focused") ? palette.brand : background);
        // Nothing is drawn beyond the ring.
        QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(bounds.left() - 5, bounds.center().y())), background);
    }

    // A destructive button draws its label in the brand colour; a disabled primary one in ink, faded.
    void labelColours_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("role");
        QTest::addRow("destructive secondary") << QByteArray("SecondaryButton { destructive: true") << "brand";
        QTest::addRow("enabled primary") << QByteArray("PrimaryButton { enabled: true") << "onAccent";
        QTest::addRow("disabled primary") << QByteArray("PrimaryButton { enabled: false") << "ink";
        QTest::addRow("ghost") << QByteArray("GhostButton { enabled: true") << "ink";
    }
    void labelColours()
    {
        QFETCH(QByteArray, button);
        QFETCH(QString, role);
        QuickScene scene("Item { anchors.fill: parent\n " + button + "; objectName: 'button'; x: 20; y: 20; text: 'MMMM' } }",
                         AppTheme::Light, QSize(200, 80));
        QVERIFY(scene.show());
        QObject* object = scene.item("button");
        const Palette& palette = Palette::defaultPalette();
        const QColor expected = role == QLatin1String("brand")      ? palette.brand
                                : role == QLatin1String("onAccent") ? palette.onAccent
                                                                    : palette.ink;
        QColor drawn = expected;
        if (button.contains("enabled: false"))
            drawn.setAlphaF(0.4f);
        QCOMPARE(object->property("foreground").value<QColor>(), drawn);
        if (role != QLatin1String("ink") || button.contains("Ghost")) {
            const QImage image = scene.grab();
            QVERIFY(contains(image, sceneRect(scene.item("button")), expected, 40));
        }
    }

    void sizes_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<qreal>("width"); // 0: follows the label
        QTest::addColumn<qreal>("padding");
        QTest::addRow("default Button is a secondary button") << QByteArray("Button { enabled: true") << 30.0 << 0.0 << 12.0;
        QTest::addRow("large wins over size") << QByteArray("PrimaryButton { large: true; size: 20") << 44.0 << 0.0 << 24.0;
        QTest::addRow("circular primary is a circle") << QByteArray("PrimaryButton { circular: true; size: 28") << 28.0 << 28.0 << 0.0;
        QTest::addRow("circular ghost keeps its width") << QByteArray("GhostButton { circular: true") << 30.0 << 0.0 << 12.0;
        QTest::addRow("dropdown icon look is 28 square") << QByteArray("DropdownButton { ghost: true; iconOnly: true") << 28.0 << 28.0 << 0.0;
        QTest::addRow("icon button") << QByteArray("IconButton { size: 18") << 18.0 << 18.0 << 0.0;
    }
    void sizes()
    {
        QFETCH(QByteArray, button);
        QFETCH(qreal, height);
        QFETCH(qreal, width);
        QFETCH(qreal, padding);
        QuickScene scene("Item { anchors.fill: parent\n " + button + "; objectName: 'button'; text: 'Label' } }",
                         AppTheme::Light, QSize(300, 80));
        QQuickItem* item = scene.item("button");
        QCOMPARE(item->height(), height);
        if (width > 0)
            QCOMPARE(item->width(), width);
        else
            QVERIFY(item->width() > 2 * padding);
        QCOMPARE(item->property("leftPadding").toReal(), padding);
        QCOMPARE(item->property("rightPadding").toReal(), padding);
    }

    // The icon look of a dropdown button: a 28-point square with its symbol alone at the centre, no
    // title and no chevron beside it.
    void iconDropdownIsACentredSquare_data()
    {
        QTest::addColumn<int>("theme");
        for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red})
            QTest::addRow("%s", qPrintable(themeName(theme))) << int(theme);
    }
    void iconDropdownIsACentredSquare()
    {
        QFETCH(int, theme);
        QuickScene scene("Item { anchors.fill: parent\n DropdownButton { objectName: 'button'; x: 20; y: 20; iconOnly: true;"
                         " symbol: 'ellipsis'; title: 'More' } }",
                         AppTheme::Value(theme), QSize(80, 80));
        QVERIFY(scene.show());
        const QRectF bounds = sceneRect(scene.item("button"));
        QCOMPARE(bounds.size(), QSizeF(28, 28));
        const QImage image = scene.grab(QStringLiteral("dropdown"), QStringLiteral("icon"));
        // Everything drawn in the foreground colour lies in one box centred on the square.
        const Palette palette = Palette::make(AppTheme::Value(theme), ColorScheme::Light);
        const QColor rest = palette.surface; // the icon look has no fill at rest
        QRect drawn;
        for (int y = int(bounds.top()); y < int(bounds.bottom()); ++y) {
            for (int x = int(bounds.left()); x < int(bounds.right()); ++x) {
                if (!qm::test::near(image.pixelColor(x, y), rest, 24))
                    drawn |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY(!drawn.isEmpty());
        const QPointF centre = QRectF(drawn).center() - bounds.topLeft();
        QVERIFY2(std::abs(centre.x() - 14) <= 1 && std::abs(centre.y() - 14) <= 1,
                 qPrintable(QStringLiteral("drawn at %1,%2 %3x%4").arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())));
        // The symbol alone: no wider than its 18-point box.
        QVERIFY2(drawn.width() <= 18, qPrintable(QString::number(drawn.width())));
    }

    // Regular and medium labels side by side draw in one typeface.
    // A button fades as one picture (a layer) only while it is partly transparent: a disabled button
    // has one, an opaque button and a button not drawn at all (a row's menu until the row is hovered)
    // have none, since each layer keeps a texture and a renderer of its own.
    void fadingButtonsAloneHaveALayer_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<bool>("layered");
        QTest::addRow("opaque") << QByteArray("opacity: 1") << false;
        QTest::addRow("fading") << QByteArray("opacity: 0.5") << true;
        QTest::addRow("disabled, drawn part by part") << QByteArray("enabled: false") << false;
        QTest::addRow("not drawn") << QByteArray("opacity: 0") << false;
    }
    void fadingButtonsAloneHaveALayer()
    {
        QFETCH(QByteArray, setting);
        QFETCH(bool, layered);
        QuickScene scene("Item { anchors.fill: parent\n GhostButton { objectName: 'button'; text: 'Label'; " + setting + " } }",
                         AppTheme::Light, QSize(200, 100));
        QVERIFY(scene.show());
        QObject* layer = scene.item("button")->property("layer").value<QObject*>();
        QVERIFY(layer);
        QCOMPARE(layer->property("enabled").toBool(), layered);
    }

    // A button makes only the content it shows: a kind of button with content of its own, or one
    // button given other content, holds no standard content beside it, hidden and out of the scene
    // (Qt makes a control's content ahead of time when an object inside it has an id, and keeps the
    // replaced one for the button's whole life: two in every sidebar row).
    void buttonsMakeOnlyTheContentTheyShow_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addRow("standard content") << QByteArray("SecondaryButton { objectName: 'button'; text: 'Title'; symbol: 'pencil' }");
        QTest::addRow("a kind with its own") << QByteArray("DropdownButton { objectName: 'button'; title: 'Menu' }");
        QTest::addRow("one button with its own")
            << QByteArray("GhostButton { objectName: 'button'; text: 'Title'; contentItem: Text { text: 'Title' } }");
    }
    void buttonsMakeOnlyTheContentTheyShow()
    {
        QFETCH(QByteArray, button);
        QuickScene scene("Item { anchors.fill: parent\n " + button + " }", AppTheme::Light, QSize(200, 100));
        QVERIFY(scene.show());
        QQuickItem* control = scene.item("button");
        for (const QQuickItem* item : control->findChildren<QQuickItem*>()) {
            const QQuickItem* up = item;
            while (up && up != control)
                up = up->parentItem();
            QVERIFY2(up == control, item->metaObject()->className());
        }
    }

    void neighbouringButtonsShareATypeface()
    {
        QuickScene scene("Row { GhostButton { objectName: 'ghost'; text: 'Ghost' }"
                         " SecondaryButton { objectName: 'secondary'; text: 'Secondary' }"
                         " DropdownButton { objectName: 'dropdown'; title: 'Dropdown' } }");
        const QFontInfo ghost(scene.item("ghost")->property("font").value<QFont>());
        const QFontInfo secondary(scene.item("secondary")->property("font").value<QFont>());
        const QFontInfo dropdown(scene.item("dropdown")->property("font").value<QFont>());
        QCOMPARE(ghost.weight(), int(QFont::Normal));
        QCOMPARE(secondary.weight(), int(QFont::Medium));
        QCOMPARE(secondary.family(), ghost.family());
        QCOMPARE(dropdown.family(), ghost.family());
    }

    void switchStates_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("on");
        for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            QTest::addRow("%s off", qPrintable(themeName(theme))) << int(theme) << false;
            QTest::addRow("%s on", qPrintable(themeName(theme))) << int(theme) << true;
        }
    }
    void switchStates()
    {
        QFETCH(int, theme);
        QFETCH(bool, on);
        QuickScene scene("Item { anchors.fill: parent\n ControlSwitch { objectName: 'toggle'; x: 20; y: 20; width: 200;"
                         " text: 'Show aurora'; checked: "
                             + QByteArray(on ? "true" : "false") + " } }",
                         AppTheme::Value(theme), QSize(260, 80));
        QVERIFY(scene.show());
        const Palette palette = Palette::make(AppTheme::Value(theme), ColorScheme::Light);
        QQuickItem* track = scene.item("track");
        const QRectF bounds = sceneRect(track);
        QCOMPARE(bounds.size(), QSizeF(36, 22));
        // The switch sits at the trailing edge, after the 8-point inset.
        QCOMPARE(bounds.right(), sceneRect(scene.item("toggle")).right() - 8);
        const QImage image = scene.grab(QStringLiteral("switch"), on ? QStringLiteral("on") : QStringLiteral("off"));
        const qreal middle = bounds.center().y();
        const QPointF knobCentre(on ? bounds.right() - 11 : bounds.left() + 11, middle);
        const QPointF bareTrack(on ? bounds.left() + 6 : bounds.right() - 6, middle);
        QM_COMPARE_COLOR(qm::test::pixel(image, bareTrack), on ? palette.brand : palette.selectedRow);
        QM_COMPARE_COLOR(qm::test::pixel(image, knobCentre), on ? palette.onAccent : palette.ink);
    }

    void switchTogglesFromItsWholeRow()
    {
        QuickScene scene("Item { anchors.fill: parent\n ControlSwitch { objectName: 'toggle'; x: 20; y: 20; width: 200; text: 'Label' }"
                         "\n ControlSwitch { objectName: 'compact'; x: 20; y: 60; compact: true; text: 'Hidden' }"
                         "\n Item { enabled: false; y: 100; width: 200; height: 40; ControlSwitch { objectName: 'disabled'; width: 200; text: 'Off' } } }",
                         AppTheme::Light, QSize(260, 160));
        QVERIFY(scene.show());
        QQuickItem* toggle = scene.item("toggle");
        // A click on the label, and one on the gap between label and switch, both toggle.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, sceneRect(toggle).topLeft().toPoint() + QPoint(14, 15));
        QTRY_VERIFY(toggle->property("checked").toBool());
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, sceneRect(toggle).topLeft().toPoint() + QPoint(120, 15));
        QTRY_VERIFY(!toggle->property("checked").toBool());
        // Compact: the switch alone, no inset.
        QQuickItem* compact = scene.item("compact");
        QCOMPARE(compact->width(), 36.0);
        // Disabled by an enclosing view: does not flip.
        QQuickItem* disabled = scene.item("disabled");
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, sceneRect(disabled).center().toPoint());
        QTest::qWait(20);
        QVERIFY(!disabled->property("checked").toBool());
        // Drawn faded, part by part: its track at 40 % over the surface.
        const Palette palette = Palette::make(AppTheme::Light, ColorScheme::Light);
        const QRectF track = sceneRect(qm::test::findItem(disabled, QStringLiteral("track")));
        QColor faded = palette.selectedRow;
        faded.setAlphaF(palette.selectedRow.alphaF() * 0.4f);
        QM_COMPARE_COLOR(qm::test::pixel(scene.grab(), QPointF(track.right() - 6, track.center().y())),
                         qm::test::over(faded, palette.surface));
    }

    void switchAnimatesUnlessMotionIsReduced()
    {
        SystemAppearance::instance().setReduceMotion(false);
        QuickScene scene("Item { anchors.fill: parent\n ControlSwitch { objectName: 'toggle'; compact: true } }");
        QVERIFY(scene.show());
        QQuickItem* knob = scene.item("knob");
        QCOMPARE(knob->x(), 3.0);
        scene.item("toggle")->setProperty("checked", true);
        QVERIFY(knob->x() < 17.0); // still on its way
        QTRY_COMPARE(knob->x(), 17.0);
        SystemAppearance::instance().setReduceMotion(true);
        scene.item("toggle")->setProperty("checked", false);
        QCOMPARE(knob->x(), 3.0); // at once
    }

    // The busy indicator reads at the sizes it is used at, in every theme: a fair share of its square
    // stands out from the surface as text's graphics must (3:1), not a ring of faint single pixels.
    // It turns while motion is allowed and stands still under reduced motion.
    void busyIndicator_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("size");
        for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            for (int size : {14, 16, 20})
                QTest::addRow("%s %d", qPrintable(themeName(theme)), size) << int(theme) << size;
        }
    }
    void busyIndicator()
    {
        QFETCH(int, theme);
        QFETCH(int, size);
        const QByteArray sizeText = QByteArray::number(size);
        QuickScene scene("Item { anchors.fill: parent\n BusyIndicator { objectName: 'busy'; x: 10; y: 10; width: "
                             + sizeText + "; height: " + sizeText + "; running: true } }",
                         AppTheme::Value(theme), QSize(40, 40));
        QVERIFY(scene.show());
        const QRectF bounds = sceneRect(scene.item("busy"));
        const QColor background = Palette::make(AppTheme::Value(theme), ColorScheme::Light).surface;
        const QImage still = scene.grab(QStringLiteral("BusyIndicator"), QString::number(size));
        const int strong = standingOut(still, bounds, background, 3.0);
        QVERIFY2(strong >= size * size / 8, qPrintable(QStringLiteral("%1 of %2 pixels stand out").arg(strong).arg(size * size)));

        // Reduced motion (as the test starts): the same picture a moment later.
        QTest::qWait(300);
        QCOMPARE(scene.grab(), still);
        // Motion allowed: it turns.
        SystemAppearance::instance().setReduceMotion(false);
        QTRY_VERIFY_WITH_TIMEOUT(scene.grab() != still, 2000);
        SystemAppearance::instance().setReduceMotion(true);
    }

    void pills_data()
    {
        QTest::addColumn<int>("theme");
        for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red})
            QTest::addRow("%s", qPrintable(themeName(theme))) << int(theme);
    }
    void pills()
    {
        QFETCH(int, theme);
        QuickScene scene("Item { anchors.fill: parent\n PillSegments { objectName: 'pills'; x: 20; y: 20; width: 300; title: 'Filter';"
                         " selection: 'b'; options: [{ value: 'a', title: 'All' }, { value: 'b', title: 'Active' },"
                         " { value: 'c', title: 'Paused', enabled: false }] } }",
                         AppTheme::Value(theme), QSize(340, 80));
        QVERIFY(scene.show());
        const Palette palette = Palette::make(AppTheme::Value(theme), ColorScheme::Light);
        const QImage image = scene.grab(QStringLiteral("pills"), QStringLiteral("selected"));
        const QRectF track = sceneRect(scene.item("pills"));
        QCOMPARE(track.height(), 38.0); // 30-point pills with 4 around
        // The track's fill between the pills, the selected pill's fill left of its label.
        QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(track.left() + 100, track.top() + 2)), palette.userBubble);
        const qreal pillWidth = (300 - 8 - 8) / 3.0;
        QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(track.left() + 4 + pillWidth + 4 + 8, track.center().y())),
                         palette.selectedRow);
        QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(track.left() + 12, track.center().y())), palette.userBubble);
    }

    void fields_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("state");
        for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            for (const char* state : {"placeholder", "text", "focused", "disabled"})
                QTest::addRow("%s %s", qPrintable(themeName(theme)), state) << int(theme) << state;
        }
    }
    void fields()
    {
        QFETCH(int, theme);
        QFETCH(QString, state);
        const QByteArray text = state == QLatin1String("placeholder") ? "" : "MMMMMMMM";
        QuickScene scene("Item { anchors.fill: parent\n ControlTextField { objectName: 'field'; x: 20; y: 20; width: 240;"
                         " title: 'Name'; text: '"
                             + text + "'; enabled: " + (state == QLatin1String("disabled") ? "false" : "true") + " } }",
                         AppTheme::Value(theme), QSize(280, 70));
        QVERIFY(scene.show());
        QQuickItem* field = scene.item("field");
        if (state == QLatin1String("focused"))
            field->findChild<QQuickItem*>(QStringLiteral("input"))->forceActiveFocus();
        const QImage image = scene.grab(QStringLiteral("textfield"), state);
        const Palette palette = Palette::make(AppTheme::Value(theme), ColorScheme::Light);
        const QRectF bounds = sceneRect(field);
        QCOMPARE(bounds.height(), 30.0);
        QColor fill = palette.code;
        if (state == QLatin1String("disabled")) {
            fill.setAlphaF(0.4f);
            fill = qm::test::over(fill, palette.surface);
        }
        QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(bounds.left() + 6, bounds.center().y())), fill);
        QM_COMPARE_COLOR(qm::test::pixel(image, QPointF(bounds.left() - 2, bounds.center().y())),
                         state == QLatin1String("focused") ? palette.brand : palette.surface);
        // The text area: the prompt in the secondary colour, typed text in ink.
        const QRectF textArea(bounds.left() + 12, bounds.top() + 4, 120, 22);
        if (state == QLatin1String("placeholder"))
            QVERIFY(contains(image, textArea, palette.secondary, 30));
        if (state == QLatin1String("text") || state == QLatin1String("focused"))
            QVERIFY(contains(image, textArea, palette.ink, 30));
    }

    void searchFieldClearsWithButtonAndEscape()
    {
        QuickScene scene("Item { anchors.fill: parent\n property string seen\n"
                         " ControlSearchField { objectName: 'search'; x: 20; y: 20; width: 240; title: 'Search';"
                         " onTextEdited: parent.seen = text } }",
                         AppTheme::Light, QSize(280, 70));
        QVERIFY(scene.show());
        QQuickItem* search = scene.item("search");
        QQuickItem* input = search->findChild<QQuickItem*>(QStringLiteral("input"));
        // The clear button exists only while there is text.
        auto clearButton = [search] { return qm::test::findItem(search, QStringLiteral("clearButton")); };
        input->forceActiveFocus();
        QVERIFY(!clearButton());
        qm::test::typeText(scene.window(), "ab");
        QCOMPARE(search->property("text").toString(), QStringLiteral("ab"));
        QQuickItem* clear = clearButton();
        QVERIFY(clear && clear->isVisible());
        QCOMPARE(clear->height(), 18.0);
        // The clear button empties the text and hands the focus back to the text.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, sceneRect(clear).center().toPoint());
        QTRY_COMPARE(search->property("text").toString(), QString());
        QTRY_VERIFY(!clearButton());
        QVERIFY(input->hasActiveFocus());
        QCOMPARE(scene.root()->property("seen").toString(), QString());
        // Escape empties it too, and leaves the focus where it was.
        qm::test::typeText(scene.window(), "xy");
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QCOMPARE(search->property("text").toString(), QString());
        QVERIFY(input->hasActiveFocus());
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QCOMPARE(search->property("text").toString(), QString());
        // The ring stays lit while the clear button holds the focus.
        qm::test::typeText(scene.window(), "z");
        QVERIFY(clearButton());
        clearButton()->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(search->property("focused").toBool());
    }

    // An on-demand loader opened, or opened and closed again, while it is being built (its owner's
    // state settling as the owner is built) makes its item once built, with its initial properties, or
    // none, and says nothing; afterwards it forgets the item when closed and makes it anew when opened.
    void onDemandLoaderOpenedWhileBuilt_data()
    {
        QTest::addColumn<QList<bool>>("opens");
        QTest::newRow("opened") << QList<bool>{true};
        QTest::newRow("opened and closed") << QList<bool>{true, false};
        QTest::newRow("closed, opened") << QList<bool>{false, true};
    }
    void onDemandLoaderOpenedWhileBuilt()
    {
        QFETCH(QList<bool>, opens);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QuickScene scene("Item { anchors.fill: parent }");
        QQmlComponent component(&scene.engine());
        component.setData("import Quillmere.Design\nOnDemandLoader {"
                          " file: Qt.resolvedUrl('qrc:/qt/qml/Quillmere/Design/GhostButton.qml');"
                          " initialProperties: ({ text: 'Made' }) }",
                          QUrl(QStringLiteral("qrc:/onDemandLoaderTest.qml")));
        std::unique_ptr<QQuickItem> loader(qobject_cast<QQuickItem*>(component.beginCreate(scene.engine().rootContext())));
        QVERIFY2(loader, qPrintable(component.errorString()));
        loader->setParentItem(scene.root());
        for (bool open : opens)
            loader->setProperty("open", open);
        component.completeCreate();
        const auto item = [&loader] { return loader->property("item").value<QQuickItem*>(); };
        QCOMPARE(item() != nullptr, opens.back());
        loader->setProperty("open", true);
        QVERIFY(item());
        QCOMPARE(item()->property("text").toString(), QStringLiteral("Made"));
        loader->setProperty("open", false);
        QVERIFY(!item());
    }

    void symbols_data()
    {
        QTest::addColumn<QString>("name");
        // Every symbol the application's screens name.
        for (const char* name :
             {"arrow.clockwise", "arrow.down", "arrow.right.circle", "arrow.up", "bubble.left", "calendar", "checkmark",
              "checkmark.circle", "checkmark.circle.fill", "chevron.down", "chevron.left", "chevron.right", "chevron.up.chevron.down",
              "clock", "desktopcomputer", "doc", "doc.on.doc", "doc.text", "ellipsis", "exclamationmark.circle",
              "externaldrive", "folder", "gearshape", "info.circle", "keyboard", "ladybug", "lock", "magnifyingglass",
              "paintpalette", "paperclip", "pencil", "person.crop.circle", "person.crop.square", "play", "plus",
              "rectangle.portrait.and.arrow.right", "sidebar.left", "square.and.pencil", "stop.circle", "stop.fill",
              "trash", "xmark"})
            QTest::addRow("%s", name) << QString::fromLatin1(name);
    }
    void symbols()
    {
        QFETCH(QString, name);
        QVERIFY(SymbolGlyph::isKnown(name));
        // Drawn at 13 points it covers some pixels in its tint, all near the middle of a 24-point square,
        // and thicker at a heavier weight.
        int tinted = 0;
        auto coverage = [&](int weight, QRect* box) {
            QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            SymbolGlyph::draw(painter, name, QPointF(24, 24), 13, weight, Qt::red);
            painter.end();
            int covered = 0;
            QRect bounds;
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 48; ++x) {
                    const QColor colour = image.pixelColor(x, y);
                    if (colour.alpha() > 128) {
                        tinted += colour.green() == 0 && colour.blue() == 0 ? 0 : 1;
                        ++covered;
                        bounds |= QRect(x, y, 1, 1);
                    }
                }
            }
            if (box)
                *box = bounds;
            return covered;
        };
        QRect bounds;
        const int regular = coverage(QFont::Normal, &bounds);
        QVERIFY2(regular > 10, qPrintable(QString::number(regular)));
        QVERIFY2(QRect(12, 12, 24, 24).contains(bounds), qPrintable(name));
        QVERIFY(coverage(QFont::Bold, nullptr) >= regular);
        QCOMPARE(tinted, 0);
    }

    void symbolBoxAndUnknownNames()
    {
        QVERIFY(!SymbolGlyph::isKnown(QStringLiteral("no.such.symbol")));
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        SymbolGlyph::draw(painter, QStringLiteral("no.such.symbol"), QPointF(24, 24), 13, QFont::Normal, Qt::red);
        painter.end();
        QCOMPARE(image, [] {
            QImage empty(48, 48, QImage::Format_ARGB32_Premultiplied);
            empty.fill(Qt::transparent);
            return empty;
        }());

        // A symbol of size 20 still takes an 18 x 18 box in its row; a dropdown label starts its title 6
        // after the symbol's box and keeps its 10-point chevron however long the title.
        QuickScene scene("Item { anchors.fill: parent\n Row { objectName: 'row'; ControlSymbol { objectName: 'big'; name: 'folder'; size: 20 }"
                         " ControlSymbol { name: 'xmark' } }\n"
                         " DropdownLabel { objectName: 'label'; y: 40; width: 120; symbol: 'folder'; title: 'A very long title that cannot fit' } }",
                         AppTheme::Light, QSize(200, 80));
        QQuickItem* big = scene.item("big");
        QCOMPARE(QSizeF(big->width(), big->height()), QSizeF(18, 18));
        QCOMPARE(scene.item("row")->width(), 36.0);
        QQuickItem* label = scene.item("label");
        const QList<QQuickItem*> parts = label->childItems();
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[1]->x(), 18.0 + 6.0);
        QCOMPARE(parts[2]->width(), 10.0);
        QCOMPARE(parts[2]->x() + parts[2]->width(), 120.0);
    }
};

QTEST_MAIN(tst_Controls)
#include "tst_Controls.moc"
