// test-needs: secret-service
// A QML scene bound to the application model's parts and list models, driven through the model
// against the development service, the session's Secret Service and the account's real stores: the
// bound values and the lists' delegates follow, row by row, with no reset and no QML warning.

#include "AppFixture.h"

#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Scheduling/AgentStore.h"

#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::ApplicationModel;
using qm::ui::Destination;

namespace {

const QByteArray scene = R"qml(
import Quillmere.App

Item {
    id: root
    required property ApplicationModel model
    width: 400
    height: 900

    readonly property string appearance: root.model.preferences.appearance
    readonly property real transcriptScale: root.model.preferences.transcriptScale
    readonly property bool onProjects: root.model.navigation.destination === Destination.Projects
    readonly property bool hasLocalData: root.model.session.hasLocalData
    readonly property string draft: root.model.mainChat.draft
    readonly property string chatTitle: root.model.mainChat.chatTitle
    readonly property int chatCount: chats.count
    readonly property int projectCount: projects.count
    readonly property int agentCount: agents.count

    Column {
        ListView {
            id: chats
            objectName: "chats"
            width: 400; height: 300
            model: root.model.savedChats.sections
            delegate: Text {
                required property string title
                required property string identifier
                objectName: "chat " + identifier
                text: title
            }
        }
        ListView {
            id: projects
            objectName: "projects"
            width: 400; height: 300
            model: root.model.projects.list
            delegate: Text {
                required property string name
                required property int importedFileCount
                objectName: "project " + name
                text: name + " (" + importedFileCount + ")"
            }
        }
        ListView {
            id: agents
            objectName: "agents"
            width: 400; height: 300
            model: root.model.agents.list
            delegate: Text {
                required property string name
                required property string modelID
                objectName: "agent " + name
                text: name + " on " + modelID
            }
        }
    }
}
)qml";

Project projectNamed(std::string name)
{
    Project project;
    project.id = Uuid::random();
    project.name = std::move(name);
    return project;
}

Agent agentNamed(std::string name)
{
    return Agent{.id = Uuid::random(), .name = std::move(name), .instructions = "Be brief.", .model = "dev/echo-small",
                 .temperature = {}, .projectID = {}};
}

// The delegate of a list named `objectName`, or nullptr while there is none.
QQuickItem* delegate(QuickScene& scene, const QString& objectName)
{
    return findItem(scene.root(), objectName);
}

} // namespace

