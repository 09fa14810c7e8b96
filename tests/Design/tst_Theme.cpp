// Themes, palettes, fonts and the theme scope that publishes them to a window.
#include "Quillmere/Design/AppTheme.h"
#include "Quillmere/Design/Palette.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Design/ThemeScope.h"
#include "Quillmere/Design/Typography.h"

#include "common/app/QuickScene.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>

using namespace qm::ui;

namespace {

// The colour table as written in the design, one column per palette.
struct Column {
    // Each value is upper-case "#RRGGBB" text, because it is compared as a string with what
    // opaque() returns. A lower-case digit here would fail the test although the colour is the
    // same.
    const char* brand;
    const char* brandSoft;
    const char* surface;
    const char* sidebar;
    const char* ink;
    const char* secondary;
    const char* userBubble;
    // Serves two palette entries: paletteTable compares both border and hover with it.
    const char* border; // base colour; its opacity is checked apart
    const char* selectedRow;
    const char* code;
    const char* onAccent;
};

// Filled by position, and every field has the same type, so two swapped values still compile. Keep
// the order of the struct's fields: brand first, border eighth, onAccent last.
const Column lightColumn{"#B0161C", "#F8E9E9", "#FFFFFF", "#F7F7F7", "#1A1C1F", "#65656B",
                         "#F2F2F2", "#1A1C1F", "#E9E9E9", "#F7F7F7", "#FFFFFF"};
const Column darkColumn{"#E4504A", "#28171A", "#181818", "#141414", "#E8E8E8", "#ACACAC",
                        "#252525", "#FFFFFF", "#333333", "#202020", "#171113"};
// Shares brand, brandSoft and onAccent with the dark column. It has no ramp of its own, since
// paletteTable picks the ramp by the dark flag and Red counts as dark.
const Column redColumn{"#E4504A", "#28171A", "#171113", "#3A1016", "#F4E9EB", "#C2A7AE",
                       "#302126", "#E5A3B2", "#642A36", "#21191D", "#171113"};

// Eleven steps from pale to deep. The step at index 7 is the light brand colour, #B0161C, which
// systemPaletteIsLightOrDark checks by that index.
const QStringList lightRamp{"#F2DDDB", "#E8C0C0", "#DFA4A4", "#D68889", "#CC6B6E", "#C34F52",
                            "#B93237", "#B0161C", "#921217", "#780F13", "#5F0C0F"};
// Runs the other way, from nearly black to bright, and serves both Dark and Red.
const QStringList darkRamp{"#241011", "#341214", "#4A1518", "#63181C", "#801B21", "#9E1F26",
                           "#BC242B", "#D82E34", "#EE4643", "#FF7360", "#FFB39A"};

// HexRgb leaves the opacity out, so a translucent colour compares by its base alone: the light
// border, drawn at 0.1 opacity, gives "#1A1C1F". QColor writes hex digits in lower case, hence
// toUpper().
QString opaque(const QColor& colour)
{
    return colour.name(QColor::HexRgb).toUpper();
}

} // namespace

