// test-needs: secret-service
// test-needs: desktop
// The agents section over the application model and the account's real stores: name order as a file
// browser sorts (digits by value, case and accents folded into the locale's order, equals kept in
// store order), the list and detail at 900 wide and the list or back-and-detail below, the actions
// (Edit, Duplicate as " copy" with a new identifier), the delete confirmation counting the tasks
// that use the agent and clearing the selection once the call has returned; the scheduling error's
// banner, its sentence copied and its Retry reading the agents again; rows, selection and
// details read over AT-SPI; screenshots at 899 and 900 wide in Light, Dark and Red.

#include "Collections/CollectionScreens.h"

#include "Quillmere/App/AgentsScreen.h"
#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/TaskDraft.h"
#include "QuillmereKit/Storage/StorageLock.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>

using namespace qm;
using namespace qm::test;
using qm::ui::Destination;

namespace {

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
    void initTestCase() { QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error())); }

    void init() { failOnAnyWarning(); }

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
        CollectionScreen scene;
        QVERIFY(scene.open(Destination::Agents, "AgentsView", QSize(900, 640)));
        auto& model = *scene.model;
        QuickScene& view = *scene.view;
        auto* screen = findItem(view.root(), QStringLiteral("agentsView"))->findChild<ui::AgentsScreen*>();
        QVERIFY(screen);
        QAbstractItemModelTester tester(screen->rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto shoot = [&](const QString& state) { scene.shootBothWidths(QStringLiteral("AgentsScreen"), state); };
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

        // A scheduling error: the scheduling screens' banner above the list, whose sentence a double
        // click selects and Ctrl+C copies, and whose Retry reads the agents again and clears it.
        const QString failure = QStringLiteral("The agents could not be read. Try again.");
        model.scheduling().setErrorMessage(failure.toStdString());
        QTRY_VERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Retry")).isNull());
        shoot(QStringLiteral("error"));
        QQuickItem* banner = findItem(view.root(), QStringLiteral("schedulingError"));
        QVERIFY(banner);
        QQuickItem* sentence = findItem(banner, QStringLiteral("errorMessage"));
        QVERIFY2(sentence, "the banner's sentence cannot be selected");
        QGuiApplication::clipboard()->clear();
        QTest::mouseDClick(view.window(), Qt::LeftButton, {}, sentence->mapToScene(QPointF(10, sentence->height() / 2)).toPoint());
        QTest::keyClick(view.window(), Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("The"));
        QQuickItem* retry = findItem(banner, QStringLiteral("retryButton"));
        QVERIFY(retry);
        QTest::mouseClick(view.window(), Qt::LeftButton, {}, retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(!model.scheduling().errorMessage(), 60000);
        QTRY_VERIFY(!banner->isVisible());
        view.root()->forceActiveFocus();

        // Loading: the agents are read again while the store is held; only "Loading agents…" shows,
        // over the whole width, until they are in.
        QVERIFY(awaitTask(model.scheduling().setAccount(std::nullopt)));
        {
            std::optional<StorageLock> held = scene.holdStores();
            QCoro::Task<void> attaching = model.scheduling().setAccount(*model.localData());
            QTRY_VERIFY(model.scheduling().isLoading());
            const AtspiObject loading = m_atspi.find(app, ATSPI_ROLE_PROGRESS_BAR, QStringLiteral("Loading agents\u2026"));
            QVERIFY2(!loading.isNull(), qPrintable(m_atspi.outline(app)));
            QCOMPARE(m_atspi.states(loading).mismatch({ATSPI_STATE_SHOWING}), QString());
            const AtspiObject create = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Create agent"));
            QVERIFY(create.isNull() || !m_atspi.states(create).has(ATSPI_STATE_SHOWING));
            QVERIFY(!findItem(view.root(), QStringLiteral("agentDetail"))->isVisible());
            shoot(QStringLiteral("loading"));
            held.reset();
            QVERIFY(awaitTask(std::move(attaching)));
        }
        QVERIFY(!model.scheduling().isLoading());
        QTRY_COMPARE(screen->rows()->rowCount(), 3);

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
        scene.shootSheet(QStringLiteral("AgentsScreen"), QStringLiteral("delete"));
        const AtspiObject cancel = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Cancel"));
        QVERIFY2(!cancel.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(cancel, QStringLiteral("Press")));
        QTRY_VERIFY(!screen->deleting());
        QCOMPARE(model.scheduling().agents().size(), std::size_t(3));
        QCOMPARE(model.selectedAgentID(), std::optional(first.id));

        // An agent nobody uses: "Delete agent" removes it and clears the selection once the store's
        // call has returned, not before (the store is held meanwhile).
        screen->setSelection(QString::fromStdString(second.id.toString()));
        screen->requestDelete();
        QCOMPARE(screen->deleteMessage(), QStringLiteral("This preset will be removed. Saved chats will remain."));
        QTRY_VERIFY(shownSheet());
        const AtspiObject remove = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Delete agent"));
        QVERIFY2(!remove.isNull(), qPrintable(m_atspi.outline(app)));
        std::optional<StorageLock> held = scene.holdStores();
        QVERIFY(m_atspi.doAction(remove, QStringLiteral("Press")));
        QTRY_VERIFY(!screen->deleting());
        QTRY_VERIFY(model.scheduling().isMutating());
        QTest::qWait(200);
        QCOMPARE(model.selectedAgentID(), std::optional(second.id));
        held.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!model.selectedAgentID(), 60000);
        QCOMPARE(names(model.scheduling().agents()).contains(QStringLiteral("agent 10")), false);
        QTRY_COMPARE(screen->rows()->rowCount(), 2);
    }

    // Every action of the section is reached by Tab and taken by the keyboard: a row chosen with
    // Space, then New chat, Edit, Duplicate and Delete in the detail; "Create agent" in the empty state.
    void keyboard()
    {
        CollectionScreen scene;
        QVERIFY(scene.open(Destination::Agents, "AgentsView", QSize(900, 640)));
        auto& model = *scene.model;
        QQuickWindow* window = scene.view->window();
        auto* screen = findItem(scene.view->root(), QStringLiteral("agentsView"))->findChild<ui::AgentsScreen*>();
        QVERIFY(screen);

        // Empty: Tab reaches "Create agent", and Space opens the editor on a new agent.
        QVERIFY2(pressByKeyboard(window, QStringLiteral("Create agent")), qPrintable(tabOrder(window).join(QStringLiteral(", "))));
        QTRY_VERIFY(model.collectionEditor());
        QVERIFY(!model.collectionEditor()->agentDraft()->id.toString().empty());
        model.closeCollectionEditor();
        model.setDestination(Destination::Agents);

        const Agent first = agentNamed("Agent 1"), second = agentNamed("Agent 2");
        QVERIFY(awaitTask(model.localData()->agents().save({first, second}))->ok());
        QVERIFY(awaitTask(model.scheduling().reload()));
        QTRY_COMPARE(screen->rows()->rowCount(), 2);
        // The list makes the rows' buttons when it next lays out, after its model has them.
        QTRY_VERIFY2(tabOrder(window).contains(QStringLiteral("Agent 2")), qPrintable(tabOrder(window).join(QStringLiteral(", "))));

        // A row is a button in the tab order; Space selects it.
        QVERIFY2(pressByKeyboard(window, QStringLiteral("Agent 2")), qPrintable(tabOrder(window).join(QStringLiteral(", "))));
        QTRY_COMPARE(model.selectedAgentID(), std::optional(second.id));
        const QStringList order = tabOrder(window);
        QVERIFY2(inOrder(order, {"New chat with agent", "Edit", "Duplicate", "Delete"}), qPrintable(order.join(QStringLiteral(", "))));

        QVERIFY(pressByKeyboard(window, QStringLiteral("Edit")));
        QTRY_VERIFY(model.collectionEditor());
        QCOMPARE(model.collectionEditor()->agentDraft()->id, second.id);
        model.closeCollectionEditor();
        model.setDestination(Destination::Agents);

        QVERIFY(pressByKeyboard(window, QStringLiteral("Duplicate")));
        QTRY_VERIFY(model.collectionEditor());
        QCOMPARE(model.collectionEditor()->agentDraft()->name, std::string("Agent 2 copy"));
        model.closeCollectionEditor();
        model.setDestination(Destination::Agents);

        // Delete asks; the confirmation's buttons take the keyboard too: Escape keeps the agent.
        QVERIFY(pressByKeyboard(window, QStringLiteral("Delete")));
        QVERIFY(dismissSheetByKeyboard());
        QTRY_VERIFY(!screen->deleting());
        QCOMPARE(model.scheduling().agents().size(), std::size_t(2));

        QVERIFY(pressByKeyboard(window, QStringLiteral("New chat with agent")));
        QTRY_COMPARE(model.destination(), Destination::Chat);
        QCOMPARE(model.context().agentID(), std::optional(second.id));
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(tst_AgentsScreen)
#include "tst_AgentsScreen.moc"
