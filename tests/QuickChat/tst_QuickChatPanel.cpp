// The quick-chat panel as a person meets it, on an X server of its own: the global hot key (pressed
// through XTEST) brings the panel up with the keyboard in its editor, a shortcut another X client
// holds is reported in the delegate's sentence, sending expands the panel while the answer streams,
// Escape hides it, and "Open in Quillmere" hands the chat with its draft to the main window. With
// QM_SCREENSHOT_DIR set it writes the panel compact, expanded mid-stream and under an approval
// window, in Light, Dark and Red.
// test-needs: desktop
// test-needs: secret-service

#include "App/AppFixture.h"

#include "Quillmere/App/ApplicationDelegate.h"
#include "Quillmere/Design/ThemeScope.h"
#include "Quillmere/QmlEngineSetup.h"
#include "Quillmere/QuickChat/QuickChatController.h"
#include "Quillmere/QuickChat/QuickChatGeometry.h"

#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Desktop/GlobalHotKey.h"
#include "QuillmereKit/Tools/ToolExecutor.h"
#include "QuillmereKit/Tools/Workspace.h"

#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"
#include "common/app/XDesk.h"

#include <QDir>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>

using namespace qm;
using namespace qm::test;

namespace {

// Saves what the window shows in the three themes a person can choose, then goes back to Light; with
// `over` (a window opened over it) the part of the screen both cover, as a person sees them.
void screenshot(QQuickWindow* window, const QString& state, QWindow* over = nullptr)
{
    const QString directory = qEnvironmentVariable("QM_SCREENSHOT_DIR");
    ui::ThemeScope* scope = ui::ThemeScope::of(window);
    if (directory.isEmpty() || !scope)
        return;
    QDir().mkpath(directory);
    const std::pair<ui::AppTheme::Value, const char*> themes[] = {
        {ui::AppTheme::Light, "Light"}, {ui::AppTheme::Dark, "Dark"}, {ui::AppTheme::Red, "Red"}};
    for (const auto& [theme, name] : themes) {
        scope->setTheme(theme);
        QTest::qWait(100);
        const QImage shot = over ? window->screen()->grabWindow(0, window->geometry().united(over->geometry()).x(),
                                                                window->geometry().united(over->geometry()).y(),
                                                                window->geometry().united(over->geometry()).width(),
                                                                window->geometry().united(over->geometry()).height())
                                          .toImage()
                                 : window->grabWindow();
        shot.save(QDir(directory).filePath(QStringLiteral("QuickChatPanel-%1-%2.png").arg(name, state)));
    }
    scope->setTheme(ui::AppTheme::Light);
}

} // namespace

class TestQuickChatPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setUpQuickTests();
        QVERIFY2(m_desk.isOpen(), "no X display");
    }
    void init() { failOnAnyWarning(); }

    void theHotKeyPanelFromKeyToHandOver()
    {
        AppFixture fixture;
        ui::ApplicationModel& model = fixture.build();
        QVERIFY(fixture.signIn());
        QQmlEngine engine;
        ui::setUpQmlEngine(engine);
        int opened = 0;
        ui::ApplicationDelegate delegate;
        delegate.setQmlEngine(&engine);
        delegate.install(&model, [&] { ++opened; });
        QVERIFY(delegate.quickChat());
        QCOMPARE(delegate.shortcutError(), QString());
        ui::QuickChatController& quick = *delegate.quickChat();

        // Ctrl+Alt+Space: the panel comes up with the keyboard in its message editor.
        m_desk.press(Qt::Key_Space, hotKey);
        QTRY_VERIFY(quick.panel() && quick.panel()->isVisible());
        QQuickWindow* panel = quick.panel();
        QTRY_VERIFY(panel->isActive());
        QTRY_COMPARE(QGuiApplication::focusObject() ? QGuiApplication::focusObject()->objectName() : QString(),
                     QStringLiteral("textArea"));
        QCOMPARE(qobject_cast<QQuickItem*>(QGuiApplication::focusObject())->window(), panel);
        QVERIFY(panel->flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(panel->flags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(panel->flags() & Qt::WindowType_Mask, Qt::Tool);
        QCOMPARE(panel->size(), QSize(ui::QuickChatGeometry::width, ui::QuickChatGeometry::compactHeight));
        screenshot(panel, "compact");
        // The project and agent menu's trigger reads whole in the panel's width.
        auto* contextPicker = findItem(panel->contentItem(), QStringLiteral("contextPicker"));
        QVERIFY(contextPicker);
        QVERIFY2(contextPicker->width() >= contextPicker->implicitWidth(),
                 qPrintable(QStringLiteral("%1 < %2").arg(contextPicker->width()).arg(contextPicker->implicitWidth())));

        // Typing and Return send; the panel expands while the answer streams.
        qmdev::ChatRound held;
        held.text = {"Here is ", "a **streamed** answer"};
        held.holdBeforeEvent = 2; // after the first piece of text
        fixture.service.queueChatRounds({held});
        m_desk.type(QStringLiteral("Hello"));
        QTRY_COMPARE(quick.draft(), QStringLiteral("Hello"));
        m_desk.press(Qt::Key_Return);
        QTRY_VERIFY(quick.isExpanded());
        QTRY_COMPARE(panel->size(), QSize(ui::QuickChatGeometry::width, ui::QuickChatGeometry::expandedHeight));
        QTRY_VERIFY(quick.session().isStreaming());
        QTRY_VERIFY(fixture.service.openChatStreams() > 0);
        QTRY_VERIFY(quick.session().messages().size() == 2 && !quick.session().messages().back().content.empty());
        screenshot(panel, "expanded-streaming");
        fixture.service.releaseHeldStreams();
        QTRY_VERIFY(!quick.session().isBusy());

        // Escape hides it; the conversation stays.
        m_desk.press(Qt::Key_Escape);
        QTRY_VERIFY(!panel->isVisible());
        QCOMPARE(quick.session().conversation().turns.size(), std::size_t(1));

        // Another X client holds the combination: the delegate says so, in the settings' words.
        fixture.settle();
        delegate.preferences().setShortcutEnabled(false);
        QVERIFY(!delegate.hotKey()->isRegistered());
        QVERIFY(m_desk.grabKey(Qt::Key_Space, hotKey));
        delegate.preferences().setShortcutEnabled(true);
        QCOMPARE(delegate.shortcutError(), QStringLiteral("This shortcut is in use. Choose another shortcut."));
        m_desk.ungrabKey(Qt::Key_Space, hotKey);
        delegate.preferences().setShortcutEnabled(true); // every assignment registers again
        QCOMPARE(delegate.shortcutError(), QString());

        // The hot key again: the same conversation; "Open in Quillmere" moves it, draft and all.
        m_desk.press(Qt::Key_Space, hotKey);
        QTRY_VERIFY(panel->isVisible() && panel->isActive());
        QTRY_COMPARE(QGuiApplication::focusObject() ? QGuiApplication::focusObject()->objectName() : QString(),
                     QStringLiteral("textArea"));
        m_desk.type(QStringLiteral("More"));
        QTRY_COMPARE(quick.draft(), QStringLiteral("More"));
        ChatSession* moved = &quick.session();
        auto* open = findItem(panel->contentItem(), QStringLiteral("openInMainButton"));
        QVERIFY(open);
        QMetaObject::invokeMethod(open, "clicked");
        QTRY_COMPARE(&model.chat(), moved);
        QCOMPARE(model.draft(), std::string("More"));
        QTRY_VERIFY(!panel->isVisible());
        QCOMPARE(opened, 1);
        QVERIFY(&quick.session() != moved);
        QVERIFY(!quick.isExpanded());
    }

    void anApprovalOpensAsAWindowOverThePanel()
    {
        AppFixture fixture;
        ui::ApplicationModel& model = fixture.build();
        QVERIFY(fixture.signIn());
        QQmlEngine engine;
        ui::setUpQmlEngine(engine);
        ui::ApplicationDelegate delegate;
        delegate.setQmlEngine(&engine);
        delegate.install(&model, [] {});
        ui::QuickChatController& quick = *delegate.quickChat();
        quick.toggle();
        QTRY_VERIFY(quick.panel() && quick.panel()->isActive());
        QQuickWindow* panel = quick.panel();

        auto* presentation = findItem(panel->contentItem(), QStringLiteral("toolApproval"));
        QVERIFY(presentation);
        auto* sheet = qvariant_cast<QQuickWindow*>(presentation->property("sheet"));
        QVERIFY(sheet);
        QVERIFY(!sheet->isVisible());
        // A real tool call of the quick chat, with access to a folder on "ask every time".
        QTemporaryDir folder;
        auto workspace = Workspace::open(QUrl::fromLocalFile(folder.path()), false);
        QVERIFY(workspace.ok());
        const auto account = *Uuid::parse(*fixture.service.account().id);
        quick.session().selectModel("dev/echo");
        QVERIFY(quick.session().selectAccess(LocalAccessMode::askEveryTime, *workspace, account, true, false).ok());
        qmdev::ChatRound call;
        call.text = {"Let me look."};
        call.toolCalls = {{"call_1", "read_file", "{\"path\":\"a.txt\"}"}};
        fixture.service.queueChatRounds({call});
        quick.setDraft(QStringLiteral("Read a.txt"));
        quick.send();
        QTRY_VERIFY(sheet->isVisible());
        QCOMPARE(sheet->transientParent(), panel);
        QVERIFY(sheet->width() > 0);
        screenshot(panel, "approval", sheet);
        quick.session().stop();
        QTRY_VERIFY(!sheet->isVisible());
    }

private:
    // Ctrl+Alt(+Space), the quick chat's hot key.
    static constexpr Qt::KeyboardModifiers hotKey = Qt::ControlModifier | Qt::AltModifier;
    // The hot key is taken by the application's own connection to the X server, not by a window: what
    // the keys do is waited for.
    XDesk m_desk{XDesk::Delivery::unobserved};
};

QTEST_MAIN(TestQuickChatPanel)
#include "tst_QuickChatPanel.moc"
