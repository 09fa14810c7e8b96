// The quick chat's rules against the development service and the session's keyring: when the panel
// starts over by itself, what asks before losing work, sending and handing the chat to the main
// window, sign-out, and the panel's size and saved place. The panel is a real window on an X server
// of the test's own.
// test-needs: secret-service
// test-needs: desktop

#include "App/AppFixture.h"

#include "Quillmere/App/AppQuickChatHost.h"
#include "Quillmere/QmlEngineSetup.h"
#include "Quillmere/QuickChat/QuickChatController.h"
#include "Quillmere/QuickChat/QuickChatGeometry.h"

#include "QuillmereKit/Desktop/DesktopPreferences.h"

#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::system_clock;

struct QuickChatFixture {
    QuickChatFixture()
    {
        app.build();
        ui::setUpQmlEngine(engine);
        preferencesDefaults = std::make_unique<UserDefaults>(app.folder.filePath("desktop.conf"));
        preferences = std::make_unique<DesktopPreferences>(*preferencesDefaults);
    }
    ~QuickChatFixture()
    {
        if (controller && controller->context())
            controller->session().stop();
        app.service.releaseHeldStreams();
        controller.reset();
    }

    bool signIn() { return app.signIn(); }
    ui::ApplicationModel& model() { return *app.model; }
    ui::QuickChatController& build()
    {
        controller = std::make_unique<ui::QuickChatController>(std::make_unique<ui::AppQuickChatHost>(model()), *preferences,
                                                               engine, [this] { ++opened; }, [this] { return now; });
        return *controller;
    }
    // Shows the panel as the hot key does and waits until it is on screen.
    bool show()
    {
        controller->toggle();
        return QTest::qWaitFor([&] { return controller->panel() && controller->panel()->isVisible(); }, 10000);
    }
    // The quick chat's question: its own, shown by its panel, never the main window's.
    ui::DialogRequest* prompt() const
    {
        if (app.model->dialogs().current())
            qWarning().noquote() << "The quick chat asked through the main window:" << app.model->dialogs().current()->message();
        return controller ? controller->questions().current() : nullptr;
    }
    // The window that shows it, over the panel.
    QWindow* questionWindow() const
    {
        return controller && controller->panel() ? controller->panel()->findChild<QWindow*>(QStringLiteral("quickChatQuestion"))
                                                 : nullptr;
    }

    AppFixture app;
    QQmlEngine engine;
    std::unique_ptr<UserDefaults> preferencesDefaults;
    std::unique_ptr<DesktopPreferences> preferences;
    Clock::time_point now = Clock::time_point(std::chrono::hours(24 * 365 * 50));
    int opened = 0;
    std::unique_ptr<ui::QuickChatController> controller;
};

// A turn that streams until the service is told to go on.
qmdev::ChatRound heldRound()
{
    qmdev::ChatRound round;
    round.text = {"Working ", "on it"};
    round.holdBeforeEvent = 1;
    return round;
}

} // namespace

