/*
 * Tests the executor that runs a model's tool calls against local files, the shell and the web.
 * The fixture signs in to a development service, creates a small workspace and selects an access
 * mode; a call then goes through the checks on grant, offered tools and arguments, may wait for an
 * approval, and ends in a tool message plus an activity state. Most tests compare both, since they
 * can differ for the same call. Calls that must be answered or stopped midway are started as
 * coroutines, and the test drives the event loop until they finish.
 */
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Tools/ToolExecutor.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/SavedConversation.h"
#include "QuillmereKit/Wire/ToolDefinition.h"
#include "QuillmereKit/Wire/WebToolSettings.h"

#include "common/AwaitTask.h"
#include "common/FileTree.h"
#include "common/ManualClock.h"
#include "common/PageServer.h"
#include "common/ServiceFixture.h"

#include <httplib.h>

#include <QtTest>

#include <thread>

using namespace qm;
using namespace qm::test;
using Activity = ToolActivity::State;

namespace {

// The two fields of the JSON object that a refused or failed call sends back in place of a tool
// result.
struct Failure {
    std::string status;
    std::string message;
};

// Gives nothing for an ordinary result, which is how the tests tell success from failure. The
// match is strict: exactly two keys, with "status" first. A shell result has five keys and is
// therefore not taken for a failure.
std::optional<Failure> failureOf(const ChatMessage& message)
{
    const auto json = parseJson(message.content);
    if (!json || !json->is_object() || json->size() != 2 || !json->contains("status") || !json->contains("message"))
        return std::nullopt;
    if (json->begin().key() != "status")
        return std::nullopt;
    return Failure{(*json)["status"], (*json)["message"]};
}

// Takes the wording from the error itself, so the tests depend on the code and not on the
// sentence.
std::string sentenceOf(HarnessError::Code code)
{
    return HarnessError(code).description();
}

// The broadest offer, with full access and both web tools on, so that a refusal in a test comes
// from some other rule unless the test passes a narrower list.
std::vector<ToolDefinition> everyTool()
{
    return ToolDefinition::available(LocalAccessMode::fullAccess, WebToolSettings{true, true}, true);
}

// Lets a test go on while a call is pending: the message appears in the given variable once the
// call ends. The variable is held by reference and must outlive the coroutine.
QCoro::Task<void> collect(QCoro::Task<ChatMessage> task, std::optional<ChatMessage>& into)
{
    into = co_await std::move(task);
}

// Records `label` when the executor's idle wait ends, and whether the executor was idle then.
QCoro::Task<void> waitForIdle(ToolExecutor& executor, std::vector<std::pair<int, bool>>& resumed, int label)
{
    co_await executor.waitUntilIdle();
    resumed.emplace_back(label, !executor.isExecuting());
}

// The executor of one chat, the development service signed in, and a workspace folder holding a.txt.
struct Fixture {
    explicit Fixture(ToolExecutor::Options options = {})
    {
        // The folder is made before any workspace is opened, because opening it is dereferenced
        // unchecked.
        tree.renew();
        writeFile(tree.path() + "/a.txt", "alpha\n");
        makeFolder(tree.path() + "/docs");
        origin = ServerOrigin(QUrl(QString::fromStdString(service.service.baseUrl())));
        options.web.isPublic = [](std::string_view address) { return address == "127.0.0.1"; };
        executor = std::make_unique<ToolExecutor>(std::move(options));
    }

    // Opens the folder anew on each call, so the result describes the folder that exists at that
    // moment.
    std::shared_ptr<const Workspace> folder() const
    {
        return *Workspace::open(QUrl::fromLocalFile(QFile::decodeName(tree.path())), false);
    }
    static std::shared_ptr<const Workspace> wholeComputer() { return *Workspace::open(QUrl::fromLocalFile("/"), true); }

    // Accepts billing and confirms full access, so the mode and workspace decide the outcome. Full
    // access gets the root of the file system and the other modes get the fixture's folder.
    Result<void> select(LocalAccessMode mode)
    {
        auto workspace = mode == LocalAccessMode::fullAccess ? wholeComputer() : folder();
        return executor->selectAccess(mode, std::move(workspace), origin, account, chat, true, true);
    }

    // Starts a call without waiting for it. Ids count up from "call_1", so a test can match an
    // answer to its call. The default offer is the full list; passing nullopt means that no list
    // was given at all.
    QCoro::Task<ChatMessage> start(const std::string& name, const std::string& arguments,
                                   std::optional<std::vector<ToolDefinition>> offered = everyTool(),
                                   CancellationToken cancellation = {})
    {
        return executor->execute(ToolCall("call_" + std::to_string(++calls), name, arguments), origin, account, chat,
                                 std::move(offered), QPointer<APIClient>(service.client.get()),
                                 [this](const std::optional<BillingUsage>& billing) -> Result<void> {
                                     // The charge is recorded before the failure is returned, so a
                                     // test can see that it was handed over even when billing
                                     // fails.
                                     billed.push_back(billing);
                                     if (billingFails)
                                         return HarnessError{HarnessError::Code::billingPending};
                                     return {};
                                 },
                                 std::move(cancellation));
    }
    // Waits for the answer, so it suits calls that end on their own. One that asks for approval
    // has to go through start, since the test must answer it meanwhile.
    ChatMessage run(const std::string& name, const std::string& arguments,
                    std::optional<std::vector<ToolDefinition>> offered = everyTool())
    {
        return *awaitTask(start(name, arguments, std::move(offered)));
    }

