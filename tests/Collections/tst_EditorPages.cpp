// test-needs: secret-service
// test-needs: desktop
// The editor pane's agent and project pages over the application model, against the development
// service and the account's real stores, read as a screen reader reads them over AT-SPI: the named
// fields and their messages, Create off until the draft passes, the menu's save and Escape routed to
// the editor, the "Save your changes?" prompt answered by script, the saved item selected and the
// pane closed; screenshots of each page new, invalid, saving and stored, in Light, Dark and Red.

#include "Collections/CollectionScreens.h"

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/Collections/AgentEditor.h"
#include "Quillmere/Collections/CollectionEditor.h"

#include "QuillmereKit/Tools/WorkspaceAccess.h"

using namespace qm;
using namespace qm::test;
using qm::ui::Destination;

class tst_EditorPages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error())); }

    void init() { failOnAnyWarning(); }

    void agentPage()
    {
        CollectionScreen scene;
        QVERIFY(scene.signIn());
        auto& model = *scene.model;
        model.setDestination(Destination::Agents);
        model.createCollectionItem();
        QVERIFY(model.collectionEditor());
        QVERIFY(scene.show("CollectionEditorView", QSize(900, 820)));
        QuickScene& view = *scene.view;
        const auto shoot = [&](const QString& state) { scene.shoot(QStringLiteral("AgentEditor"), state); };

        const AtspiObject app = m_atspi.application();
        const AtspiObject create = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Create"));
        QVERIFY2(!create.isNull(), qPrintable(m_atspi.outline(app)));
        QCOMPARE(m_atspi.states(create).mismatch({ATSPI_STATE_SHOWING}, {ATSPI_STATE_ENABLED}), QString());
        QVERIFY(!m_atspi.find(app, QStringLiteral("New agent")).isNull());
        const AtspiObject name = m_atspi.find(app, QStringLiteral("Agent name"));
        QVERIFY2(!name.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.find(app, QStringLiteral("Name: Enter a name.")).isNull());
        shoot(QStringLiteral("new"));

        // A name alone: the instructions' message, read under its field.
        QMetaObject::invokeMethod(view.item("agentName"), "focusText");
        typeText(view.window(), QStringLiteral("Writer"));
        QTRY_VERIFY(!m_atspi.find(app, QStringLiteral("Instructions: Enter instructions.")).isNull());
        QCOMPARE(m_atspi.states(create).mismatch({}, {ATSPI_STATE_ENABLED}), QString());
        shoot(QStringLiteral("invalid"));

        // The menu's save does nothing until the draft passes, then saves while the store is held.
        QVERIFY(ui::AppNotifications::instance().post(QStringLiteral("Quillmere.saveEditor")));
        QVERIFY(model.collectionEditor());
        QQuickItem* instructions = findItem(view.root(), QStringLiteral("agentInstructions"));
        QVERIFY(instructions);
        QMetaObject::invokeMethod(instructions, "forceActiveFocus");
        QTest::mouseClick(view.window(), Qt::LeftButton, {},
                          instructions->mapToScene(QPointF(40, 20)).toPoint());
        typeText(view.window(), QStringLiteral("Short answers."));
        QTRY_VERIFY(m_atspi.find(app, QStringLiteral("Instructions: Enter instructions.")).isNull());
        QTRY_COMPARE(m_atspi.states(create).mismatch({ATSPI_STATE_ENABLED}), QString());

        std::optional<StorageLock> held = scene.holdStores();
        QVERIFY(ui::AppNotifications::instance().post(QStringLiteral("Quillmere.saveEditor")));
        QTRY_VERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Saving\u2026")).isNull());
        // Leaving is ignored during the save.
        QVERIFY(ui::AppNotifications::instance().post(QStringLiteral("Quillmere.closeEditor")));
        QVERIFY(!model.dialogs().current());
        shoot(QStringLiteral("saving"));
        held.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!model.collectionEditor(), 60000);
        QCOMPARE(model.destination(), Destination::Agents);
        QVERIFY(model.selectedAgentID());
        const auto& agents = model.scheduling().agents();
        QCOMPARE(agents.size(), std::size_t(1));
        QCOMPARE(agents.front().id, *model.selectedAgentID());
        QCOMPARE(QString::fromStdString(agents.front().instructions), QStringLiteral("Short answers."));

        // The stored agent opens as "Edit agent" with "Save"; Escape leaves at once while unchanged.
        model.setCollectionEditor(CollectionEditor::agent(AgentDraft(agents.front(), "")));
        QTRY_VERIFY(!m_atspi.find(app, QStringLiteral("Edit agent")).isNull());
        QVERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Save")).isNull());
        shoot(QStringLiteral("stored"));
        QTest::keyClick(view.window(), Qt::Key_Escape);
        QTRY_VERIFY(!model.collectionEditor());
        QVERIFY(!model.dialogs().current());
    }

    void projectPage()
    {
        CollectionScreen scene;
        QVERIFY(scene.signIn(false));
        auto& model = *scene.model;
        model.setDestination(Destination::Projects);
        model.createCollectionItem();
        QVERIFY(model.collectionEditor());
        QVERIFY(scene.show("CollectionEditorView", QSize(900, 900)));
        QuickScene& view = *scene.view;
        const auto shoot = [&](const QString& state) { scene.shoot(QStringLiteral("ProjectEditor"), state); };
        const AtspiObject app = m_atspi.application();
        QVERIFY2(!m_atspi.find(app, QStringLiteral("New project")).isNull(), qPrintable(m_atspi.outline(app)));
        const AtspiObject filesTip = m_atspi.find(app, QStringLiteral("Files information"));
        QVERIFY2(!filesTip.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.description(filesTip).startsWith(QStringLiteral("UTF-8 text/code only.")));
        QVERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Choose folder\u2026")).isNull());
        QVERIFY(m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Remove workspace")).isNull());
        shoot(QStringLiteral("new"));

        // Spaces only: the name's message; then a name, and Escape asks; "Save" stores and closes.
        QMetaObject::invokeMethod(view.item("projectName"), "focusText");
        typeText(view.window(), QStringLiteral("  "));
        QTRY_VERIFY(!m_atspi.find(app, QStringLiteral("Name: Enter a name.")).isNull());
        shoot(QStringLiteral("invalid"));
        typeText(view.window(), QStringLiteral("Garden"));
        QTRY_VERIFY(m_atspi.find(app, QStringLiteral("Name: Enter a name.")).isNull());
        QTest::keyClick(view.window(), Qt::Key_Escape);
        QTRY_VERIFY(model.dialogs().current());
        QCOMPARE(model.dialogs().current()->message(), QStringLiteral("Save your changes?"));
        QCOMPARE(model.dialogs().current()->buttonTitles(), QStringList({"Save", "Discard", "Cancel"}));
        QVERIFY(model.dialogs().current()->chooseTitled(QStringLiteral("Cancel")));
        QTest::qWait(50);
        QVERIFY(model.collectionEditor());
        QTest::keyClick(view.window(), Qt::Key_Escape);
        QTRY_VERIFY(model.dialogs().current());
        QVERIFY(model.dialogs().current()->chooseTitled(QStringLiteral("Save")));
        QTRY_VERIFY_WITH_TIMEOUT(!model.collectionEditor(), 60000);
        QCOMPARE(model.projects().size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(model.projects().front().name), QStringLiteral("  Garden"));
        QCOMPARE(model.selectedProjectID(), std::optional(model.projects().front().id));

        // The stored project with a workspace folder.
        Project stored = model.projects().front();
        QTemporaryDir folder;
        stored.workspaceBookmark = WorkspaceBookmark::create(QUrl::fromLocalFile(folder.path())).value();
        model.setCollectionEditor(CollectionEditor::project(stored));
        QTRY_VERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Change folder\u2026")).isNull());
        QVERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Remove workspace")).isNull());
        QVERIFY(!m_atspi.find(app, QStringLiteral("Edit project")).isNull());
        shoot(QStringLiteral("stored"));

        // Return saves it; while the store is held the page says so and takes no input.
        std::optional<StorageLock> held = scene.holdStores();
        QTest::keyClick(view.window(), Qt::Key_Return);
        QTRY_VERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Saving\u2026")).isNull());
        const AtspiObject cancel = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Cancel"));
        QCOMPARE(m_atspi.states(cancel).mismatch({ATSPI_STATE_SHOWING}, {ATSPI_STATE_ENABLED}), QString());
        shoot(QStringLiteral("saving"));
        held.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!model.collectionEditor(), 60000);
        QVERIFY(model.projects().front().workspaceBookmark);
    }

    // Every field and button of a new agent's page is reached by Tab, in reading order, and the page
    // is filled in and saved without the mouse: typing, the model chosen from its menu by keys, Return.
    void agentPageByKeyboard()
    {
        CollectionScreen scene;
        QVERIFY(scene.signIn());
        auto& model = *scene.model;
        model.setDestination(Destination::Agents);
        model.createCollectionItem();
        QVERIFY(scene.show("CollectionEditorView", QSize(900, 820)));
        QQuickWindow* window = scene.view->window();
        // The name has the focus as the page appears.
        QTRY_COMPARE(focusedName(window), QStringLiteral("Agent name"));
        typeText(window, QStringLiteral("Planner"));
        // Create is off, so out of the order, until the draft passes.
        const QStringList order = tabOrder(window);
        QVERIFY2(inOrder(order, {"Agent instructions", "Project", "Model", "Advanced", "Cancel", "Back", "Agent name"}),
                 qPrintable(order.join(QStringLiteral(", "))));
        QVERIFY(!order.contains(QStringLiteral("Create")));
        QVERIFY(tabTo(window, QStringLiteral("Agent instructions")));
        typeText(window, QStringLiteral("Plan the week."));
        QVERIFY(tabTo(window, QStringLiteral("Model")));
        // The menu opens from the keyboard on the chosen model; Down and Return choose the next.
        QTest::keyClick(window, Qt::Key_Down);
        QTRY_VERIFY(QGuiApplication::focusWindow() && QGuiApplication::focusWindow() != window);
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Down);
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
        QTRY_COMPARE(QGuiApplication::focusWindow(), window);
        auto* editor = scene.view->root()->findChild<ui::AgentEditor*>();
        QVERIFY(editor);
        QCOMPARE(editor->model(), QStringLiteral("dev/echo-small"));
        const QStringList ready = tabOrder(window);
        // The focus is back on the menu; Create now follows Cancel.
        QVERIFY2(inOrder(ready, {"Advanced", "Cancel", "Create", "Back", "Agent name", "Agent instructions", "Project", "Model"}),
                 qPrintable(ready.join(QStringLiteral(", "))));
        // Advanced opens by Space and puts the temperature's field, then its tip, next in the order.
        QVERIFY(tabTo(window, QStringLiteral("Advanced")));
        QTest::keyClick(window, Qt::Key_Space);
        QTest::keyClick(window, Qt::Key_Tab);
        QTRY_COMPARE(focusedName(window), QStringLiteral("Model default"));
        typeText(window, QStringLiteral("0.5"));
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(focusedName(window), QStringLiteral("Temperature information"));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!model.collectionEditor(), 60000);
        QCOMPARE(model.scheduling().agents().size(), std::size_t(1));
        QCOMPARE(model.scheduling().agents().front().name, std::string("Planner"));
        QCOMPARE(model.scheduling().agents().front().temperature, std::optional(0.5));
    }

    // The project page's fields, their information tips, its file and folder buttons and its footer
    // are all reached by Tab; Escape on an unchanged page leaves it; typed and saved without the mouse.
    void projectPageByKeyboard()
    {
        CollectionScreen scene;
        QVERIFY(scene.signIn(false));
        auto& model = *scene.model;
        model.setDestination(Destination::Projects);
        model.createCollectionItem();
        QVERIFY(scene.show("CollectionEditorView", QSize(900, 900)));
        QQuickWindow* window = scene.view->window();
        QTRY_COMPARE(focusedName(window), QStringLiteral("Project name"));
        const QStringList order = tabOrder(window);
        // Each field's tip follows its controls: the first Tab from a field goes into the next field.
        QVERIFY2(inOrder(order, {"Project instructions", "Instructions information", "Agent", "Add files\u2026", "Files information",
                                 "Choose folder\u2026", "Workspace information", "Cancel", "Back", "Project name"}),
                 qPrintable(order.join(QStringLiteral(", "))));
        QCOMPARE(order.constFirst(), QStringLiteral("Project instructions"));
        QVERIFY(!order.contains(QStringLiteral("Create")));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!model.collectionEditor());

        // With a name, Create joins the order after Cancel, and Return saves.
        model.createCollectionItem();
        QTRY_COMPARE(focusedName(window), QStringLiteral("Project name"));
        typeText(window, QStringLiteral("Orchard"));
        const QStringList ready = tabOrder(window);
        QVERIFY2(inOrder(ready, {"Choose folder\u2026", "Cancel", "Create", "Back", "Project name"}), qPrintable(ready.join(QStringLiteral(", "))));
        // One Tab from the name, and the instructions take what is typed.
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(focusedName(window), QStringLiteral("Project instructions"));
        typeText(window, QStringLiteral("Pick in autumn."));
        QVERIFY(tabTo(window, QStringLiteral("Project name")));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!model.collectionEditor(), 60000);
        QCOMPARE(model.projects().size(), std::size_t(1));
        QCOMPARE(model.projects().front().instructions, std::string("Pick in autumn."));
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(tst_EditorPages)
#include "tst_EditorPages.moc"
