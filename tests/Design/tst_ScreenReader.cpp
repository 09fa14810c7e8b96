// What a screen reader reads of the control kit, over AT-SPI on a real accessibility bus: roles, names,
// descriptions, states, the current choice of a menu, actions that really act, and an open menu's rows
// reached from the application's root. test-needs: desktop
#include "Quillmere/Design/ControlAccessibility.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QTest>

using namespace qm::ui;
using namespace qm::test;

class tst_ScreenReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setUpQuickTests();
        SystemAppearance::instance().setReduceMotion(true);
        QVERIFY2(m_atspi.start(), qPrintable(m_atspi.error()));
    }

    void init() { failOnAnyWarning(); }

    // Every control made after accessibility started, as screen readers would meet them.
    void controls()
    {
        QuickScene scene("Column { anchors.fill: parent\n property var log: []\n"
                         " PrimaryButton { text: 'Sign in'; enabled: false; onClicked: parent.log.push('sign in') }\n"
                         " SecondaryButton { text: 'Cancel'; onClicked: parent.log.push('cancel') }\n"
                         " ControlSwitch { objectName: 'switch'; text: 'Show aurora'; width: 200 }\n"
                         " ControlTextField { title: 'Name'; width: 200; enabled: false }\n"
                         " ControlSearchField { objectName: 'search'; title: 'Search'; width: 200; text: 'x' }\n"
                         " ControlTextField { title: 'Plain'; width: 200; text: 'y' }\n"
                         " Composer { width: 200 }\n"
                         "}",
                         AppTheme::Light, QSize(400, 400));
        QVERIFY(scene.show());
        const AtspiObject app = m_atspi.application();
        const QString tree = m_atspi.outline(app);

        const AtspiObject signIn = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Sign in"));
        QVERIFY2(!signIn.isNull(), qPrintable(tree));
        QCOMPARE(m_atspi.states(signIn).mismatch({ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE},
                                                 {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_FOCUSABLE}),
                 QString());
        m_atspi.doAction(signIn, QStringLiteral("Press")); // disabled: does nothing
        const AtspiObject cancel = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Cancel"));
        QCOMPARE(m_atspi.states(cancel).mismatch({ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_FOCUSABLE}), QString());
        QVERIFY(m_atspi.doAction(cancel, QStringLiteral("Press")));
        QCOMPARE(scene.root()->property("log").toStringList(), QStringList{QStringLiteral("cancel")});

        // The switch: an on/off control that Toggle really toggles.
        const AtspiObject toggle = m_atspi.find(app, QStringLiteral("Show aurora"));
        QCOMPARE(m_atspi.role(toggle), ATSPI_ROLE_CHECK_BOX);
        QCOMPARE(m_atspi.states(toggle).mismatch({}, {ATSPI_STATE_CHECKED}), QString());
        QVERIFY(m_atspi.doAction(toggle, QStringLiteral("Toggle")));
        QVERIFY(scene.item("switch")->property("checked").toBool());
        QCOMPARE(m_atspi.states(toggle).mismatch({ATSPI_STATE_CHECKED}), QString());

        // Text fields: named by their title, no description repeating it; a disabled one says so.
        const AtspiObject name = m_atspi.find(app, ATSPI_ROLE_TEXT, QStringLiteral("Name"));
        QVERIFY2(!name.isNull(), qPrintable(tree));
        QCOMPARE(m_atspi.description(name), QString());
        QCOMPARE(m_atspi.states(name).mismatch({}, {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_EDITABLE}),
                 QString());
        const AtspiObject search = m_atspi.find(app, ATSPI_ROLE_TEXT, QStringLiteral("Search"));
        QCOMPARE(m_atspi.description(search), QString());
        QCOMPARE(m_atspi.text(search), std::optional<QString>(QStringLiteral("x")));
        QCOMPARE(m_atspi.states(search).mismatch({ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_EDITABLE}), QString());

        // One clear button: the search field's, which has text; Press clears it.
        const auto clears = m_atspi.findAll(app, [&](const AtspiObject& o) { return m_atspi.name(o) == QLatin1String("Clear search"); });
        QCOMPARE(clears.size(), 1);
        QVERIFY(m_atspi.doAction(clears[0], QStringLiteral("Press")));
        QCOMPARE(scene.item("search")->property("text").toString(), QString());
        QTRY_VERIFY(m_atspi.findAll(app, [&](const AtspiObject& o) { return m_atspi.name(o) == QLatin1String("Clear search"); }).isEmpty());

        // The message editor's help: its send keys.
        const AtspiObject message = m_atspi.find(app, ATSPI_ROLE_TEXT, QStringLiteral("Message"));
        QCOMPARE(m_atspi.description(message), QStringLiteral("Return sends. Shift-Return inserts a new line."));
        QCOMPARE(m_atspi.states(message).mismatch({ATSPI_STATE_MULTI_LINE, ATSPI_STATE_EDITABLE}), QString());
    }

    // The menu: its trigger reads its current choice; while open, its window and rows are reached
    // from the application's root, as menu items, the current one selected and checked; Press on a
    // row chooses it.
    void menu()
    {
        QuickScene scene("Item { anchors.fill: parent\n property var log: []\n"
                         " ControlMenu { objectName: 'menu'; menuTitle: 'Workspace'; title: 'Read-only workspace';"
                         "  items: [{ itemId: 'full', title: 'Full access', action: () => parent.log.push('full') },"
                         "   { itemId: 'read', title: 'Read-only workspace', selected: true },"
                         "   { itemId: 'off', title: 'Off', enabled: false }] } }",
                         AppTheme::Light, QSize(400, 300));
        QVERIFY(scene.show());
        const AtspiObject app = m_atspi.application();
        const AtspiObject trigger = m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Workspace"));
        QVERIFY2(!trigger.isNull(), qPrintable(m_atspi.outline(app)));
        QCOMPARE(m_atspi.text(trigger), std::optional<QString>(QStringLiteral("Read-only workspace")));
        QCOMPARE(m_atspi.description(trigger), ControlAccessibility::popUpHelp());
        QCOMPARE(m_atspi.states(trigger).mismatch({ATSPI_STATE_EXPANDABLE, ATSPI_STATE_COLLAPSED, ATSPI_STATE_ENABLED}), QString());
        QVERIFY(m_atspi.find(app, ATSPI_ROLE_MENU_ITEM, QStringLiteral("Full access")).isNull());

        QVERIFY(m_atspi.doAction(trigger, QStringLiteral("Press")));
        QTRY_VERIFY(scene.item("menu")->property("presented").toBool());
        AtspiObject full;
        QTRY_VERIFY((full = m_atspi.find(app, ATSPI_ROLE_MENU_ITEM, QStringLiteral("Full access"))) != AtspiObject());
        const AtspiObject read = m_atspi.find(app, ATSPI_ROLE_MENU_ITEM, QStringLiteral("Read-only workspace"));
        const AtspiObject off = m_atspi.find(app, ATSPI_ROLE_MENU_ITEM, QStringLiteral("Off"));
        QVERIFY2(!read.isNull() && !off.isNull(), qPrintable(m_atspi.outline(app)));
        QCOMPARE(m_atspi.states(read).mismatch({ATSPI_STATE_SELECTED, ATSPI_STATE_CHECKED, ATSPI_STATE_SHOWING}), QString());
        QCOMPARE(m_atspi.states(full).mismatch({ATSPI_STATE_ENABLED}, {ATSPI_STATE_SELECTED, ATSPI_STATE_CHECKED}), QString());
        QCOMPARE(m_atspi.states(off).mismatch({}, {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE}), QString());
        QCOMPARE(m_atspi.states(trigger).mismatch({ATSPI_STATE_EXPANDED}), QString());
        // The row's parent chain leads back to the application.
        AtspiObject up = full;
        for (int i = 0; i < 16 && !up.isNull() && up != app; ++i)
            up = m_atspi.parent(up);
        QCOMPARE(up, app);

        QVERIFY(m_atspi.doAction(full, QStringLiteral("Press")));
        QCOMPARE(scene.root()->property("log").toStringList(), QStringList{QStringLiteral("full")});
        QVERIFY(!scene.item("menu")->property("presented").toBool());
        QTRY_VERIFY(m_atspi.find(app, ATSPI_ROLE_MENU_ITEM, QStringLiteral("Full access")).isNull());
    }

    // Markdown drawn at a fractional text scale (its text items scaled) reads as before: the heading as a
    // heading, each block under its own text.
    void scaledMarkdown()
    {
        QuickScene scene("import Quillmere.Conversation\n"
                         "MarkdownView { width: 400; scale: 1.25\n"
                         " text: '# Release notes\\n\\nEverything is faster.\\n\\n```\\nmake all\\n```' }",
                         AppTheme::Light, QSize(420, 300));
        QVERIFY(scene.show());
        const AtspiObject app = m_atspi.application();
        const QString tree = m_atspi.outline(app);
        QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_HEADING, QStringLiteral("Release notes")).isNull(), qPrintable(tree));
        const AtspiObject body = m_atspi.find(app, QStringLiteral("Everything is faster."));
        QVERIFY2(!body.isNull(), qPrintable(tree));
        QCOMPARE(m_atspi.role(body), m_atspi.role(m_atspi.find(app, QStringLiteral("make all"))));
        QVERIFY2(m_atspi.role(body) != ATSPI_ROLE_HEADING, qPrintable(tree));
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(tst_ScreenReader)
#include "tst_ScreenReader.moc"
