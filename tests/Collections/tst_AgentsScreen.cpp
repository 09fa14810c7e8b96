// test-needs: secret-service
// test-needs: desktop
// The agents section over the application model and the account's real stores: name order as a file
// browser sorts (digits by value, case and accents folded into the locale's order, equals kept in
// store order), the list and detail at 900 wide and the list or back-and-detail below, the actions
// (Edit, Duplicate as " copy" with a new identifier), the delete confirmation counting the tasks
// that use the agent and clearing the selection once the call has returned; rows, selection and
// details read over AT-SPI; screenshots at 899 and 900 wide in Light, Dark and Red.

#include "App/AppFixture.h"

#include "Quillmere/App/AgentsScreen.h"
#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/TaskDraft.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::Destination;

namespace {

constexpr ui::AppTheme::Value themes[] = {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red};

const QByteArray screenScene = R"(
import Quillmere.App
AgentsView {
    anchors.fill: parent
}
)";

Agent agentNamed(std::string name, std::string model = "dev/echo-small")
{
    Agent agent;
    agent.id = Uuid::random();
    agent.name = std::move(name);
    agent.instructions = "Answers as " + agent.name + " would, in a sentence or two.";
    agent.model = std::move(model);
    return agent;
}

QStringList names(const std::vector<Agent>& agents)
{
    QStringList list;
    for (const auto& agent : agents)
        list << QString::fromStdString(agent.name);
    return list;
}

} // namespace

