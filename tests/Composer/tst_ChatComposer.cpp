// test-needs: secret-service
// The main window's composer bound to the application model against the development service: the send
// gate and the editor follow sign-in, the session and the draft; Return sends through the chat
// context; a failed turn gives its text back without losing what was typed meanwhile, and never into
// another chat; stop, saving, files and zero retention; screenshots in every theme.

#include "App/AppFixture.h"
#include "Composer/ComposerScene.h"

#include "Quillmere/Composer/ChatComposerModel.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QQuickItem>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::ApplicationModel;

namespace {

QQuickItem* textArea(QuickScene& view)
{
    return findItem(view.root(), QStringLiteral("textArea"));
}

qm::ui::ChatComposerModel* composerState(QuickScene& view)
{
    return view.item("composer")->property("state").value<qm::ui::ChatComposerModel*>();
}

// Puts the keyboard in the message editor and types `text` there.
void typeInEditor(QuickScene& view, const QString& text)
{
    QQuickItem* area = textArea(view);
    area->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(QTest::qWaitFor([&] { return area->hasActiveFocus(); }));
    typeText(view.window(), text);
}

// Where a composer keeps its draft and finds the chat shown, as the application model's main chat does,
// with the chat shown settable at any moment.
class DraftHolder : public qm::ui::ChatDraft {
    Q_OBJECT
public:
    ChatSession* draftChat() const override { return chat; }
    QString draft() const override { return text; }
    void setDraft(const QString& draft) override { text = draft; }

    ChatSession* chat = nullptr;
    QString text;
};

// The application model and its composer in a window.
struct Shown {
    AppFixture fixture;
    ApplicationModel& model = fixture.build();
    QuickScene view{composerScene, ui::AppTheme::Light, QSize(720, 300),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}}};

    // Signs in and waits until the chat can send.
    bool signIn()
    {
        return fixture.signIn() && QTest::qWaitFor([&] { return model.chat().canSend(); });
    }
};

qmdev::ChatRound failingRound(bool held)
{
    qmdev::ChatRound round;
    round.text = {"Part of an answer"};
    round.errorAfterText = nlohmann::ordered_json{{"error", {{"message", "The model is overloaded."}, {"type", "server_error"}}}};
    if (held)
        round.holdBeforeEvent = 0;
    return round;
}

} // namespace

