// test-needs: secret-service
// The chat screen over the application model, against the development service: the empty state, a
// streamed answer growing in the transcript, following the end and the way back, the user's and the
// model's message actions, the header's save states and the error banner. Any QML warning fails.

#include "App/AppFixture.h"

#include "Quillmere/App/MainChat.h"
#include "Quillmere/Conversation/TranscriptFollower.h"
#include "Quillmere/Conversation/TranscriptModel.h"
#include "Quillmere/Design/ControlMenuModel.h"
#include "Quillmere/Design/Palette.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include "common/ManualClock.h"
#include "common/app/Contrast.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>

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
        objectName: "header"
        width: parent.width
        host: root.appModel.chatScreen
        sidebarAvailable: false
        contentBeneath: chatView.contentScrolled
    }
    ChatView {
        id: chatView
        objectName: "chatView"
        y: header.height
        width: parent.width
        height: parent.height - header.height
        host: root.appModel.chatScreen
        composer: Component {
            Rectangle {
                objectName: "composerStandIn"
                implicitHeight: 56
                radius: 18
                color: ThemeScope.palette.userBubble
                border.color: ThemeScope.palette.border
                Text {
                    x: 18
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Message"
                    color: ThemeScope.palette.secondary
                    font: Typography.body
                }
            }
        }
    }
}
)qml";

const QString codeAndTable = QStringLiteral(
    "Here is the function:\n\n```cpp\nint add(int a, int b)\n{\n    return a + b;\n}\n```\n\n"
    "| Input | Output |\n|---|---|\n| 1, 2 | 3 |\n| 20, 22 | 42 |\n\nThat is **all**.");

qmdev::ChatRound round(std::vector<std::string> pieces)
{
    qmdev::ChatRound answer;
    answer.text = std::move(pieces);
    return answer;
}

struct ChatScene {
    explicit ChatScene(AppFixture& fixture, QSize size = QSize(1280, 774))
        : view(scene, AppTheme::Light, size, {{QStringLiteral("appModel"), QVariant::fromValue(fixture.model.get())}})
    {
        transcript = view.item("chatView")->property("transcript").value<QQuickItem*>();
        model = transcript->property("transcript").value<TranscriptModel*>();
        follower = transcript->property("follower").value<TranscriptFollower*>();
        list = qobject_cast<QQuickItem*>(transcript->property("view").value<QObject*>());
        tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    QQuickItem* find(const QString& name) const { return findItem(view.root(), name); }
    QList<QQuickItem*> all(const QString& name) const
    {
        QList<QQuickItem*> found;
        QList<QQuickItem*> pending{view.root()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->objectName() == name)
                found << item;
            pending << item->childItems();
        }
        return found;
    }
    // Every screen in the three themes.
    void shoot(const QString& state)
    {
        for (auto theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            view.setTheme(theme);
            view.grab(QStringLiteral("chat"), state);
        }
        view.setTheme(AppTheme::Light);
    }
    // An open popover window (a message's menu), which follows the window's theme.
    void shootPopover(QQuickWindow* popover, const QString& state)
    {
        for (auto theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            view.setTheme(theme);
            view.grab(popover, QStringLiteral("chat"), state);
        }
        view.setTheme(AppTheme::Light);
    }
    // The view shows the end of the transcript.
    bool atEnd() const { return transcript->property("distanceFromEnd").toReal() < 1; }
    QString where() const
    {
        return QStringLiteral("contentY %1 contentHeight %2 originY %3 height %4 distance %5")
            .arg(list->property("contentY").toReal())
            .arg(list->property("contentHeight").toReal())
            .arg(list->property("originY").toReal())
            .arg(list->height())
            .arg(transcript->property("distanceFromEnd").toReal());
    }
    QPointF centre(QQuickItem* item) const { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }
    void click(QQuickItem* item) { QTest::mouseClick(view.window(), Qt::LeftButton, {}, centre(item).toPoint()); }
    void wheel(int steps)
    {
        // Beside the column, where no code block scrolls sideways under the pointer.
        wheelUp(view.window(), list->mapToScene(QPointF(list->width() * 0.08, list->height() / 2)), steps);
    }

