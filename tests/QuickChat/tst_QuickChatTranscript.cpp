// test-needs: secret-service
// test-needs: desktop
// The quick chat's own transcript over a real chat session and the development service: no rows for
// no turns; bubbles and answers with "Copy" in their menus; only the newest reply's error, with
// "Retry" (which asks the turn again), and its notice lines (errors always, the rest with
// "showMessageCost"); the end kept in view while an answer streams until the user scrolls away, and
// a new message bringing it back. Read over AT-SPI as a screen reader does, and written in Light,
// Dark and Red with QM_SCREENSHOT_DIR. Any QML warning fails.

#include "App/AppFixture.h"

#include "Quillmere/Conversation/TranscriptFollower.h"
#include "Quillmere/Conversation/TranscriptModel.h"
#include "Quillmere/Design/ControlMenuModel.h"
#include "Quillmere/Design/Palette.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Design/ThemeScope.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::AppTheme;

namespace {

const QByteArray scene = R"qml(
import Quillmere.QuickChat
QuickChatTranscript {
    objectName: "quickTranscript"
    anchors.fill: parent
}
)qml";

qmdev::ChatRound round(std::vector<std::string> pieces, bool billing = true)
{
    qmdev::ChatRound answer;
    answer.text = std::move(pieces);
    answer.sendBilling = billing;
    return answer;
}

bool sendMessage(ui::ApplicationModel& model, const std::string& text)
{
    auto sent = awaitTask(model.context().send(text, model.chat(), model.projects()));
    return sent.value_or(false);
}

// The visible items under `root` named `objectName`, in tree order.
QList<QQuickItem*> shown(QQuickItem* root, const QString& objectName)
{
    QList<QQuickItem*> found;
    if (root->objectName() == objectName && root->isVisible())
        found << root;
    for (QQuickItem* child : root->childItems())
        found << shown(child, objectName);
    return found;
}

QStringList texts(const QList<QQuickItem*>& items)
{
    QStringList list;
    for (QQuickItem* item : items)
        list << item->property("text").toString();
    return list;
}

// The transcript in a window of the expanded panel's size, over the fixture's main chat session.
struct Scene {
    explicit Scene(AppFixture& fixture, QSize size = QSize(470, 560))
        : view(scene, AppTheme::Light, size, {{QStringLiteral("session"), QVariant::fromValue<QObject*>(&fixture.model->chat())}})
    {
        root = view.root();
        model = root->property("transcript").value<TranscriptModel*>();
        follower = root->property("follower").value<TranscriptFollower*>();
        list = root->property("view").value<QQuickItem*>();
        tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    // Shown and active, as the panel is when a person uses it.
    bool show()
    {
        if (!view.show())
            return false;
        view.window()->requestActivate();
        return QTest::qWaitForWindowActive(view.window());
    }
    QQuickItem* find(const char* name) const { return findItem(root, QString::fromLatin1(name)); }
    QList<QQuickItem*> all(const char* name) const { return shown(root, QString::fromLatin1(name)); }
    QPointF centre(QQuickItem* item) const { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }
    void click(QQuickItem* item) { QTest::mouseClick(view.window(), Qt::LeftButton, {}, centre(item).toPoint()); }
    void wheelUp(int notches)
    {
        qm::test::wheelUp(view.window(), list->mapToScene(QPointF(list->width() * 0.05, list->height() / 2)), notches);
    }
    void shoot(const QString& state)
    {
        for (const AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            view.setTheme(theme);
            view.grab(QStringLiteral("QuickChatTranscript"), state);
        }
        view.setTheme(AppTheme::Light);
    }

    QuickScene view;
    QQuickItem* root = nullptr;
    TranscriptModel* model = nullptr;
    TranscriptFollower* follower = nullptr;
    QQuickItem* list = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace

class TestQuickChatTranscript : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    }
    void init() { failOnAnyWarning(); }