    // Needs at least one activity. A call refused without an entry of its own leaves the state of
    // the call before it here.
    Activity lastState() const { return executor->activities().back().state; }

    ServiceFixture service;
    ScratchTree tree;
    ServerOrigin origin;
    Uuid account = Uuid::random();
    Uuid chat = Uuid::random();
    // Declared after the service and the folder, so it is destroyed before them. One test resets
    // it early to see what its pending call does.
    std::unique_ptr<ToolExecutor> executor;
    int calls = 0;
    std::vector<std::optional<BillingUsage>> billed;
    bool billingFails = false;
};

// The file this names holds "alpha\n", so a successful read can be recognised by its text.
const std::string readA = "{\"path\":\"a.txt\"}";

} // namespace

class TestToolExecutor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void selectingAccess_data()
    {
        QTest::addColumn<LocalAccessMode>("mode");
        QTest::addColumn<QString>("workspace"); // folder, whole, none
        QTest::addColumn<bool>("billingAccepted");
        QTest::addColumn<bool>("fullConfirmed");
        QTest::addColumn<bool>("granted");
        // Choosing off succeeds, needs neither a workspace nor billing, and leaves no grant.
        QTest::addRow("off") << LocalAccessMode::off << "none" << false << false << false;
        QTest::addRow("ask every time") << LocalAccessMode::askEveryTime << "folder" << true << false << true;
        QTest::addRow("read-only") << LocalAccessMode::readOnlyWorkspace << "folder" << true << false << true;
        QTest::addRow("full access") << LocalAccessMode::fullAccess << "whole" << true << true << true;
        // Full access and the whole computer belong together: this row and the next refuse either
        // one without the other.
        QTest::addRow("full access on a folder") << LocalAccessMode::fullAccess << "folder" << true << true << false;
        QTest::addRow("read-only on the whole computer") << LocalAccessMode::readOnlyWorkspace << "whole" << true << true << false;
        QTest::addRow("no workspace") << LocalAccessMode::askEveryTime << "none" << true << true << false;
        QTest::addRow("billing not accepted") << LocalAccessMode::readOnlyWorkspace << "folder" << false << true << false;
        QTest::addRow("full access not confirmed") << LocalAccessMode::fullAccess << "whole" << true << false << false;
    }
    void selectingAccess()
    {
        QFETCH(LocalAccessMode, mode);
        QFETCH(QString, workspace);
        QFETCH(bool, billingAccepted);
        QFETCH(bool, fullConfirmed);
        QFETCH(bool, granted);
        Fixture f;
        // A grant is in place before the selection under test, so rows that expect none also show
        // that the old one is withdrawn.
        QVERIFY(f.select(LocalAccessMode::readOnlyWorkspace).ok());
        const Uuid earlier = f.executor->grant()->policyRevision();
        QSignalSpy grantChanges(f.executor.get(), &ToolExecutor::grantChanged);
        auto chosen = workspace == "folder" ? f.folder() : workspace == "whole" ? Fixture::wholeComputer() : nullptr;
        const auto result = f.executor->selectAccess(mode, chosen, f.origin, f.account, f.chat, billingAccepted, fullConfirmed);
        QCOMPARE(f.executor->grant().has_value(), granted);
        QCOMPARE(bool(f.executor->workspace()), granted);
        // The change is announced for refused selections too, since they take away the earlier
        // grant.
        QVERIFY(!grantChanges.isEmpty());
        // Both a refusal and the off mode end without a grant, but only the refusal returns an
        // error.
        if (mode != LocalAccessMode::off && !granted) {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().as<HarnessError>()->code, HarnessError::Code::accessDenied);
        } else {
            QVERIFY(result.ok());
        }
        if (granted) {
            QCOMPARE(f.executor->grant()->mode(), mode);
            // A newly chosen grant has a new revision, even in the read-only row, which repeats
            // the mode already set.
            QVERIFY(f.executor->grant()->policyRevision() != earlier);
            QCOMPARE(f.executor->grant()->context().origin(), f.origin.key());
            QCOMPARE(f.executor->grant()->chatID(), f.chat);
            // The grant is bound to the identity of the folder actually held, not to its path.
            QCOMPARE(f.executor->grant()->rootIdentity(), f.executor->workspace()->identity());
        }
    }

    void selectionFailuresLeaveNoGrant()
    {
        Fixture f;
        QVERIFY(f.select(LocalAccessMode::askEveryTime).ok());
        // The origin is built from parts, with a scheme that is neither http nor https, so it
        // reaches the selection and is refused there. The grant selected just before is gone
        // afterwards.
        const auto invalid = f.executor->selectAccess(LocalAccessMode::askEveryTime, f.folder(), ServerOrigin("ftp", "x", 21),
                                                      f.account, f.chat, true, false);
        QVERIFY(invalid.error().is<LocalPrivacyError>());
        QVERIFY(!f.executor->grant() && !f.executor->workspace());

        // The chosen folder is replaced by another of the same name before access is granted.
        const auto stale = f.folder();
        removeTree(f.tree.path());
        makeFolder(f.tree.path());
        // The path exists again, but the workspace object still stands for the removed folder, so
        // its identity no longer matches.
        const auto refused = f.executor->selectAccess(LocalAccessMode::askEveryTime, stale, f.origin, f.account, f.chat, true, false);
        QCOMPARE(refused.error().as<HarnessError>()->code, HarnessError::Code::staleWorkspace);
        QVERIFY(!f.executor->grant() && !f.executor->workspace());
    }

    void readingWithoutAsking()
    {
        Fixture f;
        QVERIFY(f.select(LocalAccessMode::readOnlyWorkspace).ok());
        QSignalSpy states(f.executor.get(), &ToolExecutor::activitiesChanged);
        const ChatMessage message = f.run("read_file", readA);
        QCOMPARE(message.role, ChatMessage::Role::tool);
        // The answer carries the id of its call, which is how the conversation pairs the two.
        QCOMPARE(message.toolCallID, std::optional<std::string>("call_1"));
        QVERIFY(!message.toolCalls);
        const auto json = parseJson(message.content);
        QCOMPARE((*json)["text"].get<std::string>(), std::string("alpha\n"));
        QCOMPARE((*json)["untrusted"].get<bool>(), true);
        QCOMPARE(f.executor->activities().size(), std::size_t(1));
        const ToolActivity& activity = f.executor->activities().front();
        QCOMPARE(activity.state, Activity::completed);
        // The activity stores the same text that the message sends, not a version of its own.
        QCOMPARE(activity.result, std::optional<std::string>(message.content));
        QVERIFY(activity.elapsed && *activity.elapsed >= 0);
        QVERIFY(f.executor->hasExecutedLocalRead());
        QVERIFY(!f.executor->isExecuting());
        QVERIFY(!f.executor->pendingApproval());
    }

    void refusals_data()
    {
        QTest::addColumn<LocalAccessMode>("mode");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<Activity>("state");
        QTest::addColumn<QString>("status");
        // Holds an error code as a number; the test turns it back into a code to get the expected
        // sentence.
        QTest::addColumn<int>("sentence");
        const auto denied = int(HarnessError::Code::accessDenied);
        QTest::addRow("no grant") << LocalAccessMode::off << "read_file" << QString::fromStdString(readA) << Activity::denied
                                  << "denied" << denied;
        // Without a grant the answer is a denial. The next two rows have a grant that does not
        // include the shell, and they fail with the shell-disabled sentence instead.
        QTest::addRow("shell without a grant") << LocalAccessMode::off << "run_shell" << "{\"command\":\"true\",\"cwd\":\"/\"}"
                                               << Activity::denied << "denied" << denied;
        QTest::addRow("shell when asking") << LocalAccessMode::askEveryTime << "run_shell" << "{\"command\":\"true\",\"cwd\":\"/\"}"
                                           << Activity::failed << "failed" << int(HarnessError::Code::shellDisabled);
        QTest::addRow("shell read-only") << LocalAccessMode::readOnlyWorkspace << "run_shell" << "{\"command\":\"true\",\"cwd\":\"/\"}"
                                         << Activity::failed << "failed" << int(HarnessError::Code::shellDisabled);
        QTest::addRow("edit read-only") << LocalAccessMode::readOnlyWorkspace << "edit_file"
                                        << "{\"path\":\"new.txt\",\"content\":\"x\",\"create\":true}" << Activity::denied
                                        << "denied" << denied;
        // An empty path is well-formed JSON with an unusable value and gets the invalid-arguments
        // sentence, while the next two rows, with the wrong type or no object, are answered as
        // denied although their activity says failed.
        QTest::addRow("invalid arguments") << LocalAccessMode::readOnlyWorkspace << "read_file" << "{\"path\":\"\"}"
                                           << Activity::failed << "failed" << int(HarnessError::Code::invalidArguments);
        QTest::addRow("arguments of the wrong type") << LocalAccessMode::readOnlyWorkspace << "read_file" << "{\"path\":1}"
                                                     << Activity::failed << "denied" << denied;
        QTest::addRow("arguments not an object") << LocalAccessMode::readOnlyWorkspace << "read_file" << "[]"
                                                 << Activity::failed << "denied" << denied;
        // Even full access does not accept a relative working folder; the command is refused
        // before it runs.
        QTest::addRow("relative working folder") << LocalAccessMode::fullAccess << "run_shell"
                                                 << "{\"command\":\"echo never\",\"cwd\":\"tmp\"}" << Activity::failed
                                                 << "failed" << int(HarnessError::Code::unsafePath);
        // A hidden key folder inside the workspace is refused by its path; the file does not exist
        // in the fixture, so the refusal does not depend on finding it.
        QTest::addRow("protected path") << LocalAccessMode::readOnlyWorkspace << "read_file" << "{\"path\":\".ssh/id_rsa\"}"
                                        << Activity::failed << "failed" << int(HarnessError::Code::unsafePath);
    }
    void refusals()
    {
        QFETCH(LocalAccessMode, mode);
        QFETCH(QString, tool);
        QFETCH(QString, arguments);
        QFETCH(Activity, state);
        QFETCH(QString, status);
        QFETCH(int, sentence);
        Fixture f;
        QVERIFY(f.select(mode).ok());
        const auto failure = failureOf(f.run(tool.toStdString(), arguments.toStdString()));
        QVERIFY(failure);
        QCOMPARE(QString::fromStdString(failure->status), status);
        QCOMPARE(failure->message, sentenceOf(HarnessError::Code(sentence)));
        QCOMPARE(f.lastState(), state);
        // None of these refusals may leave a question open for the user.
        QVERIFY(!f.executor->pendingApproval());
    }

    void grantForAnotherServerAccountOrChat()
    {
        Fixture f;
        QVERIFY(f.select(LocalAccessMode::readOnlyWorkspace).ok());
        // Makes the same read with a given origin, account and chat, and requires a denial in both
        // the message and the activity. There is no client and no billing callback, as a local
        // read uses neither.
        const auto deniedWith = [&](ServerOrigin origin, Uuid account, Uuid chat) {
            const auto message = *awaitTask(f.executor->execute(ToolCall("c", "read_file", readA), origin, account, chat,
                                                                 everyTool(), nullptr, {}));
            return failureOf(message) && failureOf(message)->status == "denied" && f.lastState() == Activity::denied;
        };
        ServerOrigin otherPort = f.origin;
        // The next port on the same host is a different server to the grant.
        otherPort.port += 1;
        QVERIFY(deniedWith(otherPort, f.account, f.chat));
        QVERIFY(deniedWith(f.origin, Uuid::random(), f.chat));
        QVERIFY(deniedWith(f.origin, f.account, Uuid::random()));
    }

    void offeredTools()
    {
        Fixture f;
        QVERIFY(f.select(LocalAccessMode::readOnlyWorkspace).ok());
        // Offers web search alone, so both the local read and the page fetch are missing from the
        // list.
        const std::vector<ToolDefinition> onlySearch = ToolDefinition::available(LocalAccessMode::off, WebToolSettings{true, false}, true);
        // The grant alone would allow this read; the list offered with the call is a separate
        // condition.
        QCOMPARE(failureOf(f.run("read_file", readA, onlySearch))->status, std::string("denied"));
        QCOMPARE(f.lastState(), Activity::denied);
        // Without a list local tools are not checked against one, while web tools are refused.
        QVERIFY(!failureOf(f.run("read_file", readA, std::nullopt)));
        QCOMPARE(failureOf(f.run("web_search", "{\"query\":\"q\"}", std::nullopt))->status, std::string("denied"));
        QCOMPARE(failureOf(f.run("web_fetch", "{\"url\":\"http://127.0.0.1/\"}", onlySearch))->status, std::string("denied"));
    }

    void approvals_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<Activity>("state");
        QTest::addColumn<QString>("status");
        QTest::addRow("allowed") << "allow" << Activity::completed << "";
        QTest::addRow("denied") << "deny" << Activity::denied << "denied";
        QTest::addRow("expired") << "expire" << Activity::denied << "denied";
        // An answer has to name the question being asked; a foreign id leaves it open.
        QTest::addRow("another id is ignored") << "wrong id then allow" << Activity::completed << "";
        // In this row and the next two the user gave no answer. The activity therefore says
        // stopped, not denied, though the message to the model is still a denial.
        QTest::addRow("executor cancelled") << "cancel" << Activity::stopped << "denied";
        QTest::addRow("turn stopped") << "stop turn" << Activity::stopped << "denied";
        QTest::addRow("access chosen again") << "replace grant" << Activity::stopped << "denied";
    }
    void approvals()
    {
        QFETCH(QString, answer);
        QFETCH(Activity, state);
        QFETCH(QString, status);
        // With a clock moved by hand, the expiry can be reached exactly and without waiting.
        const auto clock = std::make_shared<ManualClock>();
        ToolExecutor::Options options;
        options.timer = clock;
        Fixture f(std::move(options));
        QVERIFY(f.select(LocalAccessMode::askEveryTime).ok());
        CancellationSource turn;
        std::optional<ChatMessage> message;
        // The coroutine runs until it has to wait and then returns here, so the question can be
        // answered from this function.
        auto running = collect(f.start("read_file", readA, everyTool(), turn.token()), message);
        {
            QTRY_VERIFY(f.executor->pendingApproval());
            // A copy, because the executor drops its own approval as soon as it is resolved.
            const ToolApproval approval = *f.executor->pendingApproval();
            QCOMPARE(approval.call.id, std::string("call_1"));
            QCOMPARE(approval.rootIdentity, std::optional<WorkspaceRootIdentity>(f.executor->workspace()->identity()));
            // The approval records the grant's revision, so consent given under one grant cannot
            // be used under another.
            QCOMPARE(approval.policyRevision, f.executor->grant()->policyRevision());
            QCOMPARE(approval.expiresAt, clock->now() + ToolExecutor::approvalLifetime);
            QCOMPARE(approval.disclosure(), std::string("This operation's bounded result will be sent to inference. Scope: "
                                                        "selected workspace. Allow once or Deny."));
            QCOMPARE(f.lastState(), Activity::awaitingApproval);
            if (answer == "allow") {
                f.executor->resolveApproval(true, approval.id);
            } else if (answer == "deny") {
                f.executor->resolveApproval(false, approval.id);
            } else if (answer == "wrong id then allow") {
                f.executor->resolveApproval(true, Uuid::random());
                QVERIFY(f.executor->pendingApproval());
                f.executor->resolveApproval(true, approval.id);
            } else if (answer == "cancel") {
                f.executor->cancel();
                // The question disappears during the cancel call itself, before the event loop
                // runs again.
                QVERIFY(!f.executor->pendingApproval());
            } else if (answer == "stop turn") {
                turn.cancel();
            } else if (answer == "replace grant") {
                // The mode and folder are the same as before, but the revision is new, so the
                // waiting approval no longer applies.
                QVERIFY(f.select(LocalAccessMode::askEveryTime).ok());
            } else if (answer == "expire") {
                // Still open a second before its time, and denied when its time comes.
                QCOMPARE(clock->sleeperCount(), std::size_t(1));
                // One second is held back and pending events are run, so an expiry that came too
                // early would show in the next check.
                clock->advance(ToolExecutor::approvalLifetime - std::chrono::seconds(1));
                QCoreApplication::processEvents();
                QVERIFY(f.executor->pendingApproval());
                clock->advance(std::chrono::seconds(1));
            }
        }
        QTRY_VERIFY(message);
        QVERIFY(!f.executor->pendingApproval());
        QCOMPARE(f.lastState(), state);
        if (status.isEmpty()) {
            QVERIFY(!failureOf(*message));
        } else {
            QCOMPARE(QString::fromStdString(failureOf(*message)->status), status);
            QCOMPARE(failureOf(*message)->message, sentenceOf(HarnessError::Code::accessDenied));
        }
    }

    void consentAfterTheExpiryCountsAsDenial()
    {
        const auto clock = std::make_shared<ManualClock>();
        ToolExecutor::Options options;
        options.timer = clock;
        Fixture f(std::move(options));
        QVERIFY(f.select(LocalAccessMode::askEveryTime).ok());
        std::optional<ChatMessage> message;
        auto running = collect(f.start("read_file", readA), message);
        QTRY_VERIFY(f.executor->pendingApproval());
        // The computer slept through the two minutes: the continuous clock moved on.
        clock->advance(ToolExecutor::approvalLifetime);
        // The event loop has not run since the clock moved, so the question is still open and the
        // answer arrives first. Resolving it must compare the time itself and not rely on the
        // expiry timer.
        f.executor->resolveApproval(true, f.executor->pendingApproval()->id);
        QTRY_VERIFY(message);
        QCOMPARE(failureOf(*message)->status, std::string("denied"));
        QCOMPARE(f.lastState(), Activity::denied);
    }

    void editAsksOnlyWhenAskingEveryTime_data()
    {
        QTest::addColumn<LocalAccessMode>("mode");
        QTest::addColumn<bool>("asks");
        QTest::addRow("ask every time") << LocalAccessMode::askEveryTime << true;
        QTest::addRow("full access") << LocalAccessMode::fullAccess << false;
    }
    void editAsksOnlyWhenAskingEveryTime()
    {
        QFETCH(LocalAccessMode, mode);
        QFETCH(bool, asks);
        Fixture f;
        QVERIFY(f.select(mode).ok());
        // In full access the root is "/", and tool paths are relative to it: the leading slash is
        // cut off, so "/tmp/x" becomes "tmp/x".
        const std::string path = mode == LocalAccessMode::fullAccess
            ? QFile::decodeName(f.tree.path()).mid(1).toStdString() + "/new.txt"
            : std::string("new.txt");
        std::optional<ChatMessage> message;
        // Records changes instead of looking at the state once, so a question that opened and
        // closed in between would still be counted.
        QSignalSpy asked(f.executor.get(), &ToolExecutor::pendingApprovalChanged);
        auto running = collect(f.start("edit_file", "{\"path\":\"" + path + "\",\"content\":\"new\\n\",\"create\":true}"), message);
        if (asks) {
            QTRY_VERIFY(f.executor->pendingApproval());
            f.executor->resolveApproval(true, f.executor->pendingApproval()->id);
        }
        QTRY_VERIFY(message);
        QVERIFY2(!failureOf(*message), message->content.c_str());
        QCOMPARE(readFile(f.tree.path() + "/new.txt"), QByteArray("new\n"));
        QCOMPARE(!asked.isEmpty(), asks);
        // Writing a file does not count as a local read, which matters for the rule on page
        // fetches.
        QVERIFY(!f.executor->hasExecutedLocalRead());
    }

    void oneCallAtATime()
    {
        Fixture f;
        QVERIFY(f.select(LocalAccessMode::askEveryTime).ok());
        std::optional<ChatMessage> first;
        auto running = collect(f.start("read_file", readA), first);
        QTRY_VERIFY(f.executor->pendingApproval());
        QVERIFY(f.executor->isExecuting());
        // The first call is still waiting for its answer, so this one is refused at once instead
        // of being queued.
        const ChatMessage second = f.run("read_file", readA);
        QCOMPARE(second.content, std::string("{\"status\":\"denied\",\"message\":\"Local access was denied or revoked.\"}"));
        QCOMPARE(second.toolCallID, std::optional<std::string>("call_2"));
        // The refused call gets no activity, so the list still shows just the call that is
        // waiting.
        QCOMPARE(f.executor->activities().size(), std::size_t(1));
        f.executor->resolveApproval(true, f.executor->pendingApproval()->id);
        QTRY_VERIFY(first);
        QVERIFY(!failureOf(*first));
    }

    void theSeventeenthCallOfATurnIsRefused()
    {
        Fixture f;
        QVERIFY(f.select(LocalAccessMode::readOnlyWorkspace).ok());
        // Sixteen calls fit into one turn; the next one fails with the limit sentence and is not
        // added to the activities.
        for (int i = 0; i < 16; ++i)
            QVERIFY(!failureOf(f.run("read_file", readA)));
        QCOMPARE(f.executor->activities().size(), std::size_t(16));
        const auto refused = failureOf(f.run("read_file", readA));
        QCOMPARE(refused->status, std::string("failed"));
        QCOMPARE(refused->message, sentenceOf(HarnessError::Code::limit));
        QCOMPARE(f.executor->activities().size(), std::size_t(16));
        // A new turn empties the list and lets calls run again, while the grant stays in force.
        f.executor->beginTurn();
        QVERIFY(f.executor->activities().empty());
        QVERIFY(!failureOf(f.run("read_file", readA)));
    }

    // web_fetch runs without asking until the chat has read something locally; from then on it asks.
    void webFetchAsksAfterALocalRead()
    {
        PageServer page;
        page.page("/page", "<p>page text</p>", "text/html");
        Fixture f;
        const std::string fetch = "{\"url\":\"" + page.url("/page") + "\"}";
        QSignalSpy asked(f.executor.get(), &ToolExecutor::pendingApprovalChanged);
        // No access mode has been selected yet, so this also shows that fetching a page needs no
        // local grant.
        QCOMPARE(f.run("web_fetch", fetch).content, std::string("page text"));
        QVERIFY(asked.isEmpty());

        QVERIFY(f.select(LocalAccessMode::readOnlyWorkspace).ok());
        // A read that fails still counts.
        QVERIFY(failureOf(f.run("read_file", "{\"path\":\"missing.txt\"}")));
        QVERIFY(f.executor->hasExecutedLocalRead());

        std::optional<ChatMessage> message;
        auto running = collect(f.start("web_fetch", fetch), message);
        QTRY_VERIFY(f.executor->pendingApproval());
        const ToolApproval approval = *f.executor->pendingApproval();
        // The question concerns a URL and not a folder, so it names no workspace root.
        QVERIFY(!approval.rootIdentity);
        QCOMPARE(approval.disclosure(),
                 std::string("This chat has used local read tools. Fetching this exact URL may disclose local data in the URL "
                             "to the website. Page text will be sent to inference. Allow once or Deny."));
        // Still the one request from the first fetch: the page is not contacted before the user
        // agrees.
        QCOMPARE(page.requests(), 1);
        f.executor->resolveApproval(true, approval.id);
        QTRY_VERIFY(message);
        QCOMPARE(message->content, std::string("page text"));
        QCOMPARE(page.requests(), 2);

        // A loaded conversation that read locally asks too; clearing forgets it.
        f.executor->clear();
        QVERIFY(!f.executor->hasExecutedLocalRead());
        // This runs to its end without an answer from the test, so no approval was asked for.
        QCOMPARE(f.run("web_fetch", fetch).content, std::string("page text"));
    }

    void restoringLocalReadHistory_data()
    {
        QTest::addColumn<QStringList>("calls"); // name|arguments
        QTest::addColumn<bool>("read");
        QTest::addRow("web searches only") << QStringList{"web_search|{\"query\":\"q\"}"} << false;
        // An empty path is not a valid call, so it cannot have read anything and does not count.
        QTest::addRow("a call that does not parse") << QStringList{"read_file|{\"path\":\"\"}"} << false;
        QTest::addRow("one listing") << QStringList{"web_search|{\"query\":\"q\"}", "list_directory|{\"path\":\".\"}"} << true;
    }
    void restoringLocalReadHistory()
    {
        QFETCH(QStringList, calls);
        QFETCH(bool, read);
        std::vector<ToolCall> toolCalls;
        for (const QString& call : calls) {
            // The bar separates name and arguments, so the arguments in the rows must not contain
            // one.
            const auto parts = call.split('|');
            toolCalls.emplace_back("c" + std::to_string(toolCalls.size()), parts[0].toStdString(), parts[1].toStdString());
        }
        SavedConversation conversation;
        SavedConversation::Reply reply;
        // The calls are placed in an assistant message among a reply's exchanges, where the
        // history is looked up.
        reply.exchanges = std::vector<ChatMessage>{ChatMessage(ChatMessage::Role::assistant, "", toolCalls)};
        SavedConversation::Turn turn;
        turn.replies.push_back(reply);
        conversation.turns.push_back(turn);
        // Default options are enough here: restoring needs neither a workspace nor a service.
        ToolExecutor executor;
        executor.restoreLocalReadHistory(conversation);
        QCOMPARE(executor.hasExecutedLocalRead(), read);
    }

    void webSearch()
    {
        Fixture f;
        const ChatMessage message = f.run("web_search", "{\"query\":\"linux\"}");
        // The text after "Published: " is left out of the comparison, so only the heading and link
        // are fixed.
        QVERIFY(message.content.starts_with("## [Result 1 for linux](https://search.example/1?q=linux)\n\nPublished: "));
        QCOMPARE(f.lastState(), Activity::completed);
        QCOMPARE(f.billed.size(), std::size_t(1));
        QCOMPARE(f.billed.front()->state, BillingUsage::State::settled);
    }

    void webSearchBillingFailureFailsTheCall()
    {
        Fixture f;
        // The search itself succeeds, but its results are withheld when the charge cannot be
        // recorded.
        f.billingFails = true;
        const auto failure = failureOf(f.run("web_search", "{\"query\":\"q\"}"));
        QCOMPARE(failure->status, std::string("failed"));
        QCOMPARE(failure->message, sentenceOf(HarnessError::Code::billingPending));
        QCOMPARE(f.billed.size(), std::size_t(1)); // the charge was handed over first
        QVERIFY(f.billed.front());
    }

    // A service error object is reported with its own message, cut inside the failure object when
    // it is long, and bills nothing; any other failure bills an absent record.
    void webSearchFailures()
    {
        Fixture f;
        const std::string longMessage(40'000, 'm');
        qmdev::CannedResponse error;
        error.status = 400;
        error.body = nlohmann::json{{"error", {{"message", longMessage}, {"type", "invalid_request_error"}}}}.dump();
        f.service.service.addCannedResponse("POST", "/api/web/search", error);
        const ChatMessage refused = f.run("web_search", "{\"query\":\"q\"}");
        // The limit covers the whole failure object, and it must still parse below, so the message
        // is shortened before the object is written.
        QVERIFY(refused.content.size() <= ToolExecutor::maxContentBytes);
        const auto failure = failureOf(refused);
        QCOMPARE(failure->status, std::string("failed"));
        QVERIFY(failure->message.starts_with("mmmm"));
        QVERIFY(f.billed.empty());

        qmdev::CannedResponse broken;
        broken.status = 500;
        f.service.service.addCannedResponse("POST", "/api/web/search", broken);
        QCOMPARE(failureOf(f.run("web_search", "{\"query\":\"q\"}"))->message, std::string("The web request failed."));
        // The service error above added nothing, so the single record comes from this second
        // failure. It is absent, which tells the receiver that the charge is unknown.
        QCOMPARE(f.billed.size(), std::size_t(1));
        QVERIFY(!f.billed.front());
    }

    void webToolsNeedAServiceClient()
    {
        Fixture f;
        // The tool is offered and its arguments are valid, so the missing client is what leads to
        // the denial.
        const auto message = *awaitTask(f.executor->execute(ToolCall("c", "web_fetch", "{\"url\":\"http://127.0.0.1/\"}"), f.origin,
                                                            f.account, f.chat, everyTool(), nullptr, {}));
        QCOMPARE(failureOf(message)->status, std::string("denied"));
        QCOMPARE(f.lastState(), Activity::denied);
    }

    void shellCommands()
    {
        Fixture f;
        QVERIFY(f.select(LocalAccessMode::fullAccess).ok());
        const ChatMessage done = f.run("run_shell", "{\"command\":\"echo hi; exit 2\",\"cwd\":\"/\"}");
        // A nonzero exit status belongs to the result. The call still counts as completed, and the
        // model sees the 2.
        QCOMPARE(done.content, std::string("{\"output\":\"hi\\n\",\"exit_status\":2,\"truncated\":false,\"timed_out\":false,\"untrusted\":true}"));
        QCOMPARE(f.lastState(), Activity::completed);
        // Ended by a signal: a normal result, an uncertain effect.
        const ChatMessage killed = f.run("run_shell", "{\"command\":\"kill -KILL $$\",\"cwd\":\"/\"}");
        QVERIFY(!failureOf(killed));
        QCOMPARE(f.lastState(), Activity::uncertain);
    }

    void stoppingARunningCommand_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("turn stopped") << "stop turn";
        QTest::addRow("executor cancelled") << "cancel";
        QTest::addRow("access revoked") << "revoke";
    }
    void stoppingARunningCommand()
    {
        QFETCH(QString, how);
        Fixture f;
        QVERIFY(f.select(LocalAccessMode::fullAccess).ok());
        // A folder separate from the workspace holds the file by which the command shows that it
        // is running.
        ScratchTree marker;
        marker.renew();
        const std::string started = marker.path().toStdString() + "/started";
        CancellationSource turn;
        std::optional<ChatMessage> message;
        auto running = collect(f.start("run_shell", "{\"command\":\"touch " + started + "; sleep 30\",\"cwd\":\"/\"}",
                                       everyTool(), turn.token()),
                               message);
        // Stopping earlier could hit a command that had not started, which would be a different
        // case with a different answer.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(started)), 20'000);
        if (how == "stop turn")
            turn.cancel();
        else if (how == "cancel")
            f.executor->cancel();
        else
            f.executor->revoke();
        // The wait is shorter than the command's 30-second sleep, so the answer can arrive in time
        // only if the command was ended.
        QTRY_VERIFY_WITH_TIMEOUT(message, 20'000);
        const auto failure = failureOf(*message);
        // The command may already have changed something, so the model is told that the effect is
        // unknown and not that the call was denied.
        QCOMPARE(failure->status, std::string("uncertain"));
        QCOMPARE(failure->message, sentenceOf(HarnessError::Code::interruptedMutation));
        QCOMPARE(f.lastState(), Activity::uncertain);
    }

    void clearingWhileACallRuns()
    {
        Fixture f;
        QVERIFY(f.select(LocalAccessMode::askEveryTime).ok());
        std::optional<ChatMessage> message;
        auto running = collect(f.start("read_file", readA), message);
        QTRY_VERIFY(f.executor->pendingApproval());
        std::vector<std::pair<int, bool>> resumed;
        // Two waiters on the same call show that the end of a call resumes all who wait, not just
        // one.
        auto firstWaiter = waitForIdle(*f.executor, resumed, 1);
        auto secondWaiter = waitForIdle(*f.executor, resumed, 2);
        f.executor->clear();
        // Access is withdrawn at once, although the call has not ended yet.
        QVERIFY(!f.executor->grant() && !f.executor->workspace() && !f.executor->hasExecutedLocalRead());
        QVERIFY(!f.executor->activities().empty()); // kept until the call ends
        QTRY_VERIFY(message);
        QVERIFY(f.executor->activities().empty());
        QTRY_COMPARE(resumed.size(), std::size_t(2));
        // They resume in the order in which they began to wait, and the executor is already idle
        // for both.
        QCOMPARE(resumed, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
        // Idle: returns at once, without the event loop.
        auto third = waitForIdle(*f.executor, resumed, 3);
        QCOMPARE(resumed.size(), std::size_t(3));
    }

    void cancellingWhenIdleOnlyChangesTheEpoch()
    {
        Fixture f;
        QVERIFY(f.select(LocalAccessMode::readOnlyWorkspace).ok());
        QVERIFY(!failureOf(f.run("read_file", readA)));
        QSignalSpy changes(f.executor.get(), &ToolExecutor::activitiesChanged);
        // With no call running there is nothing to stop: the grant and the finished activity stay,
        // and no change is announced.
        f.executor->cancel();
        QVERIFY(f.executor->grant());
        QCOMPARE(f.executor->activities().size(), std::size_t(1));
        QVERIFY(changes.isEmpty());
        // The earlier cancel must not carry over to a call started after it.
        QVERIFY(!failureOf(f.run("read_file", readA)));
    }

    // The executor goes away while its call waits: the call still answers, stopped, and nothing of
    // the executor is touched afterwards (AddressSanitizer watches).
    void destroyedWhileACallWaits_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addRow("for approval") << "approval";
        QTest::addRow("for a command") << "command";
        QTest::addRow("for a page") << "page";
        QTest::addRow("for a search") << "search";
    }
    void destroyedWhileACallWaits()
    {
        QFETCH(QString, where);
        Fixture f;
        std::optional<ChatMessage> message;
        // Empty until a branch assigns it; each row starts its call in a different place to wait.
        QCoro::Task<void> running;
        PageServer held;
        if (where == "approval") {
            QVERIFY(f.select(LocalAccessMode::askEveryTime).ok());
            running = collect(f.start("read_file", readA), message);
            QTRY_VERIFY(f.executor->pendingApproval());
        } else if (where == "command") {
            QVERIFY(f.select(LocalAccessMode::fullAccess).ok());
            running = collect(f.start("run_shell", "{\"command\":\"sleep 30\",\"cwd\":\"/\"}"), message);
            // Waits for the running state, so that the executor is destroyed after the command was
            // handed over.
            QTRY_COMPARE(f.lastState(), Activity::running);
        } else if (where == "page") {
            held.held("/held");
            running = collect(f.start("web_fetch", "{\"url\":\"" + held.url("/held") + "\"}"), message);
            // The server has received the request and holds back its answer, so the fetch is
            // certainly waiting.
            QTRY_VERIFY(held.isHolding());
        } else {
            qmdev::CannedResponse slow;
            slow.status = 200;
            slow.body = "{\"results\":[]}";
            // The body has 14 bytes, so it takes about seven seconds to arrive, long after the
            // executor is gone.
            slow.chunkSize = 1; // dripped, one byte every half second
            slow.chunkDelay = std::chrono::milliseconds(500);
            f.service.service.addCannedResponse("POST", "/api/web/search", slow);
            running = collect(f.start("web_search", "{\"query\":\"q\"}"), message);
            QTRY_VERIFY(!f.service.service.requests().empty());
        }
        // From here on the fixture has no executor, so the outcome is read from the message alone
        // and not from the activities.
        f.executor.reset();
        QTRY_VERIFY_WITH_TIMEOUT(message, 20'000);
        QVERIFY(failureOf(*message));
    }
};

// Calls that wait resume through the event loop, so this test needs the core application object
// that this macro creates.
QTEST_GUILESS_MAIN(TestToolExecutor)
#include "tst_ToolExecutor.moc"
