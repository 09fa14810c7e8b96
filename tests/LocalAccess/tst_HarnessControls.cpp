// test-needs: secret-service
// test-needs: desktop
// The local-access and attachment strip in the main window's composer, driven as a screen reader drives
// it over AT-SPI against the application model and the development service: the named controls and
// tips, the menu's modes, the folder chooser's answer, the confirmations (Return never confirms Full
// access, Escape cancels and keeps the grant), Off at once, chips and the error line; screenshots of
// the strip in every access mode and of both confirmations in Light, Dark and Red.

#include "App/AppFixture.h"
#include "Composer/ComposerScene.h"

#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/LocalAccess/HarnessControlsModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Tools/ToolExecutor.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;

namespace {

constexpr ui::AppTheme::Value themes[] = {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red};

LocalAccessMode grantedMode(ChatSession& session)
{
    const auto& grant = session.tools().grant();
    return grant ? grant->mode() : LocalAccessMode::off;
}

} // namespace

class tst_HarnessControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    }

    void init() { failOnAnyWarning(); }

    void chooseAndConfirmEachMode()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        model.chat().selectModel("dev/echo");
        QCOMPARE(model.chat().modelID(), std::string("dev/echo"));
        QuickScene view(composerScene, ui::AppTheme::Light, QSize(760, 320), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        auto* state = findItem(view.root(), QStringLiteral("harnessControls"))->property("state").value<ui::HarnessControlsModel*>();
        QVERIFY(state);
        // Neither chooser is made before a file or a folder is asked for.
        for (const QObject* object : view.root()->findChildren<QObject*>())
            QVERIFY2(!object->inherits("qm::ui::FileChooser"), object->metaObject()->className());
        QTemporaryDir folder;
        const auto shootStrip = [&](const QString& name) {
            for (auto theme : themes) {
                view.setTheme(theme);
                view.grab(QStringLiteral("HarnessControls"), name);
            }
            view.setTheme(ui::AppTheme::Light);
        };
        const auto shootSheet = [&](const QString& name) {
            for (auto theme : themes) {
                view.setTheme(theme);
                QTest::qWait(50);
                view.grab(shownSheet(), QStringLiteral("LocalAccessConfirmation"), name);
            }
            view.setTheme(ui::AppTheme::Light);
        };

        const AtspiObject app = m_atspi.application();
        const QString tree = m_atspi.outline(app);
        const AtspiObject attach = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Attach text files"));
        QVERIFY2(!attach.isNull(), qPrintable(tree));
        QCOMPARE(m_atspi.states(attach).mismatch({ATSPI_STATE_ENABLED, ATSPI_STATE_SHOWING}), QString());
        const AtspiObject attachmentsTip = m_atspi.find(app, QStringLiteral("Attachments information"));
        QVERIFY2(!attachmentsTip.isNull(), qPrintable(tree));
        QVERIFY(m_atspi.description(attachmentsTip).endsWith(
            QStringLiteral("Included text leaves this computer for inference and enters bounded encrypted operator request logs.")));
        const AtspiObject accessTip = m_atspi.find(app, QStringLiteral("Local access information"));
        QVERIFY2(!accessTip.isNull(), qPrintable(tree));
        QVERIFY(m_atspi.description(accessTip).startsWith(QStringLiteral("Off by default.")));
        const AtspiObject menu = m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Local access"));
        QVERIFY2(!menu.isNull(), qPrintable(tree));
        QCOMPARE(m_atspi.text(menu), std::optional<QString>(QStringLiteral("Off")));
        shootStrip(QStringLiteral("off"));

        // Chooses a mode from the menu as a screen reader does.
        const auto chooseFromMenu = [&](const QString& title) {
            QVERIFY(m_atspi.doAction(menu, QStringLiteral("Press")));
            AtspiObject row;
            QTRY_VERIFY((row = m_atspi.find(app, ATSPI_ROLE_MENU_ITEM, title)) != AtspiObject());
            QVERIFY(m_atspi.doAction(row, QStringLiteral("Press")));
        };

        // Read-only workspace with the folder chosen for this chat before (the chooser's own path is
        // the chain's test): the confirmation; only its button grants.
        QM_VERIFY_OK(model.context().selectWorkspace(QUrl::fromLocalFile(folder.path())));
        chooseFromMenu(QStringLiteral("Read-only workspace"));
        QTRY_VERIFY(shownSheet());
        QVERIFY(!state->choosingFolder());
        QCOMPARE(shownSheet()->title(), QStringLiteral("Enable local tools?"));
        const AtspiObject enable = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Enable tools"));
        QVERIFY2(!enable.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Cancel")).isNull());
        QVERIFY(!m_atspi.find(app, QStringLiteral("Tools can use up to eight separately billed inference requests per turn. "
                                                  "Repeated history and tool results count as input. Local execution has no "
                                                  "inference fee. Stop may leave usage pending.")).isNull());
        shootSheet(QStringLiteral("folder"));
        QCOMPARE(grantedMode(model.chat()), LocalAccessMode::off);
        QVERIFY(m_atspi.doAction(enable, QStringLiteral("Press")));
        QTRY_VERIFY(!shownSheet());
        QCOMPARE(grantedMode(model.chat()), LocalAccessMode::readOnlyWorkspace);
        QTRY_COMPARE(m_atspi.text(menu), std::optional<QString>(QStringLiteral("Read-only workspace")));
        shootStrip(QStringLiteral("readOnlyWorkspace"));

        // Ask every time reuses the folder; Return confirms a folder mode.
        chooseFromMenu(QStringLiteral("Ask every time"));
        QTRY_VERIFY(shownSheet());
        QVERIFY(waitForKeyboard(shownSheet()));
        QTest::keyClick(shownSheet(), Qt::Key_Return);
        QTRY_VERIFY(!shownSheet());
        QCOMPARE(grantedMode(model.chat()), LocalAccessMode::askEveryTime);
        shootStrip(QStringLiteral("askEveryTime"));

        // Full access: Return does nothing, Escape cancels and keeps the grant; only the button allows.
        chooseFromMenu(QStringLiteral("Full access"));
        QTRY_VERIFY(shownSheet());
        QCOMPARE(shownSheet()->title(), QStringLiteral("Allow Full access?"));
        QVERIFY(!m_atspi.find(app, QString::fromUtf8(ToolExecutor::fullAccessDisclosure)).isNull());
        shootSheet(QStringLiteral("fullAccess"));
        QVERIFY(waitForKeyboard(shownSheet()));
        QTest::keyClick(shownSheet(), Qt::Key_Return);
        QTest::keyClick(shownSheet(), Qt::Key_Enter);
        QTest::qWait(100);
        QVERIFY(shownSheet());
        QCOMPARE(grantedMode(model.chat()), LocalAccessMode::askEveryTime);
        QTest::keyClick(shownSheet(), Qt::Key_Escape);
        QTRY_VERIFY(!shownSheet());
        QCOMPARE(grantedMode(model.chat()), LocalAccessMode::askEveryTime);
        chooseFromMenu(QStringLiteral("Full access"));
        QTRY_VERIFY(shownSheet());
        const AtspiObject allow = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Allow Full access for this chat"));
        QVERIFY2(!allow.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(allow, QStringLiteral("Press")));
        QTRY_VERIFY(!shownSheet());
        QCOMPARE(grantedMode(model.chat()), LocalAccessMode::fullAccess);
        QTRY_COMPARE(m_atspi.text(menu), std::optional<QString>(QStringLiteral("Full access")));
        shootStrip(QStringLiteral("fullAccess"));

        // Off at once, without asking.
        chooseFromMenu(QStringLiteral("Off"));
        QTRY_COMPARE(grantedMode(model.chat()), LocalAccessMode::off);
        QVERIFY(!shownSheet());
        QTRY_COMPARE(m_atspi.text(menu), std::optional<QString>(QStringLiteral("Off")));

        // Another chat shown while a confirmation asks drops it: nothing is granted to either chat.
        chooseFromMenu(QStringLiteral("Full access"));
        QTRY_VERIFY(shownSheet());
        QPointer<ChatSession> before = &model.chat();
        model.newChat();
        QTRY_VERIFY(!shownSheet());
        QVERIFY(before != &model.chat());
        QCOMPARE(grantedMode(model.chat()), LocalAccessMode::off);
        QVERIFY(!before || grantedMode(*before) == LocalAccessMode::off);
    }

    // The control row disabled without local data; pending files as chips with named remove buttons,
    // the error line, and the tool modes disabled for a model without tool calling.
    void chipsErrorAndModelWithoutTools()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QuickScene view(composerScene, ui::AppTheme::Light, QSize(760, 360), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        // Without an account's local data the whole control row is disabled.
        QQuickItem* controlRow = findItem(view.root(), QStringLiteral("controlRow"));
        QVERIFY(!controlRow->isEnabled());
        QVERIFY(fixture.signIn());
        QTRY_VERIFY(controlRow->isEnabled());
        model.chat().selectModel("dev/echo-small");
        QTemporaryDir dir;
        QStringList names{QStringLiteral("notes.txt"), QStringLiteral("a-rather-long-file-name-that-stays-on-one-line.md")};
        QList<QUrl> urls;
        for (const auto& name : names) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Some text\n");
            urls << QUrl::fromLocalFile(file.fileName());
        }
        model.context().receiveFileUrls(urls);
        QTRY_COMPARE(model.context().attachments().files().size(), std::size_t(2));
        model.context().setError("This location is protected or access was denied. Choose another location.");

        const AtspiObject app = m_atspi.application();
        AtspiObject remove;
        QTRY_VERIFY((remove = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, "Remove attachment " + names[1])) != AtspiObject());
        QVERIFY(findItem(view.root(), QStringLiteral("contextError"))->isVisible());
        for (auto theme : themes) {
            view.setTheme(theme);
            view.grab(QStringLiteral("HarnessControls"), QStringLiteral("files-and-error"));
        }
        QVERIFY(m_atspi.doAction(remove, QStringLiteral("Press")));
        QTRY_COMPARE(model.context().attachments().files().size(), std::size_t(1));
        QCOMPARE(model.context().attachments().files().front().relativeName, names[0].toStdString());

        // Only Off can be chosen with a model that has no tool calling.
        const AtspiObject menu = m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Local access"));
        QVERIFY(m_atspi.doAction(menu, QStringLiteral("Press")));
        AtspiObject off;
        QTRY_VERIFY((off = m_atspi.find(app, ATSPI_ROLE_MENU_ITEM, QStringLiteral("Off"))) != AtspiObject());
        QCOMPARE(m_atspi.states(off).mismatch({ATSPI_STATE_ENABLED}), QString());
        for (const char* title : {"Ask every time", "Read-only workspace", "Full access"}) {
            const AtspiObject row = m_atspi.find(app, ATSPI_ROLE_MENU_ITEM, QString::fromUtf8(title));
            QVERIFY2(!row.isNull(), title);
            QCOMPARE(m_atspi.states(row).mismatch({}, {ATSPI_STATE_ENABLED}), QString());
            m_atspi.doAction(row, QStringLiteral("Press"));
        }
        QTest::qWait(100);
        QVERIFY(!shownSheet());
        QCOMPARE(grantedMode(model.chat()), LocalAccessMode::off);
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(tst_HarnessControls)
#include "tst_HarnessControls.moc"