    void rowsMenusAndNotices()
    {
        AppFixture fixture;
        fixture.build();
        QVERIFY(fixture.signIn());
        Scene quick(fixture);
        QVERIFY(quick.show());

        // No turns: nothing at all, and no way-back button.
        QCOMPARE(quick.model->rowCount(), 0);
        QVERIFY(!quick.find("quickReplyError")->isVisible());
        QVERIFY(quick.all("quickNoticeLine").isEmpty());
        QVERIFY(!quick.find("quickScrollToLatest")->isVisible());
        quick.shoot(QStringLiteral("empty"));

        // An answer with its cost: a bubble, the answer, and no notice line while the cost is hidden.
        fixture.service.queueChatRounds({round({"An ", "answer."})});
        QVERIFY(sendMessage(*fixture.model, "First question"));
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model->chat().isBusy(), 30000);
        QTRY_COMPARE(quick.all("quickUserMessage").size(), 1);
        QTRY_COMPARE(quick.all("quickAssistantMessage").size(), 1);
        QCOMPARE(texts(quick.all("quickUserMessage")), QStringList{"First question"});
        QCOMPARE(texts(quick.all("quickAssistantMessage")), QStringList{"An answer."});
        QVERIFY(quick.all("quickNoticeLine").isEmpty());
        QVERIFY(!quick.find("quickReplyError")->isVisible());
        // With the cost shown: the reply's notice, in the secondary colour.
        quick.root->setProperty("showMessageCost", true);
        QTRY_COMPARE(quick.all("quickNoticeLine").size(), 1);
        QQuickItem* cost = quick.all("quickNoticeLine").constFirst();
        QVERIFY(!cost->property("text").toString().isEmpty());
        QCOMPARE(cost->property("color").value<QColor>(), ui::ThemeScope::of(quick.view.window())->palette()->secondary());
        quick.shoot(QStringLiteral("answer-with-cost"));
        quick.root->setProperty("showMessageCost", false);
        QTRY_VERIFY(quick.all("quickNoticeLine").isEmpty());