    QuickScene view;
    QQuickItem* transcript = nullptr;
    TranscriptModel* model = nullptr;
    TranscriptFollower* follower = nullptr;
    QQuickItem* list = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// The application's default window and its smallest.
const QSize windowSizes[] = {QSize(1280, 820), QSize(480, 600)};

struct SignedIn : AppFixture {
    SignedIn()
    {
        build();
        signedIn = signIn();
    }
    bool signedIn = false;
};

bool sendMessage(ui::ApplicationModel& model, const std::string& text)
{
    auto sent = awaitTask(model.context().send(text, model.chat(), model.projects()));
    return sent.value_or(false);
}

// "Saving…" beside its indicator on the save button, which cannot be pressed meanwhile: both stand
// out from the button's fill as text and its graphics must (3:1), in each theme.
void savingReads(ChatScene& chat, QQuickItem* save)
{
    QQuickItem* indicator = chat.find(QStringLiteral("savingIndicator"));
    QVERIFY(indicator && indicator->isVisible());
    auto* label = save->property("contentItem").value<QQuickItem*>();
    QVERIFY(label);
    const auto inScene = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    for (auto theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
        chat.view.setTheme(theme);
        // The grab lays the header out first: only then are the button's place and size its own.
        const QImage image = chat.view.grab(QStringLiteral("chat"), QStringLiteral("saving"));
        const QRectF button = inScene(save);
        // The fill, in the button's padding after the label.
        const QColor fill = pixel(image, QPointF(button.right() - save->property("sidePadding").toReal() / 2, button.center().y()));
        const auto standingOut = [&](const QRectF& area) {
            int count = 0;
            const QRect pixels = area.toAlignedRect().intersected(image.rect());
            for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
                for (int x = pixels.left(); x <= pixels.right(); ++x)
                    count += contrast(image.pixelColor(x, y), fill) >= 3.0 ? 1 : 0;
            }
            return count;
        };
        const QString name = ui::AppTheme::rawValue(theme);
        const int text = standingOut(inScene(label));
        const QRectF spinner = inScene(indicator);
        const int spokes = standingOut(spinner);
        // The strokes of a word, not stray pixels.
        QVERIFY2(text >= 60, qPrintable(QStringLiteral("%1: %2 pixels of \"Saving…\" stand out from %3")
                                            .arg(name).arg(text).arg(describe(fill))));
        // At least its leading spoke, 2 by 4 pixels at this size.
        QVERIFY2(spokes >= 8, qPrintable(QStringLiteral("%1: %2 pixels of the indicator stand out").arg(name).arg(spokes)));
    }
    chat.view.setTheme(AppTheme::Light);
}

} // namespace

