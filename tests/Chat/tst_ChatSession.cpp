// A ChatSession against the development service: its fields and their notifications, sending a
// turn, stopping it, saving, loading, regenerating and editing.

#include "Chat/ChatFixture.h"

#include "QuillmereKit/Chat/ChatLoopSlots.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Tools/ToolExecutor.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/UntrustedFiles.h"
#include "QuillmereKit/Wire/WebToolSettings.h"

#include "common/FileTree.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qm;
using namespace std::chrono_literals;
using test::ChatFixture;
using test::FlagRecorder;
using test::textRound;
using Json = nlohmann::ordered_json;

namespace {

// Builds the expected text from the error itself, so the tests follow the wording when it changes.
std::string sentence(HarnessError::Code code) { return HarnessError(code).description(); }

// Each call gives the snapshot a new id. The name and text must be ones that make() accepts, as
// its result is dereferenced at once.
AttachmentSnapshot file(std::string name, std::string text)
{
    return *AttachmentSnapshot::make(Uuid::random(), std::move(name), std::move(text));
}

TurnContext contextWith(std::vector<std::string> instructions, std::vector<AttachmentSnapshot> files = {})
{
    TurnContext context;
    context.systemInstructions = std::move(instructions);
    context.attachments = std::move(files);
    return context;
}

// The amount stays a string, as the session shows its digits unchanged: "0.000120" keeps its last
// zero.
Json settledBilling(const char* amount)
{
    return Json{{"object", "quillmere.billing"}, {"state", "settled"}, {"charged_usd", amount}};
}

// Starts send() without waiting for it.
struct Turn {
    Turn(ChatSession& session, std::string text, TurnContext context = {}, CancellationToken cancellation = {})
        : task(run(session.send(std::move(text), std::move(context), std::move(cancellation)), done))
    {
    }
    // Static, with `done` passed by value, so the coroutine frame holds no pointer to the Turn and
    // can outlive it.
    static QCoro::Task<void> run(QCoro::Task<void> send, std::shared_ptr<bool> done)
    {
        co_await send;
        *done = true;
    }
    bool finished() const { return *done; }
    // Shared with the coroutine, which may outlive a test that failed early.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    // Must stay declared after `done`: members are initialised in order of declaration, and
    // starting this task hands `done` to run().
    QCoro::Task<void> task;
};

// Returns only when the whole turn is over, including the completion callback and any automatic
// save.
void send(ChatSession& session, std::string text, TurnContext context = {})
{
    test::awaitTask(session.send(std::move(text), std::move(context)));
}

// The session needs at least one turn with a reply. The reference points into the session's
// record, so fetch it again after the turns have changed.
const SavedConversation::Reply& lastReply(const ChatSession& session)
{
    return session.conversation().turns.back().replies.front();
}

// False for a success as well as for another kind of error or another code, so a test cannot pass
// on the wrong refusal.
bool isHarness(const Result<void>& result, HarnessError::Code code)
{
    if (result)
        return false;
    const auto* harness = result.error().as<HarnessError>();
    return harness && harness->code == code;
}

// A session of the tool model with a scratch workspace folder it may be granted.
struct AccessFixture {
    // Uses "dev/echo" because local access needs a model that calls tools; selectingAccess() shows
    // that "dev/echo-small" is refused.
    AccessFixture() : fixture("dev/echo"), session(fixture.makeSession())
    {
        folder = *Workspace::open(QUrl::fromLocalFile(dir.path()), false);
    }
    // Needs the development service's account to have a valid id, since both optionals are
    // dereferenced.
    Uuid account() const { return *Uuid::parse(*fixture.service.service.account().id); }
    // Passes the flag values that are accepted for modes short of full access. With false for the
    // first flag, selectAccess() answers accessDenied, as selectingAccess() shows.
    Result<void> grant(LocalAccessMode mode = LocalAccessMode::readOnlyWorkspace)
    {
        return session->selectAccess(mode, folder, account(), true, false);
    }

    ChatFixture fixture;
    QTemporaryDir dir;
    std::shared_ptr<const Workspace> folder;
    // Declared last, so it is destroyed first, while the fixture, the directory and the folder it
    // works with still exist.
    std::unique_ptr<ChatSession> session;
};

} // namespace