class tst_ApplicationModelQml : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpQuickTests(); }
    void init() { failOnAnyWarning(); }

    void scenesFollowTheParts()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QAbstractListModel* lists[] = {model.savedChatsPart()->sections(), model.projectsPart()->list(),
                                       model.agentsPart()->list()};
        std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
        std::vector<std::unique_ptr<QSignalSpy>> resets;
        for (QAbstractListModel* list : lists) {
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                list, QAbstractItemModelTester::FailureReportingMode::QtTest));
            resets.push_back(std::make_unique<QSignalSpy>(list, &QAbstractItemModel::modelReset));
        }

        QuickScene view(scene, ui::AppTheme::Light, QSize(400, 900),
                        {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        // A list view tells its count once it has laid out, on the window's next frame.
        QVERIFY(view.show());
        QObject* root = view.root();
        QCOMPARE(root->property("appearance").toString(), model.appearanceText());
        QCOMPARE(root->property("onProjects").toBool(), false);
        QCOMPARE(root->property("hasLocalData").toBool(), false);
        QCOMPARE(root->property("chatTitle").toString(), QStringLiteral("New chat"));

        // Scalars of three parts follow the model.
        model.setAppearance("Dark");
        QCOMPARE(root->property("appearance").toString(), QStringLiteral("Dark"));
        model.setTextSize("Large");
        QVERIFY(root->property("transcriptScale").toDouble() > 1);
        model.setDestination(Destination::Projects);
        QCOMPARE(root->property("onProjects").toBool(), true);
        model.setDraft("half a thought");
        QCOMPARE(root->property("draft").toString(), QStringLiteral("half a thought"));
        model.setDraft("");

        // Signed in: the account's data opens and the lists load.
        QVERIFY(fixture.signIn());
        QCOMPARE(root->property("hasLocalData").toBool(), true);
        QTRY_COMPARE(root->property("projectCount").toInt(), 0);

        // Projects, as the store lists them (by name): each save is one inserted row.
        const Project zinnia = projectNamed("Zinnia");
        QVERIFY(awaitTask(model.saveProject(zinnia))->ok());
        QTRY_COMPARE(root->property("projectCount").toInt(), 1);
        QSignalSpy projectRows(model.projectsPart()->list(), &QAbstractItemModel::rowsInserted);
        QVERIFY(awaitTask(model.saveProject(projectNamed("Aster")))->ok());
        QTRY_COMPARE(root->property("projectCount").toInt(), 2);
        QCOMPARE(projectRows.size(), 1);
        QCOMPARE(projectRows.front().at(1).toInt(), 0);
        QTRY_VERIFY(delegate(view, QStringLiteral("project Aster")));
        QQuickItem* zinniaRow = delegate(view, QStringLiteral("project Zinnia"));
        QVERIFY(zinniaRow);
        // A changed project is its own row changed: the same delegate shows the new value.
        Project filed = zinnia;
        filed.importedFiles = {AttachmentSnapshot{Uuid::random(), "notes.txt", "Notes."}};
        QVERIFY(awaitTask(model.saveProject(filed))->ok());
        QCOMPARE(delegate(view, QStringLiteral("project Zinnia")), zinniaRow);
        QCOMPARE(zinniaRow->property("text").toString(), QStringLiteral("Zinnia (1)"));

        // Agents.
        QVERIFY(awaitTask(model.localData()->agents().save({agentNamed("Scout"), agentNamed("Scribe")}))->ok());
        QVERIFY(awaitTask(model.refreshAgents()));
        QTRY_COMPARE(root->property("agentCount").toInt(), 2);
        QTRY_VERIFY(delegate(view, QStringLiteral("agent Scribe")));
        QCOMPARE(delegate(view, QStringLiteral("agent Scout"))->property("text").toString(),
                 QStringLiteral("Scout on dev/echo-small"));

        // A saved chat appears as one row; renamed through the part, the same delegate shows its title.
        auto sent = awaitTask(model.context().send("How long is a hull?", model.chat(), model.projects()));
        QVERIFY(sent.value_or(false));
        auto saved = awaitTask(model.chat().save());
        QVERIFY(saved && saved->ok());
        const QString chatID = QString::fromStdString(model.chat().savedID()->toString());
        QTRY_COMPARE(root->property("chatCount").toInt(), 1);
        QTRY_VERIFY(delegate(view, QStringLiteral("chat ") + chatID));
        QQuickItem* chatRow = delegate(view, QStringLiteral("chat ") + chatID);
        QVERIFY(QMetaObject::invokeMethod(model.savedChatsPart(), "rename", Q_ARG(QString, chatID),
                                          Q_ARG(QString, QStringLiteral("Hull lengths"))));
        QTRY_COMPARE_WITH_TIMEOUT(chatRow->property("text").toString(), QStringLiteral("Hull lengths"), 60000);
        QCOMPARE(delegate(view, QStringLiteral("chat ") + chatID), chatRow);
        QTRY_COMPARE(root->property("chatTitle").toString(), QStringLiteral("Hull lengths"));

        // A deleted project is one removed row.
        awaitTask(model.deleteProject(filed));
        QTRY_COMPARE(root->property("projectCount").toInt(), 1);
        QTRY_VERIFY(!delegate(view, QStringLiteral("project Zinnia")));

        // Signed out: the account's data closes and every list empties, still row by row.
        QVERIFY(fixture.signOut());
        QCOMPARE(root->property("hasLocalData").toBool(), false);
        QTRY_COMPARE(root->property("chatCount").toInt(), 0);
        QTRY_COMPARE(root->property("projectCount").toInt(), 0);
        for (const auto& reset : resets)
            QCOMPARE(reset->size(), 0);
    }
};

QTEST_MAIN(tst_ApplicationModelQml)
#include "tst_ApplicationModelQml.moc"