class tst_ChatComposer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpQuickTests(); }
    void init() { failOnAnyWarning(); }

    // Signed out nothing can be typed or sent; signed in, Return sends what was typed, the draft empties
    // at once and the answer arrives in the chat.
    void sendsTheDraft()
    {
        Shown shown;
        auto& model = shown.model;
        auto& view = shown.view;
        QVERIFY(view.show());
        QQuickItem* send = view.item("sendButton");
        QVERIFY(textArea(view)->property("readOnly").toBool());
        QVERIFY(!send->isEnabled());
        model.setDraft("Typed before signing in");
        QVERIFY(!send->isEnabled());
        model.setDraft("");

        QVERIFY(shown.signIn());
        QVERIFY(!textArea(view)->property("readOnly").toBool());
        QVERIFY(!send->isEnabled());
        typeInEditor(view, QStringLiteral("How long is a hull?"));
        QCOMPARE(model.draftText(), QStringLiteral("How long is a hull?"));
        QVERIFY(send->isEnabled());
        QCOMPARE(send->property("symbol").toString(), QStringLiteral("arrow.up"));

        QTest::keyClick(view.window(), Qt::Key_Return);
        QCOMPARE(model.draftText(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!model.chat().isBusy() && model.chat().messages().size() == 2, 30000);
        QCOMPARE(model.chat().messages().front().content, std::string("How long is a hull?"));
        QVERIFY(!model.chat().errorMessage());
        QCOMPARE(model.draftText(), QString());
        // A blank draft closes the gate again, and Return inserts nothing and sends nothing.
        typeInEditor(view, QStringLiteral("   "));
        QVERIFY(!send->isEnabled());
        QTest::keyClick(view.window(), Qt::Key_Return);
        QCOMPARE(model.chat().messages().size(), std::size_t(2));
        QCOMPARE(model.draftText(), QStringLiteral("   "));
    }

    // A failed turn gives the text back: into an empty editor as it was, and ahead of what was typed
    // while the answer streamed when there is something; a chat opened meanwhile keeps its own draft.
    void failedTurnsGiveTheTextBack()
    {
        Shown shown;
        auto& fixture = shown.fixture;
        auto& model = shown.model;
        auto& view = shown.view;
        QVERIFY(view.show());
        QVERIFY(shown.signIn());

        // Nothing typed meanwhile: the text comes back as typed.
        fixture.service.queueChatRounds({failingRound(false)});
        typeInEditor(view, QStringLiteral("First try "));
        QTest::keyClick(view.window(), Qt::Key_Return);
        QCOMPARE(model.draftText(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!model.chat().isBusy(), 30000);
        QVERIFY(model.chat().errorMessage());
        QCOMPARE(model.draftText(), QStringLiteral("First try "));

        // Typed while it streamed: both stay, the sent text first.
        model.setDraft("");
        fixture.service.queueChatRounds({failingRound(true)});
        typeInEditor(view, QStringLiteral("Second try"));
        QTest::keyClick(view.window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(model.chat().isStreaming(), 30000);
        QVERIFY(!textArea(view)->property("readOnly").toBool());
        QCOMPARE(view.item("sendButton")->property("symbol").toString(), QStringLiteral("stop.fill"));
        typeText(view.window(), QStringLiteral("and more"));
        QCOMPARE(model.draftText(), QStringLiteral("and more"));
        // Return while the answer streams sends nothing.
        QTest::keyClick(view.window(), Qt::Key_Return);
        QVERIFY(releaseUntil(fixture.service, [&] { return !model.chat().isBusy(); }));
        QCOMPARE(model.draftText(), QStringLiteral("Second try\n\nand more"));

        // Another chat opened while the turn ran: its draft is not touched, the text goes nowhere.
        model.setDraft("");
        fixture.service.queueChatRounds({failingRound(true)});
        typeInEditor(view, QStringLiteral("Lost message"));
        QTest::keyClick(view.window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(model.chat().isStreaming(), 30000);
        ChatSession* before = &model.chat();
        model.newChat();
        QTRY_VERIFY_WITH_TIMEOUT(&model.chat() != before || model.dialogs().current(), 30000);
        if (auto* prompt = model.dialogs().current())
            prompt->chooseTitled(QStringLiteral("Discard"));
        QVERIFY(releaseUntil(fixture.service, [&] { return &model.chat() != before; }));
        QTest::qWait(200);
        QTRY_VERIFY(!model.chat().isBusy());
        QCOMPARE(model.draftText(), QString());
    }

    // A turn that fails once another chat is shown gives its text to nobody: not to the chat shown now,
    // whose draft stays as it is.
    void noTextBackIntoAnotherChat()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QTRY_VERIFY(model.chat().canSend());
        ChatSession other(model.client(), model.catalog(), std::nullopt, AppFixture::standardDefaults());
        DraftHolder holder;
        holder.chat = &model.chat();
        qm::ui::ChatComposerModel composer;
        composer.setMainChat(&holder);
        composer.setSession(&model.chat());
        composer.setContext(&model.context());
        composer.setAuth(&model.auth());
        composer.setCatalog(&model.catalog());
        composer.setProjects(model.projectsPart()->list());
        composer.setDraft(QStringLiteral("Sent from the first chat"));
        QVERIFY(composer.canSend());

        fixture.service.queueChatRounds({failingRound(true)});
        composer.send();
        QCOMPARE(holder.text, QString());
        QTRY_VERIFY_WITH_TIMEOUT(model.chat().isStreaming(), 30000);
        holder.chat = &other;
        holder.text = QStringLiteral("The other chat's draft");
        QVERIFY(releaseUntil(fixture.service, [&] { return !model.chat().isBusy(); }));
        QVERIFY(model.chat().errorMessage());
        QTest::qWait(50);
        QCOMPARE(holder.text, QStringLiteral("The other chat's draft"));

        // The same chat shown again: the next failure comes back.
        holder.chat = &model.chat();
        composer.setDraft(QStringLiteral("Second"));
        fixture.service.queueChatRounds({failingRound(false)});
        composer.send();
        QTRY_VERIFY_WITH_TIMEOUT(!model.chat().isBusy() && holder.text == QStringLiteral("Second"), 30000);

        // The draft gone while its turn runs (the composer with it): the failed turn ends there and
        // gives its text to nobody.
        auto gone = std::make_unique<DraftHolder>();
        gone->chat = &model.chat();
        composer.setMainChat(gone.get());
        composer.setDraft(QStringLiteral("Third"));
        fixture.service.queueChatRounds({failingRound(true)});
        composer.send();
        QTRY_VERIFY_WITH_TIMEOUT(model.chat().isStreaming(), 30000);
        gone.reset();
        QCOMPARE(composer.mainChat(), nullptr);
        QVERIFY(releaseUntil(fixture.service, [&] { return !model.chat().isBusy(); }));
        QVERIFY(model.chat().errorMessage());
        QTest::qWait(50);
        QCOMPARE(holder.text, QStringLiteral("Second"));
    }

    // While the answer streams the button stops it; while the chat saves, neither editing nor sending.
    void stopsAndSaves()
    {
        Shown shown;
        auto& fixture = shown.fixture;
        auto& model = shown.model;
        auto& view = shown.view;
        QVERIFY(view.show());
        QVERIFY(shown.signIn());
        qmdev::ChatRound held;
        held.text = {"One", " two", " three"};
        held.holdBeforeEvent = 1;
        fixture.service.queueChatRounds({held});
        typeInEditor(view, QStringLiteral("Count"));
        QQuickItem* send = view.item("sendButton");
        QTest::keyClick(view.window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(model.chat().isStreaming(), 30000);
        QVERIFY(send->isEnabled());
        QCOMPARE(send->property("symbol").toString(), QStringLiteral("stop.fill"));
        QVERIFY(QMetaObject::invokeMethod(send, "clicked"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.chat().isBusy(), 30000);
        fixture.service.releaseHeldStreams();
        // Stopped: the turn ended with the stop sentence, and its text came back.
        QVERIFY(model.chat().errorMessage());
        QCOMPARE(model.draftText(), QStringLiteral("Count"));

        // Saving: the editor is read-only and the button disabled.
        qmdev::CannedResponse slow;
        slow.holdBeforeHead = true;
        fixture.service.addCannedResponse("*", "*", slow, -1);
        auto saving = model.chat().save();
        QTRY_VERIFY(model.chat().isSaving());
        QVERIFY(textArea(view)->property("readOnly").toBool());
        QVERIFY(!send->isEnabled());
        fixture.service.clearCannedResponses();
        QVERIFY(releaseUntil(fixture.service, [&] { return !model.chat().isSaving(); }));
        (void)awaitTask(std::move(saving));
        QTRY_VERIFY(!model.chat().isSaving());
        QVERIFY(!textArea(view)->property("readOnly").toBool());
    }

    // The pointer resting on the button as it stops the answer: the tooltip that shows then names what
    // the button now does, whether it was still waiting to show at the click or already showing.
    void tooltipFollowsTheStop_data()
    {
        QTest::addColumn<bool>("tipShownFirst");
        QTest::newRow("clicked before the tooltip shows") << false;
        QTest::newRow("clicked with the tooltip shown") << true;
    }
    void tooltipFollowsTheStop()
    {
        QFETCH(bool, tipShownFirst);
        Shown shown;
        auto& fixture = shown.fixture;
        auto& model = shown.model;
        auto& view = shown.view;
        QVERIFY(view.show());
        QVERIFY(shown.signIn());
        qmdev::ChatRound held;
        held.text = {"One", " two"};
        held.holdBeforeEvent = 1;
        fixture.service.queueChatRounds({held});
        typeInEditor(view, QStringLiteral("Count"));
        QTest::keyClick(view.window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(model.chat().isStreaming(), 30000);

        QQuickItem* send = view.item("sendButton");
        const QPoint centre = send->mapToScene(QPointF(send->width() / 2, send->height() / 2)).toPoint();
        const auto shownTipText = [&]() -> QString {
            QQuickItem* surface = findItem(view.window()->contentItem(), QStringLiteral("toolTipSurface"));
            if (!surface || !surface->isVisible())
                return {};
            for (QQuickItem* child : surface->parentItem()->childItems()) {
                if (child->inherits("QQuickText"))
                    return child->property("text").toString();
            }
            return {};
        };
        hover(view.window(), centre);
        if (tipShownFirst)
            QTRY_COMPARE_WITH_TIMEOUT(shownTipText(), QStringLiteral("Stop response (Ctrl+.)"), 5000);
        QTest::mouseClick(view.window(), Qt::LeftButton, {}, centre);
        QTRY_VERIFY_WITH_TIMEOUT(!model.chat().isBusy(), 30000);
        fixture.service.releaseHeldStreams();
        QCOMPARE(model.draftText(), QStringLiteral("Count"));
        QVERIFY(send->property("hovered").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(shownTipText(), QStringLiteral("Send message"), 5000);
    }

    // Files: dropped files wait as chips and alone open the gate; while importing, and while busy, no.
    // Zero retention shows its caption. A failed catalog closes the gate.
    void filesCatalogAndRetention()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        auto account = fixture.service.account();
        account.zeroRetention = true;
        fixture.service.setAccount(account);
        QuickScene view(composerScene, ui::AppTheme::Light, QSize(720, 300), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        QVERIFY(fixture.signIn());
        QTRY_VERIFY(model.chat().canSend());
        QTRY_VERIFY(view.item("zeroRetentionCaption")->isVisible());

        auto* state = composerState(view);
        QSignalSpy gate(state, &qm::ui::ChatComposerModel::canSendChanged);
        QVERIFY(!state->canSend());
        const QString path = fixture.folder.filePath(QStringLiteral("notes.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Hull notes.\n");
        file.close();
        state->dropFiles({QUrl::fromLocalFile(path)});
        QTRY_VERIFY(!model.context().attachments().files().empty());
        QTRY_VERIFY(findItem(view.root(), QStringLiteral("attachment notes.txt")));
        QVERIFY(state->canSend());

        // A failed catalog refresh closes the gate even with text and files.
        model.setDraft("With text");
        fixture.service.addCannedResponse("GET", "/api/catalog", serverFailure("Catalog down"));
        (void)awaitTask(model.catalog().refresh());
        QVERIFY(model.catalog().errorMessage());
        QVERIFY(!state->canSend());
        QVERIFY(!view.item("sendButton")->isEnabled());
        (void)awaitTask(model.catalog().refresh());
        QVERIFY(state->canSend());

        // Files alone are sent; then they are gone.
        model.setDraft("");
        QVERIFY(state->canSend());
        state->send();
        QTRY_VERIFY_WITH_TIMEOUT(!model.chat().isBusy() && model.chat().messages().size() == 2, 30000);
        QTRY_VERIFY(model.context().attachments().files().empty());
        QVERIFY(!state->canSend());
    }

    // The composer in each theme, empty and with text, at the window's default and minimum sizes.
    void screenshots()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        QTRY_VERIFY(model.chat().canSend());
        for (const QSize size : {QSize(1280, 820), QSize(480, 600)}) {
            const QString suffix = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            for (const auto theme : {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red}) {
                model.setDraft("");
                QuickScene view(composerScene, theme, size, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
                QVERIFY(view.show());
                view.grab(QStringLiteral("composer"), QStringLiteral("empty-") + suffix);
                model.setDraft("A longer question about hulls,\nkeels and the lines between them,\nover three lines.");
                QTRY_VERIFY(view.item("sendButton")->isEnabled());
                view.grab(QStringLiteral("composer"), QStringLiteral("text-") + suffix);
            }
        }
        model.setDraft("");
    }
};

QTEST_MAIN(tst_ChatComposer)
#include "tst_ChatComposer.moc"