// Each test builds its own fixture, but ChatLoopSlots::shared() belongs to the whole process. A
// slot left held by one test would still be held in the next, so tests that take slots must
// release them before they end.
class TestChatSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The selection is copied when the session is made. Clearing it in the catalog afterwards
    // affects only the next session, which gets an empty model id and cannot send.
    void creationTakesTheCatalogsSelection()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        QCOMPARE(session->modelID(), std::string("dev/echo-small"));
        QVERIFY(session->canSend());
        QVERIFY(!session->isBusy());
        QCOMPARE(session->conversation().modelSlots, std::vector<std::string>{"dev/echo-small"});
        QCOMPARE(session->conversation().settings, SavedConversation::Settings{});
        // Stays unset for a plain chat; a turn with attachments raises it to 2.
        QVERIFY(!session->conversation().version);

        fixture.catalog.setSelectedModelID(std::nullopt);
        auto withoutModel = fixture.makeSession();
        QCOMPARE(withoutModel->modelID(), std::string());
        QVERIFY(!withoutModel->canSend());
    }

    void creationWithAnAgent_data()
    {
        QTest::addColumn<double>("temperature"); // negative: none
        QTest::addColumn<QString>("text");
        QTest::addRow("none") << -1.0 << "";
        // The setting is stored as text, and whole numbers keep their ".0".
        QTest::addRow("whole number") << 1.0 << "1.0";
        QTest::addRow("zero") << 0.0 << "0.0";
        QTest::addRow("fraction") << 0.7 << "0.7";
        // The text is the shortest that reads back as the same double, so 0.7 is not written as
        // 0.69999999999999996.
        QTest::addRow("shortest round trip") << 1.25 << "1.25";
    }
    // The agent's model takes precedence over the catalog's selection, its prompt becomes the
    // system setting and its temperature becomes text. The setting stays empty when the agent has
    // no temperature.
    void creationWithAnAgent()
    {
        QFETCH(double, temperature);
        QFETCH(QString, text);
        ChatFixture fixture;
        Agent agent{Uuid::random(), "Editor", "Fix the grammar.", "dev/echo", std::nullopt, std::nullopt};
        // The negative marker from the data table leaves the optional unset, while 0 is a real
        // temperature and is set.
        if (temperature >= 0)
            agent.temperature = temperature;
        auto session = fixture.makeSession(agent);
        QCOMPARE(session->modelID(), std::string("dev/echo"));
        QCOMPARE(session->conversation().settings.system, std::string("Fix the grammar."));
        QCOMPARE(QString::fromStdString(session->conversation().settings.temperature), text);
        QCOMPARE(session->conversation().settings.maxTokens, std::string());
        // Creating a chat does not change the application's model.
        QCOMPARE(fixture.catalog.selectedModelID(), std::optional<std::string>("dev/echo-small"));
    }

    // Unlike creation with an agent, applying one to an existing session also moves the catalog's
    // selection. The catalog is asked first, so a refused model leaves the instructions and the
    // temperature as they were.
    void applyingAnAgent()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        const Agent agent{Uuid::random(), "Poet", "Rhyme.", "dev/echo", 1.5, std::nullopt};
        session->applyAgent(agent);
        QCOMPARE(session->modelID(), std::string("dev/echo"));
        QCOMPARE(fixture.catalog.selectedModelID(), std::optional<std::string>("dev/echo"));
        QCOMPARE(session->conversation().settings.system, std::string("Rhyme."));
        QCOMPARE(session->conversation().settings.temperature, std::string("1.5"));
        // The settings changed, but a chat without turns has nothing to lose and does not count as
        // dirty.
        QVERIFY(!session->isDirty());

        // The catalog refuses the model: nothing is applied.
        session->applyAgent(Agent{Uuid::random(), "Ghost", "Boo.", "dev/offline", 0.1, std::nullopt});
        QCOMPARE(session->conversation().settings.system, std::string("Rhyme."));
        QCOMPARE(session->modelID(), std::string("dev/echo"));

        // The chat needs a turn and a save first: only then does dropping the agent show up as an
        // unsaved change.
        send(*session, "Hi");
        QM_VERIFY_OK(*test::awaitTask(session->save()));
        QVERIFY(!session->isDirty());
        // No agent: the model stays, the instructions and temperature go.
        session->applyAgent(std::nullopt);
        QCOMPARE(session->modelID(), std::string("dev/echo"));
        QCOMPARE(session->conversation().settings, SavedConversation::Settings{});
        QVERIFY(session->isDirty());
    }

    // Follows one turn from the typed text to the stored reply. The text is trimmed, the three
    // pieces join to "Hello!", and the charge ends up both in billing() and in the reply's meta.
    void aPlainTurnStreamsIntoTheReplyAndEndsWithItsCharge()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        auto round = textRound({"Hel", "lo", "!"});
        round.billing = settledBilling("0.000120");
        fixture.service.service.queueChatRounds({round});
        // Attached after creation, so it sees only the changes of this turn, each noted as the
        // flag's name with + for on and - for off.
        FlagRecorder flags(*session);
        QSignalSpy conversationChanges(session.get(), &ChatSession::conversationChanged);

        send(*session, "  Hi there \n");

        // Streaming ends first. Completing stays on a little longer because it also covers the
        // completion callback and the automatic save, so isBusy() has to outlast isStreaming().
        QCOMPARE(flags.changes, (std::vector<std::string>{"streaming+", "completing+", "streaming-", "completing-"}));
        const auto& turn = session->conversation().turns.at(0);
        QCOMPARE(turn.user, std::string("Hi there"));
        QVERIFY(!turn.attachments);
        const auto& reply = turn.replies.at(0);
        QCOMPARE(reply.text, std::string("Hello!"));
        QCOMPARE(reply.state, SavedConversation::Reply::State::complete);
        QCOMPARE(reply.finishReason, std::optional<std::string>("stop"));
        QCOMPARE(reply.model, std::string("dev/echo-small"));
        // No tool was called, so there is no message history beyond the reply's text to keep.
        QVERIFY(!reply.exchanges);
        QCOMPARE(reply.meta, (std::vector<SavedConversation::Meta>{{"Charged $0.000120", false}}));
        QVERIFY(!session->conversation().version);
        QVERIFY(session->isDirty());
        QVERIFY(!session->errorMessage());
        QCOMPARE(session->billing()->chargedUSD, std::optional<std::string>("0.000120"));
        QVERIFY(session->usage().has_value());
        // A single plain round reports its amount through billing() and leaves charges() at its
        // default.
        QCOMPARE(session->charges(), RoundCharges{});
        // The slot taken for the turn must be back by the time send() returns.
        QCOMPARE(ChatLoopSlots::shared().runningCount(), 0u);
        // One notification per streamed piece, at least: nobody compares the record per token.
        QVERIFY(conversationChanges.count() >= 3);

        const auto request = fixture.chatRequests().at(0);
        QCOMPARE(request["model"], Json("dev/echo-small"));
        // 1024 is used when the chat's own maxTokens setting is empty.
        QCOMPARE(request["max_tokens"], Json(1024));
        // An empty temperature is left out of the request instead of being sent as null or zero.
        // The tool fields are missing too, as this model does not call tools.
        QVERIFY(!request.contains("temperature"));
        QVERIFY(!request.contains("tools"));
        QVERIFY(!request.contains("tool_choice"));
        QCOMPARE(request["messages"].size(), 2u);
        QCOMPARE(request["messages"][0]["role"], Json("system"));
        QCOMPARE(request["messages"][0]["content"].get<std::string>(),
                 std::string(ChatSession::appSafetyInstruction) + "\n" + WebToolSettings{}.systemPrompt(false));
        QCOMPARE(request["messages"][1], Json({{"role", "user"}, {"content", "Hi there"}}));
    }

    // An empty `message` means the send is dropped silently; only the limit on instructions tells
    // the user something.
    void refusedMessagesChangeNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("tooLongInstructions");
        QTest::addColumn<bool>("unavailableModel");
        QTest::addColumn<QString>("message");
        QTest::addRow("blank without files") << " \n\t " << false << false << "";
        QTest::addRow("model not available") << "Hi" << false << true << "";
        QTest::addRow("instructions over 64 KiB")
            << "Hi" << true << false << QString::fromStdString(sentence(HarnessError::Code::limit));
    }
    // Every check comes before the session changes state, so a refused message raises no flag,
    // records no turn and sends no request.
    void refusedMessagesChangeNothing()
    {
        QFETCH(QString, text);
        QFETCH(bool, tooLongInstructions);
        QFETCH(bool, unavailableModel);
        QFETCH(QString, message);
        ChatFixture fixture;
        // Set in the catalog before the session is made, so the session starts with a model it
        // cannot send to.
        if (unavailableModel)
            fixture.catalog.setSelectedModelID("dev/offline");
        auto session = fixture.makeSession();
        FlagRecorder flags(*session);
        TurnContext context;
        // 40,000 + 25,537 = 65,537 bytes, one more than 64 KiB. Only the texts count towards the
        // limit, not the newline that joins them, since 65,536 bytes pass further down.
        if (tooLongInstructions)
            context.systemInstructions = {std::string(40'000, 'a'), std::string(25'537, 'b')};
        send(*session, text.toStdString(), context);
        QVERIFY(flags.changes.empty());
        QVERIFY(session->conversation().turns.empty());
        QCOMPARE(session->errorMessageText(), message);
        QCOMPARE(fixture.service.service.requestCount("POST", "/api/chat"), 0u);

        // Exactly 64 KiB of instructions pass.
        if (tooLongInstructions) {
            // Takes off the single surplus byte. The same session then accepts the message, so the
            // refusal left nothing behind that blocks it.
            context.systemInstructions.back().pop_back();
            send(*session, "Hi", context);
            QCOMPARE(session->conversation().turns.size(), 1u);
        }
    }

    // A file makes up for missing text: the turn is recorded with an empty user text and still
    // goes to the model.
    void aBlankMessageWithAFileIsSent()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        send(*session, "  \n", contextWith({}, {file("notes.txt", "remember the milk")}));
        const auto& turn = session->conversation().turns.at(0);
        QCOMPARE(turn.user, std::string());
        QCOMPARE(turn.attachments->at(0).relativeName, std::string("notes.txt"));
        // Attachments need version 2 of the record, which is set as soon as the turn is recorded.
        QCOMPARE(session->conversation().version, std::optional<std::int64_t>(2));
        const auto request = fixture.chatRequests().at(0);
        const auto content = request["messages"][1]["content"].get<std::string>();
        // The composed content: no text, a blank line, then the untrusted-files envelope.
        QCOMPARE(content, "\n\n" + *UntrustedFiles::envelope(turn.attachments.value()));
    }

    // Each row gives the context's instructions, the chat's own instructions and the single system
    // message they must produce together with the web prompt.
    void theSystemMessageIsComposedOnce_data()
    {
        QTest::addColumn<QStringList>("instructions");
        QTest::addColumn<QString>("chatInstructions");
        QTest::addColumn<QString>("expected");
        const auto web = QString::fromStdString(WebToolSettings{}.systemPrompt(false));
        const auto safety = QString::fromStdString(std::string(ChatSession::appSafetyInstruction));
        QTest::addRow("nothing given") << QStringList() << "" << safety + "\n" + web;
        // The empty entry is dropped and leaves no blank line. The safety sentence appears only
        // when the context brings no instructions of its own.
        QTest::addRow("context instructions replace the safety sentence")
            << QStringList{"Be brief.", "", "Project: ships."} << "" << "Be brief.\nProject: ships.\n" + web;
        // Two spaces are not empty, so they are kept untrimmed and still displace the safety
        // sentence. The order is context, web prompt, then the chat's instructions.
        QTest::addRow("chat instructions last, spaces kept") << QStringList{"  "} << "Speak French."
                                                             << "  \n" + web + "\nSpeak French.";
    }
    void theSystemMessageIsComposedOnce()
    {
        QFETCH(QStringList, instructions);
        QFETCH(QString, chatInstructions);
        QFETCH(QString, expected);
        ChatFixture fixture;
        // A loaded chat with its own instructions: its history starts with a system message.
        SavedConversation record(std::nullopt, {"dev/echo-small"}, {chatInstructions.toStdString(), "", ""},
                                 {SavedConversation::Turn("Earlier", {SavedConversation::Reply(0, "dev/echo-small", "Yes.",
                                                                         SavedConversation::Reply::State::complete)})});
        const Uuid id = Uuid::random();
        fixture.service.service.issueToken();
        // Stored through the client, so that load() below reads the settings back from the service
        // as it would for any saved chat.
        QM_VERIFY_OK(*test::awaitTask(fixture.service.client->saveChat(id, record)));
        auto session = fixture.makeSession();
        QM_VERIFY_OK(*test::awaitTask(session->load(id)));
        std::vector<std::string> texts;
        for (const auto& text : instructions)
            texts.push_back(text.toStdString());
        send(*session, "Now", contextWith(texts));
        const auto messages = fixture.chatRequests().at(0)["messages"];
        // System, "Earlier", its answer and "Now". A fifth message would mean that the chat's
        // instructions were sent as a second system message.
        QCOMPARE(messages.size(), 4u);
        QCOMPARE(messages[0]["role"], Json("system"));
        QCOMPARE(QString::fromStdString(messages[0]["content"].get<std::string>()), expected);
        QCOMPARE(messages[1]["content"], Json("Earlier"));
        QCOMPARE(messages[3]["content"], Json("Now"));
    }

    // Both settings are free text. A maxTokens that is not a whole number falls back to 1024, and
    // an unreadable temperature is left out, without an error in either case.
    void theChatSettingsShapeTheRequest_data()
    {
        QTest::addColumn<QString>("maxTokens");
        QTest::addColumn<QString>("temperature");
        QTest::addColumn<qint64>("expectedMaxTokens");
        QTest::addColumn<QString>("expectedTemperature"); // "" when left out
        QTest::addRow("empty") << "" << "" << qint64(1024) << "";
        QTest::addRow("exponent is not an integer") << "1e3" << "0.7" << qint64(1024) << "0.7";
        // One leading plus sign is accepted, and the request then carries the plain number 256.
        QTest::addRow("plus sign") << "+256" << "1" << qint64(256) << "1";
        // A negative number is still an integer and goes out unchanged. The temperature, unlike
        // maxTokens, may use an exponent.
        QTest::addRow("negative sent as is") << "-5" << "1e-1" << qint64(-5) << "0.1";
        // Surrounding spaces are not skipped: " 5" does not count as 5 but falls back to 1024.
        QTest::addRow("spaces") << " 5" << " 0.5" << qint64(1024) << "";
        // Twenty digits do not fit in 64 bits; the value is dropped for the default and not
        // clamped to the largest integer.
        QTest::addRow("beyond 64 bits") << "99999999999999999999" << "abc" << qint64(1024) << "";
        // Only one sign is taken off, so "+-5" is no number, while "+2" is read as 2.
        QTest::addRow("two signs") << "+-5" << "+2" << qint64(1024) << "2";
    }
    void theChatSettingsShapeTheRequest()
    {
        QFETCH(QString, maxTokens);
        QFETCH(QString, temperature);
        QFETCH(qint64, expectedMaxTokens);
        QFETCH(QString, expectedTemperature);
        ChatFixture fixture;
        SavedConversation record(std::nullopt, {"dev/echo-small"}, {"", maxTokens.toStdString(), temperature.toStdString()},
                                 {SavedConversation::Turn("Earlier", {SavedConversation::Reply(0, "dev/echo-small", "Yes.",
                                                                         SavedConversation::Reply::State::complete)})});
        const Uuid id = Uuid::random();
        QM_VERIFY_OK(*test::awaitTask(fixture.service.client->saveChat(id, record)));
        auto session = fixture.makeSession();
        QM_VERIFY_OK(*test::awaitTask(session->load(id)));
        send(*session, "Go");
        const auto request = fixture.chatRequests().at(0);
        // Read as a 64-bit integer, so the negative row is compared with its sign.
        QCOMPARE(request["max_tokens"].get<qint64>(), expectedMaxTokens);
        if (expectedTemperature.isEmpty())
            QVERIFY(!request.contains("temperature"));
        else
            QCOMPARE(request["temperature"].get<double>(), expectedTemperature.toDouble());
    }

    // Differs from "abc", which is simply left out: "nan" does read as a number but cannot be
    // sent, so the turn is recorded with an error and no request is made.
    void aTemperatureThatIsNoNumberFailsTheTurn()
    {
        ChatFixture fixture;
        SavedConversation record(std::nullopt, {"dev/echo-small"}, {"", "", "nan"},
                                 {SavedConversation::Turn("Earlier", {SavedConversation::Reply(0, "dev/echo-small", "Yes.",
                                                                         SavedConversation::Reply::State::complete)})});
        const Uuid id = Uuid::random();
        QM_VERIFY_OK(*test::awaitTask(fixture.service.client->saveChat(id, record)));
        auto session = fixture.makeSession();
        QM_VERIFY_OK(*test::awaitTask(session->load(id)));
        send(*session, "Go");
        QCOMPARE(fixture.service.service.requestCount("POST", "/api/chat"), 0u);
        // The loaded turn's reply is complete, so an error here belongs to the newly recorded
        // turn.
        QCOMPARE(lastReply(*session).state, SavedConversation::Reply::State::error);
        QVERIFY(session->errorMessage());
    }

    // 16 pieces of 65,536 bytes make 1,048,576, the full limit; the second row adds one byte to
    // that.
    void theReplyTextIsBounded_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addRow("exactly the limit") << 0;
        QTest::addRow("one byte more") << 1;
    }
    void theReplyTextIsBounded()
    {
        QFETCH(int, extra);
        ChatFixture fixture;
        auto session = fixture.makeSession();
        // Two rounds' worth of text in one round: 1 MiB in 64 KiB pieces, then the extra byte.
        std::vector<std::string> pieces(16, std::string(65'536, 'x'));
        if (extra)
            pieces.push_back("y");
        fixture.service.service.queueChatRounds({textRound(pieces)});
        send(*session, "Go");
        const auto& reply = lastReply(*session);
        // The size is the same in both rows: what goes over the limit is cut off, and what fits is
        // kept.
        QCOMPARE(reply.text.size(), ChatSession::maxReplyTextBytes);
        if (extra) {
            QCOMPARE(reply.state, SavedConversation::Reply::State::error);
            // Only the start is compared, as the billing summary follows the sentence after a
            // space.
            QVERIFY(session->errorMessage()->starts_with(sentence(HarnessError::Code::limit) + " "));
        } else {
            QCOMPARE(reply.state, SavedConversation::Reply::State::complete);
        }
    }

    // `kind` picks the way the round breaks, and `code` is what the reply's error must carry; it
    // stays empty when the failure is found by the client.
    void aRoundFailureEndsTheTurnWithItsSentence_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("code");
        QTest::addRow("second billing record") << 0 << QString::fromStdString(ClientError(ClientError::Code::invalidResponse).description()) << "";
        QTest::addRow("service error mid-round") << 1 << "The model overheated." << "overheated";
        QTest::addRow("connection dropped") << 2 << QString::fromStdString(ClientError(ClientError::Code::incompleteStream).description()) << "";
    }
    // However the round fails, the text received so far stays in the reply, and the user gets one
    // sentence for the cause followed by one about the charge.
    void aRoundFailureEndsTheTurnWithItsSentence()
    {
        QFETCH(int, kind);
        QFETCH(QString, sentence);
        QFETCH(QString, code);
        ChatFixture fixture;
        auto session = fixture.makeSession();
        auto round = textRound({"Part", "ial"});
        if (kind == 0) {
            // Written out by hand because the round needs two billing records. These events take
            // the place of the composed ones, or the text would arrive twice.
            round.rawEvents = {
                R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":"Partial"},"finish_reason":null}]})" "\n\n",
                R"(data: {"object":"quillmere.billing","state":"settled","charged_usd":"0.01"})" "\n\n",
                R"(data: {"object":"quillmere.billing","state":"settled","charged_usd":"0.02"})" "\n\n",
                "data: [DONE]\n\n"};
        } else if (kind == 1) {
            // The stream's error is reported at its end, after the round's billing.
            round.errorAfterText = Json{{"error", {{"message", "The model overheated."}, {"code", "overheated"}}}};
            // Billed although it failed, so the amount has to reach the user together with the
            // error.
            round.billing = settledBilling("0.000300");
        } else {
            // Without the closing [DONE] the end of the stream counts as a lost connection, even
            // though all the text arrived.
            round.omitDone = true;
            round.sendBilling = false;
        }
        fixture.service.service.queueChatRounds({round});
        send(*session, "Go");
        const auto& reply = lastReply(*session);
        QCOMPARE(reply.text, std::string("Partial"));
        QCOMPARE(reply.state, SavedConversation::Reply::State::error);
        // On a failure the charge goes into the error message and not into meta, so it is not
        // shown twice.
        QVERIFY(reply.meta.empty());
        // For the doubled record the first amount stands: $0.01 is reported, and the $0.02 that
        // broke the protocol is ignored.
        const std::string summary = kind == 0   ? "Charged $0.01"
                                    : kind == 1 ? "Charged $0.000300"
                                                : std::string(ChatSession::billingNotReceived);
        // The session and the stored reply get the same full text, so the explanation is still
        // there when the chat is opened again.
        const std::string full = sentence.toStdString() + " " + summary;
        QCOMPARE(session->errorMessageText(), QString::fromStdString(full));
        QCOMPARE(reply.error->message, full);
        // Only the service supplies a code. The client's own errors leave it unset instead of
        // storing an empty string.
        QCOMPARE(reply.error->code, code.isEmpty() ? std::nullopt : std::optional<std::string>(code.toStdString()));
        QVERIFY(session->isDirty());
        QVERIFY(!session->isBusy());
        QCOMPARE(ChatLoopSlots::shared().runningCount(), 0u);
    }

    // Nothing is streamed here, yet the user's text and file must not vanish: the turn is recorded
    // with an empty reply in the error state.
    void aFailureBeforeTheFirstRoundStillRecordsTheTurn()
    {
        // The echo model calls tools and web search is on, so the account is asked for first.
        ChatFixture fixture("dev/echo");
        fixture.defaults.setBool(WebToolSettings::searchKey, true);
        qmdev::CannedResponse failure;
        failure.status = 500;
        failure.body = R"({"error":{"message":"The account service is down."}})";
        // Makes the account request fail, which happens before the chat request, so the count
        // checked below stays at 0.
        fixture.service.service.addCannedResponse("GET", "/api/account", failure);
        auto session = fixture.makeSession();
        send(*session, "Look this up", contextWith({}, {file("a.txt", "alpha")}));
        QCOMPARE(fixture.service.service.requestCount("POST", "/api/chat"), 0u);
        const auto& turn = session->conversation().turns.at(0);
        QCOMPARE(turn.user, std::string("Look this up"));
        QCOMPARE(turn.replies.at(0).text, std::string());
        QCOMPARE(turn.replies.at(0).state, SavedConversation::Reply::State::error);
        const std::string full = "The account service is down. " + std::string(ChatSession::billingNotReceived);
        QCOMPARE(session->errorMessage(), std::optional<std::string>(full));
        // Attachments make the record version 2 even when the turn failed that early.
        QCOMPARE(session->conversation().version, std::optional<std::int64_t>(2));
        // The empty reply with an error must still form a valid record, or the chat could not be
        // saved afterwards.
        QM_VERIFY_OK(session->conversation().validate());
    }

    // A stop is not a failure of the round: the partial text stays, the state is stopped, and the
    // error carries no code.
    void stoppingDuringARoundKeepsWhatArrived()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        auto round = textRound({"Once", " upon", " a time"});
        // Holding before event 3 lets the first two pieces through and keeps " a time" back, so
        // the stop falls in the middle of the stream.
        round.holdBeforeEvent = 3;
        fixture.service.service.queueChatRounds({round});
        Turn turn(*session, "Tell me a story");
        // Waits for both pieces to arrive; an earlier stop would leave less text than the test
        // expects.
        QTRY_COMPARE(lastReply(*session).text, std::string("Once upon"));
        session->stop();
        QTRY_VERIFY(turn.finished());
        // Let go only after the turn has finished, so the held piece cannot slip into the reply
        // before the stop takes effect.
        fixture.service.service.releaseHeldStreams();
        const auto& reply = lastReply(*session);
        QCOMPARE(reply.text, std::string("Once upon"));
        QCOMPARE(reply.state, SavedConversation::Reply::State::stopped);
        QVERIFY(reply.meta.empty());
        // The billing record comes at the end of the stream and was never read, so the message
        // says that it is missing.
        const std::string full = std::string(ChatSession::stoppedSentence) + " " + std::string(ChatSession::billingNotReceived);
        QCOMPARE(session->errorMessage(), std::optional<std::string>(full));
        QCOMPARE(reply.error->message, full);
        QVERIFY(!reply.error->code);
        QVERIFY(!session->isBusy());
    }

    // The token passed to send() has the same effect as stop(): the turn finishes normally for
    // whoever awaits it, and the reply is marked as stopped.
    void cancellingTheCallerStopsTheTurn()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        auto round = textRound({"Once", " upon"});
        round.holdBeforeEvent = 2;
        fixture.service.service.queueChatRounds({round});
        CancellationSource caller;
        Turn turn(*session, "Tell me a story", {}, caller.token());
        QTRY_COMPARE(lastReply(*session).text, std::string("Once"));
        caller.cancel();
        QTRY_VERIFY(turn.finished());
        fixture.service.service.releaseHeldStreams();
        QCOMPARE(lastReply(*session).state, SavedConversation::Reply::State::stopped);
    }

    // A turn is recorded only once it has a slot. Stopped before that, it leaves no turn, no
    // message and no unsaved change.
    void aStopWhileWaitingForASlotLeavesNoTrace()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        // The gate that sessions use themselves. Taking both of its slots under ids of the test's
        // own forces the session to queue.
        auto& gate = ChatLoopSlots::shared();
        const Uuid first = Uuid::random();
        const Uuid second = Uuid::random();
        QVERIFY(*test::awaitTask(gate.acquire(first)));
        QVERIFY(*test::awaitTask(gate.acquire(second)));
        FlagRecorder flags(*session);
        Turn turn(*session, "Hello");
        // Streaming is already on while the turn waits for a slot, so the user can stop it.
        QVERIFY(session->isStreaming());
        QTRY_COMPARE(gate.waitingCount(), 1u);
        session->stop();
        // Finishes while both slots are still taken, which shows that the stop removed the waiter
        // from the queue and did not wait for its turn to come.
        QTRY_VERIFY(turn.finished());
        gate.release(first);
        gate.release(second);
        QVERIFY(session->conversation().turns.empty());
        QVERIFY(!session->errorMessage());
        QVERIFY(!session->isDirty());
        // The flags still make their full round trip, so an interface that follows them returns to
        // idle.
        QCOMPARE(flags.changes, (std::vector<std::string>{"streaming+", "completing+", "streaming-", "completing-"}));
        QCOMPARE(gate.runningCount(), 0u);
    }

    // The signal is emitted inside send(), before the turn has asked for a slot or sent anything.
    // A stop at this point must be remembered and checked later.
    void aStopFromTheFirstNotificationIsNotLost()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        // Stops only on the change to on; the signal comes again when streaming ends.
        QObject::connect(session.get(), &ChatSession::isStreamingChanged, session.get(), [&] {
            if (session->isStreaming())
                session->stop();
        });
        send(*session, "Hello");
        QVERIFY(session->conversation().turns.empty());
        QCOMPARE(fixture.service.service.requestCount("POST", "/api/chat"), 0u);
        QVERIFY(!session->isBusy());
    }

    // Time is the fixture's clock, moved by hand, so the limit is reached without waiting. The
    // stopped turn looks like one stopped by the user, with the same sentence.
    void theWatchdogStopsATurnAfterTenMinutes()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        auto round = textRound({"Thinking", " hard"});
        round.holdBeforeEvent = 2;
        fixture.service.service.queueChatRounds({round});
        Turn turn(*session, "Think");
        QTRY_COMPARE(lastReply(*session).text, std::string("Thinking"));
        // One second short of the limit. The wait after it gives the event loop time to show a
        // stop that comes too early.
        fixture.clock->advance(ChatSession::watchdogTimeout - 1s);
        QTest::qWait(50);
        QVERIFY(!turn.finished());
        fixture.clock->advance(1s);
        QTRY_VERIFY(turn.finished());
        fixture.service.service.releaseHeldStreams();
        QCOMPARE(lastReply(*session).state, SavedConversation::Reply::State::stopped);
        QVERIFY(session->errorMessage()->starts_with(std::string(ChatSession::stoppedSentence)));
        // The watch ends with the turn.
        QTRY_COMPARE(fixture.clock->sleeperCount(), 0u);
    }

    // While a turn runs, its watchdog sleeps on the clock. It has to be cancelled with the turn,
    // or it could later stop another one.
    void aFinishedTurnEndsItsWatchdog()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        send(*session, "Hello");
        QTRY_COMPARE(fixture.clock->sleeperCount(), 0u);
    }

    // The session listens for the client losing its authorization and stops by itself, without a
    // call to stop().
    void aSignOutStopsTheTurn()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        auto round = textRound({"Secret", " plans"});
        round.holdBeforeEvent = 2;
        fixture.service.service.queueChatRounds({round});
        Turn turn(*session, "Plan");
        QTRY_COMPARE(lastReply(*session).text, std::string("Secret"));
        fixture.service.client->invalidateAuthorization();
        QTRY_VERIFY(turn.finished());
        fixture.service.service.releaseHeldStreams();
        QCOMPARE(lastReply(*session).state, SavedConversation::Reply::State::stopped);

        // Once the session is gone its observer is too.
        session.reset();
        fixture.service.client->invalidateAuthorization();
    }

    // The second send returns at once and is not queued. If it waited for the first, this test
    // would hang, as the first is held until the end.
    void aSecondSendDuringATurnIsRefused()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        auto round = textRound({"One"});
        round.holdBeforeEvent = 2;
        fixture.service.service.queueChatRounds({round});
        Turn first(*session, "First");
        QTRY_COMPARE(lastReply(*session).text, std::string("One"));
        send(*session, "Second");
        QCOMPARE(session->conversation().turns.size(), 1u);
        // The model is fixed for the length of a turn as well, so the reply cannot be credited to
        // another model.
        session->selectModel("dev/echo");
        QCOMPARE(session->modelID(), std::string("dev/echo-small"));
        fixture.service.service.releaseHeldStreams();
        QTRY_VERIFY(first.finished());
        // Counted after the first turn is over, so a second message that had only been postponed
        // would show up here.
        QCOMPARE(fixture.service.service.requestCount("POST", "/api/chat"), 1u);
    }

    // The callback comes first and the save second, so changes made in the callback are part of
    // what is stored. Only a chat that was saved before is saved automatically.
    void theCompletionCallbackThenTheAutomaticSave()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        std::vector<std::string> order;
        // A coroutine, which the session awaits before it starts the automatic save.
        session->setOnCompleted([&]() -> QCoro::Task<void> {
            order.push_back("completed");
            co_return;
        });
        session->setOnSaved([&](const SavedChatSummary& summary) { order.push_back("saved " + summary.title); });
        send(*session, "First");
        // Never saved: the turn does not save it.
        QCOMPARE(order, std::vector<std::string>{"completed"});
        QCOMPARE(fixture.service.service.savedChatCount(), 0u);

        QM_VERIFY_OK(*test::awaitTask(session->save()));
        order.clear();
        FlagRecorder flags(*session);
        send(*session, "Second");
        QCOMPARE(order, (std::vector<std::string>{"completed", "saved First"}));
        // The whole save lies between streaming- and completing-, so the session counts as busy
        // until the chat is stored.
        QCOMPARE(flags.changes, (std::vector<std::string>{"streaming+", "completing+", "streaming-", "saving+",
                                                          "saving-", "completing-"}));
        QVERIFY(!session->isDirty());
        // Reads what the service holds, which proves that the second turn was sent and not just
        // marked as saved.
        const auto stored = Json::parse(*fixture.service.service.savedChat(session->id().toString()));
        QCOMPARE(stored["turns"].size(), 2u);

        // Not allowed: no save, and no sentence.
        session->setSavingAllowed([] { return false; });
        send(*session, "Third");
        QVERIFY(session->isDirty());
        QVERIFY(!session->saveError());
    }

    // The turn itself succeeded, so the failed save is reported apart from errorMessage(), and the
    // chat stays dirty for another attempt.
    void aFailedAutomaticSaveSetsOnlyTheSaveError()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        send(*session, "First");
        QM_VERIFY_OK(*test::awaitTask(session->save()));
        qmdev::CannedResponse failure;
        failure.status = 500;
        failure.body = R"({"error":{"message":"The disk is full."}})";
        // Answers one request only: the save() at the end of the test reaches the service's normal
        // handling and succeeds.
        fixture.service.service.addCannedResponse("PUT", "/api/chats/" + session->id().toString(), failure);
        send(*session, "Second");
        QCOMPARE(session->saveError(), std::optional<std::string>("The disk is full."));
        QVERIFY(!session->errorMessage());
        QVERIFY(session->isDirty());
        QM_VERIFY_OK(*test::awaitTask(session->save()));
        QVERIFY(!session->saveError());
    }

    // Waiters return only after the stopped turn has also been saved, so a caller may close the
    // chat without losing the partial reply.
    void stopAndWaitReturnsAfterTheAutomaticSave()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        send(*session, "First");
        QM_VERIFY_OK(*test::awaitTask(session->save()));
        auto round = textRound({"Slow"});
        round.holdBeforeEvent = 2;
        fixture.service.service.queueChatRounds({round});
        Turn turn(*session, "Second");
        QTRY_COMPARE(lastReply(*session).text, std::string("Slow"));
        std::vector<std::string> order;
        session->setOnSaved([&](const SavedChatSummary&) { order.push_back("saved"); });
        // The coroutine reaches its captures through this lambda object, so it is kept in a
        // variable that outlives both waits. The name is taken by value for the same reason.
        const auto wait = [&](std::string name) -> QCoro::Task<void> {
            co_await session->stopAndWait();
            order.push_back(name);
        };
        // Both waits begin while the stream is held, so two callers are waiting for the same turn.
        auto firstWaiter = wait("first");
        auto secondWaiter = wait("second");
        QTRY_VERIFY(turn.finished());
        fixture.service.service.releaseHeldStreams();
        QTRY_COMPARE(order.size(), 3u);
        // The save comes first, then the waiters in the order in which they called.
        QCOMPARE(order, (std::vector<std::string>{"saved", "first", "second"}));
        QCOMPARE(lastReply(*session).state, SavedConversation::Reply::State::stopped);

        // Idle: returns at once.
        QVERIFY(test::awaitTask(session->stopAndWait()));
    }

    // `loaded` rows put the text into a stored chat, because send() would trim it before a title
    // could be made from it.
    void theFirstSaveGivesATitle_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("title");
        QTest::addRow("first line") << "Plan the trip\nto Lisbon" << false << false << "Plan the trip";
        QTest::addRow("stored text, not trimmed") << "\t Plan" << false << true << "\t Plan";
        QTest::addRow("carriage return") << "Before\rafter" << false << true << "Before";
        QTest::addRow("line separator") << QString("Before") + QChar(0x2028) + "after" << false << false << "Before";
        QTest::addRow("next line") << QString("Before") + QChar(0x0085) + "after" << false << false << "Before";
        // Without any text the first attachment's name serves as the title.
        QTest::addRow("blank message names the file") << " " << true << false << "notes.txt";
        // The limit counts characters, not bytes: 200 of these take 400 bytes in UTF-8.
        QTest::addRow("200 characters") << QString(300, QChar(0x00E9)) << false << false << QString(200, QChar(0x00E9));
        // The letter and its accent count as one character, so 199 more fit after them: 201 code
        // points, but 200 characters.
        QTest::addRow("combining marks count once")
            << QString("e") + QChar(0x0301) + QString(250, 'x') << false << false
            << QString("e") + QChar(0x0301) + QString(199, 'x');
    }
    // A title is made on the first save if the chat has none, from the first line of its first
    // message, and then stays in the conversation.
    void theFirstSaveGivesATitle()
    {
        QFETCH(QString, user);
        QFETCH(bool, withFile);
        QFETCH(bool, loaded);
        QFETCH(QString, title);
        ChatFixture fixture;
        auto session = fixture.makeSession();
        std::vector<AttachmentSnapshot> files;
        if (withFile)
            files.push_back(file("notes.txt", "x"));
        if (loaded) {
            SavedConversation record(std::nullopt, {"dev/echo-small"}, {},
                                     {SavedConversation::Turn(user.toStdString(),
                                                              {SavedConversation::Reply(0, "dev/echo-small", "ok",
                                                                                        SavedConversation::Reply::State::complete)})});
            const Uuid id = Uuid::random();
            QM_VERIFY_OK(*test::awaitTask(fixture.service.client->saveChat(id, record)));
            QM_VERIFY_OK(*test::awaitTask(session->load(id)));
        } else {
            send(*session, user.toStdString(), contextWith({}, files));
        }
        auto saved = test::awaitTask(session->save());
        QM_VERIFY_OK(*saved);
        QCOMPARE(QString::fromStdString((**saved)->title), title);
        // The session adopts the same title it sent, so its record and the stored one agree.
        QCOMPARE(QString::fromStdString(*session->conversation().title), title);
    }

    // A new chat is stored under the session's own id and a loaded one under the id it was loaded
    // from, so saving a loaded chat replaces it and makes no copy.
    void saveUsesTheSessionsIdThenTheSavedOne()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        // Nothing to save: savingAllowed is still asked first.
        session->setSavingAllowed([] { return false; });
        auto refused = test::awaitTask(session->save());
        QVERIFY(!refused->ok());
        // Permission is checked before the content, so even an empty chat gets this error when
        // saving is off.
        QVERIFY(test::isClientError(refused->error(), ClientError::Code::zeroRetention));
        session->setSavingAllowed([] { return true; });
        auto nothing = test::awaitTask(session->save());
        // An empty chat is no failure: the result is ok but holds no summary, and no request is
        // sent.
        QVERIFY(nothing->ok() && !nothing->value());
        QCOMPARE(fixture.service.service.requestCount("PUT", "/api/chats/" + session->id().toString()), 0u);

        send(*session, "Hello");
        auto first = test::awaitTask(session->save());
        QM_VERIFY_OK(*first);
        QCOMPARE((*first)->value().id, session->id());
        QCOMPARE(session->savedID(), std::optional<Uuid>(session->id()));
        QVERIFY(!session->needsDiscardConfirmation());
        QCOMPARE(session->conversation().title, std::optional<std::string>("Hello"));

        // A loaded chat is saved under its own id; a present title, even empty, is kept.
        SavedConversation record(std::string(), {"dev/echo-small"}, {},
                                 {SavedConversation::Turn("Hi", {SavedConversation::Reply(0, "dev/echo-small", "ok",
                                                                     SavedConversation::Reply::State::complete)})});
        const Uuid id = Uuid::random();
        QM_VERIFY_OK(*test::awaitTask(fixture.service.client->saveChat(id, record)));
        auto loaded = fixture.makeSession();
        QM_VERIFY_OK(*test::awaitTask(loaded->load(id)));
        QM_VERIFY_OK(*test::awaitTask(loaded->save()));
        // One PUT comes from the saveChat() call that prepared the test and one from save().
        QCOMPARE(fixture.service.service.requestCount("PUT", "/api/chats/" + id.toString()), 2u);
        // A title that is present but empty is the user's choice; only a missing one is replaced,
        // so "Hi" is not taken.
        QCOMPARE(loaded->conversation().title, std::optional<std::string>(""));
    }

    // The title is set before the request goes out and stays after a failure, so the next attempt
    // sends the same one.
    void aFailedSaveKeepsTheTitleAndSetsTheSaveError()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        send(*session, "Hello");
        qmdev::CannedResponse failure;
        failure.status = 503;
        failure.body = R"({"error":{"message":"Try again later."}})";
        fixture.service.service.addCannedResponse("PUT", "/api/chats/" + session->id().toString(), failure);
        auto failed = test::awaitTask(session->save());
        QVERIFY(!failed->ok());
        QCOMPARE(session->saveError(), std::optional<std::string>("Try again later."));
        QVERIFY(!session->isSaving());
        // Without an id of a stored chat the session still counts as never saved, and later turns
        // are not saved automatically.
        QVERIFY(!session->savedID());
        QVERIFY(session->isDirty());
        QCOMPARE(session->conversation().title, std::optional<std::string>("Hello"));
    }

    // Everything tied to the old conversation goes: its turns, its billing and usage, and its
    // error message.
    void loadReplacesTheConversation()
    {
        ChatFixture fixture;
        SavedConversation record("Trip", {"dev/echo-small", "dev/echo"}, {"Be kind.", "", ""},
                                 {SavedConversation::Turn("Hi", {SavedConversation::Reply(0, "dev/echo-small", "Hello",
                                                                     SavedConversation::Reply::State::complete)})});
        const Uuid id = Uuid::random();
        QM_VERIFY_OK(*test::awaitTask(fixture.service.client->saveChat(id, record)));
        auto session = fixture.makeSession();
        // Gives the session a turn with billing and usage first, so the checks below show that
        // load() clears them.
        send(*session, "Something else");
        FlagRecorder flags(*session);
        QM_VERIFY_OK(*test::awaitTask(session->load(id)));
        QCOMPARE(flags.changes, (std::vector<std::string>{"loading+", "loading-"}));
        QCOMPARE(session->conversation(), record);
        QCOMPARE(session->savedID(), std::optional<Uuid>(id));
        QVERIFY(!session->isDirty());
        QVERIFY(!session->billing());
        QVERIFY(!session->usage());
        QVERIFY(!session->errorMessage());
        const auto messages = session->messages();
        // One turn gives two messages: the user's, which carries the turn's id, and then the
        // reply.
        QCOMPARE(messages.size(), 2u);
        QCOMPARE(messages[0].id, session->conversation().turns[0].id);
        QCOMPARE(messages[1].content, std::string("Hello"));
    }

    void aRecordWithoutTurnsIsNotLoaded()
    {
        ChatFixture fixture;
        const Uuid id = Uuid::random();
        qmdev::CannedResponse empty;
        empty.body = R"({"title":"Empty","gate":["dev/echo-small"],"settings":{"system":"","maxTokens":"","temperature":""},"turns":[]})";
        fixture.service.service.addCannedResponse("GET", "/api/chats/" + id.toString(), empty);
        auto session = fixture.makeSession();
        send(*session, "Keep me");
        // A copy taken before the load, to show that a failed load leaves the open conversation
        // untouched.
        const auto before = session->conversation();
        auto loaded = test::awaitTask(session->load(id));
        QVERIFY(!loaded->ok());
        QCOMPARE(QString::fromStdString(loaded->error().description()), "Quillmere returned an unreadable response.");
        QCOMPARE(session->conversation(), before);
        // The flag has to drop on the error path too, or the session would stay busy.
        QVERIFY(!session->isLoading());
    }

    // The last turn is replaced, not followed by another, and it runs again with the context it
    // was first sent with.
    void regenerateSendsTheLastMessageAgain()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        const auto context = contextWith({"Be terse."});
        send(*session, "One");
        send(*session, "Two", context);
        test::awaitTask(session->regenerate());
        QCOMPARE(session->conversation().turns.size(), 2u);
        QCOMPARE(session->conversation().turns.back().user, std::string("Two"));
        const auto last = fixture.chatRequests().back();
        // regenerate() takes no context, so these instructions can only come from the one
        // remembered for "Two".
        QCOMPARE(last["messages"][0]["content"].get<std::string>().rfind("Be terse.\n", 0), 0u);
        QCOMPARE(last["messages"].back()["content"], Json("Two"));
        // System, "One", its reply and "Two". The old answer to "Two" is left out, so the model
        // does not see what it replaces.
        QCOMPARE(last["messages"].size(), 4u);
    }

    // The context of a turn is not stored with the chat, so after a load the instructions fall
    // back to the safety sentence. The files are stored and are taken from the turn itself.
    void regenerateAfterLoadUsesTheTurnsOwnFiles()
    {
        ChatFixture fixture;
        SavedConversation record(std::nullopt, {"dev/echo-small"}, {},
                                 {SavedConversation::Turn("Read it", {SavedConversation::Reply(0, "dev/echo-small", "Done",
                                                                          SavedConversation::Reply::State::complete)},
                                                          std::vector<AttachmentSnapshot>{file("a.txt", "alpha")})},
                                 2);
        const Uuid id = Uuid::random();
        QM_VERIFY_OK(*test::awaitTask(fixture.service.client->saveChat(id, record)));
        auto session = fixture.makeSession();
        QM_VERIFY_OK(*test::awaitTask(session->load(id)));
        test::awaitTask(session->regenerate());
        const auto request = fixture.chatRequests().at(0);
        // The system message and the repeated question; the old answer "Done" is not sent.
        QCOMPARE(request["messages"].size(), 2u);
        QVERIFY(request["messages"][0]["content"].get<std::string>().starts_with(std::string(ChatSession::appSafetyInstruction)));
        QCOMPARE(request["messages"][1]["content"].get<std::string>(),
                 "Read it\n\n" + *UntrustedFiles::envelope(*session->conversation().turns.at(0).attachments));
        QCOMPARE(session->conversation().turns.at(0).attachments->at(0).text, std::string("alpha"));
    }

    // Replacing a turn also drops those after it, since they answered a history that no longer
    // exists. The edited turn keeps its original context.
    void editAndResendReplacesTheTurnAndWhatFollows()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        send(*session, "One", contextWith({"First context."}));
        send(*session, "Two");
        send(*session, "Three");
        // Copied before the edits, because the turn it belongs to is about to be replaced.
        const Uuid firstID = session->conversation().turns.at(0).id;

        const auto unchanged = session->conversation();
        // A blank text, and on the next line an unknown id, are ignored before anything is cut
        // off.
        test::awaitTask(session->editAndResend(firstID, " \n "));
        test::awaitTask(session->editAndResend(Uuid::random(), "New"));
        QCOMPARE(session->conversation(), unchanged);

        test::awaitTask(session->editAndResend(firstID, "  Uno "));
        QCOMPARE(session->conversation().turns.size(), 1u);
        // Edited text is trimmed just like newly sent text.
        QCOMPARE(session->conversation().turns.at(0).user, std::string("Uno"));
        const auto last = fixture.chatRequests().back();
        QCOMPARE(last["messages"].size(), 2u);
        QVERIFY(last["messages"][0]["content"].get<std::string>().starts_with("First context.\n"));
    }

    // A choice made here also becomes the catalog's selection. A model that is not available is
    // ignored without a message.
    void selectModelFollowsTheCatalog()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        QSignalSpy dirty(session.get(), &ChatSession::isDirtyChanged);
        QSignalSpy conversation(session.get(), &ChatSession::conversationChanged);
        QSignalSpy model(session.get(), &ChatSession::modelIDChanged);

        // The current model on an empty chat changes nothing anyone sees.
        session->selectModel("dev/echo-small");
        QCOMPARE(dirty.count(), 0);
        QCOMPARE(conversation.count(), 0);
        session->selectModel("dev/offline");
        QCOMPARE(session->modelID(), std::string("dev/echo-small"));
        QVERIFY(!session->errorMessage());

        session->selectModel("dev/echo");
        QCOMPARE(session->modelID(), std::string("dev/echo"));
        QCOMPARE(model.count(), 1);
        QCOMPARE(fixture.catalog.selectedModelID(), std::optional<std::string>("dev/echo"));
        // Without turns there is nothing to save, so the new model leaves the chat clean; the same
        // step after a turn marks it dirty.
        QVERIFY(!session->isDirty());

        send(*session, "Hi");
        session->selectModel("dev/echo-small");
        QVERIFY(session->isDirty());
        // A reply keeps the model that wrote it, whatever is chosen afterwards.
        QCOMPARE(session->conversation().turns.at(0).replies.at(0).model, std::string("dev/echo"));
    }

    // Past tool calls are part of the history sent with each turn, so the chat cannot move to a
    // model that does not call tools. Here the refusal is shown to the user, unlike that of an
    // unavailable model.
    void aChatWithToolHistoryKeepsAToolModel()
    {
        ChatFixture fixture("dev/echo");
        ToolCall call;
        call.id = "call_1";
        call.function.name = "web_search";
        call.function.arguments = R"({"query":"weather"})";
        SavedConversation::Reply reply(0, "dev/echo", "Sunny.", SavedConversation::Reply::State::complete);
        // A full tool exchange: the call, its result and the final answer. The result names
        // "call_1", the id of the call it belongs to.
        reply.exchanges = std::vector<ChatMessage>{
            ChatMessage(ChatMessage::Role::assistant, "", std::vector<ToolCall>{call}),
            ChatMessage(ChatMessage::Role::tool, R"({"results":[]})", std::nullopt, std::string("call_1")),
            ChatMessage(ChatMessage::Role::assistant, "Sunny.")};
        SavedConversation record(std::nullopt, {"dev/echo"}, {}, {SavedConversation::Turn("Weather?", {reply})}, 2);
        const Uuid id = Uuid::random();
        QM_VERIFY_OK(*test::awaitTask(fixture.service.client->saveChat(id, record)));
        auto session = fixture.makeSession();
        QM_VERIFY_OK(*test::awaitTask(session->load(id)));
        session->selectModel("dev/echo-small");
        QCOMPARE(session->modelID(), std::string("dev/echo"));
        QCOMPARE(session->errorMessage(), std::optional<std::string>(sentence(HarnessError::Code::unsupportedModel)));
        QVERIFY(!session->isDirty());
        // The agent brings the same unsuitable model, so it is refused as a whole and its
        // instructions are not applied either.
        session->applyAgent(Agent{Uuid::random(), "Small", "Be small.", "dev/echo-small", std::nullopt, std::nullopt});
        QCOMPARE(session->modelID(), std::string("dev/echo"));
        QCOMPARE(session->conversation().settings.system, std::string());
        QVERIFY(!session->isDirty());
    }

    // A selection that is refused does not fall back to the previous access: the old grant is gone
    // afterwards.
    void selectingAccess()
    {
        AccessFixture f;
        ToolExecutor& tools = f.session->tools();
        QM_VERIFY_OK(f.grant());
        QVERIFY(tools.grant());
        QCOMPARE(tools.grant()->chatID(), f.session->id());
        // Kept to show that an identical selection still makes a new grant with its own revision,
        // so the two can be told apart.
        const Uuid revision = tools.grant()->policyRevision();
        QM_VERIFY_OK(f.grant());
        QVERIFY(tools.grant()->policyRevision() != revision);

        // Full access needs the whole computer, and its own confirmation: access ends up off.
        QVERIFY(isHarness(f.session->selectAccess(LocalAccessMode::fullAccess, f.folder, f.account(), true, true),
                          HarnessError::Code::accessDenied));
        QVERIFY(!tools.grant());
        QVERIFY(isHarness(f.session->selectAccess(LocalAccessMode::askEveryTime, f.folder, f.account(), false, false),
                          HarnessError::Code::accessDenied));
        QVERIFY(!tools.grant());

        // A model without tool calling keeps the access it had; off is always accepted.
        QM_VERIFY_OK(f.grant());
        f.session->selectModel("dev/echo-small");
        QVERIFY(!tools.grant()); // a model change drops access
        // Accepted with no folder and both flags false, on a model that could not be granted
        // access.
        QM_VERIFY_OK(f.session->selectAccess(LocalAccessMode::off, nullptr, f.account(), false, false));
        QVERIFY(isHarness(f.grant(), HarnessError::Code::unsupportedModel));
        QVERIFY(!tools.grant());
    }

    // Access cannot change under a running turn. The attempt is refused, takes away the existing
    // grant and stops the turn, so the tools do not go on with the old rights.
    void selectingAccessDuringATurnStopsIt()
    {
        AccessFixture f;
        QM_VERIFY_OK(f.grant());
        auto round = textRound({"Thinking", " on"});
        round.holdBeforeEvent = 2;
        f.fixture.service.service.queueChatRounds({round});
        Turn turn(*f.session, "Think");
        // With a tool model the turn may be recorded only after other requests, so the emptiness
        // check has to come before lastReply().
        QTRY_VERIFY(!f.session->conversation().turns.empty() && lastReply(*f.session).text == "Thinking");
        QVERIFY(isHarness(f.grant(), HarnessError::Code::accessDenied));
        QVERIFY(!f.session->tools().grant());
        QTRY_VERIFY(turn.finished());
        f.fixture.service.service.releaseHeldStreams();
        QCOMPARE(lastReply(*f.session).state, SavedConversation::Reply::State::stopped);
    }

    // An approval that nobody answers counts as a refusal once its lifetime has passed on the
    // fixture's clock. The model is told so and the turn completes normally.
    void anUnansweredApprovalExpiresOnTheSessionsClock()
    {
        AccessFixture f;
        test::writeFile(QFile::encodeName(f.dir.filePath(QStringLiteral("a.txt"))), "hello\n");
        QM_VERIFY_OK(f.grant(LocalAccessMode::askEveryTime));
        auto reads = textRound({"Reading."});
        reads.toolCalls = {{"call_a", "read_file", R"({"path":"a.txt"})"}};
        // Two rounds: the first asks for the file, and the second is the model's answer once it
        // has received the tool's result.
        f.fixture.service.service.queueChatRounds({reads, textRound({" No answer."})});
        Turn turn(*f.session, "Read it");
        // The clock may move only after the request is pending, or its lifetime would start after
        // the jump and never run out.
        QTRY_VERIFY(f.session->tools().pendingApproval().has_value());
        f.fixture.clock->advance(ToolExecutor::approvalLifetime);
        QTRY_VERIFY(turn.finished());
        QCOMPARE(lastReply(*f.session).state, SavedConversation::Reply::State::complete);
        const auto& exchanges = *lastReply(*f.session).exchanges;
        // The call, its result and the final answer. Index 1 is the result, which reports the
        // denial to the model.
        QCOMPARE(exchanges.size(), 3u);
        QVERIFY(exchanges[1].content.find("\"denied\"") != std::string::npos);
    }

    // The texts serve both as row names and as the keys that the test compares to choose its
    // action.
    void whatDropsLocalAccess_data()
    {
        QTest::addColumn<QString>("action");
        for (const char* action : {"select the same model", "apply no agent", "stop and wait", "sign out", "load"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }
    // Access does not survive any of these steps, even those that change nothing else, such as
    // choosing the current model again.
    void whatDropsLocalAccess()
    {
        QFETCH(QString, action);
        AccessFixture f;
        const Uuid saved = f.session->id();
        // Prepared before access is granted, so that only load() itself can be what drops the
        // grant.
        if (action == QLatin1String("load")) {
            send(*f.session, "Hi");
            QM_VERIFY_OK(*test::awaitTask(f.session->save()));
        }
        QM_VERIFY_OK(f.grant());
        if (action == QLatin1String("select the same model"))
            f.session->selectModel("dev/echo");
        else if (action == QLatin1String("apply no agent"))
            f.session->applyAgent(std::nullopt);
        else if (action == QLatin1String("stop and wait"))
            test::awaitTask(f.session->stopAndWait());
        else if (action == QLatin1String("sign out"))
            f.fixture.service.client->invalidateAuthorization();
        else
            QM_VERIFY_OK(*test::awaitTask(f.session->load(saved)));
        QVERIFY(!f.session->tools().grant());
        // The folder has to go along with the grant, so that no tool keeps a path into it.
        QVERIFY(!f.session->tools().workspace());
    }

    // A grant belongs to an account. When the service returns no id, it cannot be matched, so
    // access is dropped and the turn fails before the model is asked.
    void anAccountWithoutIdentityEndsAToolTurnAndDropsAccess()
    {
        AccessFixture f;
        QM_VERIFY_OK(f.grant());
        qmdev::CannedResponse anonymous;
        // The id is null while the rest of the account is filled in, so the request succeeds and
        // only the identity is missing.
        anonymous.body = R"({"id":null,"zero_retention":{"enabled":false},"email":"a@b.c","balance_usd":"1.00","held_usd":"0.00","available_usd":"1.00"})";
        f.fixture.service.service.addCannedResponse("GET", "/api/account", anonymous);
        send(*f.session, "Read my notes");
        QVERIFY(!f.session->tools().grant());
        QCOMPARE(lastReply(*f.session).state, SavedConversation::Reply::State::error);
        QVERIFY(f.session->errorMessage()->starts_with(sentence(HarnessError::Code::accessDenied)));
        QCOMPARE(f.fixture.service.service.requestCount("POST", "/api/chat"), 0u);
    }

    // Asks for confirmation only when closing would lose something: not for an empty chat, and not
    // right after a save.
    void needsDiscardConfirmation()
    {
        ChatFixture fixture;
        auto session = fixture.makeSession();
        QVERIFY(!session->needsDiscardConfirmation());
        QVERIFY(!session->hasContent());
        QSignalSpy discard(session.get(), &ChatSession::needsDiscardConfirmationChanged);
        send(*session, "Hi");
        QVERIFY(session->needsDiscardConfirmation());
        QVERIFY(session->hasContent());
        QM_VERIFY_OK(*test::awaitTask(session->save()));
        QVERIFY(!session->needsDiscardConfirmation());
        // One change to on with the unsaved turn and one to off with the save, with no repeats in
        // between.
        QCOMPARE(discard.count(), 2);
        send(*session, "Again");
        // Once the chat has been stored, the question depends only on whether there are unsaved
        // changes.
        QVERIFY(session->needsDiscardConfirmation() == session->isDirty());
    }
};

// The session's coroutines and timers need an event loop, which this main provides without a
// display.
QTEST_GUILESS_MAIN(TestChatSession)
#include "tst_ChatSession.moc"