        // "Copy" in the transcript's one menu, opened on each message, puts exactly that message on the
        // clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        const std::pair<const char*, QString> rows[] = {{"quickUserMessage", QStringLiteral("First question")},
                                                        {"quickAssistantMessage", QStringLiteral("An answer.")}};
        QQuickItem* menu = findItem(quick.root, QStringLiteral("quickMessageMenu"));
        QVERIFY(menu);
        for (const auto& [rowName, expected] : rows) {
            QQuickItem* row = quick.all(rowName).constFirst();
            QTRY_COMPARE(QGuiApplication::focusWindow(), quick.view.window());
            QTest::mouseClick(quick.view.window(), Qt::RightButton, {}, quick.centre(row).toPoint());
            QTRY_VERIFY(menu->property("presented").toBool());
            QCOMPARE(menu->property("owner").value<QQuickItem*>(), row);
            auto* items = menu->property("model").value<ui::ControlMenuModel*>();
            QCOMPARE(items->count(), 1);
            items->choose(0);
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);
        }
        QCOMPARE(popoverWindowsOf(quick.root), 1);

        // A reply whose charge never came: its warning shows even with the cost hidden, only while
        // it is the newest reply.
        fixture.service.queueChatRounds({round({"Unbilled."}, false)});
        QVERIFY(sendMessage(*fixture.model, "Second question"));
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model->chat().isBusy(), 30000);
        QTRY_COMPARE(quick.all("quickNoticeLine").size(), 1);
        QCOMPARE(quick.all("quickNoticeLine").constFirst()->property("color").value<QColor>(),
                 ui::ThemeScope::of(quick.view.window())->palette()->brand());
        fixture.service.queueChatRounds({round({"Billed."})});
        QVERIFY(sendMessage(*fixture.model, "Third question"));
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model->chat().isBusy(), 30000);
        QTRY_VERIFY(quick.all("quickNoticeLine").isEmpty());
    }

    void theNewestErrorAndRetry()
    {
        AppFixture fixture;
        fixture.build();
        QVERIFY(fixture.signIn());
        Scene quick(fixture);
        QVERIFY(quick.show());

        qmdev::ChatRound failing;
        failing.status = 500;
        fixture.service.queueChatRounds({failing});
        (void)sendMessage(*fixture.model, "Will it fail");
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model->chat().isBusy(), 30000);
        QQuickItem* error = quick.find("quickReplyError");
        QTRY_VERIFY(error->isVisible());
        QQuickItem* retry = quick.find("quickRetry");
        QVERIFY(retry->isEnabled());
        const auto& reply = fixture.model->chat().conversation().turns.back().replies.back();
        QVERIFY(reply.error);
        QQuickItem* line = error->childItems().constFirst();
        // The failure's sentence, and its charge on a line of its own.
        const QString shownError = QString::fromStdString(reply.error->message)
                                       .replace(QStringLiteral(" Billing confirmation"), QStringLiteral("\nBilling confirmation"));
        QCOMPARE(line->property("text").toString(), shownError);
        QCOMPARE(line->property("color").value<QColor>(), ui::ThemeScope::of(quick.view.window())->palette()->brand());
        quick.shoot(QStringLiteral("error"));

        // The screen reader's view of it.
        const AtspiObject app = m_atspi.application();
        QString tree;
        QTRY_VERIFY2(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Retry")).isNull(),
                     qPrintable(tree = m_atspi.outline(app)));
        tree = m_atspi.outline(app);
        QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_LIST, QStringLiteral("Quick chat transcript")).isNull(), qPrintable(tree));
        QVERIFY2(!m_atspi.find(app, QStringLiteral("You: Will it fail")).isNull(), qPrintable(tree));
        QVERIFY2(!m_atspi.find(app, shownError).isNull(), qPrintable(tree));

        // Retry through the screen reader: the turn is asked again, and the error goes with its reply.
        fixture.service.queueChatRounds({round({"Second ", "try."})});
        QVERIFY(m_atspi.doAction(m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Retry")), QStringLiteral("Press")));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.model->chat().conversation().turns.back().replies.back().text == "Second try."
                                     && !fixture.model->chat().isBusy(), 30000);
        QTRY_COMPARE(texts(quick.all("quickUserMessage")), QStringList{"Will it fail"});
        QTRY_COMPARE(texts(quick.all("quickAssistantMessage")), QStringList{"Second try."});
        QTRY_VERIFY(!error->isVisible());
    }

    void followsTheNewestText()
    {
        AppFixture fixture;
        fixture.build();
        QVERIFY(fixture.signIn());
        Scene quick(fixture, QSize(470, 300));
        QVERIFY(quick.show());

        // A long answer held half-way: the end stays in view as it grows.
        std::vector<std::string> pieces;
        for (int i = 0; i < 40; ++i)
            pieces.push_back("Line " + std::to_string(i) + " of a long answer.\n\n");
        qmdev::ChatRound held = round(pieces);
        held.holdBeforeEvent = 30;
        fixture.service.queueChatRounds({held});
        std::optional<QCoro::Task<void>> turn;
        turn.emplace(fixture.model->chat().send("Tell me a lot", TurnContext{}));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.model->chat().isStreaming() && quick.list->property("contentHeight").toDouble() > 600,
                                 30000);
        QTRY_VERIFY(quick.root->property("distanceFromEnd").toDouble() <= TranscriptFollower::nearEnd);
        QVERIFY(quick.follower->follow());
        QVERIFY(!quick.find("quickScrollToLatest")->isVisible());
        QVERIFY(quick.find("quickStreaming")->isVisible());
        quick.shoot(QStringLiteral("streaming"));

        // Scrolled away: it stays put, and the way-back button shows.
        quick.wheelUp(3);
        QTRY_VERIFY(!quick.follower->follow());
        QTRY_VERIFY(quick.find("quickScrollToLatest")->isVisible());
        QTRY_VERIFY(!quick.list->property("moving").toBool());
        fixture.service.releaseHeldStreams();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model->chat().isBusy(), 30000);
        QTest::qWait(200);
        // The rest of the answer came in below, and the view was left where the user put it.
        QVERIFY(!quick.follower->follow());
        QVERIFY(quick.find("quickScrollToLatest")->isVisible());
        QVERIFY(quick.root->property("distanceFromEnd").toDouble() > 300);
        quick.shoot(QStringLiteral("scrolled-away"));

        // A new message always brings the end back and hides the button.
        fixture.service.queueChatRounds({round({"Short."})});
        QVERIFY(sendMessage(*fixture.model, "And now"));
        QTRY_VERIFY(quick.follower->follow());
        QTRY_VERIFY(!quick.find("quickScrollToLatest")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model->chat().isBusy(), 30000);
        QTRY_VERIFY(quick.root->property("distanceFromEnd").toDouble() <= TranscriptFollower::nearEnd);
    }

private:
    AtspiClient m_atspi;
};

QTEST_MAIN(TestQuickChatTranscript)
#include "tst_QuickChatTranscript.moc"
