// test-needs: secret-service
// test-needs: desktop
// The projects section and the editors end to end, against the development service and the account's
// real encrypted stores: an agent and a project (a text file and a workspace folder) made in the
// editor pane, the project's details read over AT-SPI, "Use in chat" and the agent in one chat whose
// request carries both; the delete confirmation; the legacy import's question and the forget
// confirmation answered as a user would; screenshots at 899 and 900 wide in Light, Dark and Red.

#include "App/AppFixture.h"

#include "Quillmere/App/EditorPane.h"
#include "Quillmere/App/ProjectsScreen.h"
#include "Quillmere/Collections/AgentEditor.h"
#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Collections/ProjectEditor.h"
#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"

#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::Destination;

namespace {

constexpr ui::AppTheme::Value themes[] = {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red};

const QByteArray screenScene = R"(
import Quillmere.App
ProjectsView {
    anchors.fill: parent
}
)";

} // namespace

class tst_ProjectsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        setUpQuickTests();
        ui::SystemAppearance::instance().setReduceMotion(true);
        QVERIFY2(m_atspi.start(), qPrintable(m_atspi.error()));
    }

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void endToEnd()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QTRY_VERIFY_WITH_TIMEOUT(!model.catalog().models().empty(), 60000);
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
        QuickScene view(screenScene, ui::AppTheme::Light, QSize(900, 720), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        auto* screen = findItem(view.root(), QStringLiteral("projectsView"))->findChild<ui::ProjectsScreen*>();
        QVERIFY(screen);
        const AtspiObject app = m_atspi.application();
        QTRY_VERIFY(!m_atspi.find(app, QStringLiteral("Agent: Gardener")).isNull());
        QVERIFY(!m_atspi.find(app, QStringLiteral("Workspace: Selected")).isNull());
        QVERIFY(!m_atspi.find(app, QStringLiteral("notes.md")).isNull());
        QVERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Garden")).isNull());
        const auto shoot = [&](const QString& state) {
            for (const int width : {899, 900}) {
                view.window()->resize(width, 720);
                QTest::qWait(0);
                for (auto theme : themes) {
                    view.setTheme(theme);
                    view.grab(QStringLiteral("ProjectsScreen-%1").arg(width), state);
                }
            }
            view.setTheme(ui::AppTheme::Light);
            view.window()->resize(900, 720);
        };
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
        for (auto theme : themes) {
            view.setTheme(theme);
            QTest::qWait(50);
            view.grab(shownSheet(), QStringLiteral("ProjectsScreen"), QStringLiteral("import"));
        }
        view.setTheme(ui::AppTheme::Light);
        // Each confirmation has a "Cancel"; the one shown is the import's.
        const auto shownCancels = m_atspi.findAll(app, [&](const AtspiObject& object) {
            return m_atspi.role(object) == ATSPI_ROLE_PUSH_BUTTON && m_atspi.name(object) == QLatin1String("Cancel")
                && m_atspi.states(object).has(ATSPI_STATE_SHOWING);
        });
        QCOMPARE(shownCancels.size(), 1);
        const AtspiObject cancelImport = shownCancels.front();
        QVERIFY(m_atspi.doAction(cancelImport, QStringLiteral("Press")));
        QTRY_VERIFY(!shownSheet());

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

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(tst_ProjectsScreen)
#include "tst_ProjectsScreen.moc"
