// test-needs: secret-service
// test-needs: desktop
// The projects section and the editors end to end, against the development service and the account's
// real encrypted stores: an agent and a project (a text file and a workspace folder) made in the
// editor pane, the project's details read over AT-SPI, "Use in chat" and the agent in one chat whose
// request carries both; the delete confirmation; the legacy import's question (its headings each one
// sentence to translate) and the forget confirmation answered as a user would; screenshots at 899 and 900 wide in Light, Dark and Red.

#include "Collections/CollectionScreens.h"

#include "Quillmere/App/EditorPane.h"
#include "Quillmere/App/ProjectsScreen.h"
#include "Quillmere/Collections/AgentEditor.h"
#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Collections/ProjectEditor.h"
#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTranslator>

using namespace qm;
using namespace qm::test;
using qm::ui::Destination;

namespace {

// Translates the projects screen's import headings, each as a whole sentence.
class HeadingTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        const QString source = QString::fromUtf8(sourceText);
        return qstrcmp(context, "ProjectsView") == 0 && source.startsWith(QLatin1String("Import legacy "))
            ? QStringLiteral("Translated: ") + source
            : QString();
    }
};

} // namespace

class tst_ProjectsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error())); }

    void init() { failOnAnyWarning(); }

    void endToEnd()
    {
        CollectionScreen scene;
        QVERIFY(scene.signIn());
        auto& model = *scene.model;
        AppFixture& fixture = scene.fixture;
        ui::EditorPane pane;
        pane.setModel(&model);

        // An agent, made in the pane's editor.
        model.setDestination(Destination::Agents);
        model.createCollectionItem();
        auto* agentEditor = qobject_cast<ui::AgentEditor*>(pane.editor());
        QVERIFY(agentEditor);
        agentEditor->setName(QStringLiteral("Gardener"));
        agentEditor->setInstructions(QStringLiteral("Answer as a gardener."));
        agentEditor->setModel(QStringLiteral("dev/echo"));
        QVERIFY(*awaitTask(agentEditor->save()));
        QTRY_VERIFY(!model.collectionEditor());
        QTRY_COMPARE(model.agentPresets().size(), std::size_t(1));
        const Agent gardener = model.agentPresets().front();

        // A project with a text file, a workspace folder and the agent.
        QTemporaryDir folder;
        QFile notes(folder.filePath(QStringLiteral("notes.md")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("Tomatoes need sun.\n");
        notes.close();
        model.setDestination(Destination::Projects);
        model.createCollectionItem();
        auto* projectEditor = qobject_cast<ui::ProjectEditor*>(pane.editor());
        QVERIFY(projectEditor);
        projectEditor->setName(QStringLiteral("Garden"));
        projectEditor->setInstructions(QStringLiteral("Mind the frost."));
        projectEditor->setAgentID(QString::fromStdString(gardener.id.toString()));
        QVERIFY(awaitTask(projectEditor->importFiles({QUrl::fromLocalFile(notes.fileName())})));
        QVERIFY(awaitTask(projectEditor->chooseWorkspace(QUrl::fromLocalFile(folder.path()))));
        QCOMPARE(projectEditor->importError(), QString());
        QCOMPARE(projectEditor->workspaceError(), QString());
        QVERIFY(*awaitTask(projectEditor->save()));
        QTRY_VERIFY(!model.collectionEditor());
        QCOMPARE(model.projects().size(), std::size_t(1));
        const Project garden = model.projects().front();
        QCOMPARE(model.selectedProjectID(), std::optional(garden.id));
        QVERIFY(garden.workspaceBookmark);
        QCOMPARE(garden.importedFiles.size(), std::size_t(1));

        // The section, read as a screen reader does.
        QVERIFY(scene.show("ProjectsView", QSize(900, 720)));
        QuickScene& view = *scene.view;
        auto* screen = findItem(view.root(), QStringLiteral("projectsView"))->findChild<ui::ProjectsScreen*>();
        QVERIFY(screen);
        const AtspiObject app = m_atspi.application();
        QTRY_VERIFY(!m_atspi.find(app, QStringLiteral("Agent: Gardener")).isNull());
        QVERIFY(!m_atspi.find(app, QStringLiteral("Workspace: Selected")).isNull());
        QVERIFY(!m_atspi.find(app, QStringLiteral("notes.md")).isNull());
        QVERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Garden")).isNull());
        const auto shoot = [&](const QString& state) { scene.shootBothWidths(QStringLiteral("ProjectsScreen"), state); };
        shoot(QStringLiteral("selected"));
        screen->setSelection(QString());
        shoot(QStringLiteral("list"));
        screen->setSelection(QString::fromStdString(garden.id.toString()));

        // Use in chat, with the agent: the request carries the project's file and both instructions.
        model.newChat(gardener);
        QTRY_COMPARE(model.context().agentID(), std::optional(gardener.id));
        model.setDestination(Destination::Projects);
        const AtspiObject use = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Use in chat"));
        QVERIFY2(!use.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(use, QStringLiteral("Press")));
        QTRY_COMPARE(model.destination(), Destination::Chat);
        QCOMPARE(model.context().projectID(), std::optional(garden.id));
        const std::size_t before = fixture.service.requests().size();
        QVERIFY(awaitTask(model.context().send("When do I plant?", model.chat(), model.projects())).value_or(false));
        bool carried = false;
        const auto requests = fixture.service.requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            const std::string& body = requests[i].body;
            if (body.find("Tomatoes need sun.") != std::string::npos && body.find("Mind the frost.") != std::string::npos
                && body.find("Answer as a gardener.") != std::string::npos)
                carried = true;
        }
        QVERIFY(carried);
        model.setDestination(Destination::Projects);

        // The legacy import's question: "Cancel" asks for no file.
        auto* importDialog = findItem(view.root(), QStringLiteral("projectsView"))->findChild<QObject*>(QStringLiteral("importDialog"));
        QVERIFY(importDialog);
        view.root()->setProperty("importing", QStringLiteral("agents"));
        importDialog->setProperty("open", true);
        QTRY_VERIFY(shownSheet());
        QCOMPARE(shownSheet()->title(), QStringLiteral("Import legacy agents into this account?"));
        QVERIFY(importDialog->property("message").toString().contains(QStringLiteral("encrypted for ")));
        scene.shootSheet(QStringLiteral("ProjectsScreen"), QStringLiteral("import"));
        // Each confirmation has a "Cancel"; the one shown is the import's.
        const auto shownCancels = m_atspi.findAll(app, [&](const AtspiObject& object) {
            return m_atspi.role(object) == ATSPI_ROLE_PUSH_BUTTON && m_atspi.name(object) == QLatin1String("Cancel")
                && m_atspi.states(object).has(ATSPI_STATE_SHOWING);
        });
        QCOMPARE(shownCancels.size(), 1);
        const AtspiObject cancelImport = shownCancels.front();
        QVERIFY(m_atspi.doAction(cancelImport, QStringLiteral("Press")));
        QTRY_VERIFY(!shownSheet());
        // Each heading is one sentence to translate, the tasks' as the agents'.
        HeadingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        view.engine().retranslate();
        for (const QString& importing : {QStringLiteral("agents"), QStringLiteral("tasks")}) {
            view.root()->setProperty("importing", importing);
            QCOMPARE(importDialog->property("heading").toString(),
                     QStringLiteral("Translated: Import legacy %1 into this account?").arg(importing));
        }
        QCoreApplication::removeTranslator(&translator);
        view.engine().retranslate();

        // Delete: the project goes and the selection is cleared.
        screen->requestDelete();
        QTRY_VERIFY(shownSheet());
        const AtspiObject remove = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Delete local configuration"));
        QVERIFY2(!remove.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(remove, QStringLiteral("Press")));
        QTRY_VERIFY_WITH_TIMEOUT(model.projects().empty(), 60000);
        QTRY_VERIFY(!model.selectedProjectID());
        QTRY_VERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Create project")).isNull());
        shoot(QStringLiteral("empty"));

        // Forget: confirmed, the account's agents go with the rest of its local data.
        auto* forgetDialog = findItem(view.root(), QStringLiteral("projectsView"))->findChild<QObject*>(QStringLiteral("forgetDialog"));
        forgetDialog->setProperty("open", true);
        QTRY_VERIFY(shownSheet());
        const AtspiObject forget = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Forget local data"));
        QVERIFY2(!forget.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(forget, QStringLiteral("Press")));
        QTRY_VERIFY_WITH_TIMEOUT(model.agentPresets().empty(), 60000);
        fixture.settle();
    }

    // Every action of the section is reached by Tab and taken by the keyboard: "Create project" in
    // the empty state, a row chosen with Space, Use in chat, Edit and Delete in the detail, and the
    // local data menu opened and chosen from by keys.
    void keyboard()
    {
        CollectionScreen scene;
        QVERIFY(scene.open(Destination::Projects, "ProjectsView", QSize(900, 720), false));
        auto& model = *scene.model;
        ui::EditorPane pane;
        pane.setModel(&model);
        QQuickWindow* window = scene.view->window();
        auto* screen = findItem(scene.view->root(), QStringLiteral("projectsView"))->findChild<ui::ProjectsScreen*>();
        QVERIFY(screen);

        QTRY_VERIFY(screen->canCreate());
        QVERIFY2(pressByKeyboard(window, QStringLiteral("Create project")), qPrintable(tabOrder(window).join(QStringLiteral(", "))));
        QTRY_VERIFY(model.collectionEditor());
        auto* editor = qobject_cast<ui::ProjectEditor*>(pane.editor());
        QVERIFY(editor);
        editor->setName(QStringLiteral("Orchard"));
        QVERIFY(*awaitTask(editor->save()));
        QTRY_VERIFY(!model.collectionEditor());
        model.setDestination(Destination::Projects);
        screen->setSelection(QString());
        QTRY_COMPARE(findItem(scene.view->root(), QStringLiteral("projectRows"))->property("count").toInt(), 1);
        // The pressed "Create project" went with the empty state; in the window the closing editor pane
        // hands the focus back to the section, which this scene has no pane to do.
        scene.view->root()->forceActiveFocus();

        // Its row is laid out on the next frame.
        QTRY_VERIFY2(tabTo(window, QStringLiteral("Orchard")), qPrintable(tabOrder(window).join(QStringLiteral(", "))));
        QTest::keyClick(window, Qt::Key_Space);
        QTRY_COMPARE(model.selectedProjectID(), std::optional(model.projects().front().id));
        const QStringList order = tabOrder(window);
        QVERIFY2(inOrder(order, {"Local data", "Use in chat", "Edit", "Delete"}), qPrintable(order.join(QStringLiteral(", "))));

        QVERIFY(pressByKeyboard(window, QStringLiteral("Edit")));
        QTRY_VERIFY(model.collectionEditor());
        QCOMPARE(model.collectionEditor()->project()->name, std::string("Orchard"));
        model.closeCollectionEditor();
        model.setDestination(Destination::Projects);

        QVERIFY(pressByKeyboard(window, QStringLiteral("Delete")));
        QVERIFY(dismissSheetByKeyboard());
        QTRY_VERIFY(!screen->deleting());
        QCOMPARE(model.projects().size(), std::size_t(1));

        // The local data menu: Down opens it on its first entry, Up wraps to the last, the forget, and
        // Return chooses it.
        QVERIFY(tabTo(window, QStringLiteral("Local data")));
        QTest::keyClick(window, Qt::Key_Down);
        QTRY_VERIFY(QGuiApplication::focusWindow() && QGuiApplication::focusWindow() != window);
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Up);
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
        QTRY_VERIFY(shownSheet());
        QCOMPARE(findItem(scene.view->root(), QStringLiteral("projectsView"))->findChild<QObject*>(QStringLiteral("forgetDialog"))->property("open"), QVariant(true));
        QVERIFY(dismissSheetByKeyboard());
        QTRY_VERIFY(!shownSheet());

        QVERIFY(pressByKeyboard(window, QStringLiteral("Use in chat")));
        QTRY_COMPARE(model.destination(), Destination::Chat);
        QCOMPARE(model.context().projectID(), std::optional(model.projects().front().id));
        scene.fixture.settle();
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(tst_ProjectsScreen)
#include "tst_ProjectsScreen.moc"
