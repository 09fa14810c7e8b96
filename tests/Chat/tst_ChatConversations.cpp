// Scripted conversations against the development service: each row gives the model's rounds and the
// user's actions, and checks the saved record (a golden file in tests/data), the sentence shown, the
// turn's charges and the busy flags of its last turn.
//
// QM_UPDATE_GOLDEN=1 rewrites the golden files from what the session saved; read the diff before
// committing it.

#include "Chat/ChatFixture.h"

#include "QuillmereKit/Chat/ChatLoopSlots.h"
#include "QuillmereKit/Tools/ToolExecutor.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/WebToolSettings.h"

#include "common/FileTree.h"
#include "common/TestData.h"

#include <QFile>
#include <QtTest>

#include <functional>

using namespace qm;
using namespace std::chrono_literals;
using test::ChatFixture;
using test::FlagRecorder;
using test::textRound;
using Json = nlohmann::ordered_json;

namespace {

// `amount` is a decimal string in dollars, while the rows count charges in millionths: "0.000100"
// appears there as 100. With no amount the field is left out entirely, as in an unresolved record.
Json billing(const char* state, std::optional<const char*> amount)
{
    Json record{{"object", "quillmere.billing"}, {"state", state}};
    if (amount)
        record["charged_usd"] = *amount;
    return record;
}

// Each piece of text is streamed separately. Unless told otherwise a round costs 100
// micro-dollars, the figure behind most totals below. Passing nullopt sends no billing record at
// all, which differs from sending one whose state is "unresolved".
qmdev::ChatRound round(std::vector<std::string> text, std::optional<Json> record = billing("settled", "0.000100"))
{
    auto scripted = textRound(std::move(text));
    if (record)
        scripted.billing = *record;
    else
        scripted.sendBilling = false;
    return scripted;
}

qmdev::ScriptedToolCall call(std::string id, std::string name, std::string arguments)
{
    return qmdev::ScriptedToolCall{std::move(id), std::move(name), std::move(arguments)};
}

// Takes the expected sentence from the error itself, so rewording it does not break the rows.
std::string harness(HarnessError::Code code) { return HarnessError(code).description(); }

// What the user does, in order.
struct Step {
    // The kinds other than send, regenerate and edit go through interruptTurn, which has to act
    // while the turn is still running.
    enum class Kind {
        send,          // sends `text` and waits for the turn
        stopAt,        // sends `text`, stops once the reply reads `until`
        stopAtApproval, // sends `text`, stops once a tool call waits for the user's approval
        cancelToolWhileRunning, // sends `text`, cancels the executor's work once a command runs
        signOutAt,     // sends `text`, signs out once the reply reads `until`
        watchdogAt,    // sends `text`, lets ten minutes pass once the reply reads `until`
        regenerate,
        edit,          // replaces turn `turn` (from 0) with `text`
    };
    // `until` matters to stopAt, signOutAt and watchdogAt, and `turn` to edit alone. The defaults
    // let a row such as {Step::Kind::regenerate} leave out the rest.
    Kind kind = Kind::send;
    std::string text = {};
    std::string until = {};
    std::size_t turn = 0;
    TurnContext context = {};
};

Step send(std::string text, TurnContext context = {}) { return {Step::Kind::send, std::move(text), {}, 0, std::move(context)}; }
// For the kinds that wait for a reply text: `until` has to equal the whole reply at that moment,
// not just its end.
Step interrupt(Step::Kind kind, std::string text, std::string until) { return {kind, std::move(text), std::move(until), 0, {}}; }

// The rows use designated initializers, which C++ accepts only in the order of declaration, so
// moving a field here breaks the table.
struct Row {
    const char* name = "";
    std::string model = "dev/echo-small";
    bool webSearch = false;
    // Served in order across all steps. The test ends by checking that none is left, so a row must
    // list just the rounds its steps will request.
    std::vector<qmdev::ChatRound> rounds = {};
    std::vector<Step> steps = {};
    // Runs after the catalog has loaded, so an answer set here cannot disturb the fixture's own
    // start.
    std::function<void(qmdev::DevService&)> prepare = {}; // canned answers and the like
    // Local access for the session, in a scratch workspace holding a.txt, b.txt and c.txt.
    std::optional<LocalAccessMode> access = {};
    // Expected after the last step.
    std::string errorMessage = {}; // "" for none
    // In micro-dollars. Turns without tools leave this at its default even when their billing is
    // settled, as plain-turn does; turns with tools add up rounds and searches.
    RoundCharges charges = {};
    std::vector<std::string> flags = {}; // of the last step only
};

// Every row expects this order, whether its turn completes, fails or is stopped. A turn of several
// rounds gives it once as well, so the flags must not drop between rounds.
const std::vector<std::string> completedTurn{"streaming+", "completing+", "streaming-", "completing-"};

// Called once to name the rows and again for each run, with a row found by its index. The table
// must therefore come out the same every time. A row's name also names its golden file, so
// renaming a row means renaming that file.
std::vector<Row> rows()
{
    std::vector<Row> table;
    table.push_back({.name = "plain-turn",
                     .rounds = {round({"Hello", " there."})},
                     .steps = {send("Hi")},
                     .flags = completedTurn});
    // Without tools a missing billing record is no error. Compare tools-offered-billing-pending
    // below, where it ends the turn.
    table.push_back({.name = "plain-turn-without-billing",
                     .rounds = {round({"Hello."}, std::nullopt)},
                     .steps = {send("Hi")},
                     .flags = completedTurn});
    // A record that says "unresolved" is likewise accepted quietly in a turn without tools.
    table.push_back({.name = "plain-turn-billing-pending",
                     .rounds = {round({"Hello."}, billing("unresolved", std::nullopt))},
                     .steps = {send("Hi")},
                     .flags = completedTurn});
    {
        auto failing = round({"I was say"});
        // The error follows text that has already been shown, and the round is still billed, so
        // the sentence ends with the charge.
        failing.errorAfterText = Json{{"error", {{"message", "The model is overloaded."}, {"code", "overloaded"}}}};
        table.push_back({.name = "error-mid-round",
                         .rounds = {failing},
                         .steps = {send("Hi")},
                         .errorMessage = "The model is overloaded. Charged $0.000100",
                         .flags = completedTurn});
    }
    // No rounds are scripted: the turn needs the account first, and the 502 ends it before any
    // chat request. Its own message is shown, followed by the billing notice.
    table.push_back({.name = "failure-before-first-round",
                     .model = "dev/echo",
                     .webSearch = true,
                     .steps = {send("Search the news")},
                     .prepare =
                         [](qmdev::DevService& service) {
                             qmdev::CannedResponse down;
                             down.status = 502;
                             down.body = R"({"error":{"message":"The account service is unreachable.","code":"bad_gateway"}})";
                             service.addCannedResponse("GET", "/api/account", down);
                         },
                     .errorMessage = "The account service is unreachable. Billing confirmation not received; see Activity.",
                     .flags = completedTurn});
    {
        auto held = round({"Once", " upon", " a time"});
        // The stream pauses after "Once" and " upon". The reply then rests at exactly "Once upon",
        // the text the step waits for, and cannot run past it before the stop.
        held.holdBeforeEvent = 3;
        // The held stream has not delivered its billing record when the stop comes, hence the
        // second sentence. The first turn completes normally, so the saved record holds a finished
        // and a stopped turn.
        table.push_back({.name = "stop-mid-round",
                         .rounds = {round({"First answer."}), held},
                         .steps = {send("First"), interrupt(Step::Kind::stopAt, "Tell a story", "Once upon")},
                         .errorMessage = std::string(ChatSession::stoppedSentence) + " " + std::string(ChatSession::billingNotReceived),
                         .flags = completedTurn});
    }
    {
        auto held = round({"Secret"});
        // With a single piece of text, a hold before event 2 lets "Secret" through and nothing
        // after it.
        held.holdBeforeEvent = 2;
        table.push_back({.name = "sign-out-mid-turn",
                         .rounds = {held},
                         .steps = {interrupt(Step::Kind::signOutAt, "Plan", "Secret")},
                         .errorMessage = std::string(ChatSession::stoppedSentence) + " " + std::string(ChatSession::billingNotReceived),
                         .flags = completedTurn});
    }
    {
        auto held = round({"Thinking"});
        held.holdBeforeEvent = 2;
        // The ten minutes pass on the fixture's manual clock, so the row takes no real time. The
        // outcome shown is the same as for a stop by the user.
        table.push_back({.name = "watchdog",
                         .rounds = {held},
                         .steps = {interrupt(Step::Kind::watchdogAt, "Think hard", "Thinking")},
                         .errorMessage = std::string(ChatSession::stoppedSentence) + " " + std::string(ChatSession::billingNotReceived),
                         .flags = completedTurn});
    }
    // Two rounds answer the sends and the third answers the regeneration. Its different price and
    // text tell it apart from the answer it replaces.
    table.push_back({.name = "regenerate",
                     .rounds = {round({"One."}), round({"Two."}), round({"Two, again."}, billing("settled", "0.000200"))},
                     .steps = {send("First"), send("Second"), {Step::Kind::regenerate}},
                     .flags = completedTurn});
    // Turn 1 is the second one, counting from 0. Editing it takes the fourth round.
    table.push_back({.name = "edit-turn-2",
                     .rounds = {round({"One."}), round({"Two."}), round({"Three."}), round({"Deux."})},
                     .steps = {send("First"), send("Second"), send("Third"), {Step::Kind::edit, "Second, in French", {}, 1}},
                     .flags = completedTurn});
    {
        // The small model has neither web search nor local access here, so a call arrives that
        // nothing offered. The turn ends at the limit error, and the sentence says "Charged" where
        // turns with tools say "Total charged".
        auto asks = round({"Let me look."});
        asks.toolCalls = {call("call_a", "web_search", R"({"query":"news"})")};
        table.push_back({.name = "tool-calls-without-tools",
                         .rounds = {asks},
                         .steps = {send("News?")},
                         .errorMessage = harness(HarnessError::Code::limit) + " Charged $0.000100",
                         .flags = completedTurn});
    }
    // The tools are offered but unused: one round settles at "0.000250", so the total is 250.
    table.push_back({.name = "tools-offered-text-only",
                     .model = "dev/echo",
                     .webSearch = true,
                     .rounds = {round({"No search needed."}, billing("settled", "0.000250"))},
                     .steps = {send("What is 2+2?")},
                     .charges = RoundCharges{250, false},
                     .flags = completedTurn});
    // Once tools are offered, a round without billing ends the turn even though its answer is
    // complete. The known total stays 0 and is marked as pending.
    table.push_back({.name = "tools-offered-billing-pending",
                     .model = "dev/echo",
                     .webSearch = true,
                     .rounds = {round({"Maybe."}, std::nullopt)},
                     .steps = {send("What is 2+2?")},
                     .errorMessage = harness(HarnessError::Code::billingPending)
                                     + " Total charged $0.000000. Billing confirmation pending; see Activity.",
                     .charges = RoundCharges{0, true},
                     .flags = completedTurn});
    {
        auto stops = round({"Searching."});
        stops.toolCalls = {call("call_s", "web_search", R"({"query":"news"})")};
        // Overrides the finish reason so that it contradicts the call in the same round. The
        // billing still counts, so the 100 are settled.
        stops.finishReason = "stop";
        table.push_back({.name = "tool-calls-with-finish-stop",
                         .model = "dev/echo",
                         .webSearch = true,
                         .rounds = {stops},
                         .steps = {send("News?")},
                         // The stream itself refuses calls that do not end the round.
                         .errorMessage = ClientError(ClientError::Code::incompleteStream).description()
                                         + " Total charged $0.000100.",
                         .charges = RoundCharges{100, false},
                         .flags = completedTurn});
    }
    {
        // The stream itself refuses a fifth call and a repeated id within one round, before the round's
        // billing arrives; no call runs.
        auto five = round({"Searching."});
        // Five distinct ids, so the number of calls is the only thing wrong with the round.
        for (int index = 0; index < 5; ++index)
            five.toolCalls.push_back(call("call_" + std::to_string(index), "web_search", R"({"query":"news"})"));
        // The round's 100 are missing from the total because the refusal comes before the billing
        // record; the charge is 0 and pending.
        table.push_back({.name = "five-calls-in-a-round",
                         .model = "dev/echo",
                         .webSearch = true,
                         .rounds = {five},
                         .steps = {send("News?")},
                         .errorMessage = ClientError(ClientError::Code::invalidResponse).description()
                                         + " Total charged $0.000000. Billing confirmation pending; see Activity.",
                         .charges = RoundCharges{0, true},
                         .flags = completedTurn});
    }
    {
        auto twice = round({"Searching."});
        // The arguments differ, so the shared id alone makes these duplicates. Here the row
        // expects the round's 100 to be settled, with nothing pending.
        twice.toolCalls = {call("call_d", "web_search", R"({"query":"news"})"),
                           call("call_d", "web_search", R"({"query":"weather"})")};
        table.push_back({.name = "duplicate-call-ids-in-a-round",
                         .model = "dev/echo",
                         .webSearch = true,
                         .rounds = {twice},
                         .steps = {send("News?")},
                         .errorMessage = ClientError(ClientError::Code::invalidResponse).description()
                                         + " Total charged $0.000100.",
                         .charges = RoundCharges{100, false},
                         .flags = completedTurn});
    }

    // Tool rounds: web searches, which run without asking, answered by the development service.
    const auto searches = [](std::vector<std::string> ids, std::vector<std::string> text = {}) {
        // One round with a web_search call per id, at the usual 100. The queries are all alike,
        // since the limits below depend on the number of calls and their ids.
        auto asks = round(std::move(text));
        for (auto& id : ids)
            asks.toolCalls.push_back(call(std::move(id), "web_search", R"({"query":"news"})"));
        return asks;
    };
    // Two rounds at 100 and one search at 5,000 make 5,200. The later totals use the same search
    // price.
    table.push_back({.name = "web-search-then-answer",
                     .model = "dev/echo",
                     .webSearch = true,
                     .rounds = {searches({"call_1"}, {"Let me look."}), round({" Here is the news."})},
                     .steps = {send("News?")},
                     .charges = RoundCharges{5200, false},
                     .flags = completedTurn});
    {
        std::vector<qmdev::ChatRound> rounds;
        // Each round has a new id, so the repeated-id rule cannot end the turn first.
        for (int index = 1; index <= 8; ++index)
            rounds.push_back(searches({"call_" + std::to_string(index)}));
        // Eight rounds are billed but only seven searches run: 8 × 100 + 7 × 5,000 = 35,800. The
        // call in the eighth round is refused before it costs anything.
        table.push_back({.name = "an-eighth-tool-round",
                         .model = "dev/echo",
                         .webSearch = true,
                         .rounds = rounds,
                         .steps = {send("Dig deep")},
                         .errorMessage = harness(HarnessError::Code::limit) + " Total charged $0.035800.",
                         .charges = RoundCharges{35800, false},
                         .flags = completedTurn});
    }
    {
        std::vector<qmdev::ChatRound> rounds;
        int next = 0;
        // Four rounds of four calls use the ids call_0 to call_15, the full 16 that a turn may
        // run, without going past four in any round.
        for (int roundIndex = 0; roundIndex < 4; ++roundIndex) {
            std::vector<std::string> ids;
            for (int index = 0; index < 4; ++index)
                ids.push_back("call_" + std::to_string(next++));
            rounds.push_back(searches(ids));
        }
        rounds.push_back(searches({"call_16"}));
        // 5 × 100 + 16 × 5,000 = 80,500, so the seventeenth search is not run. With just five
        // rounds the limit on rounds plays no part.
        table.push_back({.name = "a-seventeenth-call",
                         .model = "dev/echo",
                         .webSearch = true,
                         .rounds = rounds,
                         .steps = {send("Search everything")},
                         .errorMessage = harness(HarnessError::Code::limit) + " Total charged $0.080500.",
                         .charges = RoundCharges{80500, false},
                         .flags = completedTurn});
    }
    // The id is new within each round but repeats across the turn. The first search runs and the
    // second does not: 2 × 100 + 5,000 = 5,200.
    table.push_back({.name = "a-call-id-used-again",
                     .model = "dev/echo",
                     .webSearch = true,
                     .rounds = {searches({"call_1"}), searches({"call_1"})},
                     .steps = {send("News?")},
                     .errorMessage = harness(HarnessError::Code::invalidArguments) + " Total charged $0.005200.",
                     .charges = RoundCharges{5200, false},
                     .flags = completedTurn});
    {
        // Every search answers with about the most one tool message may hold. The request's context
        // budget (at most 131,072) stops the turn at the next round, long before the results of the turn
        // could reach their own bound of 262,144 bytes.
        std::vector<qmdev::ChatRound> rounds{searches({"call_0", "call_1", "call_2", "call_3"})};
        table.push_back({.name = "tool-results-past-the-context-budget",
                         .model = "dev/echo",
                         .webSearch = true,
                         .rounds = rounds,
                         .steps = {send("Read it all")},
                         .prepare =
                             [](qmdev::DevService& service) {
                                 Json results = Json::array();
                                 // Three snippets of 15,000 bytes make about 45,000 per search.
                                 // Four searches bring some 180,000 bytes, over the 131,072 of the
                                 // context but under 262,144.
                                 for (int index = 0; index < 3; ++index)
                                     results.push_back({{"title", "Long " + std::to_string(index)},
                                                        {"url", "https://example.com/" + std::to_string(index)},
                                                        {"snippet", std::string(15'000, 'x')}});
                                 qmdev::CannedResponse large;
                                 large.body = Json{{"results", results}, {"billing", billing("settled", "0.000001")}}.dump();
                                 // The -1 keeps this answer in place for all four searches, each
                                 // billed at 1 micro-dollar: 100 + 4 × 1 = 104. Only one round is
                                 // scripted, as the next request is never made.
                                 service.addCannedResponse("POST", "/api/web/search", large, -1);
                             },
                         .errorMessage = harness(HarnessError::Code::limit) + " Total charged $0.000104.",
                         .charges = RoundCharges{104, false},
                         .flags = completedTurn});
    }
    table.push_back({.name = "web-search-billing-pending",
                     .model = "dev/echo",
                     .webSearch = true,
                     .rounds = {searches({"call_1", "call_2"})},
                     .steps = {send("News?")},
                     .prepare =
                         [](qmdev::DevService& service) {
                             qmdev::CannedResponse unbilled;
                             // A valid search answer without a billing object. The turn ends as
                             // pending, and the total keeps the round's 100 with nothing added for
                             // either search.
                             unbilled.body = R"({"results":[{"title":"T","url":"https://example.com/","snippet":"S"}]})";
                             service.addCannedResponse("POST", "/api/web/search", unbilled);
                         },
                     .errorMessage = harness(HarnessError::Code::billingPending)
                                     + " Total charged $0.000100. Billing confirmation pending; see Activity.",
                     .charges = RoundCharges{100, true},
                     .flags = completedTurn});
    {
        auto reads = round({"Reading."});
        reads.toolCalls = {call("call_a", "read_file", R"({"path":"a.txt"})"), call("call_b", "read_file", R"({"path":"b.txt"})"),
                           call("call_c", "read_file", R"({"path":"c.txt"})")};
        // The round is complete and billed before approval is asked for, so the stop leaves a
        // settled 100 and no billing notice.
        table.push_back({.name = "stop-during-approval",
                         .model = "dev/echo",
                         .rounds = {reads},
                         .steps = {{Step::Kind::stopAtApproval, "Read my notes"}},
                         .access = LocalAccessMode::askEveryTime,
                         .errorMessage = std::string(ChatSession::stoppedSentence) + " Total charged $0.000100.",
                         .charges = RoundCharges{100, false},
                         .flags = completedTurn});
        // The same three calls run without a question in this mode. Local reads cost nothing, so
        // the total is just the two rounds.
        table.push_back({.name = "local-reads-in-a-read-only-workspace",
                         .model = "dev/echo",
                         .rounds = {reads, round({"They say hello."})},
                         .steps = {send("Read my notes")},
                         .access = LocalAccessMode::readOnlyWorkspace,
                         .charges = RoundCharges{200, false},
                         .flags = completedTurn});
    }
    {
        // The command is cut short by the executor alone, not by a stop: its effect is unknown, so the
        // turn ends after recording its result.
        auto runs = round({"Running."});
        // 30 seconds is longer than the 20 that interruptTurn waits, so the command cannot end by
        // itself while the test is looking for it.
        runs.toolCalls = {call("call_sh", "run_shell", R"({"command":"sleep 30","cwd":"/tmp"})")};
        table.push_back({.name = "an-interrupted-command",
                         .model = "dev/echo",
                         .rounds = {runs},
                         .steps = {{Step::Kind::cancelToolWhileRunning, "Wait a while"}},
                         .access = LocalAccessMode::fullAccess,
                         .errorMessage = harness(HarnessError::Code::interruptedMutation) + " Total charged $0.000100.",
                         .charges = RoundCharges{100, false},
                         .flags = completedTurn});
    }
    return table;
}

// Sends and waits until the reply reads `until`, then interrupts the turn.
void interruptTurn(ChatFixture& fixture, ChatSession& session, const Step& step)
{
    // Shared with the coroutine: if a check below fails and returns early, the coroutine still has
    // a valid flag to write to.
    auto done = std::make_shared<bool>(false);
    // Takes its values as parameters, which are kept in the coroutine's frame. Captures would live
    // in this temporary lambda and be gone once the statement ends.
    auto task = [](QCoro::Task<void> send, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await send;
        *done = true;
    }(session.send(step.text, step.context), done);
    // Waiting runs the event loop, which is what moves the turn forward. The flag says nothing
    // yet; the turn must still be open at this point.
    if (step.kind == Step::Kind::stopAtApproval)
        QTRY_VERIFY_WITH_TIMEOUT(session.tools().pendingApproval().has_value(), 20'000);
    else if (step.kind == Step::Kind::cancelToolWhileRunning)
        QTRY_VERIFY_WITH_TIMEOUT(!session.tools().activities().empty()
                                     && session.tools().activities().back().state == ToolActivity::State::running,
                                 20'000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!session.conversation().turns.empty()
                                     && session.conversation().turns.back().replies.front().text == step.until,
                                 20'000);
    // Sign-out and the watchdog act on the client and the clock and never call the session, so it
    // has to notice and end the turn by itself.
    switch (step.kind) {
    case Step::Kind::stopAtApproval:
    case Step::Kind::stopAt: session.stop(); break;
    // Cancels the tool work alone. The turn is not stopped, so its end has to follow from the
    // result of the command.
    case Step::Kind::cancelToolWhileRunning: session.tools().cancel(); break;
    case Step::Kind::signOutAt: fixture.service.client->invalidateAuthorization(); break;
    case Step::Kind::watchdogAt: fixture.clock->advance(ChatSession::watchdogTimeout); break;
    default: break;
    }
    // The held stream is released only after this, so the turn has to end while the service is
    // still silent. Releasing earlier would let the rest of the reply arrive and hide a turn that
    // cannot be interrupted.
    QTRY_VERIFY_WITH_TIMEOUT(*done, 20'000);
    fixture.service.service.releaseHeldStreams();
}

} // namespace

class TestChatConversations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scriptedConversations_data()
    {
        // The column holds an index and the row is looked up again later, so Row needs no support
        // from QtTest.
        QTest::addColumn<int>("index");
        const auto table = rows();
        for (std::size_t index = 0; index < table.size(); ++index)
            QTest::addRow("%s", table[index].name) << int(index);
    }

    void scriptedConversations()
    {
        QFETCH(int, index);
        // Copied, because the table returned by rows() is a temporary that is gone after this
        // statement.
        const Row row = rows().at(static_cast<std::size_t>(index));
        ChatFixture fixture(row.model);
        // Set before the session is made, so the first turn already sees the row's choice.
        fixture.defaults.setBool(WebToolSettings::searchKey, row.webSearch);
        if (row.prepare)
            row.prepare(fixture.service.service);
        fixture.service.service.queueChatRounds(row.rounds);
        auto session = fixture.makeSession();
        QTemporaryDir workspaceDir;
        if (row.access) {
            // Gives a.txt the text "hello from a.txt" and a line break, and so on; the golden file
            // of a row that reads them depends on this wording.
            for (const char* name : {"a.txt", "b.txt", "c.txt"})
                test::writeFile(QFile::encodeName(workspaceDir.filePath(QString::fromLatin1(name))),
                                QByteArray("hello from ") + name + "\n");
            // Full access opens the root folder as its workspace, the other modes the scratch
            // folder. The same flag goes to open() and selectAccess(), which keeps the two in
            // agreement.
            const bool wholeComputer = *row.access == LocalAccessMode::fullAccess;
            auto workspace = Workspace::open(QUrl::fromLocalFile(wholeComputer ? QStringLiteral("/") : workspaceDir.path()),
                                             wholeComputer);
            QM_VERIFY_OK(workspace);
            // Access is granted for one account, so the id has to be that of the account the
            // service is signed in with.
            const auto account = Uuid::parse(*fixture.service.service.account().id);
            QVERIFY(account);
            QM_VERIFY_OK(session->selectAccess(*row.access, *workspace, *account, true, wholeComputer));
        }

        // Declared outside the loop so that the recorder of the last step is still there for the
        // check after it.
        std::unique_ptr<FlagRecorder> flags;
        for (const auto& step : row.steps) {
            // A new recorder for each step drops the changes of earlier steps; its predecessor
            // disconnects when it is replaced.
            flags = std::make_unique<FlagRecorder>(*session);
            switch (step.kind) {
            case Step::Kind::send: test::awaitTask(session->send(step.text, step.context)); break;
            case Step::Kind::regenerate: test::awaitTask(session->regenerate()); break;
            case Step::Kind::edit:
                // The session creates the turn ids while the steps run, so the row can give only a
                // position, which is turned into an id here.
                test::awaitTask(session->editAndResend(session->conversation().turns.at(step.turn).id, step.text));
                break;
            default: interruptTurn(fixture, *session, step); break;
            }
        }
        QCOMPARE(flags->changes, row.flags);
        QCOMPARE(session->errorMessageText(), QString::fromStdString(row.errorMessage));
        QCOMPARE(session->charges().microUSD, row.charges.microUSD);
        QCOMPARE(session->charges().pending, row.charges.pending);
        // A scripted round that was never requested would stay in the queue. This catches a turn
        // that ended too early even when its sentence happens to match.
        QCOMPARE(fixture.service.service.queuedChatRounds(), 0u);
        // Every way of ending a turn, including stops and errors, has to give its loop slot back.
        QCOMPARE(ChatLoopSlots::shared().runningCount(), 0u);
        QVERIFY(!session->isBusy());

        // The record as the service stores it.
        auto saved = test::awaitTask(session->save());
        QM_VERIFY_OK(*saved);
        // Reads back what reached the service, so the comparison covers the session's saving as
        // well as its state in memory.
        const auto stored = fixture.service.service.savedChat(session->id().toString());
        QVERIFY(stored);
        const Json actual = Json::parse(*stored);
        const QString golden = QStringLiteral("chat-%1.json").arg(QString::fromLatin1(row.name));
        // The comparison below still runs after a rewrite. The QFile ends with this block, so its
        // content is on disk by then.
        if (qEnvironmentVariableIsSet("QM_UPDATE_GOLDEN")) {
            QFile file(QStringLiteral(QM_TEST_DATA_DIR "/") + golden);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray::fromStdString(actual.dump(2) + "\n"));
        }
        // Both sides are parsed, so spacing does not matter. The order of the keys does, because
        // ordered_json keeps it and compares objects in sequence.
        const Json expected = Json::parse(test::readTestData(golden));
        // QVERIFY would print just the expression, so the whole record is logged first for
        // comparison with the golden file.
        if (actual != expected)
            qWarning("saved record:\n%s", actual.dump(2).c_str());
        QVERIFY(actual == expected);
    }
};

// Supplies the QCoreApplication whose event loop runs the session's coroutines and the waits
// above.
QTEST_GUILESS_MAIN(TestChatConversations)
#include "tst_ChatConversations.moc"