// Qt Test pairs each slot with the one of the same name plus _data and runs it once per row; the
// names in QFETCH must match those in addColumn. The tests share two process-wide objects,
// SystemAppearance and Typography, and only the desktop's colour scheme is changed here.
class tst_Theme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qm::test::setUpQuickTests();
    }
    // Runs before each test function and each data row. Some tests leave the desktop scheme Dark
    // when they end, so without this reset a later test that expects a light desktop, such as
    // systemThemeFollowsTheDesktop, would depend on the order of the run.
    void init()
    {
        SystemAppearance::instance().setColorScheme(ColorScheme::Light);
    }

    // Raw values match exactly: another case, an empty string or a leading space gives no theme.
    void themeFromRawValue_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("theme"); // -1: none
        QTest::addRow("System") << "System" << int(AppTheme::System);
        QTest::addRow("Light") << "Light" << int(AppTheme::Light);
        QTest::addRow("Dark") << "Dark" << int(AppTheme::Dark);
        QTest::addRow("Red") << "Red" << int(AppTheme::Red);
        QTest::addRow("lower case") << "dark" << -1;
        QTest::addRow("upper case") << "RED" << -1;
        QTest::addRow("empty") << "" << -1;
        QTest::addRow("padded") << " Light" << -1;
        QTest::addRow("other") << "Blue" << -1;
    }
    // Two ways to read a name: fromRawValue reports a failure as an empty optional, while
    // fromStored falls back to System. So "dark" gives no theme from the first and System from the
    // second, not Dark.
    void themeFromRawValue()
    {
        QFETCH(QString, raw);
        QFETCH(int, theme);
        const std::optional<AppTheme::Value> parsed = AppTheme::fromRawValue(raw);
        if (theme < 0) {
            QVERIFY(!parsed);
            QCOMPARE(AppTheme::fromStored(raw), AppTheme::System);
        } else {
            QCOMPARE(parsed, std::optional(AppTheme::Value(theme)));
            // Writing the theme out again must give the text it was read from, or a stored choice
            // would not survive a round trip.
            QCOMPARE(AppTheme::rawValue(*parsed), raw);
            QCOMPARE(AppTheme::fromStored(raw), AppTheme::Value(theme));
        }
    }

    void allCasesInSettingsOrder()
    {
        QCOMPARE(AppTheme::allCases.size(), 4u);
        QCOMPARE(AppTheme::allCases[0], AppTheme::System);
        QCOMPARE(AppTheme::allCases[1], AppTheme::Light);
        QCOMPARE(AppTheme::allCases[2], AppTheme::Dark);
        QCOMPARE(AppTheme::allCases[3], AppTheme::Red);
        // System forces nothing and leaves the scheme to the desktop. Red has no scheme of its own
        // name and forces Dark.
        QCOMPARE(ColorScheme::forcedBy(AppTheme::System), std::nullopt);
        QCOMPARE(ColorScheme::forcedBy(AppTheme::Light), std::optional(ColorScheme::Light));
        QCOMPARE(ColorScheme::forcedBy(AppTheme::Dark), std::optional(ColorScheme::Dark));
        QCOMPARE(ColorScheme::forcedBy(AppTheme::Red), std::optional(ColorScheme::Dark));
    }

    void paletteTable_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("scheme");
        QTest::addColumn<const Column*>("column");
        QTest::addColumn<bool>("dark");
        // Four themes under two desktop schemes make eight rows. Only the System rows change their
        // expected column with the scheme; the others expect the same column twice, which shows
        // that a chosen theme ignores the desktop.
        for (int scheme : {int(ColorScheme::Light), int(ColorScheme::Dark)}) {
            const char* schemeName = scheme == ColorScheme::Light ? "light desktop" : "dark desktop";
            QTest::addRow("System, %s", schemeName) << int(AppTheme::System) << scheme
                                                    << (scheme == ColorScheme::Dark ? &darkColumn : &lightColumn)
                                                    << (scheme == ColorScheme::Dark);
            QTest::addRow("Light, %s", schemeName) << int(AppTheme::Light) << scheme << &lightColumn << false;
            QTest::addRow("Dark, %s", schemeName) << int(AppTheme::Dark) << scheme << &darkColumn << true;
            QTest::addRow("Red, %s", schemeName) << int(AppTheme::Red) << scheme << &redColumn << true;
        }
    }
    void paletteTable()
    {
        QFETCH(int, theme);
        QFETCH(int, scheme);
        QFETCH(const Column*, column);
        QFETCH(bool, dark);
        const Palette palette = Palette::make(AppTheme::Value(theme), ColorScheme::Value(scheme));
        QCOMPARE(opaque(palette.brand), column->brand);
        QCOMPARE(opaque(palette.brandSoft), column->brandSoft);
        QCOMPARE(opaque(palette.surface), column->surface);
        QCOMPARE(opaque(palette.sidebar), column->sidebar);
        QCOMPARE(opaque(palette.ink), column->ink);
        QCOMPARE(opaque(palette.secondary), column->secondary);
        QCOMPARE(opaque(palette.userBubble), column->userBubble);
        QCOMPARE(opaque(palette.border), column->border);
        // Hover has the border's base colour; only the opacity, checked below, tells them apart.
        QCOMPARE(opaque(palette.hover), column->border);
        QCOMPARE(opaque(palette.selectedRow), column->selectedRow);
        QCOMPARE(opaque(palette.code), column->code);
        QCOMPARE(opaque(palette.onAccent), column->onAccent);
        // Border and hover are left out because they are the translucent ones. opaque() drops the
        // alpha, so the comparisons above would not notice if one of these colours became
        // see-through.
        for (const QColor& colour : {palette.brand, palette.brandSoft, palette.surface, palette.sidebar, palette.ink,
                                     palette.secondary, palette.userBubble, palette.selectedRow, palette.code,
                                     palette.onAccent})
            QCOMPARE(colour.alphaF(), 1.0f);
        // QColor keeps 16 bits of opacity.
        QCOMPARE(qRound(palette.border.alphaF() * 1000), dark ? 120 : 100);
        // Rounded to thousandths because the stored value is not exact: 0.06 is kept as 3932 of
        // 65535, about 0.059999, which times 1000 rounds to 60. Unlike the border's, this opacity
        // is the same in light and dark palettes.
        QCOMPARE(qRound(palette.hover.alphaF() * 1000), 60);
        QCOMPARE(palette.auroraIsDark, dark);
        const QStringList& ramp = dark ? darkRamp : lightRamp;
        // Checked before the loop, since a failing QCOMPARE returns from the function and so keeps
        // the loop from indexing past the end of a shorter ramp.
        QCOMPARE(palette.aurora.size(), size_t(11));
        for (int i = 0; i < 11; ++i)
            QCOMPARE(opaque(palette.aurora[size_t(i)]), ramp[i]);

        // The QML face of the palette shows the same values.
        ThemePalette* shared = ThemePalette::of(AppTheme::Value(theme), ColorScheme::Value(scheme));
        QVERIFY(shared->values() == palette);
        QCOMPARE(shared->aurora().size(), 11);
        QCOMPARE(shared->border(), palette.border);
    }

    void systemPaletteIsLightOrDark()
    {
        for (ColorScheme::Value scheme : {ColorScheme::Light, ColorScheme::Dark}) {
            // System takes the whole palette of the scheme it follows, with no colours of its own.
            // The explicit theme on the other side is tried under both schemes and must not
            // change.
            QVERIFY(Palette::make(AppTheme::System, ColorScheme::Dark) == Palette::make(AppTheme::Dark, scheme));
            QVERIFY(Palette::make(AppTheme::Light, scheme) == Palette::make(AppTheme::System, ColorScheme::Light));
        }
        QVERIFY(Palette::defaultPalette() == Palette::make(AppTheme::Light, ColorScheme::Light));
        // Compares pointers, not colours: Light asked for under a dark desktop must be the very
        // object that serves as the default. Other tests here rely on this sharing when they
        // compare palette() with of().
        QCOMPARE(ThemePalette::defaultPalette(), ThemePalette::of(AppTheme::Light, ColorScheme::Dark));
        QCOMPARE(opaque(Palette::make(AppTheme::Light, ColorScheme::Light).aurora[7]), QStringLiteral("#B0161C"));
    }

    void fonts_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("monospaced");
        const Typography& type = Typography::instance();
        QTest::addRow("ui") << type.ui() << 13 << false;
        QTest::addRow("body") << type.body() << 14 << false;
        QTest::addRow("caption") << type.caption() << 12 << false;
        QTest::addRow("emptyHeading") << type.emptyHeading() << 28 << false;
        QTest::addRow("code") << type.code() << 13 << true;
    }
    void fonts()
    {
        QFETCH(QFont, font);
        QFETCH(int, pixelSize);
        QFETCH(bool, monospaced);
        QCOMPARE(font.pixelSize(), pixelSize);
        // The first check reads the size asked for; this one reads the size of the font actually
        // loaded, which could differ if the match were a bitmap face with fixed sizes.
        QCOMPARE(QRawFont::fromFont(font).pixelSize(), qreal(pixelSize));
        QCOMPARE(font.weight(), QFont::Normal);
        QCOMPARE(qm::test::isMonospaced(font), monospaced);
        // The code font is compared by the family it asks for, the others by the family QFontInfo
        // says they resolve to, which must be the one Typography settled on.
        if (monospaced)
            QCOMPARE(font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        else
            QCOMPARE(QFontInfo(font).family(), Typography::instance().family());
    }

    // Every weight the kit draws comes from one family with real faces for them: the desktop's when it
    // has them all, else Inter for all of them (DejaVu Sans has no medium or semibold face).
    void oneFamilyForEveryWeight_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("family");
        QTest::addRow("DejaVu Sans lacks medium and semibold") << "DejaVu Sans" << "Inter";
        QTest::addRow("Inter Display has every weight") << "Inter Display" << "Inter Display";
        QTest::addRow("Inter itself") << "Inter" << "Inter";
    }
    void oneFamilyForEveryWeight()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, family);
        // The desktop's family is passed in as an argument, so the choice can be tested for
        // several desktops without changing the real system font.
        QCOMPARE(Typography::familyFor(desktop), family);
    }
    void kitWeightsShareOneFace_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<int>("weight");
        const Typography& type = Typography::instance();
        QTest::addRow("regular") << type.ui() << int(QFont::Normal);
        QTest::addRow("medium") << Typography::weighted(type.ui(), QFont::Medium) << int(QFont::Medium);
        QTest::addRow("semibold") << Typography::weighted(type.body(), QFont::DemiBold) << int(QFont::DemiBold);
        QTest::addRow("bold") << Typography::sized(14, QFont::Bold) << int(QFont::Bold);
    }
    void kitWeightsShareOneFace()
    {
        QFETCH(QFont, font);
        QFETCH(int, weight);
        // Resolved through QFontInfo because a system font may carry a generic alias such as "Sans
        // Serif", while the choice of family depends on the face behind it.
        const QString desktop = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
        QCOMPARE(Typography::instance().family(), Typography::familyFor(desktop));
        const QFontInfo drawn(font);
        QCOMPARE(drawn.family(), Typography::instance().family());
        // A real face of that weight, not the regular one emboldened.
        QCOMPARE(drawn.weight(), weight);
        QCOMPARE(QRawFont::fromFont(font).weight(), weight);
    }

    void windowScopePublishesItsPalette()
    {
        // The bindings read the attached ThemeScope as any QML item would. The scene is never
        // shown, so the theme must reach the item without the window being on screen.
        qm::test::QuickScene scene("Item { objectName: 'probe'; property color ink: ThemeScope.palette.ink;"
                                   " property int theme: ThemeScope.theme; property int scheme: ThemeScope.colorScheme }",
                                   AppTheme::Red);
        QObject* probe = scene.item("probe");
        // Red forces the dark scheme under a light desktop.
        QCOMPARE(opaque(probe->property("ink").value<QColor>()), QString(redColumn.ink));
        QCOMPARE(probe->property("theme").toInt(), int(AppTheme::Red));
        QCOMPARE(probe->property("scheme").toInt(), int(ColorScheme::Dark));

        // The attached object the probe's bindings read, so the spy counts what QML would be told.
        ThemeScope* itemScope = ThemeScope::of(probe);
        QSignalSpy paletteChanges(itemScope, &ThemeScope::paletteChanged);
        scene.setTheme(AppTheme::Red);
        QCOMPARE(paletteChanges.size(), 0); // the same theme again changes nothing
        scene.setTheme(AppTheme::Light);
        // One signal for the whole switch, although theme, scheme and palette all change with it.
        QCOMPARE(paletteChanges.size(), 1);
        QCOMPARE(opaque(probe->property("ink").value<QColor>()), QString(lightColumn.ink));
    }

    void systemThemeFollowsTheDesktop()
    {
        qm::test::QuickScene scene("Item { objectName: 'probe'; property color surface: ThemeScope.palette.surface;"
                                   " property int scheme: ThemeScope.colorScheme }",
                                   AppTheme::System);
        QObject* probe = scene.item("probe");
        QCOMPARE(opaque(probe->property("surface").value<QColor>()), QString(lightColumn.surface));
        QSignalSpy paletteChanges(ThemeScope::of(probe), &ThemeScope::paletteChanged);
        SystemAppearance::instance().setColorScheme(ColorScheme::Dark);
        // No event loop runs between the change and this check, so the scope has to pass it on at
        // once, and only once.
        QCOMPARE(paletteChanges.size(), 1);
        QCOMPARE(opaque(probe->property("surface").value<QColor>()), QString(darkColumn.surface));
        QCOMPARE(probe->property("scheme").toInt(), int(ColorScheme::Dark));
        // A forced theme ignores the desktop.
        scene.setTheme(AppTheme::Light);
        // The desktop is already Dark here. Going to Light first makes the next line a real
        // change, which a scope still following the desktop would show as the dark surface.
        SystemAppearance::instance().setColorScheme(ColorScheme::Light);
        SystemAppearance::instance().setColorScheme(ColorScheme::Dark);
        QCOMPARE(opaque(probe->property("surface").value<QColor>()), QString(lightColumn.surface));
    }

    void outsideAnyScopeIsLight()
    {
        // An item with no parent and no window, so there is no scope to inherit from. It stays
        // light even when the desktop turns dark, unlike a window whose theme is System.
        QQuickItem loose;
        QCOMPARE(ThemeScope::of(&loose)->palette(), ThemePalette::defaultPalette());
        QVERIFY(ThemeScope::paletteFor(&loose) == Palette::defaultPalette());
        SystemAppearance::instance().setColorScheme(ColorScheme::Dark);
        QCOMPARE(ThemeScope::of(&loose)->palette(), ThemePalette::defaultPalette());

        // A window nobody gave a theme reads the default too.
        QQuickWindow window;
        // Declared after its window so that it is destroyed first. The content item is also its
        // QObject parent and would otherwise delete an object that lives on the stack.
        QQuickItem item(window.contentItem());
        QCOMPARE(ThemeScope::of(&item)->palette(), ThemePalette::defaultPalette());
    }

    void itemsFollowTheirWindowAndPopupsTheirParent()
    {
        QQuickWindow main;
        ThemeScope::of(&main)->setTheme(AppTheme::Dark);
        QQuickWindow other;
        ThemeScope::of(&other)->setTheme(AppTheme::Red);
        QQuickItem item(main.contentItem());
        QCOMPARE(ThemeScope::of(&item)->palette(), ThemePalette::of(AppTheme::Dark, ColorScheme::Light));
        // Moves the item to the other window's scene. The scope is looked up again afterwards and
        // must answer for the new window, not for the one the item was created in.
        item.setParentItem(other.contentItem());
        QCOMPARE(ThemeScope::of(&item)->palette(), ThemePalette::of(AppTheme::Red, ColorScheme::Light));

        // A popover window without a theme of its own follows the window that opened it.
        QQuickWindow popover;
        QQuickItem row(popover.contentItem());
        QCOMPARE(ThemeScope::of(&row)->palette(), ThemePalette::defaultPalette());
        // The link alone brings the theme over; the popover's own scope is never given one. The
        // steps below check that the link stays live: a new theme on the main window shows
        // through, and cutting the link brings back the light default.
        popover.setTransientParent(&main);
        QCOMPARE(ThemeScope::of(&row)->palette(), ThemePalette::of(AppTheme::Dark, ColorScheme::Light));
        ThemeScope::of(&main)->setTheme(AppTheme::Red);
        QCOMPARE(ThemeScope::of(&row)->palette(), ThemePalette::of(AppTheme::Red, ColorScheme::Light));
        QCOMPARE(ThemeScope::of(&row)->theme(), AppTheme::Red);
        popover.setTransientParent(nullptr);
        QCOMPARE(ThemeScope::of(&row)->palette(), ThemePalette::defaultPalette());
    }
};

QTEST_MAIN(tst_Theme)
#include "tst_Theme.moc"