class tst_AgentsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        setUpQuickTests();
        ui::SystemAppearance::instance().setReduceMotion(true);
        QVERIFY2(m_atspi.start(), qPrintable(m_atspi.error()));
    }

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void nameOrder_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("shown");
        QTest::addRow("digits by value, case folded") << QStringList{"agent 10", "Agent 2", "Agent 1"}
                                                      << QStringList{"Agent 1", "Agent 2", "agent 10"};
        QTest::addRow("accents in the letter's place") << QStringList{"Zeta", "Éclair", "fig", "Eagle"}
                                                       << QStringList{"Eagle", "Éclair", "fig", "Zeta"};
        QTest::addRow("equal names keep the store's order") << QStringList{"b", "A", "B", "a"}
                                                             << QStringList{"A", "a", "b", "B"};
        QTest::addRow("none") << QStringList{} << QStringList{};
    }
    void nameOrder()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, shown);
        std::vector<Agent> agents;
        for (const QString& name : stored)
            agents.push_back(agentNamed(name.toStdString()));
        const std::vector<Agent> sorted = ui::sortedByName(agents);
        QCOMPARE(names(sorted), shown);
        // Equal names: the one stored first comes first.
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            if (QString::fromStdString(sorted[i].name).compare(QString::fromStdString(sorted[i - 1].name), Qt::CaseInsensitive) == 0) {
                const auto at = [&](const Agent& a) {
                    return std::find_if(agents.begin(), agents.end(), [&](const Agent& b) { return b.id == a.id; });
                };
                QVERIFY(at(sorted[i - 1]) < at(sorted[i]));
            }
        }
    }

    void screen()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QTRY_VERIFY_WITH_TIMEOUT(!model.catalog().models().empty(), 60000);
        model.setDestination(Destination::Agents);
        QuickScene view(screenScene, ui::AppTheme::Light, QSize(900, 640), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        auto* screen = findItem(view.root(), QStringLiteral("agentsView"))->findChild<ui::AgentsScreen*>();
        QVERIFY(screen);
        QAbstractItemModelTester tester(screen->rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto shoot = [&](const QString& state) {
            for (const int width : {899, 900}) {
                view.window()->resize(width, 640);
                QTest::qWait(0);
                for (auto theme : themes) {
                    view.setTheme(theme);
                    view.grab(QStringLiteral("AgentsScreen-%1").arg(width), state);
                }
            }
            view.setTheme(ui::AppTheme::Light);
            view.window()->resize(900, 640);
        };
        const AtspiObject app = m_atspi.application();
        QTRY_VERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Create agent")).isNull());
        shoot(QStringLiteral("empty"));

        // Three agents, one on an unavailable model; a task runs the first.
        Agent first = agentNamed("Agent 1"), second = agentNamed("agent 10"), offline = agentNamed("Agent 2", "dev/offline");
        first.temperature = 1.0;
        QVERIFY(awaitTask(model.localData()->agents().save({second, offline, first}))->ok());
        QVERIFY(awaitTask(model.scheduling().reload()));
        QTRY_COMPARE(screen->rows()->rowCount(), 3);
        QCOMPARE(screen->rows()->data(screen->rows()->index(0), ui::AgentListModel::NameRole).toString(), QStringLiteral("Agent 1"));
        QCOMPARE(screen->rows()->data(screen->rows()->index(2), ui::AgentListModel::NameRole).toString(), QStringLiteral("agent 10"));
        QTRY_VERIFY(!m_atspi.find(app, QStringLiteral("Select an agent")).isNull());
        // Each row names its model, or says it is not in the catalog.
        QCOMPARE(screen->modelTitle(QStringLiteral("dev/echo-small")), QStringLiteral("Echo Small"));
        QCOMPARE(screen->modelTitle(QStringLiteral("dev/offline")), QStringLiteral("Offline Model"));
        QCOMPARE(screen->modelTitle(QStringLiteral("dev/gone")), QStringLiteral("Unavailable model"));
        shoot(QStringLiteral("list"));

        // Choosing a row as a screen reader does selects it in the application model.
        const AtspiObject row = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Agent 2"));
        QVERIFY2(!row.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(row, QStringLiteral("Press")));
        QTRY_COMPARE(model.selectedAgentID(), std::optional(offline.id));
        QTRY_VERIFY(!m_atspi.find(app, QStringLiteral("Model unavailable. Choose another in Edit.")).isNull());
        QVERIFY(!m_atspi.find(app, QStringLiteral("Model: Offline Model")).isNull());
        QVERIFY(!m_atspi.find(app, QStringLiteral("Temperature: Model default")).isNull());
        const AtspiObject chat = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("New chat with agent"));
        QCOMPARE(m_atspi.states(chat).mismatch({ATSPI_STATE_SHOWING}, {ATSPI_STATE_ENABLED}), QString());
        shoot(QStringLiteral("selected"));

        screen->setSelection(QString::fromStdString(first.id.toString()));
        QCOMPARE(screen->selectedTemperature(), QStringLiteral("1.0"));
        QVERIFY(screen->selectedModelAvailable());

        // Narrow: the back button and the detail; back clears the selection and shows the list.
        view.window()->resize(899, 640);
        const AtspiObject back = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Back to agents"));
        QTRY_VERIFY(!(m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Back to agents"))).isNull());
        QVERIFY(!findItem(view.root(), QStringLiteral("agentList"))->isVisible());
        QVERIFY(m_atspi.doAction(m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Back to agents")), QStringLiteral("Press")));
        QTRY_VERIFY(!model.selectedAgentID());
        QVERIFY(findItem(view.root(), QStringLiteral("agentList"))->isVisible());
        QVERIFY(!findItem(view.root(), QStringLiteral("agentDetail"))->isVisible());
        view.window()->resize(900, 640);
        Q_UNUSED(back);

        // Duplicate: a new agent named " copy" in the editor, nothing stored.
        screen->setSelection(QString::fromStdString(first.id.toString()));
        screen->duplicate();
        QVERIFY(model.collectionEditor());
        const AgentDraft* copy = model.collectionEditor()->agentDraft();
        QCOMPARE(copy->name, std::string("Agent 1 copy"));
        QVERIFY(copy->id != first.id);
        QCOMPARE(copy->temperature, std::string("1.0"));
        QCOMPARE(model.scheduling().agents().size(), std::size_t(3));
        screen->edit();
        QCOMPARE(model.collectionEditor()->agentDraft()->id, first.id);
        model.closeCollectionEditor();
        model.setDestination(Destination::Agents);

        // A task uses the first agent: the confirmation counts it; "Cancel" keeps everything.
        QTRY_VERIFY_WITH_TIMEOUT(model.scheduling().isStarted(), 60000);
        TaskDraft task(std::nullopt, "dev/echo");
        task.name = "Morning";
        task.prompt = "Say hello.";
        task.usesAgent = true;
        task.agentID = first.id;
        task.enabled = false;
        const auto validTask = task.validated(model.catalog().models(), model.scheduling().agents());
        QVERIFY(validTask.ok());
        QVERIFY(awaitTask(model.scheduling().save(validTask.value()))->ok());
        screen->setSelection(QString::fromStdString(first.id.toString()));
        screen->requestDelete();
        QCOMPARE(screen->deleteMessage(),
                 QStringLiteral("1 scheduled task(s) use this agent. They will fail until you choose another agent or model. Saved chats will remain."));
        QTRY_VERIFY(shownSheet());
        for (auto theme : themes) {
            view.setTheme(theme);
            QTest::qWait(50);
            view.grab(shownSheet(), QStringLiteral("AgentsScreen"), QStringLiteral("delete"));
        }
        view.setTheme(ui::AppTheme::Light);
        const AtspiObject cancel = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Cancel"));
        QVERIFY2(!cancel.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(cancel, QStringLiteral("Press")));
        QTRY_VERIFY(!screen->deleting());
        QCOMPARE(model.scheduling().agents().size(), std::size_t(3));
        QCOMPARE(model.selectedAgentID(), std::optional(first.id));

        // An agent nobody uses: "Delete agent" removes it and clears the selection.
        screen->setSelection(QString::fromStdString(second.id.toString()));
        screen->requestDelete();
        QCOMPARE(screen->deleteMessage(), QStringLiteral("This preset will be removed. Saved chats will remain."));
        QTRY_VERIFY(shownSheet());
        const AtspiObject remove = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Delete agent"));
        QVERIFY2(!remove.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(remove, QStringLiteral("Press")));
        QTRY_VERIFY_WITH_TIMEOUT(!model.selectedAgentID(), 60000);
        QCOMPARE(names(model.scheduling().agents()).contains(QStringLiteral("agent 10")), false);
        QTRY_COMPARE(screen->rows()->rowCount(), 2);
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(tst_AgentsScreen)
#include "tst_AgentsScreen.moc"