class TestChatView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        setUpQuickTests();
        // The screens switch at once, so each picture shows a settled state.
        ui::SystemAppearance::instance().setReduceMotion(true);
    }
    void init()
    {
        failOnAnyWarning();
        AppFixture::standardDefaults().setBool("showMessageCost", true);
    }

    void emptyChat()
    {
        SignedIn fixture;
        QVERIFY(fixture.signedIn);
        for (const QSize size : windowSizes) {
            ChatScene chat(fixture, size);
            QVERIFY(chat.view.show());
            QQuickItem* mark = chat.find(QStringLiteral("emptyMark"));
            QQuickItem* composer = chat.find(QStringLiteral("composerStandIn"));
            QVERIFY(mark && mark->isVisible());
            QVERIFY(!chat.transcript->isVisible());
            // The mark 24 above the composer, the two in the vertical middle of the screen.
            const QRectF markRect = mark->mapRectToScene(mark->boundingRect());
            const QRectF composerRect = composer->mapRectToScene(composer->boundingRect());
            QCOMPARE(composerRect.top() - markRect.bottom(), 24.0);
            const QQuickItem* screen = chat.view.item("chatView");
            const qreal middle = screen->mapToScene(QPointF(0, screen->height() / 2)).y();
            QVERIFY(qAbs((markRect.top() + composerRect.bottom() + 20) / 2 - middle) < 2);
            QCOMPARE(chat.find(QStringLiteral("headerTitle"))->property("text").toString(), QStringLiteral("New chat"));
            QQuickItem* save = chat.find(QStringLiteral("saveChat"));
            QCOMPARE(save->property("text").toString(), QStringLiteral("Save chat"));
            QVERIFY(!save->isEnabled());
            chat.shoot(QStringLiteral("empty-%1x%2").arg(size.width()).arg(size.height()));
        }
    }

    // A streamed answer: "Working…" until its first text, then the growing markdown, one row changing;
    // the cost line once it ends; the header offers saving and shows the save's states.
    void streamedAnswer()
    {
        SignedIn fixture;
        QVERIFY(fixture.signedIn);
        ChatScene chat(fixture);
        QVERIFY(chat.view.show());

        qmdev::ChatRound held = round({"Streaming ", "answers ", "arrive ", "piece ", "by ", "piece."});
        held.holdBeforeEvent = 0;
        fixture.service.queueChatRounds({held});
        std::optional<QCoro::Task<void>> turn;
        turn.emplace(fixture.model->chat().send("How do answers arrive?", TurnContext{}));
        QTRY_COMPARE(chat.model->rowCount(), 2);
        QTRY_VERIFY(chat.model->data(chat.model->index(1), TranscriptModel::WorkingRole).toBool());
        QTRY_VERIFY(chat.transcript->isVisible() && !chat.find(QStringLiteral("emptyMark"))->isVisible());
        chat.shoot(QStringLiteral("working"));

        QSignalSpy changes(chat.model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(chat.model, &QAbstractItemModel::modelReset);
        fixture.service.setTokenDelay(std::chrono::milliseconds(30));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.service.openChatStreams(), std::size_t(1), 30000);
        fixture.service.releaseHeldStreams();
        const auto answerText = [&] { return chat.model->data(chat.model->index(1), TranscriptModel::TextRole).toString(); };
        QTRY_VERIFY2(answerText().contains(QStringLiteral("arrive")),
                     qPrintable(answerText() + QStringLiteral(" / ") + QString::fromStdString(fixture.model->chat().conversation().turns.back().replies.front().text)));
        chat.shoot(QStringLiteral("mid-stream"));
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model->chat().isStreaming(), 30000);
        fixture.service.setTokenDelay(std::chrono::milliseconds(0));
        QCOMPARE(chat.model->data(chat.model->index(1), TranscriptModel::TextRole).toString(),
                 QStringLiteral("Streaming answers arrive piece by piece."));
        // Only the answer's row changed, never a reset.
        QCOMPARE(resets.size(), 0);
        for (const auto& change : changes)
            QCOMPARE(change.at(0).value<QModelIndex>().row(), 1);
        // The cost line, in the secondary colour.
        QTRY_VERIFY(!chat.all(QStringLiteral("noticeLine")).isEmpty());
        QVERIFY(chat.all(QStringLiteral("noticeLine")).first()->property("text").toString().contains(QLatin1Char('$')));

        // Saving: "Save chat", then "Saved" with its check mark.
        QQuickItem* save = chat.find(QStringLiteral("saveChat"));
        QTRY_VERIFY(save->isEnabled());
        QCOMPARE(save->property("help").toString(), QStringLiteral("Save chat (Ctrl+S)"));
        chat.click(save);
        QTRY_VERIFY(chat.find(QStringLiteral("savedIndicator"))->isVisible());
        QVERIFY(!save->isVisible());
        chat.shoot(QStringLiteral("saved"));

        // A save that fails offers to retry, with the service's words as its help.
        // (A chat saved before is saved again after each turn.)
        fixture.service.queueChatRounds({round({"Again."})});
        fixture.service.addCannedResponse("PUT", "*", serverFailure("Disk full."), -1);
        QVERIFY(sendMessage(*fixture.model, "Once more"));
        QTRY_VERIFY(save->isVisible() && save->isEnabled());
        QTRY_COMPARE(save->property("text").toString(), QStringLiteral("Retry save"));
        // The retry held on its way: "Saving…" and its indicator, which read in every theme.
        fixture.service.clearCannedResponses();
        qmdev::CannedResponse heldSave = serverFailure("Disk full.");
        heldSave.holdBeforeHead = true;
        fixture.service.addCannedResponse("PUT", "*", heldSave);
        chat.click(save);
        QTRY_VERIFY(fixture.model->chat().isSaving());
        QTRY_COMPARE(save->property("text").toString(), QStringLiteral("Saving…"));
        QVERIFY(!save->isEnabled());
        savingReads(chat, save);
        fixture.service.releaseHeldStreams();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!fixture.model->chat().isSaving());
        QTRY_COMPARE(save->property("text").toString(), QStringLiteral("Retry save"));
        QVERIFY(save->property("help").toString().contains(QStringLiteral("Disk full.")));
        QTRY_VERIFY(chat.find(QStringLiteral("saveError"))->isVisible());
        fixture.service.clearCannedResponses();
    }

    // A long chat with code and a table keeps to its end while answers stream in; a user's scroll away
    // stops that and brings the way back.
    void longChatFollowsTheEnd()
    {
        SignedIn fixture;
        QVERIFY(fixture.signedIn);
        for (const QSize size : windowSizes) {
            ChatScene chat(fixture, size);
            QVERIFY(chat.view.show());
            if (fixture.model->chat().conversation().turns.empty()) {
                for (int i = 0; i < 4; ++i) {
                    fixture.service.queueChatRounds({round({codeAndTable.toStdString()})});
                    QVERIFY(sendMessage(*fixture.model, "Show me code and a table, please (" + std::to_string(i) + ")"));
                }
            }
            QTRY_COMPARE(chat.model->rowCount(), 8);
            QTRY_VERIFY2(chat.atEnd(), qPrintable(chat.where()));
            QVERIFY(chat.follower->follow());
            QVERIFY(!chat.find(QStringLiteral("scrollToBottom"))->isVisible());
            chat.shoot(QStringLiteral("long-%1x%2").arg(size.width()).arg(size.height()));
        }

        ChatScene chat(fixture);
        QVERIFY(chat.view.show());
        QTRY_VERIFY2(chat.atEnd(), qPrintable(chat.where()));
        // The transcript runs under the header: its hairline shows.
        QQuickItem* hairline = chat.find(QStringLiteral("headerHairline"));
        QVERIFY(hairline);
        QVERIFY(hairline->isVisible());
        // The user scrolls up: following stops, and new text does not move the view.
        chat.wheel(5);
        QTRY_VERIFY(!chat.follower->follow());
        QTRY_VERIFY(!chat.list->property("moving").toBool());
        QVERIFY(chat.find(QStringLiteral("scrollToBottom"))->isVisible());
        const qreal away = chat.list->property("contentY").toReal();
        // At the transcript's start nothing is beneath the header: no hairline.
        chat.list->setProperty("contentY", chat.list->property("originY").toReal() - chat.list->property("topMargin").toReal());
        QTRY_VERIFY2(!hairline->isVisible(), qPrintable(chat.where()));
        const auto number = [&](const char* name) { return chat.list->property(name).toReal(); };
        chat.list->setProperty("contentY", number("contentHeight") + number("originY") + number("bottomMargin") - number("height"));
        QTRY_VERIFY2(hairline->isVisible(), qPrintable(chat.where()));
        chat.list->setProperty("contentY", away);
        qmdev::ChatRound held = round({"A ", "new ", "answer"});
        held.holdBeforeEvent = 2;
        fixture.service.queueChatRounds({held});
        std::optional<QCoro::Task<void>> turn;
        turn.emplace(fixture.model->chat().send("Another", TurnContext{}));
        // A new turn brings the view back to the end and follows again.
        QTRY_VERIFY(chat.follower->follow());
        QTRY_VERIFY2(chat.atEnd(), qPrintable(chat.where()));
        QTRY_COMPARE(fixture.service.openChatStreams(), std::size_t(1));
        QTest::qWait(100);
        chat.wheel(5);
        QTRY_VERIFY2(!chat.follower->follow(), qPrintable(chat.where()));
        QTRY_VERIFY(!chat.list->property("moving").toBool());
        const qreal scrolled = chat.list->property("contentY").toReal();
        QVERIFY(scrolled < away + 2000);
        fixture.service.releaseHeldStreams();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model->chat().isStreaming(), 30000);
        QTest::qWait(50);
        QCOMPARE(chat.list->property("contentY").toReal(), scrolled);
        // The way back.
        chat.click(chat.find(QStringLiteral("scrollToBottom")));
        QTRY_VERIFY(chat.follower->follow());
        QTRY_VERIFY2(chat.atEnd(), qPrintable(chat.where()));
        QTRY_VERIFY(!chat.find(QStringLiteral("scrollToBottom"))->isVisible());
    }

    // Copy and edit on the user's message, copy and retry on the answer; an edit of an earlier turn asks
    // first.
    void messageActions()
    {
        SignedIn fixture;
        QVERIFY(fixture.signedIn);
        ChatScene chat(fixture);
        QVERIFY(chat.view.show());
        fixture.service.queueChatRounds({round({"First answer."}), round({"Second answer."})});
        QVERIFY(sendMessage(*fixture.model, "First <b>question</b>"));
        QVERIFY(sendMessage(*fixture.model, "Second question"));
        QTRY_COMPARE(chat.model->rowCount(), 4);

        QList<QQuickItem*> copies = chat.all(QStringLiteral("copyMessage"));
        QTRY_COMPARE((copies = chat.all(QStringLiteral("copyMessage"))).size(), 2);
        // The copy mark's time runs on a clock of the test's: it lasts until it has been seen and shot.
        auto clock = std::make_shared<ManualClock>();
        chat.model->setTimer(clock);
        chat.click(copies.first());
        QVERIFY2(QGuiApplication::clipboard()->text() == QStringLiteral("First <b>question</b>"),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 visible %6").arg(QGuiApplication::clipboard()->text())
                                .arg(chat.centre(copies.first()).x()).arg(chat.centre(copies.first()).y())
                                .arg(copies.first()->width()).arg(copies.first()->height()).arg(copies.first()->isVisible())));
        QTRY_COMPARE(copies.first()->property("symbol").toString(), QStringLiteral("checkmark"));
        chat.shoot(QStringLiteral("copied"));
        clock->advance(std::chrono::milliseconds(chat.model->copyFeedbackDuration()));
        QTRY_COMPARE(copies.first()->property("symbol").toString(), QStringLiteral("doc.on.doc"));

        // Editing the first turn: the editor opens with its text; sending asks first.
        QList<QQuickItem*> edits = chat.all(QStringLiteral("editMessage"));
        QCOMPARE(edits.size(), 2);
        chat.click(edits.first());
        QTRY_VERIFY(chat.find(QStringLiteral("editor")) && chat.find(QStringLiteral("editor"))->isVisible());
        QCOMPARE(chat.model->editText(), QStringLiteral("First <b>question</b>"));
        chat.model->setEditText(QStringLiteral("First question, edited"));
        chat.shoot(QStringLiteral("editing"));
        fixture.service.queueChatRounds({round({"Edited answer."})});
        chat.click(chat.find(QStringLiteral("sendEdit")));
        QTRY_VERIFY(fixture.model->dialogs().current());
        QCOMPARE(fixture.model->dialogs().current()->message(), QStringLiteral("Replace later messages?"));
        QVERIFY(fixture.model->dialogs().current()->chooseTitled(QStringLiteral("Cancel")));
        QTest::qWait(20);
        QVERIFY(!chat.model->editTurn().isEmpty());
        QCOMPARE(chat.model->turnCount(), 2);
        chat.click(chat.find(QStringLiteral("sendEdit")));
        QTRY_VERIFY(fixture.model->dialogs().current());
        QVERIFY(fixture.model->dialogs().current()->chooseTitled(QStringLiteral("Send edit")));
        QTRY_COMPARE(chat.model->turnCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model->chat().isStreaming(), 30000);
        QTRY_COMPARE(chat.model->data(chat.model->index(1), TranscriptModel::TextRole).toString(), QStringLiteral("Edited answer."));
        QCOMPARE(chat.model->data(chat.model->index(0), TranscriptModel::TextRole).toString(), QStringLiteral("First question, edited"));

        // Retry asks for the last answer again. Its tooltip, in the kit's colours, lies below the
        // button, off the reply above it.
        fixture.service.queueChatRounds({round({"Retried answer."})});
        QQuickItem* retry = nullptr;
        QTRY_VERIFY((retry = chat.find(QStringLiteral("retryResponse"))) && retry->isEnabled());
        hover(chat.view.window(), chat.centre(retry).toPoint());
        QQuickItem* tip = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((tip = findItem(chat.view.window()->contentItem(), QStringLiteral("toolTipSurface"))) && tip->isVisible(), 5000);
        const QRectF tipRect = tip->mapRectToScene(QRectF(0, 0, tip->width(), tip->height()));
        const QRectF retryRect = retry->mapRectToScene(QRectF(0, 0, retry->width(), retry->height()));
        QVERIFY2(tipRect.top() >= retryRect.bottom(), qPrintable(QStringLiteral("tooltip at %1, button ends at %2").arg(tipRect.top()).arg(retryRect.bottom())));
        QCOMPARE(tip->property("color").value<QColor>(), ui::Palette::make(AppTheme::Light, ui::ColorScheme::Light).surface);
        chat.shoot(QStringLiteral("retry-tooltip"));
        chat.click(retry);
        QTRY_COMPARE(chat.model->data(chat.model->index(1), TranscriptModel::TextRole).toString(), QStringLiteral("Retried answer."));
    }

    // The secondary button on a message opens its context menu there, over the message's text too, and
    // the Menu key on the message reached by the arrows at its corner: Copy on every message, Edit on
    // the user's, Retry on the last reply only. The transcript holds one menu window, made on first use
    // and opened for the message asked, whose commands act on that message.
    void contextMenus()
    {
        SignedIn fixture;
        QVERIFY(fixture.signedIn);
        ChatScene chat(fixture);
        QVERIFY(chat.view.show());
        fixture.service.queueChatRounds({round({"First answer."}), round({"Second answer."})});
        QVERIFY(sendMessage(*fixture.model, "First question"));
        QVERIFY(sendMessage(*fixture.model, "Second question"));
        QTRY_COMPARE(chat.model->rowCount(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.model->chat().isStreaming(), 30000);

        const auto menuWindows = [&] { return popoverWindowsOf(chat.transcript); };
        QList<QQuickItem*> replies;
        QTRY_COMPARE((replies = chat.all(QStringLiteral("replyActions"))).size(), 2);
        QCOMPARE(menuWindows(), 0);
        QQuickItem* menu = chat.find(QStringLiteral("messageMenu"));
        QVERIFY(menu);
        auto* menuModel = menu->property("model").value<ui::ControlMenuModel*>();
        QVERIFY(menuModel);
        const auto ownerOf = [&] { return menu->property("owner").value<QQuickItem*>(); };
        const auto rightClick = [&](QQuickItem* message) {
            // A menu just closed hands the focus back to the window; the next opens once it is there, as
            // it does when a person moves the pointer and clicks again.
            QTRY_COMPARE(QGuiApplication::focusWindow(), chat.view.window());
            QTest::mouseClick(chat.view.window(), Qt::RightButton, {}, chat.centre(message).toPoint());
        };
        struct Expected {
            QQuickItem* message;
            int rows;
        };
        // The list shows the latest reply last; each message is the row around its actions.
        const Expected messages[] = {{replies.first()->parentItem(), 1}, {replies.last()->parentItem(), 2}};
        for (const Expected& message : messages) {
            rightClick(message.message);
            QTRY_VERIFY(menu->property("presented").toBool());
            QCOMPARE(ownerOf(), message.message);
            QCOMPARE(menuModel->count(), message.rows);
            QVERIFY(QMetaObject::invokeMethod(menu, "close"));
            QVERIFY(!menu->property("presented").toBool());
        }
        QCOMPARE(menuWindows(), 1);

        // From the keyboard: the Menu key on the second reply, reached by the arrows from the end.
        QTRY_COMPARE(QGuiApplication::focusWindow(), chat.view.window());
        chat.list->forceActiveFocus();
        QTest::keyClick(chat.view.window(), Qt::Key_End);
        QTRY_COMPARE(chat.list->property("currentIndex").toInt(), 3);
        QTRY_VERIFY(messages[1].message->hasActiveFocus());
        QTest::keyClick(chat.view.window(), Qt::Key_Menu);
        QTRY_VERIFY(menu->property("presented").toBool());
        QCOMPARE(ownerOf(), messages[1].message);
        chat.shoot(QStringLiteral("reply-menu"));
        chat.shootPopover(chat.transcript->findChild<QQuickWindow*>(QStringLiteral("listMenuPopover")),
                          QStringLiteral("reply-menu-popover"));
        menuModel->choose(0);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Second answer."));
        QVERIFY(!menu->property("presented").toBool());
        // The keys are the reply's again once the window has them back.
        QTRY_COMPARE(QGuiApplication::focusWindow(), chat.view.window());
        QTRY_VERIFY(messages[1].message->hasActiveFocus());

        // The first user message: Copy and Edit; Edit opens the editor with its text.
        const QList<QQuickItem*> users = chat.all(QStringLiteral("userActions"));
        QCOMPARE(users.size(), 2);
        rightClick(users.first()->parentItem());
        QTRY_VERIFY(menu->property("presented").toBool());
        QCOMPARE(ownerOf(), users.first()->parentItem());
        QCOMPARE(menuModel->count(), 2);
        menuModel->choose(1);
        QTRY_VERIFY(chat.find(QStringLiteral("editor")) && chat.find(QStringLiteral("editor"))->isVisible());
        QCOMPARE(chat.model->editText(), QStringLiteral("First question"));
        QCOMPARE(menuWindows(), 1);
    }

    void errors()
    {
        SignedIn fixture;
        QVERIFY(fixture.signedIn);
        for (const QSize size : windowSizes) {
            ChatScene chat(fixture, size);
            QVERIFY(chat.view.show());
            if (fixture.model->chat().conversation().turns.empty()) {
                qmdev::ChatRound failing;
                failing.status = 500;
                fixture.service.queueChatRounds({failing});
                QVERIFY(!sendMessage(*fixture.model, "This will fail"));
            }
            fixture.model->mainChat()->setErrorMessage(QStringLiteral("The chat could not be opened. <a href=\"x\">Try again</a>."));
            QQuickItem* banner = chat.find(QStringLiteral("errorBanner"));
            QTRY_VERIFY(banner->isVisible());
            QCOMPARE(chat.find(QStringLiteral("errorBannerText"))->property("textFormat").toInt(), 0 /* PlainText */);
            QQuickItem* notice = nullptr;
            QTRY_VERIFY((notice = chat.find(QStringLiteral("notice"))) && notice->isVisible());
            QVERIFY(chat.find(QStringLiteral("retryNotice"))->isVisible());
            chat.shoot(QStringLiteral("error-%1x%2").arg(size.width()).arg(size.height()));
            chat.click(chat.find(QStringLiteral("dismissError")));
            QTRY_VERIFY(!banner->isVisible());
            QCOMPARE(fixture.model->mainChat()->errorMessage(), QString());
        }
    }
};

QTEST_MAIN(TestChatView)
#include "tst_ChatView.moc"
