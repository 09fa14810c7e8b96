// test-needs: secret-service
// test-needs: desktop
// The editor pane's agent and project pages over the application model, against the development
// service and the account's real stores, read as a screen reader reads them over AT-SPI: the named
// fields and their messages, Create off until the draft passes, the menu's save and Escape routed to
// the editor, the "Save your changes?" prompt answered by script, the saved item selected and the
// pane closed; screenshots of each page new, invalid, saving and stored, in Light, Dark and Red.

#include "App/AppFixture.h"

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/StorageLock.h"
#include "QuillmereKit/Tools/WorkspaceAccess.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"

#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::Destination;

namespace {

constexpr ui::AppTheme::Value themes[] = {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red};

const QByteArray paneScene = R"(
import Quillmere.App
CollectionEditorView {
    anchors.fill: parent
}
)";

} // namespace

class tst_EditorPages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        setUpQuickTests();
        ui::SystemAppearance::instance().setReduceMotion(true);
        QVERIFY2(m_atspi.start(), qPrintable(m_atspi.error()));
    }

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void agentPage()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QTRY_VERIFY_WITH_TIMEOUT(!model.catalog().models().empty(), 60000);
        model.setDestination(Destination::Agents);
        model.createCollectionItem();
        QVERIFY(model.collectionEditor());
        QuickScene view(paneScene, ui::AppTheme::Light, QSize(900, 820), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        const auto shoot = [&](const QString& state) {
            for (auto theme : themes) {
                view.setTheme(theme);
                view.grab(QStringLiteral("AgentEditor"), state);
            }
            view.setTheme(ui::AppTheme::Light);
        };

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

        std::optional<StorageLock> held = EncryptedLocalStorage(fixture.dataDirectory() / "Local",
                                                                model.localData()->context(), fixture.keys).lock().value();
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
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        model.setDestination(Destination::Projects);
        model.createCollectionItem();
        QVERIFY(model.collectionEditor());
        QuickScene view(paneScene, ui::AppTheme::Light, QSize(900, 900), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        const auto shoot = [&](const QString& state) {
            for (auto theme : themes) {
                view.setTheme(theme);
                view.grab(QStringLiteral("ProjectEditor"), state);
            }
            view.setTheme(ui::AppTheme::Light);
        };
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
        model.closeCollectionEditor();
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(tst_EditorPages)
#include "tst_EditorPages.moc"