class TestQuickChatController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setUpQuickTests(); }
    void init() { failOnAnyWarning(); }

    void signedOutTheMainWindowComesUpAndNoPanelIsBuilt()
    {
        QuickChatFixture fixture;
        auto& controller = fixture.build();
        controller.toggle();
        QTest::qWait(0);
        QCOMPARE(fixture.opened, 1);
        QVERIFY(!controller.panel());
    }

    void idleReset_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("idleSeconds");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("startsOver");
        QTest::newRow("0 never, however long") << 0 << 100 * 24 * 3600 << false << false;
        QTest::newRow("1, half a minute") << 1 << 30 << false << false;
        QTest::newRow("1, one minute") << 1 << 60 << false << true;
        QTest::newRow("5, a second short") << 5 << 299 << false << false;
        QTest::newRow("5, five minutes") << 5 << 300 << false << true;
        QTest::newRow("10, an hour but streaming") << 10 << 3600 << true << false;
        QTest::newRow("30, thirty minutes") << 30 << 1800 << false << true;
        QTest::newRow("7 is no offered delay") << 7 << 3600 << false << false;
    }
    void idleReset()
    {
        QFETCH(int, minutes);
        QFETCH(int, idleSeconds);
        QFETCH(bool, busy);
        QFETCH(bool, startsOver);
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        fixture.preferences->setResetMinutes(minutes);
        auto& controller = fixture.build();
        QVERIFY(fixture.show());
        if (busy) {
            fixture.app.service.queueChatRounds({heldRound()});
            controller.setDraft(QStringLiteral("Hello"));
            controller.send();
            QTRY_VERIFY(controller.session().isStreaming());
        }
        controller.hide();
        QObject* before = controller.sessionObject();
        fixture.now += std::chrono::seconds(idleSeconds);
        QVERIFY(fixture.show());
        // An empty quick chat starts over without a question; a streaming one is never reset.
        QVERIFY(!fixture.prompt());
        QCOMPARE(controller.sessionObject() != before, startsOver);
        QCOMPARE(controller.lastActivity(), fixture.now);
    }

    void aCancelledIdleResetShowsTheOldConversation()
    {
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        auto& controller = fixture.build();
        QVERIFY(fixture.show());
        controller.setDraft(QStringLiteral("keep me"));
        controller.hide();
        QObject* before = controller.sessionObject();
        fixture.now += 11min;
        controller.toggle();
        // The panel comes up with the question in front of it.
        QTRY_VERIFY(fixture.prompt());
        QCOMPARE(fixture.prompt()->message(), QStringLiteral("Start a new quick chat?"));
        QCOMPARE(fixture.prompt()->buttonTitles(), QStringList({"Cancel", "Discard"}));
        QVERIFY(controller.panel()->isVisible());
        QTRY_VERIFY(fixture.questionWindow() && fixture.questionWindow()->isVisible());
        QCOMPARE(fixture.questionWindow()->transientParent(), controller.panel());
        const auto asked = controller.lastActivity();
        fixture.now += 1s;
        QVERIFY(fixture.prompt()->chooseTitled(QStringLiteral("Cancel")));
        // The show goes on once the answer is in: the idle clock restarts from it.
        QTRY_COMPARE(controller.lastActivity(), fixture.now);
        QVERIFY(asked != fixture.now);
        QVERIFY(!fixture.questionWindow()->isVisible());
        QVERIFY(controller.panel()->isVisible());
        QCOMPARE(controller.draft(), QStringLiteral("keep me"));
        QCOMPARE(controller.sessionObject(), before);
    }

    void blanksStartOverSilentlyButQuittingAsks()
    {
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        auto& controller = fixture.build();
        QCOMPARE(awaitTask(controller.confirmQuit()), std::optional(true)); // nothing to lose
        controller.setDraft(QStringLiteral("  \n "));
        QCOMPARE(awaitTask(controller.reset()), std::optional(true));
        QCOMPARE(controller.draft(), QString());

        controller.setDraft(QStringLiteral("  "));
        for (const auto& [choice, quits] : {std::pair{QStringLiteral("Cancel"), false}, {QStringLiteral("Quit"), true}}) {
            std::optional<bool> answer;
            auto ask = [&]() -> QCoro::Task<void> { answer = co_await controller.confirmQuit(); };
            auto asking = ask();
            QTRY_VERIFY(fixture.prompt());
            QCOMPARE(fixture.prompt()->message(), QStringLiteral("Quit with unsaved quick chat changes?"));
            QCOMPARE(fixture.prompt()->informativeText(),
                     QStringLiteral("Open quick chat in Quillmere and choose Save chat to keep the conversation."));
            QVERIFY(fixture.prompt()->chooseTitled(choice));
            QTRY_VERIFY(answer.has_value());
            QCOMPARE(*answer, quits);
            QCOMPARE(controller.draft(), QStringLiteral("  ")); // asking changes nothing
        }
    }

    void sendExpandsStreamsAndTheChatMovesToTheMainWindowWithItsDraft()
    {
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        auto& controller = fixture.build();
        QVERIFY(fixture.show());
        QWindow* panel = controller.panel();
        QCOMPARE(panel->height(), ui::QuickChatGeometry::compactHeight);
        // High enough on the screen for the expanded panel to keep its top edge.
        const QRect area = panel->screen()->availableGeometry();
        panel->setPosition(area.x() + 20, area.y() + 20);
        QTRY_COMPARE(panel->position(), QPoint(area.x() + 20, area.y() + 20));
        const int top = panel->y();

        // Blank text alone sends nothing and leaves the panel compact.
        controller.setDraft(QStringLiteral(" \n"));
        QVERIFY(!controller.canSend());
        controller.send();
        QVERIFY(!controller.isExpanded());

        fixture.app.service.queueChatRounds({heldRound()});
        controller.setDraft(QStringLiteral("Hello"));
        QVERIFY(controller.canSend());
        controller.send();
        QCOMPARE(controller.draft(), QString());
        QVERIFY(controller.isExpanded());
        QTRY_COMPARE(panel->height(), ui::QuickChatGeometry::expandedHeight);
        QCOMPARE(panel->width(), ui::QuickChatGeometry::width);
        QCOMPARE(panel->y(), top);
        QTRY_VERIFY(controller.session().isStreaming());
        QVERIFY(controller.canSend()); // the same button stops it
        // The request arrived: the service waits at its hold.
        QTRY_VERIFY(fixture.app.service.openChatStreams() > 0);
        fixture.app.service.releaseHeldStreams();
        QTRY_VERIFY(!controller.session().isBusy());
        QCOMPARE(controller.session().conversation().turns.size(), std::size_t(1));

        ChatSession* quick = &controller.session();
        ChatContext* quickContext = controller.context();
        controller.setDraft(QStringLiteral("And then?"));
        controller.transfer();
        QTRY_COMPARE(&fixture.model().chat(), quick);
        QCOMPARE(&fixture.model().context(), quickContext);
        QCOMPARE(fixture.model().draft(), std::string("And then?"));
        QTRY_COMPARE(fixture.opened, 1);
        // The quick chat starts over, empty and compact, and the panel hides.
        QVERIFY(&controller.session() != quick);
        QCOMPARE(controller.draft(), QString());
        QVERIFY(!controller.isExpanded());
        QVERIFY(!panel->isVisible());
        QCOMPARE(fixture.model().otherSession(), &controller.session());
    }

    void aRefusedTurnAfterANewChatDoesNotComeBack()
    {
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        auto& controller = fixture.build();
        QVERIFY(fixture.show());
        qmdev::ChatRound failing = heldRound();
        failing.errorAfterText = nlohmann::ordered_json{{"error", {{"message", "Overloaded"}}}};
        fixture.app.service.queueChatRounds({failing});
        controller.setDraft(QStringLiteral("lost prompt"));
        controller.send();
        QTRY_VERIFY(controller.session().isStreaming());
        // New chat while streaming asks; Discard starts over.
        std::optional<bool> reset;
        auto ask = [&]() -> QCoro::Task<void> { reset = co_await controller.reset(); };
        auto asking = ask();
        QTRY_VERIFY(fixture.prompt());
        QVERIFY(fixture.prompt()->chooseTitled(QStringLiteral("Discard")));
        QTRY_COMPARE(reset, std::optional(true));
        fixture.app.service.releaseHeldStreams();
        QTest::qWait(300);
        QCOMPARE(controller.draft(), QString());
    }

    // "New chat" again before its question is in front (a second click): one question, and "Discard"
    // leaves none behind about the conversation it dropped.
    void aNewChatAsksOnceHoweverOftenItIsRequested()
    {
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        auto& controller = fixture.build();
        QVERIFY(fixture.show());
        controller.setDraft(QStringLiteral("keep me"));
        QObject* before = controller.sessionObject();
        controller.newChat();
        controller.newChat();
        QTRY_VERIFY(fixture.prompt());
        QCOMPARE(fixture.prompt()->message(), QStringLiteral("Start a new quick chat?"));
        QCOMPARE(controller.questions().queued(), std::size_t(0));
        QVERIFY(fixture.prompt()->chooseTitled(QStringLiteral("Discard")));
        QTRY_VERIFY(controller.sessionObject() != before);
        QCOMPARE(controller.draft(), QString());
        QTRY_VERIFY(!fixture.questionWindow()->isVisible());
        QVERIFY(!fixture.prompt());
    }

    // The controller may go at any of its waits: a question in front of its panel (starting over, the
    // idle show's, quitting), a turn running, a hand-over the main window asks about. Nothing after
    // the wait runs: the caller hears "no", the main chat is left as it was and no longer counts the
    // quick chat's session.
    void goingAwayAtEachWait_data()
    {
        QTest::addColumn<QString>("wait");
        for (const char* wait : {"start over", "idle show", "quit", "send", "hand over"})
            QTest::newRow(wait) << QString::fromLatin1(wait);
    }
    void goingAwayAtEachWait()
    {
        QFETCH(QString, wait);
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        auto& model = fixture.model();
        auto& controller = fixture.build();
        QVERIFY(fixture.show());
        // The editor takes the keyboard a turn of the event loop after the panel shows: a panel gone
        // before that turn leaves the call nothing to focus (a warning).
        QTest::qWait(50);
        ChatSession* mainChat = &model.chat();
        std::optional<bool> answer;
        const auto hear = [&](QCoro::Task<bool> task) -> QCoro::Task<void> { answer = co_await std::move(task); };
        std::optional<QCoro::Task<void>> hearing;
        controller.setDraft(QStringLiteral("unsent"));
        if (wait == "start over") {
            hearing = hear(controller.reset());
            QTRY_VERIFY(fixture.prompt());
        } else if (wait == "idle show") {
            controller.hide();
            fixture.now += 11min;
            controller.toggle();
            QTRY_VERIFY(fixture.prompt());
        } else if (wait == "quit") {
            hearing = hear(controller.confirmQuit());
            QTRY_VERIFY(fixture.prompt());
        } else if (wait == "send") {
            fixture.app.service.queueChatRounds({heldRound()});
            controller.send();
            QTRY_VERIFY(fixture.app.service.openChatStreams() > 0);
        } else {
            model.setDraft("the main chat's own");
            controller.transfer();
            QTRY_VERIFY(model.dialogs().current());
        }

        fixture.controller.reset();
        QCOMPARE(model.otherSession(), nullptr);
        QCOMPARE(model.otherContext(), nullptr);
        if (auto* question = model.dialogs().current())
            QVERIFY(question->chooseTitled(QStringLiteral("Discard")));
        fixture.app.service.releaseHeldStreams();
        QTest::qWait(200);
        if (hearing)
            QCOMPARE(answer, std::optional(false));
        QCOMPARE(&model.chat(), mainChat);
        QVERIFY(!model.chat().isBusy());
    }

    void signingOutClearsTheQuickChatWithoutAsking()
    {
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        auto& controller = fixture.build();
        QVERIFY(fixture.show());
        controller.setDraft(QStringLiteral("unsent"));
        QObject* before = controller.sessionObject();
        // The application model reaches the quick chat through its clear hook when it stops the
        // account's local work.
        QVERIFY(fixture.app.signOut());
        QTRY_VERIFY(!controller.panel()->isVisible());
        QCOMPARE(controller.draft(), QString());
        QVERIFY(controller.sessionObject() != before);
        // Signed out, the hot key brings up the main window instead.
        controller.toggle();
        QTRY_COMPARE(fixture.opened, 1);
        QVERIFY(!controller.panel()->isVisible());
    }

    void theCompactPanelGrowsWithTheEditorAndPendingFiles()
    {
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        auto& controller = fixture.build();
        QVERIFY(fixture.show());
        QWindow* panel = controller.panel();
        controller.editorDidResize(100);
        QTRY_COMPARE(panel->height(), 236);
        QTemporaryDir folder;
        QFile file(folder.filePath("notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a note\n");
        file.close();
        controller.context()->receiveFileUrls({QUrl::fromLocalFile(file.fileName())});
        QTRY_VERIFY2(controller.context()->attachments().files().size() == 1, qPrintable(controller.context()->errorText()));
        QTRY_COMPARE(panel->height(), 296); // 180 + 56 + 60
        controller.context()->close();
        QTRY_COMPARE(panel->height(), 236);
    }

    void thePanelComesBackWhereItWasLeft()
    {
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        ui::AppStorage::instance().defaults().remove(ui::QuickChatController::positionKey);
        {
            auto& controller = fixture.build();
            QVERIFY(fixture.show());
            controller.panel()->setPosition(40, 60);
            QTRY_COMPARE(ui::AppStorage::instance().defaults().string(ui::QuickChatController::positionKey),
                         std::optional<std::string>("{40, 240}"));
        }
        fixture.controller.reset();
        auto& again = fixture.build();
        QVERIFY(fixture.show());
        QCOMPARE(again.panel()->position(), QPoint(40, 60));

        // A place on a screen that is gone: centred.
        fixture.controller.reset();
        ui::AppStorage::instance().defaults().setString(ui::QuickChatController::positionKey, "{90000, 90000}");
        auto& centred = fixture.build();
        QVERIFY(fixture.show());
        const QRect area = centred.panel()->screen()->availableGeometry();
        QCOMPARE(centred.panel()->geometry().center().x(), area.center().x());
    }

    // Built ahead at idle, the panel stays hidden and takes its place at its first show: a place
    // stored after it was built is the one it comes back to.
    void aPreparedPanelIsPlacedWhenFirstShown()
    {
        QuickChatFixture fixture;
        QVERIFY(fixture.signIn());
        ui::AppStorage::instance().defaults().remove(ui::QuickChatController::positionKey);
        auto& controller = fixture.build();
        controller.preparePanel();
        QQuickWindow* panel = controller.panel();
        QVERIFY(panel);
        QVERIFY(!panel->isVisible());
        controller.preparePanel(); // once only
        QCOMPARE(controller.panel(), panel);
        ui::AppStorage::instance().defaults().setString(ui::QuickChatController::positionKey, "{40, 240}");
        QVERIFY(fixture.show());
        QCOMPARE(controller.panel(), panel);
        QCOMPARE(panel->position(), QPoint(40, 60));
    }
};

QTEST_MAIN(TestQuickChatController)
#include "tst_QuickChatController.moc"
