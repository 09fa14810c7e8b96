// test-needs: secret-service
// The composer's project and agent menu against the account's real stores: its trigger and rows follow
// the chat's context and the loaded lists, a chosen row goes through the application model (which
// sets the context and turns local access off), an agent whose model is unavailable cannot be chosen,
// and the menu is closed to changes while the chat is busy or without local data.

#include "App/AppFixture.h"
#include "Composer/ComposerScene.h"

#include "Quillmere/Composer/ContextPickerModel.h"
#include "Quillmere/Design/ControlMenuModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Scheduling/AgentStore.h"

#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::ControlMenuModel;

namespace {

QStringList rowSummary(const ControlMenuModel& menu)
{
    QStringList rows;
    for (const auto& item : menu.entries()) {
        QString row = item.section.value_or(QString()) + "/" + item.title;
        if (item.selected)
            row += " [x]";
        if (!item.enabled)
            row += " (disabled)";
        if (item.subtitle)
            row += " - " + *item.subtitle;
        rows << row;
    }
    return rows;
}

} // namespace

class tst_ComposerContextPicker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpQuickTests(); }
    void init() { failOnAnyWarning(); }

    void followsAndChoosesTheContext()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QuickScene view(composerScene, ui::AppTheme::Light, QSize(900, 400), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        QQuickItem* trigger = findItem(view.root(), QStringLiteral("contextPicker"));
        QVERIFY(trigger);
        auto* menu = trigger->property("model").value<ControlMenuModel*>();
        QVERIFY(menu);
        QAbstractItemModelTester tester(menu, QAbstractItemModelTester::FailureReportingMode::QtTest);

        // Signed out: no local data, the menu is closed to changes.
        QVERIFY(!trigger->isEnabled());
        QCOMPARE(trigger->property("title").toString(), QStringLiteral("Project or agent"));
        QVERIFY(trigger->property("ghost").toBool());
        QCOMPARE(trigger->property("symbol").toString(), QStringLiteral("folder"));
        QCOMPARE(rowSummary(*menu), (QStringList{"Projects/No project [x]", "Agents/No agent [x]"}));
        QCOMPARE(trigger->property("selectedValue").toString(), QStringLiteral("Project: None; Agent: None"));

        QVERIFY(fixture.signIn());
        QTRY_VERIFY(trigger->isEnabled());
        Project hull;
        hull.id = Uuid::random();
        hull.name = "Hull";
        QVERIFY(awaitTask(model.saveProject(hull))->ok());
        const Agent scout{.id = Uuid::random(), .name = "Scout", .instructions = "Be brief.", .model = "dev/echo-small",
                          .temperature = {}, .projectID = {}};
        const Agent ghost{.id = Uuid::random(), .name = "Ghost", .instructions = "Boo.", .model = "dev/gone",
                          .temperature = {}, .projectID = hull.id};
        QVERIFY(awaitTask(model.localData()->agents().save({scout, ghost}))->ok());
        QVERIFY(awaitTask(model.refreshAgents()));
        QTRY_COMPARE(rowSummary(*menu), (QStringList{"Projects/No project [x]", "Projects/Hull", "Agents/No agent [x]",
                                                     "Agents/Scout", "Agents/Ghost (disabled) - Model unavailable"}));
        QCOMPARE(menu->entries()[1].id, QStringLiteral("project-") + QString::fromStdString(hull.id.toString()));
        QCOMPARE(menu->entries()[3].id, QStringLiteral("agent-") + QString::fromStdString(scout.id.toString()));
        QVERIFY(QRegularExpression(QStringLiteral("^project-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(menu->entries()[1].id).hasMatch());

        // Choosing the project: the application model puts it into the chat's context.
        menu->choose(1);
        QTRY_COMPARE(model.context().projectID(), std::optional(hull.id));
        QTRY_COMPARE(trigger->property("title").toString(), QStringLiteral("Hull"));
        QVERIFY(!trigger->property("ghost").toBool());
        QCOMPARE(trigger->property("symbol").toString(), QStringLiteral("folder"));
        // Then the agent: "Hull · Scout".
        menu->choose(3);
        QTRY_COMPARE(model.context().agentID(), std::optional(scout.id));
        QTRY_COMPARE(trigger->property("title").toString(), QStringLiteral("Hull \u00B7 Scout"));
        QCOMPARE(trigger->property("selectedValue").toString(), QStringLiteral("Project: Hull; Agent: Scout"));
        QCOMPARE(rowSummary(*menu), (QStringList{"Projects/No project", "Projects/Hull [x]", "Agents/No agent",
                                                 "Agents/Scout [x]", "Agents/Ghost (disabled) - Model unavailable"}));
        // The agent with an unavailable model cannot be chosen: nothing changes.
        menu->choose(4);
        QCOMPARE(model.context().agentID(), std::optional(scout.id));
        // Only the agent: its symbol.
        menu->choose(0);
        QTRY_COMPARE(trigger->property("title").toString(), QStringLiteral("Scout"));
        QCOMPARE(trigger->property("symbol").toString(), QStringLiteral("person.crop.square"));
        // A project that no longer exists counts as none; no row of its section is selected.
        awaitTask(model.deleteProject(hull));
        model.context().setProjectID(hull.id);
        QTRY_COMPARE(rowSummary(*menu), (QStringList{"Projects/No project", "Agents/No agent", "Agents/Scout [x]",
                                                     "Agents/Ghost (disabled) - Model unavailable"}));
        QCOMPARE(trigger->property("title").toString(), QStringLiteral("Scout"));

        // While the chat is busy the menu is closed to changes.
        qmdev::ChatRound held;
        held.text = {"Hi"};
        held.holdBeforeEvent = 0;
        fixture.service.queueChatRounds({held});
        model.context().setProjectID(std::nullopt);
        auto sending = model.context().send("Hello", model.chat(), model.projects());
        QTRY_VERIFY(model.chat().isBusy());
        QVERIFY(!trigger->isEnabled());
        QVERIFY(releaseUntil(fixture.service, [&] { return !model.chat().isBusy(); }));
        (void)awaitTask(std::move(sending));
        QTRY_VERIFY(trigger->isEnabled());
    }
};

QTEST_MAIN(tst_ComposerContextPicker)
#include "tst_ComposerContextPicker.moc"
