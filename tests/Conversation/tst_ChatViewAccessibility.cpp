// test-needs: secret-service
// test-needs: desktop
// What a screen reader reads of the chat screen, over AT-SPI on a real accessibility bus: every control
// named with its role, the messages by who wrote them, and the transcript moved through by keyboard.

#include "App/AppFixture.h"

#include "Quillmere/Conversation/TranscriptModel.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include "common/ManualClock.h"
#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::AppTheme;

namespace {

const QByteArray scene = R"qml(
import Quillmere.App
import Quillmere.Conversation

Item {
    id: root
    required property ApplicationModel appModel
    anchors.fill: parent

    ChatHeader {
        id: header
        width: parent.width
        host: root.appModel.chatScreen
        sidebarAvailable: true
    }
    ChatView {
        objectName: "chatView"
        y: header.height
        width: parent.width
        height: parent.height - header.height
        host: root.appModel.chatScreen
        composer: Component {
            SecondaryButton { objectName: "composerStandIn"; text: "Send" }
        }
    }
}
)qml";

} // namespace

class TestChatViewAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    }

    void init() { failOnAnyWarning(); }

    void namedControlsAndKeyboard()
    {
        AppFixture fixture;
        fixture.build();
        QVERIFY(fixture.signIn());
        fixture.model->navigation()->setSidebarVisible(false);
        qmdev::ChatRound answer;
        answer.text = {"An answer with `code`."};
        fixture.service.queueChatRounds({answer});
        auto sent = awaitTask(fixture.model->context().send("A question", fixture.model->chat(), fixture.model->projects()));
        QVERIFY(sent.value_or(false));

        QuickScene view(scene, AppTheme::Light, QSize(900, 700),
                        {{QStringLiteral("appModel"), QVariant::fromValue(fixture.model.get())}});
        QVERIFY(view.show());
        const AtspiObject app = m_atspi.application();
        QString tree;
        QTRY_VERIFY2(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Retry response")).isNull(),
                     qPrintable(tree = m_atspi.outline(app)));
        tree = m_atspi.outline(app);
        for (const QString& name : {QStringLiteral("Toggle sidebar"), QStringLiteral("New chat"), QStringLiteral("Save chat"),
                                    QStringLiteral("Copy message"), QStringLiteral("Edit message"),
                                    QStringLiteral("Copy response"), QStringLiteral("Retry response")}) {
            const AtspiObject button = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, name);
            QVERIFY2(!button.isNull(), qPrintable(name + QLatin1Char('\n') + tree));
        }
        QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_LIST, QStringLiteral("Transcript")).isNull(), qPrintable(tree));
        QVERIFY2(!m_atspi.find(app, QStringLiteral("You: A question")).isNull(), qPrintable(tree));
        QVERIFY2(!m_atspi.find(app, QStringLiteral("Quillmere response")).isNull(), qPrintable(tree));
        const AtspiObject toggle = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Toggle sidebar"));
        QCOMPARE(m_atspi.description(toggle), QStringLiteral("Show or hide the chat sidebar (Ctrl+Shift+S)."));

        // A press through the screen reader copies. The mark's time runs on a clock of the test's, so
        // it lasts until it has been read: a slow walk of the tree could miss the usual two seconds.
        auto* transcript = view.item("chatView")->property("transcript").value<QQuickItem*>()->property("transcript").value<TranscriptModel*>();
        QVERIFY(transcript);
        auto clock = std::make_shared<ManualClock>();
        transcript->setTimer(clock);
        const AtspiObject copy = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Copy response"));
        QVERIFY(m_atspi.doAction(copy, QStringLiteral("Press")));
        QTRY_VERIFY(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Response copied")).isNull());
        clock->advance(std::chrono::milliseconds(transcript->copyFeedbackDuration()));
        QTRY_VERIFY(m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Response copied")).isNull());

        // The message rows carry the copy and edit actions themselves.
        const AtspiObject question = m_atspi.find(app, ATSPI_ROLE_LABEL, QStringLiteral("You: A question"));
        QVERIFY2(!question.isNull(), qPrintable(tree));
        const QStringList actions = m_atspi.actions(question);
        QVERIFY2(actions.contains(QStringLiteral("Copy")) && actions.contains(QStringLiteral("Edit")), qPrintable(actions.join(u',')));
        QVERIFY(m_atspi.doAction(question, QStringLiteral("Copy")));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("A question"));
        QVERIFY(m_atspi.doAction(question, QStringLiteral("Edit")));
        QTRY_COMPARE(transcript->editText(), QStringLiteral("A question"));
        transcript->cancelEdit();

        // The keyboard: Tab reaches the transcript, Up and Down move through the messages.
        auto* chatView = view.item("chatView");
        auto* list = findItem(chatView, QStringLiteral("transcriptList"));
        QVERIFY(list);
        list->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view.window(), Qt::Key_Up);
        QTRY_COMPARE(list->property("currentIndex").toInt(), 0);
        QTest::keyClick(view.window(), Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        // Tab goes on from the transcript's messages to the composer below it.
        QQuickItem* composer = findItem(chatView, QStringLiteral("composerStandIn"));
        for (int i = 0; i < 12 && !composer->hasActiveFocus(); ++i)
            QTest::keyClick(view.window(), Qt::Key_Tab);
        QVERIFY(composer->hasActiveFocus());
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(TestChatViewAccessibility)
#include "tst_ChatViewAccessibility.moc"
